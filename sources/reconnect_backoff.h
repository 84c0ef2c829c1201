#pragma once
// The waits between attempts to reach a receiver that went away: 1 s, then
// twice the last, at most 30 s; reset once the receiver answers again. Used
// by one thread at a time (the source thread of a network Pluto).

#include <chrono>

class ReconnectBackoff
{
public:
    static constexpr std::chrono::seconds first{1};
    static constexpr std::chrono::seconds longest{30};

    // The wait before the next attempt; counts the attempt.
    std::chrono::seconds next();
    // Attempts since the last reset (0: none pending).
    int attempts() const { return attempts_; }
    void reset();

private:
    int attempts_ = 0;
    std::chrono::seconds delay_{0};
};
