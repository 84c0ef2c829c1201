#include "sources/sdr_config.h"
