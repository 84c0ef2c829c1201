#include "dsp/fft_plan.h"
