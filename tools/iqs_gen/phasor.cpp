#include "phasor.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace {
// Eight floats that the compiler keeps in vector registers (two SSE or one
// AVX register); its auto-vectoriser leaves the recurrence scalar.
typedef float Lanes __attribute__((vector_size(Phasor::lanes * sizeof(float))));

// sin and cos of 2*pi*cycles, reduced first so large phases keep their precision.
void unit(double cycles, float& c, float& s)
{
    const double a = 2 * std::numbers::pi * (cycles - std::floor(cycles));
    c = static_cast<float>(std::cos(a));
    s = static_cast<float>(std::sin(a));
}

template <bool accumulate>
inline void put(float* out, const Lanes& v, float amplitude)
{
    if constexpr (accumulate) {
        Lanes o;
        std::memcpy(&o, out, sizeof o);
        o += v * amplitude;
        std::memcpy(out, &o, sizeof o);
    } else {
        std::memcpy(out, &v, sizeof v);
    }
}
}

void Phasor::generate(float* re, float* im, int count, double start, double rate, double sweep)
{
    run<false>(re, im, count, start, rate, sweep, 1.0f);
}

void Phasor::add(float* re, float* im, int count, double start, double rate, double sweep, float amplitude)
{
    run<true>(re, im, count, start, rate, sweep, amplitude);
}

template <bool accumulate>
void Phasor::run(float* re, float* im, int count, double start, double rate, double sweep, float amplitude)
{
    // Lane l holds sample i = l + lanes*k. Its step from i to i + lanes is
    // lanes*rate + sweep*(lanes*i + lanes^2/2) cycles, which itself grows by
    // sweep*lanes^2 per step.
    Lanes zr, zi, wr, wi;
    const double frac_start = start - std::floor(start);
    for (int l = 0; l < lanes; ++l) {
        const double i = l;
        // Vector-extension lanes cannot bind to references (clang): go through locals.
        float c, s;
        unit(frac_start + rate * i + 0.5 * sweep * i * i, c, s);
        zr[l] = c;
        zi[l] = s;
        unit(lanes * rate + sweep * (lanes * i + lanes * lanes / 2.0), c, s);
        wr[l] = c;
        wi[l] = s;
    }
    float dr, di;
    unit(sweep * lanes * lanes, dr, di);

    int i = 0;
    if (sweep == 0) {
        for (; i + lanes <= count; i += lanes) {
            put<accumulate>(re + i, zr, amplitude);
            put<accumulate>(im + i, zi, amplitude);
            const Lanes r = zr * wr - zi * wi;
            zi = zr * wi + zi * wr;
            zr = r;
        }
    } else {
        for (; i + lanes <= count; i += lanes) {
            put<accumulate>(re + i, zr, amplitude);
            put<accumulate>(im + i, zi, amplitude);
            const Lanes r = zr * wr - zi * wi;
            zi = zr * wi + zi * wr;
            zr = r;
            const Lanes q = wr * dr - wi * di;
            wi = wr * di + wi * dr;
            wr = q;
        }
    }
    for (int l = 0; i < count; ++i, ++l) {
        if constexpr (accumulate) {
            re[i] += amplitude * zr[l];
            im[i] += amplitude * zi[l];
        } else {
            re[i] = zr[l];
            im[i] = zi[l];
        }
    }
}
