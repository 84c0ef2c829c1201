#pragma once
// Builds the spectrum task's FFTW plan, reusing wisdom stored beside the settings.
// Called only from the spectrum thread.

#include <fftw3.h>

fftwf_plan create_plan(int size, fftwf_complex* input, fftwf_complex* output, unsigned mode);
