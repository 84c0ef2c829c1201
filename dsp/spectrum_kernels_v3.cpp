// The x86-64-v3 variant (AVX2 + FMA): this file alone is built with -mavx2 -mfma,
// and its table is used only after the CPU was found to support both.
#define GW_KERNEL_NS v3
#include "dsp/spectrum_kernels_impl.h"

extern const SpectrumKernels spectrum_kernels_v3;
const SpectrumKernels spectrum_kernels_v3 = {"x86-64-v3 (AVX2, FMA)", v3::convert_s8, v3::convert_u8, v3::convert_s16,
                                             v3::power_db, v3::hold_max, v3::blend, v3::subtract, v3::decay_add, v3::any_neg_inf};
