#include "dsp/spec_task.h"
