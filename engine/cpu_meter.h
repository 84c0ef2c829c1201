#pragma once
// The process's CPU load between two readings, in cores (1.0 = one core busy).
// GUI thread only (the statistics timer and the calibration).

#include <cstdint>

class CpuMeter
{
public:
    // Load since the previous reading; throws when the kernel gives no usage.
    float sample();

private:
    double cpu_seconds_last_ = 0;
    std::int64_t wall_ns_last_ = 0;
};
