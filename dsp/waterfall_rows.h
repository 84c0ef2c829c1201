#pragma once
// The waterfall's rows: the per-column maximum of every spectrum frame within
// one row interval, at the glowmap's column resolution. A row stands for the
// frames whose time falls into [i·interval, (i + 1)·interval), so a replayed
// recording (its own timestamps) cuts its rows the same way on every pass.
// Finished rows go into a bounded pending list that the GUI swaps out; when
// the GUI has not taken them in time, further rows are skipped and counted.
// Threads: the spectrum thread calls feed()/feed_frame(); the GUI thread calls
// take(), drop_pending(), set_rate() and set_enabled(); the counters and the
// settings are atomics, the pending list is swapped under a mutex held for a
// pointer swap or one row's copy, never waited on for longer.

#include "core/types.h"
#include "dsp/bin_columns.h"
#include "engine/jobs.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct WaterfallRowInfo
{
    std::int64_t time_us = 0;  // start of the row's interval, on the clock of the blocks
    Band band;                 // the band every frame of the row was taken in
    std::int64_t interval_us = 0;  // the row's length in time
};

class WaterfallRows
{
public:
    static constexpr double min_rate = 1, max_rate = 1000, default_rate = 30;
    static constexpr int default_capacity = 256;

    // `width`: columns per row (the glowmap's width); `capacity`: rows held for the GUI.
    explicit WaterfallRows(int width, int capacity = default_capacity);

    int width() const { return width_; }
    int capacity() const { return capacity_; }

    // GUI thread. Rows per second, clamped to [min_rate, max_rate]; NaN keeps the rate.
    void set_rate(double rows_per_second);
    double rate() const;
    // While disabled feed() returns at once and the open row is dropped.
    void set_enabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }

    // Spectrum thread, frames in time order: frame i of a block at first_time_us + i·step_us.
    // A live block is stamped on arrival, so one that arrives hard on the last (a burst
    // after a stall) overlaps it by less than a block's length: its early frames join the
    // newest row instead of running time back. A replay starting over steps back by the
    // whole block or more, and still closes the row.
    void feed(const Band& band, std::int64_t first_time_us, double step_us, const std::vector<SpectrumFrame>& frames);
    void feed_frame(const Band& band, std::int64_t time_us, const float* db, int bins);

    // What the GUI takes: `rows.size()` rows of width() values each, oldest first.
    struct Batch
    {
        std::vector<float> values;
        std::vector<WaterfallRowInfo> rows;
        const float* row(std::size_t i) const { return values.data() + i * std::size_t(width); }
        int width = 0;
    };
    // GUI thread: swaps the pending rows into `batch` (its old storage becomes the
    // next pending list, so after the first call neither side allocates).
    void take(Batch& batch);
    // GUI thread: forgets the pending rows (a display that was paused wants no stale ones).
    void drop_pending();

    std::uint64_t rows_made() const { return made_.load(std::memory_order_relaxed); }
    std::uint64_t rows_skipped() const { return skipped_.load(std::memory_order_relaxed); }

private:
    void emit_row();
    void map_columns(int bins);

    const int width_;
    const int capacity_;
    std::atomic<std::int64_t> interval_us_;
    std::atomic_bool enabled_{true};
    std::atomic<std::uint64_t> made_{0};
    std::atomic<std::uint64_t> skipped_{0};

    // Spectrum thread only.
    std::vector<float> bin_max_;  // the open row's maximum per bin
    BinColumns columns_;  // the columns of each bin, as the glowmap maps them
    std::vector<float> row_;       // the row being emitted, per column
    int bins_ = -1;
    bool open_ = false;
    std::int64_t index_ = 0;       // the open row's interval number
    std::int64_t open_interval_ = 0;
    Band band_;
    bool fed_ = false;
    std::int64_t last_time_us_ = 0;  // the newest frame fed

    std::mutex mutex_;
    Batch pending_;
};
