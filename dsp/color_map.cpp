#include "dsp/color_map.h"
