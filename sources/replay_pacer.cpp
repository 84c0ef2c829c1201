/*
 * Turns recorded timestamps into due times, measured from a base block so that rounding does not
 * build up; start() must open each pass before next().
 */
#include "sources/replay_pacer.h"

#include <cmath>

ReplayPacer::ReplayPacer(double block_period_us)
    : period_us_(block_period_us), max_gap_us_(std::uint64_t(std::llround(max_gap_periods * block_period_us)))
{
}

std::uint64_t ReplayPacer::start(std::uint64_t timestamp_us, std::uint64_t now_us)
{
    base_timestamp_ = last_timestamp_ = timestamp_us;
    base_due_ = last_due_ = double(now_us);
    base_position_ = position_ = 0;
    return now_us;
}

std::uint64_t ReplayPacer::next(std::uint64_t timestamp_us)
{
    // With a 1000 µs period a 4000 µs gap is kept; 4001 re-bases, so offset is 0 and the block
    // falls due 1000 µs after the last.
    if (timestamp_us < last_timestamp_ || timestamp_us - last_timestamp_ > max_gap_us_) {
        base_timestamp_ = timestamp_us;
        base_due_ = last_due_ + period_us_;
        base_position_ = position_ + period_us_ * 1e-6;
    }
    const double offset = double(timestamp_us - base_timestamp_);
    last_timestamp_ = timestamp_us;
    last_due_ = base_due_ + offset;
    position_ = base_position_ + offset * 1e-6;
    return std::uint64_t(std::llround(last_due_));
}
