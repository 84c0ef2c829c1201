#include "bench/dsp/kernel_bench.h"

#include "app/config.h"
#include "dsp/spectrum_kernels.h"

#include <volk/volk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Kernel timings in ns per call, medians and ranges of several rounds; every round
// times every row once (about 20 ms each), so that a slow spell of the machine
// spreads over all rows instead of spoiling one.
class KernelTable
{
public:
    void add(std::string name, std::string variant, std::function<void()> body)
    {
        rows_.push_back(Row{std::move(name), std::move(variant), std::move(body), {}});
    }
    void run()
    {
        constexpr int rounds = 7;
        for (Row& r : rows_)
            for (int i = 0; i < 2000; ++i)
                r.body();
        for (int round = 0; round < rounds; ++round) {
            for (Row& r : rows_) {
                long long calls = 0;
                const auto t0 = Clock::now();
                double elapsed = 0;
                while ((elapsed = seconds_since(t0)) < 0.02) {
                    for (int i = 0; i < 100; ++i, ++calls)
                        r.body();
                }
                r.ns.push_back(elapsed * 1e9 / double(calls));
            }
        }
        for (Row& r : rows_) {
            std::sort(r.ns.begin(), r.ns.end());
            std::printf("kernel    %-20s %-22s %7.0f ns/frame  (%.0f–%.0f)\n", r.name.c_str(), r.variant.c_str(),
                        r.ns[r.ns.size() / 2], r.ns.front(), r.ns.back());
        }
        rows_.clear();
    }

private:
    struct Row
    {
        std::string name, variant;
        std::function<void()> body;
        std::vector<double> ns;
    };
    std::vector<Row> rows_;
};

} // namespace

// Every kernel of every variant this CPU runs on one frame of fft_size bins, and VOLK's
// nearest counterparts for comparison (their accuracy against the formula is printed).
void bench_kernels()
{
    const int n = config().fft_size;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<unsigned char> raw(std::size_t(4 * n));
    for (auto& b : raw)
        b = (unsigned char)byte(rng);
    const std::size_t bins = std::size_t(n);
    // The arrays start on cache lines, 1 KB + 64 bytes apart modulo 4 KB: arrays a multiple of 4 KB apart
    // (as consecutive allocations of these sizes often are) make the CPU wait on false
    // store-to-load dependencies, which would time the allocator rather than the kernels.
    std::vector<float> arena(16 * bins + 8 * 1024);
    std::size_t used = (64 - reinterpret_cast<std::uintptr_t>(arena.data()) % 64) / sizeof(float);  // cache-line aligned
    auto array = [&](std::size_t size) {
        std::span<float> a(arena.data() + used, size);
        used += size + 272;
        return a;
    };
    const auto window = array(2 * bins), conv = array(2 * bins), spectrum = array(2 * bins);
    const auto frame = array(bins), hold = array(bins), avg = array(bins);
    std::fill(window.begin(), window.end(), 1.0f / 128);
    for (auto& v : spectrum)
        v = g(rng);
    for (auto& v : frame)
        v = -60.0f + 10.0f * g(rng);
    std::copy(frame.begin(), frame.end(), hold.begin());
    std::copy(frame.begin(), frame.end(), avg.begin());
    const float offset = -66.2f;

    KernelTable table;
    const unsigned char* bytes = raw.data();
    for (const SpectrumKernels* k : SpectrumKernels::available()) {
        const char* v = k->name;
        const auto* s8 = reinterpret_cast<const signed char*>(bytes);
        table.add("convert_s8", v, [=] { k->convert_s8(s8, window.data(), conv.data(), 2 * n); });
        table.add("convert_u8", v, [=] { k->convert_u8(bytes, window.data(), conv.data(), 2 * n); });
        table.add("convert_s16", v, [=] { k->convert_s16(bytes, window.data(), conv.data(), 2 * n); });
        table.add("power_db", v, [=] { k->power_db(spectrum.data(), frame.data(), n, offset); });
        table.add("hold_max", v, [=] { k->hold_max(hold.data(), frame.data(), n); });
        table.add("blend", v, [=] { k->blend(avg.data(), frame.data(), n, 0.01f); });
        table.add("subtract", v, [=] { k->subtract(hold.data(), n, 1e-6f); });
        table.add("power_db+hold+blend", v, [=] {
            k->power_db(spectrum.data(), frame.data(), n, offset);
            k->hold_max(hold.data(), frame.data(), n);
            k->blend(avg.data(), frame.data(), n, 0.01f);
        });
    }

    // VOLK: |z|², log2, then scale and offset, each a pass of its own.
    std::vector<float> ref(bins);
    for (int i = 0; i < n; ++i) {
        const float re = spectrum[std::size_t(2 * i)], im = spectrum[std::size_t(2 * i + 1)];
        ref[std::size_t(i)] = 10.0f * std::log10(re * re + im * im) + offset;
    }
    auto worst = [&](std::span<const float> f) {
        float w = 0;
        for (int i = 0; i < n; ++i)
            w = std::max(w, std::abs(f[std::size_t(i)] - ref[std::size_t(i)]));
        return w;
    };
    auto* z = reinterpret_cast<const lv_32fc_t*>(spectrum.data());
    auto volk_db = [=] {
        volk_32fc_magnitude_squared_32f(frame.data(), z, unsigned(n));
        volk_32f_log2_32f(frame.data(), frame.data(), unsigned(n));
        volk_32f_s32f_multiply_32f(frame.data(), frame.data(), 3.01029995664f, unsigned(n));
        volk_32f_s32f_add_32f(frame.data(), frame.data(), offset, unsigned(n));
    };
    auto volk_spectrum = [=] {
        volk_32fc_s32f_power_spectrum_32f(frame.data(), z, 1.0f, unsigned(n));
        volk_32f_s32f_add_32f(frame.data(), frame.data(), offset, unsigned(n));
    };
    table.add("power_db", "VOLK, 4 passes", volk_db);
    table.add("power_db", "VOLK power_spectrum", volk_spectrum);
    table.add("hold_max", "VOLK x2_max", [=] { volk_32f_x2_max_32f(hold.data(), hold.data(), frame.data(), unsigned(n)); });
    table.run();

    SpectrumKernels::best().power_db(spectrum.data(), frame.data(), n, offset);
    std::printf("          worst error against 10·log10f: %s power_db %.2g dB", SpectrumKernels::best().name,
                double(worst(frame)));
    volk_db();
    std::printf(", VOLK 4 passes %.2g dB", double(worst(frame)));
    volk_spectrum();
    float zero = 0, log2_zero = 0;
    volk_32f_log2_32f(&log2_zero, &zero, 1);
    std::printf(", VOLK power_spectrum %.2g dB; VOLK's log2(0) = %g\n", double(worst(frame)), double(log2_zero));
}

