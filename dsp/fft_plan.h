#pragma once
// Builds the spectrum task's FFTW plan, reusing wisdom stored in the cache directory.
// Called only from the spectrum thread.

#include <fftw3.h>

#include <functional>

fftwf_plan create_plan(int size, fftwf_complex* input, fftwf_complex* output, unsigned mode);

// Test seam: called on the planning thread before each plan (a test makes planning slow with it).
// Set it only while no spectrum thread runs; empty by default.
void set_plan_hook(std::function<void()> hook);
