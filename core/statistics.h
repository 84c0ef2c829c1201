#pragma once

#include <cstdint>

// The figures behind the overlay; held by the Model, copied by value into the graph.
struct Statistics
{
    float cpu_load = 0;
    float samples_rate = 0;
    float spec_blocks_rate = 0;
    float spec_drops_rate = 0;
    float spec_frames_rate = 0;
    float heat_blocks_rate = 0;
    float heat_drops_rate = 0;
    float heat_frames_rate = 0;
    std::uint64_t record_bytes = 0;
    float record_seconds = 0;
    bool record_valid = false;
    float replay_seconds = 0;
    bool replay_valid = false;
    float waterfall_rows_rate = 0;        // rows made per second
    float waterfall_skipped_percent = 0;  // of them, not taken by the display
    bool waterfall_valid = false;
    // The point of intercept of the running spectrum task (FrameGrid), in microseconds; 0: none.
    // Blocks dropped in the interval (spec_drops_rate) leave samples unanalysed, so it holds only without them.
    float poi_us = 0;
};
