#include "sources/scan_task.h"
