#pragma once
// Turns the heat task's column-major heat values into the row-major ARGB
// glowmap image: index = trunc(min(heat, 1)^curve × (N − 1) + 0.5), looked up
// in the colour map. The power is computed with a fast vectorisable
// approximation and then snapped to the exact index with a threshold table
// built from powf, so the result equals the plain formula while the pass
// stays within a few milliseconds for 2048 × 300 cells.
// GUI thread only; the heat values may be changing underneath (any recent
// value of a cell is good enough).

#include <cstddef>
#include <cstdint>
#include <vector>

class GlowColorizer
{
public:
    static constexpr int tile = 64;

    // Rebuilds the thresholds when the curve or the colour-map size changed.
    void prepare(float curve, int colors);

    // The exact colour index of one heat value (the reference the fast path must match).
    static std::uint32_t reference_index(float heat, float curve, int colors);
    std::uint32_t index(float heat) const;

    // out[i] = index(heat[i]) for i < count.
    void indices(const float* heat, std::uint32_t* out, std::size_t count) const;

    // The whole pass: image[y × w + x] = colors[index(heat[x × h + y])], a strip of
    // `tile` columns at a time with its indices in `indices_buffer` (at least
    // tile × h cells) and the transpose and the colour lookup fused into one sweep.
    void paint(const float* heat, int w, int h, const std::uint32_t* colors, std::uint32_t* indices_buffer,
               std::uint32_t* image) const;

    // The pass in separate steps (for comparison and tests).
    // out[y × w + x] = in[x × h + y], in tiles of 64 × 64 cells.
    static void transpose(const std::uint32_t* in, std::uint32_t* out, int w, int h);

    // image[i] = colors[index[i]].
    static void colour(const std::uint32_t* index, const std::uint32_t* colors, std::uint32_t* image,
                       std::size_t count);

    float curve() const { return curve_; }
    int colors() const { return colors_; }

private:
    float curve_ = -1;
    int colors_ = 0;
    // thresholds_[k]: the smallest heat value whose index is at least k (k = 1 … N − 1);
    // thresholds_[N] is +inf so the snap needs no bounds check.
    std::vector<float> thresholds_;
};
