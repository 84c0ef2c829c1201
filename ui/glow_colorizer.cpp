#include "ui/glow_colorizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {

constexpr std::size_t chunk = 256;

// Whole-number part of the index before snapping; within one step of the exact one.
// Written as straight-line float code over a fixed-size chunk so the compiler
// vectorises it (four or eight values at a time).
void approximate_indices(const float* heat, std::int32_t* out, std::size_t count, float curve, float scale)
{
    constexpr float inv_ln2_x2 = 2.8853900817779268f;  // 2 / ln 2
    constexpr float ln2 = 0.6931471805599453f;
    for (std::size_t i = 0; i < count; ++i) {
        float x = heat[i] > 0.0f ? heat[i] : 0.0f;  // NaN and negatives count as no heat
        x = x < 1.0f ? x : 1.0f;
        const float xs = x > std::numeric_limits<float>::min() ? x : std::numeric_limits<float>::min();

        // log2(xs) = e + log2(m), m in [1, 2), via the atanh series in t = (m − 1)/(m + 1).
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(xs);
        const float e = float(std::int32_t(bits >> 23) - 127);
        const float m = std::bit_cast<float>((bits & 0x007fffffu) | 0x3f800000u);
        const float t = (m - 1.0f) / (m + 1.0f);
        const float t2 = t * t;
        const float log2m = inv_ln2_x2 * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9)))));

        // 2^y for y <= 0: y = n + f with n = trunc(y), f in (−1, 0].
        float y = curve * (e + log2m);
        y = y > -60.0f ? y : -60.0f;
        const std::int32_t n = std::int32_t(y);
        const float f = (y - float(n)) * ln2;
        const float ef = 1.0f + f * (1.0f + f * (0.5f + f * (1.0f / 6 + f * (1.0f / 24 + f * (1.0f / 120 + f * (1.0f / 720))))));
        const float pow2n = std::bit_cast<float>(std::uint32_t(n + 127) << 23);
        float p = pow2n * ef;
        p = x > 0.0f ? p : 0.0f;

        out[i] = std::int32_t(p * scale + 0.5f);
    }
}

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
    const float scale = float(colors_ - 1);
    const std::int32_t top = colors_ - 1;
    const float* t = thresholds_.data();
    std::int32_t approx[chunk];
    for (std::size_t start = 0; start < count; start += chunk) {
        const std::size_t n = std::min(chunk, count - start);
        const float* h = heat + start;
        approximate_indices(h, approx, n, curve_, scale);
        for (std::size_t i = 0; i < n; ++i) {
            std::int32_t k = std::clamp(approx[i], 0, top);
            const float v = h[i];
            k += (v >= t[k + 1]);
            k -= (v < t[k]);  // NaN moves neither way
            out[start + i] = std::uint32_t(k);
        }
    }
}

void GlowColorizer::transpose(const std::uint32_t* in, std::uint32_t* out, int w, int h)
{
    for (int xb = 0; xb < w; xb += tile) {
        const int xe = std::min(xb + tile, w);
        for (int yb = 0; yb < h; yb += tile) {
            const int ye = std::min(yb + tile, h);
            for (int x = xb; x < xe; ++x) {
                const std::uint32_t* column = in + std::size_t(x) * std::size_t(h);
                for (int y = yb; y < ye; ++y)
                    out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = column[y];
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
