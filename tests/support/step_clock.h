#pragma once
// A replay clock that never sleeps: a wait moves it on by the time asked for at
// once, so a replay runs as fast as it can while its pacing shows exactly on it.
// Any thread.

#include "sources/play_clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class StepClock final : public PlayClock
{
public:
    std::uint64_t now_us() override { return now_.load(); }
    void wait_for(std::condition_variable&, std::unique_lock<std::mutex>& lock, std::uint64_t us) override
    {
        now_.fetch_add(us);
        // Let a stop request in, as a real wait does.
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }

private:
    std::atomic<std::uint64_t> now_{1'000'000'000};
};
