/*
 * Turns the CPU time the process used since the last call, user and system over all threads, into
 * cores: 3 s of CPU in 2 s of wall time give 1.5.
 */
#include "engine/cpu_meter.h"

#include <sys/resource.h>

#include <chrono>
#include <stdexcept>

float CpuMeter::sample()
{
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        throw std::runtime_error("Cannot get resource usage");
    const double cpu = double(float((double(usage.ru_utime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec) +
                                     double(usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_stime.tv_usec)) *
                                    1e-6));
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Zero at the first call, so that reading averages since the clock's epoch and is practically
    // 0.
    const double prev = cpu_seconds_last_;
    const std::int64_t dt = now - wall_ns_last_;
    cpu_seconds_last_ = cpu;
    wall_ns_last_ = now;
    return float((cpu - prev) / (double(float(dt)) * 1e-9));
}
