#include "dsp/heat_task.h"

#include "dsp/spec_task.h"
#include "engine/worker_pool.h"
#include "sources/sdr_config.h"

#include <QDebug>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <optional>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define GW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define GW_CLONES
#endif

namespace {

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

GW_CLONES void scale(float* __restrict heat, int cells, float factor)
{
    for (int i = 0; i < cells; ++i) {
        const float v = heat[i] * factor;
        heat[i] = select(v > 0.0f, v, 0.0f);
    }
}

// heat ← heat·t_c^N + gain_c for cells hit c times (c = 0 included), from the job's tables.
GW_CLONES void fold(float* __restrict heat, std::uint32_t* __restrict counts, int cells, const float* __restrict power_of,
                    const float* __restrict gain_of)
{
    for (int i = 0; i < cells; ++i) {
        const std::uint32_t c = counts[i];
        counts[i] = 0;
        const float v = heat[i] * power_of[c] + gain_of[c];
        heat[i] = select(v > 0.0f, v, 0.0f);
    }
}

// fold() for the other columns of a bin spanning several: they are hit as often as the
// bin's lead column, whose counts stay for the lead's own fold.
GW_CLONES void fold_alike(float* __restrict heat, const std::uint32_t* __restrict counts, int cells,
                          const float* __restrict power_of, const float* __restrict gain_of)
{
    for (int i = 0; i < cells; ++i) {
        const std::uint32_t c = counts[i];
        const float v = heat[i] * power_of[c] + gain_of[c];
        heat[i] = select(v > 0.0f, v, 0.0f);
    }
}

} // namespace

HeatTask::HeatTask(const SDRConfig* settings, QSize size)
    : settings_(settings), queue_(*this, blocks_dropped), w_(std::max(0, size.width())),
      h_(std::max(0, size.height()))
{
    const std::size_t cells = std::size_t(w_) * std::size_t(h_);
    heat_.assign(cells, 0.0f);
    counts_.assign(cells, 0);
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
    std::fill(counts_.begin(), counts_.end(), 0u);
}

void HeatTask::process(HeatJob& job)
{
    const std::size_t frames = job.frames.size();
    if (frames > 0 && w_ > 0 && h_ > 0) {
        const int n = std::max(0, job.frames.front().size());
        const float db_min = settings_->db_min;
        const float sy = float(h_) / (settings_->db_max - db_min);
        const float rows = float(h_);
        const float m = 1.0f / (float(frames) * rise_frames_.load(std::memory_order_relaxed));

        if (bin_column_.size() != std::size_t(n)) {
            // Bin k starts at column ⌊k·w/n⌋ (−1 past the right edge); on a map wider than the
            // frame it covers every column up to where bin k + 1 starts, so no column stays dark.
            // Truncation keeps the columns non-decreasing in k, so a column's bins are contiguous.
            const float sx = float(w_) / float(n);
            bin_column_.resize(std::size_t(n));
            bin_end_.resize(std::size_t(n));
            first_bin_.assign(std::size_t(w_) + 1, n);
            next_bin_.assign(std::size_t(w_) + 1, n);
            spanning_ = w_ > n;
            int reached = 0;  // first column whose first reaching bin is not known yet
            int started = 0;  // first column whose next starting bin is not known yet
            int x = n > 0 ? 0 : w_;
            for (int k = 0; k < n; ++k) {
                const int next = k + 1 < n ? int(float(k + 1) * sx) : w_;
                const int end = spanning_ ? std::max(x + 1, std::min(next, w_)) : x + 1;
                bin_column_[std::size_t(k)] = x < w_ ? x : -1;
                bin_end_[std::size_t(k)] = end;
                for (const int last = std::min(end, w_ + 1); reached < last; ++reached)
                    first_bin_[std::size_t(reached)] = k;
                for (const int last = std::min(x, w_); started <= last; ++started)
                    next_bin_[std::size_t(started)] = k;
                x = next;
            }
            // Column x gathers the bins starting at or before it that do not end at or before it.
            bins_per_column_ = 0;
            for (int c = 0; c < w_; ++c)
                bins_per_column_ = std::max(bins_per_column_, next_bin_[std::size_t(c) + 1] - first_bin_[std::size_t(c)]);
        }
        // No cell is hit more often than every frame in every bin of its column: tables of
        // that length, sized on the first job of a run, take any hit count without growing.
        const std::size_t counts_possible = frames * std::size_t(bins_per_column_) + 1;
        if (power_of_.size() < counts_possible) {
            power_of_.resize(counts_possible);
            gain_of_.resize(counts_possible);
            weight_of_.resize(counts_possible);
        }

        const float keep = 1.0f - 1.0f / fade_frames_.load(std::memory_order_relaxed);
        const unsigned steps = unsigned(frames);
        const float decay = power(keep, steps);  // heat × keep^N: the closed form where o = 0

        // A cell hit c times has the weight o = m + m + … (c times), the same for every such
        // cell, so t^N and the gain of the closed form are tabulated per count, once per job.
        power_of_[0] = decay;
        gain_of_[0] = 0.0f;
        weight_of_[0] = 0.0f;
        Pass pass{db_min, sy, rows, m, keep, steps, decay, 0};
        // Strips of columns, each holding its own hits and heat: contiguous runs of them
        // go to the pool's threads, and every column comes out as on one thread.
        const int strips = (w_ + strip - 1) / strip;
        const std::int64_t work = std::int64_t(frames) * n + std::int64_t(w_) * h_ / 8;
        const int parts = pool_ ? int(std::clamp<std::int64_t>(work / min_part_work, 1,
                                                             std::min(strips, pool_->threads() * parts_per_thread)))
                                : 1;
        if (parts <= 1) {
            fold_columns(job, pass, 0, w_);
        } else {
            tabulate(pass, std::uint32_t(counts_possible - 1));  // every count first: the parts only read the tables
            pool_->run(parts, [&](int p) {
                Pass own = pass;
                fold_columns(job, own, p * strips / parts * strip, std::min(w_, (p + 1) * strips / parts * strip));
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

void HeatTask::tabulate(Pass& pass, std::uint32_t highest)
{
    for (std::uint32_t& tabulated = pass.tabulated; tabulated < highest; ++tabulated) {
        const float o = weight_of_[tabulated] + pass.m;
        weight_of_[tabulated + 1] = o;
        // A cell cannot gain more than "hit in every frame"; above that the step would
        // oscillate and grow without bound (several bins per column with a short rise).
        const float oc = o < 1.0f ? o : 1.0f;
        const float t = pass.keep - oc;
        const float tn = power(t, pass.steps);
        // t = 1 (no fade, within rounding): the geometric sum is N.
        const float gain = t - 1.0f != 0.0f ? oc * (tn - 1.0f) / (t - 1.0f) : oc * float(pass.steps);
        power_of_[tabulated + 1] = tn;
        gain_of_[tabulated + 1] = gain;
    }
}

void HeatTask::fold_columns(const HeatJob& job, Pass& pass, int x_begin, int x_end)
{
    float* heat = heat_.data();
    std::uint32_t* counts = counts_.data();
    const int* bin_column = bin_column_.data();
    // Strips of columns: count every frame's hits in the strip, then fold the strip while
    // its cells are still in the cache. Each column's hit rows lie between lo and hi; only
    // they need the tables, the rest just decays.
    for (int x0 = x_begin; x0 < x_end; x0 += strip) {
        const int x1 = std::min(x_end, x0 + strip);
        int lo[strip], hi[strip];
        std::fill(lo, lo + strip, h_);
        std::fill(hi, hi + strip, -1);
        std::uint32_t highest = 0;
        const int k0 = first_bin_[std::size_t(x0)], k1 = next_bin_[std::size_t(x1)];
        if (pass.m > 0.0f && spanning_) {
            // A bin spanning several columns counts in the last of them inside this strip
            // (its lead); the others take the lead's counts when folded. A bin across the
            // strip's edge is counted again, for its other columns, with the next strip.
            const int* bin_end = bin_end_.data();
            for (const SpectrumFrame& frame : job.frames) {
                const float* v = frame.data();
                const int end = std::min(k1, frame.size());
                for (int k = k0; k < end; ++k) {
                    const float y = (v[k] - pass.db_min) * pass.sy;
                    if (y > -1.0f && y < pass.rows) {
                        const int row = int(y);
                        const int x = std::min(bin_end[k], x1) - 1;
                        const std::uint32_t c = ++counts[std::size_t(x) * std::size_t(h_) + std::size_t(row)];
                        highest = std::max(highest, c);
                        const int i = x - x0;
                        lo[i] = std::min(lo[i], row);
                        hi[i] = std::max(hi[i], row);
                    }
                }
            }
        } else if (pass.m > 0.0f) {
            for (const SpectrumFrame& frame : job.frames) {
                const float* v = frame.data();
                const int end = std::min(k1, frame.size());
                for (int k = k0; k < end; ++k) {
                    // Range test on the float first: −inf, NaN and far-off values never reach
                    // the cast. Truncation toward zero puts values just under db_min into row 0.
                    const float y = (v[k] - pass.db_min) * pass.sy;
                    if (y > -1.0f && y < pass.rows) {
                        const int row = int(y);
                        const int x = bin_column[k];
                        const std::uint32_t c = ++counts[std::size_t(x) * std::size_t(h_) + std::size_t(row)];
                        highest = std::max(highest, c);
                        const int i = x - x0;
                        lo[i] = std::min(lo[i], row);
                        hi[i] = std::max(hi[i], row);
                    }
                }
            }
        }
        tabulate(pass, highest);
        for (int x = x0; x < x1; ++x) {
            float* column = heat + std::size_t(x) * std::size_t(h_);
            // The lead comes last among its bin's columns: its fold clears the shared counts.
            const int lead = spanning_ ? std::min(bin_end_[std::size_t(first_bin_[std::size_t(x)])], x1) - 1 : x;
            const int i = lead - x0;
            if (hi[i] < 0) {
                scale(column, h_, pass.decay);
                continue;
            }
            scale(column, lo[i], pass.decay);
            std::uint32_t* hits = counts + std::size_t(lead) * std::size_t(h_) + std::size_t(lo[i]);
            if (lead == x)
                fold(column + lo[i], hits, hi[i] + 1 - lo[i], power_of_.data(), gain_of_.data());
            else
                fold_alike(column + lo[i], hits, hi[i] + 1 - lo[i], power_of_.data(), gain_of_.data());
            scale(column + hi[i] + 1, h_ - hi[i] - 1, pass.decay);
        }
    }
}

void HeatTask::publish()
{
    if (!snapshot_wanted_.load())
        return;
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

const float* HeatTask::heat_data() const
{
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
