#pragma once
// Bounded FIFO of jobs owned by the receiving task: one producer thread, one
// consumer thread, both under the task's mutex. A full queue refuses the
// newest job and counts it; the producer never blocks.

#include "engine/rate_counter.h"
#include "engine/task.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

template <typename Job>
class JobQueue
{
public:
    static constexpr std::size_t capacity = 10;

    JobQueue(Task& task, RateCounter& dropped) : task_(task), dropped_(dropped) {}

    // Moves the job in and wakes the consumer; a refused job is left with the caller.
    bool push(Job& job)
    {
        {
            std::lock_guard lock(task_.mutex);
            if (jobs_.size() >= capacity) {
                dropped_.add();
                return false;
            }
            jobs_.push_back(std::move(job));
        }
        task_.cond.notify_one();
        return true;
    }

    // Waits for the next job; nullopt once the stop flag is set (queued jobs stay and die with the task).
    std::optional<Job> pop()
    {
        std::unique_lock lock(task_.mutex);
        task_.cond.wait(lock, [this] { return task_.stop_flag.load() || !jobs_.empty(); });
        if (task_.stop_flag.load())
            return std::nullopt;
        std::optional<Job> job(std::move(jobs_.front()));
        jobs_.pop_front();
        return job;
    }

    std::size_t size() const
    {
        std::lock_guard lock(task_.mutex);
        return jobs_.size();
    }

private:
    Task& task_;
    RateCounter& dropped_;
    std::deque<Job> jobs_;
};
