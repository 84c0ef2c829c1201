#include "dsp/heat_task.h"

#include "dsp/spec_task.h"
#include "engine/worker_pool.h"
#include "sources/sdr_config.h"

#include <QDebug>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

// The hot loops are built twice, for AVX2 and the baseline, and picked at run time (not in
// sanitizer builds, whose run-time set-up comes after the pick). AVX2 brings no FMA, so both
// builds round every step alike.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GW_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) \
    && !defined(GW_SANITIZED)
#define GW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GW_CLONES
#endif

namespace {

// Decay is kept per band of this many rows of a column (two vectors of eight floats).
constexpr int band_rows = 16;
// A band's owed entry: how many jobs' decay it has yet to apply, or that all its cells are 0.
constexpr std::uint8_t band_zero = 255;
// Bands owing this many steps are brought up to date even if nothing hits or reads them.
constexpr std::uint8_t most_owed = 64;
// Columns counted and folded together: their counts stay in the cache in between.
constexpr int strip_columns = 32;

// Eight lanes as GCC and clang both spell them, so the loops are vector code at any -O level.
typedef float f8 __attribute__((vector_size(32)));
typedef std::int32_t i8 __attribute__((vector_size(32)));

// a where c holds, else b, as bit masks: both sides are always evaluated, so a loop
// using it has no control flow and vectorises despite trapping-math.
inline float select(bool c, float a, float b)
{
    const std::uint32_t mask = 0u - std::uint32_t(c);
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// t^N by squaring over N's bits, in single precision.
float power(float t, unsigned steps)
{
    float r = 1.0f, b = t;
    for (unsigned e = steps;;) {
        if (e & 1u)
            r *= b;
        e >>= 1;
        if (!e)
            break;
        b *= b;
    }
    return r;
}

// `steps` jobs of pure decay, heat ← heat·factor (0 where that is not above 0), one job
// after the other as if each had been applied in its own job: bit for bit the same values.
GW_CLONES void decay_band(float* __restrict heat, int cells, float factor, unsigned steps)
{
    f8 lane[2];
    std::memset(lane, 0, sizeof lane);
    std::memcpy(lane, heat, std::size_t(cells) * sizeof(float));
    for (unsigned s = 0; s < steps; ++s) {
        for (f8& v : lane) {
            const f8 t = v * factor;
            v = f8(i8(t) & (t > 0.0f));
        }
    }
    std::memcpy(heat, lane, std::size_t(cells) * sizeof(float));
}

// heat ← heat·t_c^N + gain_c for cells hit c times (c = 0 included), from the job's tables;
// `clear` zeroes the counts behind it. The other columns of a bin spanning several fold from
// the lead column's counts without clearing them.
template <bool clear, typename Count>
[[gnu::always_inline]] inline void fold_cells(float* __restrict heat, Count* __restrict counts, int cells,
                                              const float* __restrict power_of, const float* __restrict gain_of)
{
    for (int i = 0; i < cells; ++i) {
        const Count c = counts[i];
        if constexpr (clear)
            counts[i] = 0;
        const float v = heat[i] * power_of[c] + gain_of[c];
        heat[i] = select(v > 0.0f, v, 0.0f);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define GW_AVX2_FOLD 1
// fold_cells for 16-bit counts with AVX2: the first 16 entries of each table sit in two
// registers and are looked up by permutes; cells hit more often take a gather. Multiply
// and add stay separate instructions, so the values are those of fold_cells bit for bit.
template <bool clear>
__attribute__((target("avx2"))) void fold_cells_avx2(float* __restrict heat, std::uint16_t* __restrict counts, int cells,
                                                      const float* __restrict power_of, const float* __restrict gain_of)
{
    const __m256 p_lo = _mm256_loadu_ps(power_of), p_hi = _mm256_loadu_ps(power_of + 8);
    const __m256 g_lo = _mm256_loadu_ps(gain_of), g_hi = _mm256_loadu_ps(gain_of + 8);
    const __m256i seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
    const __m256 zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= cells; i += 8) {
        const __m128i c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
        if constexpr (clear)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + i), _mm_setzero_si128());
        const __m256i c = _mm256_cvtepu16_epi32(c16);
        __m256 p = _mm256_permutevar8x32_ps(p_lo, c), g = _mm256_permutevar8x32_ps(g_lo, c);
        const __m256i above = _mm256_cmpgt_epi32(c, seven);
        if (!_mm256_testz_si256(above, above)) {
            const __m256 upper = _mm256_castsi256_ps(above);
            p = _mm256_blendv_ps(p, _mm256_permutevar8x32_ps(p_hi, c), upper);
            g = _mm256_blendv_ps(g, _mm256_permutevar8x32_ps(g_hi, c), upper);
            const __m256i far = _mm256_cmpgt_epi32(c, fifteen);
            if (!_mm256_testz_si256(far, far)) {
                p = _mm256_i32gather_ps(power_of, c, 4);
                g = _mm256_i32gather_ps(gain_of, c, 4);
            }
        }
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(heat + i), p), g);
        _mm256_storeu_ps(heat + i, _mm256_and_ps(v, _mm256_cmp_ps(v, zero, _CMP_GT_OQ)));
    }
    fold_cells<clear>(heat + i, counts + i, cells - i, power_of, gain_of);
}

// Asked during static initialisation, so the CPU model is set up first.
const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

// The tables hold at least this many entries, for the AVX2 lookup of the first ones.
constexpr std::size_t table_least = 16;

GW_CLONES void fold_plain(float* heat, std::uint16_t* counts, int cells, const float* power_of, const float* gain_of)
{
    fold_cells<true>(heat, counts, cells, power_of, gain_of);
}

GW_CLONES void fold_alike_plain(float* heat, std::uint16_t* counts, int cells, const float* power_of, const float* gain_of)
{
    fold_cells<false>(heat, counts, cells, power_of, gain_of);
}

void fold(float* heat, std::uint16_t* counts, int cells, const float* power_of, const float* gain_of)
{
#ifdef GW_AVX2_FOLD
    if (has_avx2)
        return fold_cells_avx2<true>(heat, counts, cells, power_of, gain_of);
#endif
    fold_plain(heat, counts, cells, power_of, gain_of);
}

void fold_alike(float* heat, std::uint16_t* counts, int cells, const float* power_of, const float* gain_of)
{
#ifdef GW_AVX2_FOLD
    if (has_avx2)
        return fold_cells_avx2<false>(heat, counts, cells, power_of, gain_of);
#endif
    fold_alike_plain(heat, counts, cells, power_of, gain_of);
}

GW_CLONES void fold(float* heat, std::uint32_t* counts, int cells, const float* power_of, const float* gain_of)
{
    fold_cells<true>(heat, counts, cells, power_of, gain_of);
}

GW_CLONES void fold_alike(float* heat, std::uint32_t* counts, int cells, const float* power_of, const float* gain_of)
{
    fold_cells<false>(heat, counts, cells, power_of, gain_of);
}

// The row of each of `count` values (db − db_min)·sy, or `rows` (a row past the map that
// takes the misses) for values outside it: −inf, NaN and far-off values never reach the cast,
// and truncation toward zero puts values just under db_min into row 0. lo and hi gather
// each value's lowest and highest row hit.
GW_CLONES void rows_of(const float* __restrict v, int count, float db_min, float sy, int rows, std::int32_t* __restrict row,
                       std::int32_t* __restrict lo, std::int32_t* __restrict hi)
{
    const float top = float(rows);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        f8 x;
        std::memcpy(&x, v + k, sizeof x);
        const f8 y = (x - db_min) * sy;
        const i8 in = (y > -1.0f) & (y < top);
        const f8 inside = f8((i8(y) & in) | (i8(f8{} + top) & ~in));
        i8 r = __builtin_convertvector(inside, i8);
        i8 l, u;
        std::memcpy(&l, lo + k, sizeof l);
        std::memcpy(&u, hi + k, sizeof u);
        l = r < l ? r : l;
        const i8 hit = (r & in) | (~in & -1);
        u = hit > u ? hit : u;
        std::memcpy(row + k, &r, sizeof r);
        std::memcpy(lo + k, &l, sizeof l);
        std::memcpy(hi + k, &u, sizeof u);
    }
    for (; k < count; ++k) {
        const float y = (v[k] - db_min) * sy;
        const bool in = y > -1.0f && y < top;
        const int r = in ? int(y) : rows;
        row[k] = r;
        lo[k] = std::min(lo[k], r);
        hi[k] = std::max(hi[k], in ? r : -1);
    }
}

// One more step owed by each of `count` bands, but for those all zero. True if some band now
// owes most_owed steps.
GW_CLONES bool age_bands(std::uint8_t* __restrict owed, int count)
{
    typedef std::uint8_t u8x32 __attribute__((vector_size(32)));
    u8x32 many{};
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        u8x32 o;
        std::memcpy(&o, owed + i, sizeof o);
        const u8x32 ageing = u8x32(o != band_zero);  // 0xff where the band is not all zero
        o -= ageing;
        many |= u8x32(o >= most_owed) & ageing;
        std::memcpy(owed + i, &o, sizeof o);
    }
    bool any = false;
    for (int j = 0; j < 32; ++j)
        any = any || many[j] != 0;
    for (; i < count; ++i) {
        if (owed[i] != band_zero) {
            ++owed[i];
            any = any || owed[i] >= most_owed;
        }
    }
    return any;
}

bool all_zero(const float* heat, int cells)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < cells; ++i)
        bits |= std::bit_cast<std::uint32_t>(heat[i]);
    return bits == 0;  // heat is never negative, so +0 is the only zero
}

} // namespace

HeatTask::HeatTask(const SDRConfig* settings, QSize size)
    : settings_(settings), queue_(*this, blocks_dropped), w_(std::max(0, size.width())),
      h_(std::max(0, size.height()))
{
    const std::size_t cells = std::size_t(w_) * std::size_t(h_);
    heat_.assign(cells, 0.0f);
    bands_ = (h_ + band_rows - 1) / band_rows;
    owed_.assign(std::size_t(w_) * std::size_t(bands_), band_zero);
    hits16_.assign(1, std::vector<std::uint16_t>(std::size_t(strip_columns) * std::size_t(h_ + 1), 0));
    hits32_.assign(1, {});
    snapshot_.assign(cells, 0.0f);
}

HeatTask::~HeatTask() = default;

bool HeatTask::push(HeatJob& job)
{
    return queue_.push(job);
}

void HeatTask::run(Output output)
{
    qDebug() << "heat started";
    output_ = std::move(output);
    begin();
    ready.open();
    while (std::optional<HeatJob> job = queue_.pop()) {
        process(*job);
        if (output_)
            output_();
        SpecTask::recycle_frame_list(std::move(job->frames));
    }
    qDebug() << "heat job none, break";
    qDebug() << "heat finished";
}

void HeatTask::begin()
{
    std::fill(heat_.begin(), heat_.end(), 0.0f);
    std::fill(owed_.begin(), owed_.end(), band_zero);
    // A strip's hits per pool thread, all zero.
    const std::size_t threads = pool_ ? std::size_t(std::max(1, pool_->threads())) : 1;
    hits16_.assign(threads, std::vector<std::uint16_t>(std::size_t(strip_columns) * std::size_t(h_ + 1), 0));
    hits32_.assign(threads, {});
}

void HeatTask::settle()
{
    const int h = h_;
    for (int x = 0; x < w_; ++x) {
        float* column = heat_.data() + std::size_t(x) * std::size_t(h);
        std::uint8_t* owed = owed_.data() + std::size_t(x) * std::size_t(bands_);
        for (int b = 0; b < bands_; ++b) {
            if (owed[b] == band_zero || owed[b] == 0)
                continue;
            const int r0 = b * band_rows, cells = std::min(band_rows, h - r0);
            decay_band(column + r0, cells, owed_factor_, owed[b]);
            owed[b] = all_zero(column + r0, cells) ? band_zero : 0;
        }
    }
}

void HeatTask::process(HeatJob& job)
{
    const std::size_t frames = job.frames.size();
    if (frames > 0 && w_ > 0 && h_ > 0) {
        const int n = std::max(0, job.frames.front().size());
        const float db_min = settings_->db_min;
        const float sy = float(h_) / (settings_->db_max - db_min);
        const float m = 1.0f / (float(frames) * rise_frames_.load(std::memory_order_relaxed));

        if (columns_.bins != n)
            columns_.map(n, w_);
        // No cell is hit more often than every frame in every bin of its column: tables of
        // that length, sized on the first job of a run, take any hit count without growing.
        const std::size_t counts_possible = frames * std::size_t(columns_.bins_per_column) + 1;
        if (power_of_.size() < std::max(counts_possible, table_least)) {
            power_of_.resize(std::max(counts_possible, table_least));
            gain_of_.resize(power_of_.size());
            weight_of_.resize(power_of_.size());
        }

        const float keep = 1.0f - 1.0f / fade_frames_.load(std::memory_order_relaxed);
        const unsigned steps = unsigned(frames);
        const float decay = power(keep, steps);  // heat × keep^N: the closed form where o = 0
        // Bands still owing decay of another factor catch up with it first.
        if (std::bit_cast<std::uint32_t>(decay) != std::bit_cast<std::uint32_t>(owed_factor_)) {
            settle();
            owed_factor_ = decay;
        }
        float* heat = heat_.data();
        const int* bin_column = columns_.column.data();
        const int h = h_;
        const int bands = bands_;
        const int stride = h + 1;  // a column's counts in the strip's array, and its misses

        // A cell hit c times has the weight o = m + m + … (c times), the same for every such
        // cell, so t^N and the gain of the closed form are tabulated per count, once per job.
        power_of_[0] = decay;
        gain_of_[0] = 0.0f;
        weight_of_[0] = 0.0f;
        std::uint32_t tabulated = 0;  // highest count with valid entries in this job
        auto tabulate = [&](std::uint32_t highest) {
            for (; tabulated < highest; ++tabulated) {
                const float o = weight_of_[tabulated] + m;
                weight_of_[tabulated + 1] = o;
                // A cell cannot gain more than "hit in every frame"; above that the step would
                // oscillate and grow without bound (several bins per column with a short rise).
                const float oc = o < 1.0f ? o : 1.0f;
                const float t = keep - oc;
                const float tn = power(t, steps);
                // t = 1 (no fade, within rounding): the geometric sum is N.
                const float gain = t - 1.0f != 0.0f ? oc * (tn - 1.0f) / (t - 1.0f) : oc * float(frames);
                power_of_[tabulated + 1] = tn;
                gain_of_[tabulated + 1] = gain;
            }
        };

        // Short tables (a few frames per job, few bins per column) are filled for every count
        // possible at once, so that no strip needs to look for its highest count.
        // With a pool, runs of strips (each holding its own hits and heat) go to its threads,
        // every column coming out as on one thread; the parts then only read the tables.
        const int strips = (w_ + strip_columns - 1) / strip_columns;
        const std::int64_t work = std::int64_t(frames) * n + std::int64_t(w_) * h_ / 8;
        // (A pool set after begin() has no scratch for its threads: one thread then.)
        const bool pooled = pool_ && hits16_.size() >= std::size_t(pool_->threads());
        const int parts = pooled ? int(std::clamp<std::int64_t>(work / min_part_work, 1,
                                                             std::min(strips, pool_->threads() * parts_per_thread)))
                                : 1;
        const bool tabulated_all = counts_possible <= 256 || parts > 1;
        if (tabulated_all)
            tabulate(std::uint32_t(counts_possible - 1));

        // Brings band b of a column up to date: the decay of the `owed` jobs before this one.
        auto catch_up = [&](float* column, int b, unsigned owed) {
            const int r0 = b * band_rows;
            decay_band(column + r0, std::min(band_rows, h - r0), decay, owed);
        };
        auto state_of = [&](const float* column, int b) {
            const int r0 = b * band_rows;
            return all_zero(column + r0, std::min(band_rows, h - r0)) ? band_zero : std::uint8_t(0);
        };
        // Strips of columns: count every frame's hits in the strip into a strip-sized array
        // that stays in the cache, then fold the strip. Each column's hit rows lie between lo
        // and hi; only the bands holding them are folded, the others owe one more step of decay.
        auto fold_strips = [&](auto* hits, int x_begin, int x_end) {
            for (int x0 = x_begin; x0 < x_end; x0 += strip_columns) {
                const int x1 = std::min(x_end, x0 + strip_columns);
                int lo[strip_columns], hi[strip_columns];
                std::fill(lo, lo + strip_columns, h);
                std::fill(hi, hi + strip_columns, -1);
                std::uint32_t highest = 0;
                const int k0 = columns_.first_bin[std::size_t(x0)], k1 = columns_.next_bin[std::size_t(x1)];
                // The frames come from the spectrum thread's core and a strip reads only a piece
                // of each: ask for the next strip's pieces now, so they are there when it starts.
                if (x1 < w_) {
                    const int k2 = columns_.next_bin[std::size_t(std::min(w_, x1 + strip_columns))];
                    for (const SpectrumFrame& frame : job.frames) {
                        for (int k = k1; k < std::min(k2, frame.size()); k += 16)
                            __builtin_prefetch(frame.data() + k);
                    }
                }
                if (m > 0.0f) {
                    // In chunks of bins: each bin's column in the strip and the lowest and highest
                    // row it hit; the rows of a frame are worked out for the whole chunk at once.
                    constexpr int chunk = 64;
                    std::int32_t at[chunk], row[chunk], lo_bin[chunk], hi_bin[chunk];
                    for (int kc = k0; kc < k1; kc += chunk) {
                        const int bins = std::min(chunk, k1 - kc);
                        for (int j = 0; j < bins; ++j) {
                            // A bin spanning several columns counts in the last of them inside this
                            // strip (its lead); the others take the lead's counts when folded. A bin
                            // across the strip's edge is counted again, for its other columns, with
                            // the next strip.
                            const int k = kc + j;
                            at[j] = (columns_.spanning ? std::min(columns_.end[std::size_t(k)], x1) - 1 : bin_column[k]) - x0;
                            lo_bin[j] = h;
                            hi_bin[j] = -1;
                        }
                        for (const SpectrumFrame& frame : job.frames) {
                            const int count = std::min(bins, frame.size() - kc);
                            if (count <= 0)
                                continue;
                            rows_of(frame.data() + kc, count, db_min, sy, h, row, lo_bin, hi_bin);
                            for (int j = 0; j < count; ++j)
                                ++hits[std::size_t(at[j]) * std::size_t(stride) + std::size_t(row[j])];
                        }
                        for (int j = 0; j < bins; ++j) {
                            lo[at[j]] = std::min(lo[at[j]], lo_bin[j]);
                            hi[at[j]] = std::max(hi[at[j]], hi_bin[j]);
                        }
                    }
                    // The misses' row is cleared for the next strip; the highest count sizes the
                    // tables, unless they already hold every count possible.
                    for (int i = 0; i < x1 - x0; ++i) {
                        auto* cells = hits + std::size_t(i) * std::size_t(stride);
                        cells[h] = 0;
                        if (!tabulated_all) {
                            for (int r = lo[i]; r <= hi[i]; ++r)
                                highest = std::max<std::uint32_t>(highest, cells[r]);
                        }
                    }
                }
                tabulate(highest);
                // Every band of the strip owes one step more; those this job hits catch up on the
                // steps before it and are folded, the others wait unless they now owe too many.
                const bool too_many = age_bands(owed_.data() + std::size_t(x0) * std::size_t(bands), (x1 - x0) * bands);
                for (int x = x0; x < x1; ++x) {
                    float* column = heat + std::size_t(x) * std::size_t(h);
                    std::uint8_t* owed = owed_.data() + std::size_t(x) * std::size_t(bands);
                    // The lead comes last among its bin's columns: its fold clears the shared counts.
                    const int lead = columns_.spanning ? std::min(columns_.end[std::size_t(columns_.first_bin[std::size_t(x)])], x1) - 1 : x;
                    const int i = lead - x0;
                    const int b_lo = hi[i] < 0 ? bands : lo[i] / band_rows;
                    const int b_hi = hi[i] < 0 ? bands - 1 : hi[i] / band_rows;
                    if (too_many) {
                        for (int b = 0; b < bands; ++b) {
                            if ((b < b_lo || b > b_hi) && owed[b] != band_zero && owed[b] >= most_owed) {
                                catch_up(column, b, owed[b]);
                                owed[b] = state_of(column, b);
                            }
                        }
                    }
                    if (b_lo > b_hi)
                        continue;
                    for (int b = b_lo; b <= b_hi; ++b) {
                        if (owed[b] != band_zero && owed[b] > 1)
                            catch_up(column, b, owed[b] - 1u);
                        // Not checked for all zero: that only saves work, and a hit band rarely is.
                        owed[b] = 0;
                    }
                    const int r0 = b_lo * band_rows, r1 = std::min(h, (b_hi + 1) * band_rows);
                    auto* cells = hits + std::size_t(i) * std::size_t(stride) + std::size_t(r0);
                    if (lead == x)
                        fold(column + r0, cells, r1 - r0, power_of_.data(), gain_of_.data());
                    else
                        fold_alike(column + r0, cells, r1 - r0, power_of_.data(), gain_of_.data());
                }
            }
        };
        // 16-bit counts keep the strip's array half the size, wherever no cell can be hit more often.
        const bool narrow = counts_possible - 1 <= std::numeric_limits<std::uint16_t>::max();
        if (!narrow) {
            for (std::vector<std::uint32_t>& own : hits32_)  // once: the counts are cleared behind every fold
                own.resize(std::size_t(strip_columns) * std::size_t(stride));
        }
        auto fold_part = [&](int x_begin, int x_end, int thread) {
            if (narrow)
                fold_strips(hits16_[std::size_t(thread)].data(), x_begin, x_end);
            else
                fold_strips(hits32_[std::size_t(thread)].data(), x_begin, x_end);
        };
        if (parts <= 1) {
            fold_part(0, w_, 0);
        } else {
            pool_->run(parts, [&](int p, int thread) {
                fold_part(p * strips / parts * strip_columns, std::min(w_, (p + 1) * strips / parts * strip_columns), thread);
            });
        }
        frames_done.add(std::int64_t(frames));
    }

    blocks_done.add();
    if (!params_ready_.load()) {
        update_rates();
        update_params();
    }
    publish();
}

void HeatTask::publish()
{
    if (!snapshot_wanted_.load())
        return;
    settle();
    std::unique_lock lock(snapshot_mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return;  // the GUI is reading: try again after the next job
    std::copy(heat_.begin(), heat_.end(), snapshot_.begin());
    snapshot_wanted_.store(false);
}

void HeatTask::read_heat(const std::function<void(const float* heat, std::size_t count)>& reader)
{
    std::lock_guard lock(snapshot_mutex_);
    reader(snapshot_.data(), snapshot_.size());
    snapshot_wanted_.store(true);
}

const float* HeatTask::heat_data()
{
    settle();
    return heat_.data();
}

int HeatTask::width() const
{
    return w_;
}

int HeatTask::height() const
{
    return h_;
}

void HeatTask::update_rates()
{
    std::lock_guard lock(stats_mutex);
    measure();
}

void HeatTask::update_params()
{
    float frames_rate;
    {
        std::lock_guard lock(stats_mutex);
        frames_rate = measured().frames;
    }
    if (params_calls_.fetch_add(1) == 0)
        return;  // the first call of a run only starts the measurement

    // No frame in the last interval says nothing about the frame rate (for instance the
    // GUI's calibration measured right after the worker did): keep the parameters, and if
    // none were ever computed let the worker measure again after its next job.
    if (!(frames_rate > 0.0f && std::isfinite(frames_rate)))
        return;
    // Times shorter than one frame act as one frame, so weight and decay stay finite.
    const float rise = settings_->rise_time * frames_rate;
    const float fade = frames_rate * settings_->fade_time;
    rise_frames_.store(rise >= 1.0f ? rise : 1.0f);
    fade_frames_.store(fade >= 1.0f ? fade : 1.0f);
    params_ready_.store(true);
}

void HeatTask::set_params(float rise_frames, float fade_frames)
{
    rise_frames_.store(rise_frames);
    fade_frames_.store(fade_frames);
    params_ready_.store(true);
}

HeatTask::Rates HeatTask::rates()
{
    std::lock_guard lock(stats_mutex);
    return measured();
}

float HeatTask::rise_frames() const
{
    return rise_frames_.load();
}

float HeatTask::fade_frames() const
{
    return fade_frames_.load();
}
