// The CF32 to CS16 conversion of the SoapySDR source, per 262144-byte block
// (65536 complex samples), VOLK's kernel against a plain rounding and
// clipping loop, in interleaved rounds. At 20 MS/s a source converts 305
// blocks a second: the share of one core is that many blocks' time.
//     soapy_convert_bench [rounds]

#include "sources/scan_soapy_task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr std::size_t floats = 2 * 65536;

// The obvious loop: libm's rounding per sample.
void lrint_loop(const float* src, std::int16_t* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        dst[i] = std::int16_t(std::clamp(std::lrint(src[i] * 32767.0f), -32768L, 32767L));
}

// A loop GCC vectorises: clip first, then round half away from zero by hand.
void plain(const float* src, std::int16_t* dst, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const float v = std::clamp(src[i] * 32767.0f, -32768.0f, 32767.0f);
        dst[i] = std::int16_t(int(v + std::copysign(0.5f, v)));
    }
}

template <typename F>
double ns_per_block(F convert, const std::vector<float>& src, std::vector<std::int16_t>& dst, int blocks)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i)
        convert(src.data(), dst.data(), floats);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / blocks;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<float> src(floats);
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.3f);  // some samples beyond full scale
    for (float& v : src)
        v = noise(rng);
    std::vector<std::int16_t> a(floats), b(floats);
    ScanSoapyTask::convert_cf32(src.data(), a.data(), floats);
    plain(src.data(), b.data(), floats);
    int differ = 0;
    for (std::size_t i = 0; i < floats; ++i)
        differ += std::abs(a[i] - b[i]) > 1;
    std::printf("samples differing by more than 1 LSB: %d\n", differ);

    constexpr int blocks = 2000;
    constexpr double blocks_per_s = 20e6 / 65536;
    for (int r = 0; r < rounds; ++r) {
        const double volk = ns_per_block(ScanSoapyTask::convert_cf32, src, a, blocks);
        const double loop = ns_per_block(plain, src, b, blocks);
        const double libm = ns_per_block(lrint_loop, src, b, blocks / 10);
        const auto share = [&](double ns) { return ns * 1e-9 * blocks_per_s * 100; };
        std::printf("round %d: us/block (%% of a core at 20 MS/s): volk %.1f (%.2f), plain loop %.1f (%.2f), "
                    "lrint loop %.1f (%.2f)\n",
                    r + 1, volk * 1e-3, share(volk), loop * 1e-3, share(loop), libm * 1e-3, share(libm));
    }
    return differ == 0 ? 0 : 1;
}
