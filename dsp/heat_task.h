#pragma once
// Folds every spectrum frame into the glowmap: a w × h histogram of
// (frequency, level) hits with a gradual rise and an afterglow fade.
// Threads: the spec thread pushes jobs (task mutex); the "heat" thread
// updates its array without locks; the GUI thread reads the latest published
// copy through read_heat() and never makes the heat thread wait.

#include "engine/job_queue.h"
#include "engine/jobs.h"
#include "engine/rate_counter.h"
#include "engine/task.h"

#include <QSize>

#include <cstddef>
#include <functional>
#include <memory>

class SDRConfig;

class HeatTask : public Task
{
public:
    using Output = std::function<void()>;
    struct Rates
    {
        float blocks = 0, drops = 0, frames = 0;
    };

    HeatTask(const SDRConfig* settings, QSize size);
    ~HeatTask() override;

    void update_rates() override;
    void update_params() override;

    bool push(HeatJob& job);

    // The "heat" thread body: "heat started", the job loop, "heat job none, break", "heat finished".
    void run(Output output);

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

    RateCounter blocks_done;
    RateCounter blocks_dropped;
    RateCounter frames_done;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
