#pragma once
// The spectrum stage's per-frame kernels one by one, every variant this CPU runs, and
// VOLK's nearest counterparts (dsp_bench kernels). Main thread only.

void bench_kernels();
