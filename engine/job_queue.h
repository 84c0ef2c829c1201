#pragma once
// Bounded FIFO of jobs owned by the receiving task: one producer thread, one
// consumer thread, both under the task's mutex. A full queue refuses the
// newest job and counts it; the producer never blocks.

#include "engine/rate_counter.h"
#include "engine/task.h"

#include <array>
#include <atomic>
#include <cstdint>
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
            if (count_ >= capacity) {
                dropped_.add();
                return false;
            }
            jobs_[(head_ + count_) % capacity] = std::move(job);
            ++count_;
        }
        task_.cond.notify_one();
        return true;
    }

    // Waits for the next job; nullopt once the stop flag is set (queued jobs stay and die with the task).
    std::optional<Job> pop()
    {
        std::unique_lock lock(task_.mutex);
        task_.cond.wait(lock, [this] { return task_.stop_flag.load() || count_ > 0; });
        if (task_.stop_flag.load())
            return std::nullopt;
        std::optional<Job> job(std::move(jobs_[head_]));
        jobs_[head_] = Job{};  // the slot gives up its buffers now, not when it is reused
        head_ = (head_ + 1) % capacity;
        --count_;
        return job;
    }

    std::size_t size() const
    {
        std::lock_guard lock(task_.mutex);
        return count_;
    }

private:
    Task& task_;
    RateCounter& dropped_;
    // A fixed ring rather than a deque: pushing and popping never allocate.
    std::array<Job, capacity> jobs_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};
