#include "dsp/heat_task.h"
