#pragma once
// What a task that consumes jobs counts (blocks done, blocks its full queue
// refused, frames done) and the per-second rates measured from those counts.
// The counters are atomics bumped by the task's own threads; measure() and
// measured() run under the owning task's stats mutex.

#include "engine/rate_counter.h"

class JobCounters
{
public:
    struct Rates
    {
        float blocks = 0, drops = 0, frames = 0;
    };

    RateCounter blocks_done;
    RateCounter blocks_dropped;
    RateCounter frames_done;

protected:
    void measure() { rates_ = Rates{blocks_done.update(), blocks_dropped.update(), frames_done.update()}; }
    const Rates& measured() const { return rates_; }

private:
    Rates rates_;
};
