#pragma once
// Folds every spectrum frame into the glowmap: a w × h histogram of
// (frequency, level) hits with a gradual rise and an afterglow fade.
// Threads: the spectrum thread pushes jobs (task mutex); the "heat" thread
// updates its array without locks, and with a worker pool hands runs of column
// strips to it (each part owns its columns' hits and heat); the GUI thread reads the latest published
// copy through read_heat() and never makes the heat thread wait.

#include "dsp/bin_columns.h"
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
    // The working array, for tests and benchmarks that drive process() directly; brings
    // every cell up to date first (see settle()).
    const float* heat_data();

    Rates rates();
    float rise_frames() const;
    float fade_frames() const;
    bool params_ready() const { return params_ready_.load(); }

private:
    // With a pool: runs of strips go out in up to this many parts per thread, so that a
    // thread the system holds up (a busy machine) keeps back a smaller share, but each
    // part has at least min_part_work: bins to count, plus cells to fold at about an
    // eighth of a bin each (tens of microseconds; handing a part out costs a few).
    static constexpr int parts_per_thread = 4;
    static constexpr std::int64_t min_part_work = 16384;

    void publish();
    // Applies the decay every band still owes, so that heat_ holds the values after the last job.
    void settle();

    const SDRConfig* settings_;
    JobQueue<HeatJob> queue_;
    Output output_;
    std::atomic_bool params_ready_{false};
    std::atomic<std::int64_t> params_calls_{0};
    std::atomic<float> rise_frames_{1.0f};
    std::atomic<float> fade_frames_{1.0f};
    int w_;
    int h_;
    // Heat thread only. Bands of a column that no job hits only decay, by the same factor every
    // job: they skip that pass and owe the steps instead (owed_, per column and band of 16 rows,
    // or "all cells 0", which decay keeps at 0), applied one by one as they would have been
    // before the band is next folded or read. So each job touches mostly the rows it hits.
    std::vector<float> heat_;
    std::vector<std::uint8_t> owed_;
    float owed_factor_ = 0.0f;  // the per-job decay the owed steps are of
    int bands_ = 0;             // bands per column
    // This strip's hits per cell, column x − x0 at (x − x0) × (h + 1), its last entry taking
    // the values outside the map; all zero between strips. 32-bit only for jobs whose counts
    // could pass 65535.
    // One such array per pool thread (the heat thread's first).
    std::vector<std::vector<std::uint16_t>> hits16_;
    std::vector<std::vector<std::uint32_t>> hits32_;
    // Per hit count: o, t^N and the closed form's gain; as long as the highest possible count.
    std::vector<float> weight_of_, power_of_, gain_of_;
    BinColumns columns_;  // the columns each bin of the frames covers
    WorkerPool* pool_ = nullptr;

    // Hand-off to the GUI: the heat thread copies into `snapshot_` after a job when the
    // reader has asked since the last copy and the lock is free; it never waits.
    std::mutex snapshot_mutex_;
    std::vector<float> snapshot_;
    std::atomic_bool snapshot_wanted_{true};
};
