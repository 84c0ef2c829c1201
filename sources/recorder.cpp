#include "sources/recorder.h"
