#include "sources/iq_file.h"
