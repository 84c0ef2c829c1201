#pragma once
// Reads the running tasks' rates, the recording's and the replay's progress into
// the Model's statistics and returns a copy for the display, all under the
// Model's statistics lock (the workers' counters are read, never reset, here).
// GUI thread only (the draw and statistics timers).

#include "core/statistics.h"

#include <optional>

class Model;

// nullopt while the Model is not running: the overlay then shows nothing.
std::optional<Statistics> read_statistics(Model& model);
