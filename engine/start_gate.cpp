#include "engine/start_gate.h"

#include <chrono>

void StartGate::open()
{
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cond_.notify_all();
}

bool StartGate::wait(const std::atomic_bool& stop)
{
    std::unique_lock lock(mutex_);
    // The waiter's stop wakes its own condition, not this one: look at its flag now and then.
    // Stopping a run also opens the gates of its tasks, which ends the wait at once.
    while (!open_ && !stop.load())
        cond_.wait_for(lock, std::chrono::milliseconds(20));
    return !stop.load();
}
