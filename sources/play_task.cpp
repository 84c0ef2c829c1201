#include "sources/play_task.h"
