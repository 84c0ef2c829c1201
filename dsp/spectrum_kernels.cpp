// Fills the baseline table with function pointers from the included kernel bodies and picks a
// table once at run time. available() lists the usable tables fastest first and best() takes the
// front one, so the order in the array is what decides the choice.
#define GW_KERNEL_NS baseline
#include "dsp/spectrum_kernels_impl.h"

namespace {

const SpectrumKernels spectrum_kernels_baseline = {
    "baseline", baseline::convert_s8, baseline::convert_u8, baseline::convert_s16,
    baseline::power_db, baseline::hold_max, baseline::blend, baseline::subtract, baseline::decay_add, baseline::any_neg_inf};

} // namespace

#if defined(__x86_64__)
extern const SpectrumKernels spectrum_kernels_v3;  // spectrum_kernels_v3.cpp

namespace {

// __builtin_cpu_supports also checks that the OS saves the AVX registers.
bool runs_v3()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

} // namespace
#endif

std::span<const SpectrumKernels* const> SpectrumKernels::available()
{
#if defined(__x86_64__)
    static const SpectrumKernels* const both[] = {&spectrum_kernels_v3, &spectrum_kernels_baseline};
    static const bool v3 = runs_v3();
    if (v3)
        return both;
    // Skips the AVX2 entry. The span only points into the static array, which outlives every
    // caller.
    return std::span(both).subspan(1);
#else
    static const SpectrumKernels* const only[] = {&spectrum_kernels_baseline};
    return only;
#endif
}

const SpectrumKernels& SpectrumKernels::best()
{
    static const SpectrumKernels& chosen = *available().front();
    return chosen;
}
