#pragma once
// A monotonically growing counter and the per-second rate measured between
// two calls of update(). The caller holds its task's stats mutex around update().

#include <atomic>
#include <chrono>
#include <cstdint>

class RateCounter
{
public:
    void add(std::int64_t n = 1) { count_.fetch_add(n, std::memory_order_relaxed); }
    std::int64_t count() const { return count_.load(std::memory_order_relaxed); }

    // rate = Δcount × 1e9 / Δt[ns]; the first call measures from the clock's epoch and gives about 0.
    float update()
    {
        const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        const std::int64_t c = count();
        const std::int64_t last = last_.exchange(c);
        const std::int64_t dt = now - time_;
        time_ = now;
        rate_ = dt > 0 ? float(c - last) * 1e9f / float(dt) : 0.0f;
        return rate_;
    }
    float rate() const { return rate_; }

private:
    std::atomic<std::int64_t> count_{0};
    std::atomic<std::int64_t> last_{0};
    std::int64_t time_ = 0;
    float rate_ = 0;
};
