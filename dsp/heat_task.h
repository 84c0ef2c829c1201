#pragma once
// Folds every spectrum frame into the glowmap: a w × h histogram of
// (frequency, level) hits with a gradual rise and an afterglow fade.
// Threads: the spectrum thread pushes jobs (task mutex); the "heat" thread
// updates its array without locks, and with a worker pool hands runs of column
// strips to it (each part owns its columns' hits and heat); the GUI thread reads the latest published
// copy through read_heat() and never makes the heat thread wait.

#include "engine/job_counters.h"
#include "engine/job_queue.h"
#include "engine/jobs.h"
#include "engine/rate_counter.h"
#include "engine/task.h"

#include <QSize>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class SDRConfig;
class WorkerPool;

class HeatTask : public Task, public JobCounters
{
public:
    using Output = std::function<void()>;
    using Rates = JobCounters::Rates;

    HeatTask(const SDRConfig* settings, QSize size);
    ~HeatTask() override;

    void update_rates() override;
    void update_params() override;
    // Fixed parameters instead of measured ones (tests and benchmarks comparing runs).
    void set_params(float rise_frames, float fade_frames);

    bool push(HeatJob& job);

    // The "heat" thread body: "heat started", the job loop, "heat job none, break", "heat finished".
    void run(Output output);

    // Before begin(): the pool to spread each job's columns over, or none (nullptr or one
    // thread). The result is the same bit for bit; the pool may be shared with other
    // stages and must outlive the run.
    void set_pool(WorkerPool* pool) { pool_ = pool; }

    // The maths without a thread.
    void begin();
    void process(HeatJob& job);

    int width() const;
    int height() const;

    // Calls reader with the most recent heat values (w × h, cell (x, y) at x × h + y),
    // on the caller's thread; all zeros before the first job.
    void read_heat(const std::function<void(const float* heat, std::size_t count)>& reader);
    // The working array, for tests and benchmarks that drive process() directly.
    const float* heat_data() const;

    Rates rates();
    float rise_frames() const;
    float fade_frames() const;
    bool params_ready() const { return params_ready_.load(); }

private:
    // Columns are counted and folded in strips of this many, while their cells are in the cache.
    static constexpr int strip = 32;
    // With a pool: runs of strips go out in up to this many parts per thread, so that a
    // thread the system holds up (a busy machine) keeps back a smaller share, but each
    // part has at least min_part_work: bins to count, plus cells to fold at about an
    // eighth of a bin each (tens of microseconds; handing a part out costs a few).
    static constexpr int parts_per_thread = 4;
    static constexpr std::int64_t min_part_work = 16384;

    // One job's constants, and how far its per-count tables are filled.
    struct Pass
    {
        float db_min, sy, rows, m, keep;
        unsigned steps;  // frames in the job
        float decay;     // keep^steps
        std::uint32_t tabulated;
    };
    // Fills the per-count tables up to `highest` hits. Not while parts run.
    void tabulate(Pass& pass, std::uint32_t highest);
    // Counts every frame's hits in columns [x_begin, x_end) (x_begin on a strip's start) and folds them.
    void fold_columns(const HeatJob& job, Pass& pass, int x_begin, int x_end);
    void publish();

    const SDRConfig* settings_;
    JobQueue<HeatJob> queue_;
    Output output_;
    std::atomic_bool params_ready_{false};
    std::atomic<std::int64_t> params_calls_{0};
    std::atomic<float> rise_frames_{1.0f};
    std::atomic<float> fade_frames_{1.0f};
    int w_;
    int h_;
    std::vector<float> heat_;       // heat thread only
    std::vector<std::uint32_t> counts_;  // heat thread only: this job's hits per cell, all zero between jobs
    // Per hit count: o, t^N and the closed form's gain; as long as the highest possible count.
    std::vector<float> weight_of_, power_of_, gain_of_;
    // Columns of each bin for frames of this many bins: a bin covers [bin_column_, bin_end_),
    // one column when the map is no wider than the frame, every column it spans when it is.
    std::vector<int> bin_column_;   // first column of each bin, -1 past the edge
    std::vector<int> bin_end_;      // one past the last column of each bin
    std::vector<int> first_bin_;    // per column, the first bin reaching it; w + 1 entries
    std::vector<int> next_bin_;     // per column, the first bin starting there or later; w + 1 entries
    int bins_per_column_ = 0;       // most bins any column gathers
    bool spanning_ = false;         // some bin covers more than one column
    WorkerPool* pool_ = nullptr;

    // Hand-off to the GUI: the heat thread copies into `snapshot_` after a job when the
    // reader has asked since the last copy and the lock is free; it never waits.
    std::mutex snapshot_mutex_;
    std::vector<float> snapshot_;
    std::atomic_bool snapshot_wanted_{true};
};
