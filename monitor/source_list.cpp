#include "monitor/source_list.h"
