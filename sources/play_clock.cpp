/*
 * Backs the replay clock with the system's wall clock and a condition-variable sleep, through one
 * shared instance.
 */
#include "sources/play_clock.h"

#include <chrono>

namespace {
class SystemClock final : public PlayClock
{
public:
    std::uint64_t now_us() override
    {
        return std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
    }
    void wait_for(std::condition_variable& cond, std::unique_lock<std::mutex>& lock, std::uint64_t us) override
    {
        // May return before the time is up, on a notify or spuriously, so callers must re-read the
        // clock.
        cond.wait_for(lock, std::chrono::microseconds(us));
    }
};
}

PlayClock& PlayClock::system()
{
    static SystemClock clock;
    return clock;
}
