#include "ui/glow_colorizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Eight lanes: one AVX register, or two SSE registers on the x86-64 baseline.
using vf = float __attribute__((vector_size(32)));
using vi = std::int32_t __attribute__((vector_size(32)));
using vu = std::uint32_t __attribute__((vector_size(32)));
constexpr std::size_t lanes = sizeof(vf) / sizeof(float);

#define GLOW_SPLAT(v) (vf{v, v, v, v, v, v, v, v})
#define GLOW_SELECT(mask, a, b) \
    (reinterpret_cast<vf>((reinterpret_cast<vi>(a) & (mask)) | (reinterpret_cast<vi>(b) & ~(mask))))

// The colour index of count cells (a multiple of the lanes), eight at a time:
// an estimate, the exact index or one below it, from the power as
// exp2(curve × log2(x)) with short polynomials (errors 1.7e-5 and 3.5e-6,
// far below the 1/2047 of one colour step), snapped to the exact index by the
// thresholds (thresholds[k]: the smallest heat of index k; [top + 1] = +inf).
// The AVX2 clone is picked by an ifunc resolver at load time, before any
// sanitizer runtime is up: sanitizer builds keep the baseline version only.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) \
    && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void exact_indices(const float* heat, std::uint32_t* out, std::size_t count, float curve, const float* thresholds,
                   std::int32_t top)
{
    const float scale = float(top);
    const float lit_from = thresholds[1];
    const vf zero = GLOW_SPLAT(0.0f), one = GLOW_SPLAT(1.0f);
    const vf tiny = GLOW_SPLAT(std::numeric_limits<float>::min());
    for (std::size_t i = 0; i < count; i += lanes) {
        vf x;
        std::memcpy(&x, heat + i, sizeof x);
        // Most of a glowmap is cold: below the first threshold (or NaN) every index is 0.
        const vi warm = x >= GLOW_SPLAT(lit_from);
        std::uint64_t any[sizeof warm / sizeof(std::uint64_t)];
        std::memcpy(any, &warm, sizeof warm);
        if ((any[0] | any[1] | any[2] | any[3]) == 0) {
            std::memset(out + i, 0, sizeof(vi));
            continue;
        }
        const vf raw = x;
        const vi hot = x > zero;  // NaN and negatives count as no heat
        x = GLOW_SELECT(hot, x, zero);
        x = GLOW_SELECT(x < one, x, one);
        // Subnormals have no implicit leading bit: scaled by 2^24 they are normal,
        // and their exponent is 24 less. (A small curve lifts them to visible indices.)
        const vi sub = x < tiny;
        const vf xs = GLOW_SELECT(sub, x * GLOW_SPLAT(16777216.0f), x);

        // log2(xs) = e + log2(1 + u), u in [0, 1).
        const vu bits = reinterpret_cast<vu>(xs);
        const vf e = __builtin_convertvector(reinterpret_cast<vi>(bits >> 23) - 127 + (sub & -24), vf);
        const vf u = reinterpret_cast<vf>((bits & 0x007fffffu) | 0x3f800000u) - one;
        const vf log2m = 1.6514670883351556e-05f
            + u * (1.4414924117615537f
                   + u * (-0.7064864491338083f
                          + u * (0.40947029869795765f + u * (-0.18748860458973862f + u * 0.043004957791890897f))));

        // 2^y for y <= 0: y = n + f, n = trunc(y), f in (−1, 0].
        vf y = curve * (e + log2m);
        y = GLOW_SELECT(y > -60.0f, y, GLOW_SPLAT(-60.0f));
        const vi n = __builtin_convertvector(y, vi);
        const vf f = y - __builtin_convertvector(n, vf);
        const vf exp2f_ = 0.9999980397841524f
            + f * (0.69304893390949f
                   + f * (0.23943060364127228f + f * (0.053213117788760755f + f * 0.006835154726675191f)));
        const vf pow2n = reinterpret_cast<vf>((n + 127) << 23);
        const vf p = GLOW_SELECT(hot, pow2n * exp2f_, zero);

        // Biased down by a quarter step (the error is below 0.05 of one), so the
        // estimate only ever has to move up: by one where the value has passed
        // the next threshold (+inf clamped to 1.0 first, NaN never passes).
        vi k = __builtin_convertvector(p * scale + 0.25f, vi);
        k &= ~(k < 0);
        const vi over = k > top;
        k = (k & ~over) | (top & over);
        vf next;
        for (std::size_t l = 0; l < lanes; ++l)
            next[l] = thresholds[k[l] + 1];
        const vf v = GLOW_SELECT(raw >= one, one, raw);
        k -= v >= next;
        std::memcpy(out + i, &k, sizeof k);
    }
}

#undef GLOW_SPLAT
#undef GLOW_SELECT

}  // namespace

std::uint32_t GlowColorizer::reference_index(float heat, float curve, int colors)
{
    if (colors <= 1 || !(heat > 0.0f))
        return 0;
    const float p = std::pow(std::min(heat, 1.0f), curve);
    const float v = p * float(colors - 1) + 0.5f;
    if (!(v >= 0.0f))
        return 0;
    return std::min<std::uint32_t>(std::uint32_t(v), std::uint32_t(colors - 1));
}

void GlowColorizer::prepare(float curve, int colors)
{
    if (curve == curve_ && colors == colors_)
        return;
    curve_ = curve;
    colors_ = colors;
    thresholds_.assign(std::size_t(std::max(colors, 1)) + 1, std::numeric_limits<float>::infinity());
    thresholds_[0] = -std::numeric_limits<float>::infinity();
    // Non-negative floats sort like their bit patterns, so each threshold is a
    // binary search over the patterns between 0 and 1.0f.
    const std::uint32_t one = std::bit_cast<std::uint32_t>(1.0f);
    std::uint32_t lo = 0;
    for (int k = 1; k < colors; ++k) {
        std::uint32_t a = lo, b = one;
        if (reference_index(std::bit_cast<float>(b), curve, colors) < std::uint32_t(k))
            break;  // unreachable for a positive curve: index(1) = N − 1
        while (a < b) {
            const std::uint32_t mid = a + (b - a) / 2;
            if (reference_index(std::bit_cast<float>(mid), curve, colors) >= std::uint32_t(k))
                b = mid;
            else
                a = mid + 1;
        }
        thresholds_[std::size_t(k)] = std::bit_cast<float>(a);
        lo = a;
    }
}

std::uint32_t GlowColorizer::index(float heat) const
{
    if (colors_ <= 1)
        return 0;
    // Count of thresholds at or below the value (NaN passes none).
    const auto end = thresholds_.begin() + colors_;
    return std::uint32_t(std::upper_bound(thresholds_.begin() + 1, end, heat,
                                          [](float v, float t) { return !(v >= t); }) -
                         (thresholds_.begin() + 1));
}

void GlowColorizer::indices(const float* heat, std::uint32_t* out, std::size_t count) const
{
    if (colors_ <= 1) {
        std::fill(out, out + count, 0u);
        return;
    }
    const std::size_t whole = count / lanes * lanes;
    exact_indices(heat, out, whole, curve_, thresholds_.data(), colors_ - 1);
    if (whole == count)
        return;
    // The vector loop reads and writes whole lanes: never past the caller's arrays.
    float tail[lanes] = {};
    std::uint32_t tail_out[lanes];
    std::copy(heat + whole, heat + count, tail);
    exact_indices(tail, tail_out, lanes, curve_, thresholds_.data(), colors_ - 1);
    std::copy(tail_out, tail_out + (count - whole), out + whole);
}

void GlowColorizer::paint(const float* heat, int w, int h, const std::uint32_t* colors, std::uint32_t* indices_buffer,
                          std::uint32_t* image) const
{
    if (w <= 0 || h <= 0)
        return;
    // A strip of `tile` columns at a time: its indices (tile × h cells) stay in
    // the cache between being computed and being looked up into the image rows.
    for (int xb = 0; xb < w; xb += tile) {
        const int xe = std::min(xb + tile, w);
        indices(heat + std::size_t(xb) * std::size_t(h), indices_buffer, std::size_t(xe - xb) * std::size_t(h));
        for (int yb = 0; yb < h; yb += tile) {
            const int ye = std::min(yb + tile, h);
            for (int y = yb; y < ye; ++y) {
                std::uint32_t* row = image + std::size_t(y) * std::size_t(w);
                for (int x = xb; x < xe; ++x)
                    row[x] = colors[indices_buffer[std::size_t(x - xb) * std::size_t(h) + std::size_t(y)]];
            }
        }
    }
}

void GlowColorizer::transpose(const std::uint32_t* in, std::uint32_t* out, int w, int h)
{
    for (int xb = 0; xb < w; xb += tile) {
        const int xe = std::min(xb + tile, w);
        for (int yb = 0; yb < h; yb += tile) {
            const int ye = std::min(yb + tile, h);
            // Rows of the output are written contiguously; the input is read with
            // a stride of h cells, which (unlike a stride of w) does not alias in the cache.
            for (int y = yb; y < ye; ++y) {
                std::uint32_t* row = out + std::size_t(y) * std::size_t(w);
                for (int x = xb; x < xe; ++x)
                    row[x] = in[std::size_t(x) * std::size_t(h) + std::size_t(y)];
            }
        }
    }
}

void GlowColorizer::colour(const std::uint32_t* index, const std::uint32_t* colors, std::uint32_t* image,
                           std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        image[i] = colors[index[i]];
}
