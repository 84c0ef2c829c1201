#pragma once
// The spectrum stage's per-frame loops: sample conversion with the window,
// power in dB, hold-max, exponential average, hold decay.
// Written with explicit SIMD vectors (GCC/clang vector extensions) so that they
// vectorise at any optimisation level; built once for the x86-64 baseline (SSE2)
// and once for x86-64-v3 (AVX2 + FMA), the variant picked at run time.
// Threads: stateless functions, callable from any thread; best() is safe to call
// concurrently (chosen once).

#include <span>

struct SpectrumKernels
{
    const char* name;

    // dst[j] = component j · w[j] for `count` components (2 per complex sample).
    void (*convert_s8)(const signed char* src, const float* w, float* dst, int count);
    // librtlsdr's unsigned components centred on 127.5: dst[j] = (src[j] − 127.5) · w[j].
    void (*convert_u8)(const unsigned char* src, const float* w, float* dst, int count);
    // Little-endian signed 16-bit components.
    void (*convert_s16)(const unsigned char* src, const float* w, float* dst, int count);

    // dst[k] = 10·log10(re² + im²) + offset for `count` interleaved complex values;
    // zero power (and NaN) gives −inf. Within 0.0001 dB of the formula in float.
    void (*power_db)(const float* src, float* dst, int count, float offset);

    // hold[k] = max(hold[k], f[k]).
    void (*hold_max)(float* hold, const float* f, int n);
    // avg[k] = avg[k]·(1 − alpha) + f[k]·alpha; a bin at −inf (a zero-power frame)
    // restarts from f[k] instead of staying −inf for the rest of the run.
    void (*blend)(float* avg, const float* f, int n, float alpha);
    // v[k] −= d.
    void (*subtract)(float* v, int n, float d);
    // a[k] = a[k]·d + p[k]: an average moved on by a run of frames (d = (1 − α)^k) plus the
    // run's own weighted terms.
    void (*decay_add)(float* a, const float* p, int n, float d);
    // Whether some v[k] is −inf.
    bool (*any_neg_inf)(const float* v, int n);

    // The fastest variant this CPU runs.
    static const SpectrumKernels& best();
    // Every variant this CPU runs, best first (tests and benchmarks compare them).
    static std::span<const SpectrumKernels* const> available();
};
