#pragma once
// The clock a replay is paced by: the replay thread reads it and sleeps on it.
// The system clock is the one the program uses; tests hand a replay a clock of
// their own to check its pacing exactly.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class PlayClock
{
public:
    virtual ~PlayClock() = default;

    // Microseconds on this clock.
    virtual std::uint64_t now_us() = 0;
    // Sleeps on `cond`, whose `lock` is held, for at most `us` microseconds or until woken.
    virtual void wait_for(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, std::uint64_t us) = 0;

    // Wall-clock time, as the recorder stamps blocks; sleeps on the condition variable.
    static PlayClock& system();
};
