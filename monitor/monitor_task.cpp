#include "monitor/monitor_task.h"
