/*
 * Makes complex Gaussian noise by table lookup, two samples from each 64-bit draw. The tables are
 * built once and shared read-only, so an instance holds nothing but its generator state. fill() is
 * add() on cleared buffers, so both draw alike.
 */
#include "noise_source.h"

#include <cmath>
#include <numbers>

namespace {
constexpr int radius_bits = 12;  // small enough to stay in the first-level cache
constexpr int phase_bits = 10;
}

struct NoiseSource::Tables
{
    std::array<float, 1 << radius_bits> radius;
    std::array<float, 1 << phase_bits> cos;
    std::array<float, 1 << phase_bits> sin;

    Tables()
    {
        // |z|^2 of complex Gaussian noise is exponential: r = sqrt(-ln u),
        // sampled at the midpoints of equal-probability cells.
        const int n = static_cast<int>(radius.size());
        double power = 0;
        for (int i = 0; i < n; ++i) {
            // The midpoint keeps the logarithm finite at i = 0, where the radius peaks at about 3
            // times the RMS value.
            const double r2 = -std::log((i + 0.5) / n);
            power += r2;
        }
        const double norm = std::sqrt(n / power);  // exact unit mean power
        for (int i = 0; i < n; ++i)
            radius[i] = static_cast<float>(std::sqrt(-std::log((i + 0.5) / n)) * norm);
        const int m = static_cast<int>(cos.size());
        for (int i = 0; i < m; ++i) {
            const double a = 2 * std::numbers::pi * (i + 0.5) / m;
            cos[i] = static_cast<float>(std::cos(a));
            sin[i] = static_cast<float>(std::sin(a));
        }
    }
};

const NoiseSource::Tables& NoiseSource::tables()
{
    // Initialised once even when several threads get here first.
    static const Tables t;
    return t;
}

std::uint64_t NoiseSource::mix(std::uint64_t x)
{
    // splitmix64 finaliser
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// A zero state would produce zeros for ever; setting the lowest bit rules it out.
NoiseSource::NoiseSource(std::uint64_t seed) : state_(mix(seed) | 1) {}

void NoiseSource::add(float* re, float* im, int count, float sigma2)
{
    const Tables& t = tables();
    const float scale = std::sqrt(sigma2);
    auto one = [&](int i, std::uint32_t bits) {
        // The radius takes the top 12 bits and the phase bits 4 to 13, so they share none.
        const float r = t.radius[bits >> (32 - radius_bits)] * scale;
        const unsigned p = (bits >> 4) & ((1u << phase_bits) - 1);  // the lowest bits are the weakest
        re[i] += r * t.cos[p];
        im[i] += r * t.sin[p];
    };
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const std::uint64_t bits = next();
        one(i, static_cast<std::uint32_t>(bits));
        one(i + 1, static_cast<std::uint32_t>(bits >> 32));
    }
    // An odd count discards half a draw, so splitting a run at odd lengths changes the noise that
    // follows.
    if (i < count)
        one(i, static_cast<std::uint32_t>(next() >> 32));
}

void NoiseSource::fill(float* re, float* im, int count)
{
    for (int i = 0; i < count; ++i)
        re[i] = im[i] = 0;
    add(re, im, count, 1.0f);
}
