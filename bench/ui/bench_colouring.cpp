// Cost of colouring one glowmap frame on the GUI thread: heat → colour index
// (clamped power), 64 × 64 tiled transpose, colour-map lookup, for the
// default 2048 × 300 map and a 4096 × 600 one. The display runs at 30
// frames/s, so this pass has to stay well inside one frame; the targets are
// 3 ms and 6 ms.

#include "ui/glow_colorizer.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A plausible glowmap: a noise floor band, a few carriers, most cells cold
// (laid out on a 2048 × 300 map and stretched to the size asked for).
std::vector<float> make_heat(int w, int h)
{
    std::vector<float> heat(std::size_t(w) * std::size_t(h), 0.0f);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int x = 0; x < w; ++x) {
        const bool carrier = (x * 2048 / w / 97) % 5 == 0;
        for (int y = 0; y < h; ++y) {
            const int row = y * 300 / h;
            float v = 0;
            if (row > 40 && row < 90)
                v = u(rng) * 0.6f;
            if (carrier && row < 220)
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

// Every float from +0 up to just above 1.0 (and the negatives' first patterns), through the
// fast path and the plain formula: the count of values whose index differs.
std::uint64_t every_float_mismatches(float curve, int colors_count)
{
    GlowColorizer colorizer;
    colorizer.prepare(curve, colors_count);
    constexpr std::size_t chunk = std::size_t(1) << 20;
    std::vector<float> heat(chunk);
    std::vector<std::uint32_t> fast(chunk);
    const std::uint64_t end = std::uint64_t(std::bit_cast<std::uint32_t>(1.0f)) + 1024;
    std::uint64_t mismatches = 0;
    for (std::uint64_t start = 0; start < end; start += chunk) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(chunk, end - start));
        for (std::size_t i = 0; i < n; ++i)
            heat[i] = std::bit_cast<float>(std::uint32_t(start + i));
        colorizer.indices(heat.data(), fast.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            if (fast[i] != GlowColorizer::reference_index(heat[i], curve, colors_count)) {
                if (mismatches < 5)
                    std::printf("    curve %g, heat %.9g: %u instead of %u\n", double(curve), double(heat[i]), fast[i],
                                GlowColorizer::reference_index(heat[i], curve, colors_count));
                ++mismatches;
            }
        }
    }
    return mismatches;
}

// Times the pass for one map size; false if any cell differs from the plain formula.
bool time_map(int w, int h, double target_ms, int runs)
{
    const int colors_count = 2048;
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
    std::printf("  whole frame (fused transpose)      %8.3f ms  (%.0f frames/s, target <= %.0f ms)\n", frame_ms,
                1000.0 / frame_ms, target_ms);
    std::printf("  plain powf per cell (reference)    %8.3f ms\n", scalar_ms);
    std::printf("  cells differing from the reference %zu%s\n", mismatches,
                same_image ? "" : "; the sweep's image differs from the steps' one");
    return mismatches == 0 && same_image;
}

}  // namespace

int main(int argc, char** argv)
{
    // --every-float: the exhaustive check over all heat values in [0, 1] for a table of curves.
    if (argc > 1 && std::string_view(argv[1]) == "--every-float") {
        std::uint64_t total = 0;
        for (float curve : {0.005f, 0.01f, 0.03f, 0.05f, 0.08f, 0.1f, 0.25f, 0.5f, 0.73f, 1.0f}) {
            const auto t0 = Clock::now();
            const std::uint64_t m = every_float_mismatches(curve, 2048);
            std::printf("every float in [0, 1], curve %5.3f: %llu differing from the formula (%.1f s)\n", double(curve),
                        static_cast<unsigned long long>(m),
                        std::chrono::duration<double>(Clock::now() - t0).count());
            total += m;
        }
        return total == 0 ? 0 : 1;
    }
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    // The default map, and a wide one (4096 columns over an FFT of 2048, twice the rows).
    const bool exact_default = time_map(2048, 300, 3, runs);
    const bool exact_wide = time_map(4096, 600, 6, runs);
    return exact_default && exact_wide ? 0 : 1;
}

