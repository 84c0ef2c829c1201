// Cost of colouring one glowmap frame on the GUI thread: heat → colour index
// (clamped power), 64 × 64 tiled transpose, colour-map lookup, for the
// default 2048 × 300 map. The display runs at 30 frames/s, so this pass has
// to stay well inside one frame; the target is 3 ms.

#include "ui/glow_colorizer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A plausible glowmap: a noise floor band, a few carriers, most cells cold.
std::vector<float> make_heat(int w, int h)
{
    std::vector<float> heat(std::size_t(w) * std::size_t(h), 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int x = 0; x < w; ++x) {
        const bool carrier = (x / 97) % 5 == 0;
        for (int y = 0; y < h; ++y) {
            float v = 0;
            if (y > 40 && y < 90)
                v = u(rng) * 0.6f;
            if (carrier && y < 220)
                v = std::max(v, u(rng) * 1.3f);
            heat[std::size_t(x) * std::size_t(h) + std::size_t(y)] = v;
        }
    }
    return heat;
}

template <typename F>
double best_ms(int runs, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        const auto t1 = Clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const int w = 2048, h = 300, colors_count = 2048, runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const float curve = 0.5f;
    const std::size_t cells = std::size_t(w) * h;
    const std::vector<float> heat = make_heat(w, h);
    std::vector<std::uint32_t> colors(colors_count);
    for (int i = 0; i < colors_count; ++i)
        colors[std::size_t(i)] = 0xff000000u | std::uint32_t(i * 0x010101 / 8);
    std::vector<std::uint32_t> b(cells), c(cells), image(cells);

    GlowColorizer colorizer;
    const double prepare_ms = best_ms(5, [&] {
        colorizer = GlowColorizer();
        colorizer.prepare(curve, colors_count);
    });

    const double index_ms = best_ms(runs, [&] { colorizer.indices(heat.data(), b.data(), cells); });
    const double transpose_ms = best_ms(runs, [&] { GlowColorizer::transpose(b.data(), c.data(), w, h); });
    const double colour_ms = best_ms(runs, [&] { GlowColorizer::colour(c.data(), colors.data(), image.data(), cells); });
    const double steps_ms = best_ms(runs, [&] {
        colorizer.indices(heat.data(), b.data(), cells);
        GlowColorizer::transpose(b.data(), c.data(), w, h);
        GlowColorizer::colour(c.data(), colors.data(), image.data(), cells);
    });
    const std::vector<std::uint32_t> steps_image = image;
    const double frame_ms = best_ms(runs, [&] { colorizer.paint(heat.data(), w, h, colors.data(), b.data(), image.data()); });
    const bool same_image = image == steps_image;

    // The plain per-cell powf formula the fast path reproduces, for comparison and as a check.
    std::vector<std::uint32_t> reference(cells);
    const double scalar_ms = best_ms(std::max(runs / 10, 3), [&] {
        for (std::size_t i = 0; i < cells; ++i)
            reference[i] = GlowColorizer::reference_index(heat[i], curve, colors_count);
    });
    colorizer.indices(heat.data(), b.data(), cells);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < cells; ++i)
        mismatches += b[i] != reference[i];

    std::printf("glowmap colouring, %d x %d cells, %d colours, curve %.2f (best of %d)\n", w, h, colors_count,
                double(curve), runs);
    std::printf("  thresholds (once per curve change) %8.3f ms\n", prepare_ms);
    std::printf("  heat -> index                      %8.3f ms  (%.2f ns/cell)\n", index_ms, index_ms * 1e6 / double(cells));
    std::printf("  tiled transpose                    %8.3f ms\n", transpose_ms);
    std::printf("  colour-map lookup                  %8.3f ms\n", colour_ms);
    std::printf("  the three steps one after another  %8.3f ms\n", steps_ms);
    std::printf("  whole frame (fused transpose)      %8.3f ms  (%.0f frames/s, target <= 3 ms)\n", frame_ms,
                1000.0 / frame_ms);
    std::printf("  plain powf per cell (reference)    %8.3f ms\n", scalar_ms);
    std::printf("  cells differing from the reference %zu%s\n", mismatches,
                same_image ? "" : "; the sweep's image differs from the steps' one");
    return mismatches == 0 && same_image ? 0 : 1;
}
