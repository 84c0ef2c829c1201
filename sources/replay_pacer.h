#pragma once
// When each block of a replay is due, from the timestamps it was recorded with.
// Blocks keep their recorded spacing. A timestamp that steps back, or forward by
// more than a few block periods (the recording machine's clock was set, or the
// file was joined from pieces), re-bases the pass: that block follows the one
// before by one block period, and the replay position runs on from there.
// Used by the replay thread only.

#include <cstdint>

class ReplayPacer
{
public:
    // A gap longer than this many block periods is taken as a clock step.
    static constexpr int max_gap_periods = 4;

    // `block_period_us`: how long one block lasts at the file's sample rate.
    explicit ReplayPacer(double block_period_us);

    // The first block of a pass: due at `now_us`, position 0.
    std::uint64_t start(std::uint64_t timestamp_us, std::uint64_t now_us);
    // Any later block of the pass: when it is due, on the clock `start` was given.
    std::uint64_t next(std::uint64_t timestamp_us);

    // Seconds into the pass of the block last given.
    double position() const { return position_; }

private:
    double period_us_;
    std::uint64_t max_gap_us_;
    std::uint64_t base_timestamp_ = 0;  // the block the pass was last based on ...
    double base_due_ = 0;               // ... when it was due ...
    double base_position_ = 0;          // ... and where in the pass it was
    std::uint64_t last_timestamp_ = 0;
    double last_due_ = 0;
    double position_ = 0;
};
