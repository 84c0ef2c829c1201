/*
 * Doubles the wait from `first` up to `longest`: 1, 2, 4, 8, 16, 30, 30 seconds until `reset()`.
 */
#include "sources/reconnect_backoff.h"

#include <algorithm>

std::chrono::seconds ReconnectBackoff::next()
{
    delay_ = attempts_ == 0 ? first : std::min(delay_ * 2, longest);
    ++attempts_;
    return delay_;
}

void ReconnectBackoff::reset()
{
    attempts_ = 0;
    delay_ = std::chrono::seconds(0);
}
