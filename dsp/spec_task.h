#pragma once
// Turns raw sample blocks into dB spectra: window, FFT, power in dB, shift,
// exponential average and decaying hold-max, then hands every frame of the
// block on to the heat task.
// Threads: the source thread pushes jobs (task mutex); the "spec" thread runs
// run()/process() without locks; the GUI thread takes the output slots under
// the output mutex and calls update_rates/update_params (stats mutex, atomics).

#include "core/buffer_pool.h"
#include "core/device_profile.h"
#include "engine/job_queue.h"
#include "engine/jobs.h"
#include "engine/rate_counter.h"
#include "engine/task.h"

#include <functional>
#include <vector>

class SDRConfig;

class SpecTask : public Task
{
public:
    using Consumer = std::function<void(const Band&, std::vector<SpectrumFrame>&&)>;
    struct Rates
    {
        float blocks = 0, drops = 0, frames = 0;
    };

    SpecTask(const SDRConfig* settings, const DeviceProfile* profile, BufferPool<float>* frame_pool);
    ~SpecTask() override;

    void update_rates() override;
    void update_params() override;

    // Producer side: false when the queue is full (the job stays with the caller, the drop is counted).
    bool push(SpectrumJob& job);

    // The "spec" thread body: "spec started", the job loop until stopped, "spec finished".
    void run(Consumer consumer);

    // The maths, callable without a thread: begin() prepares window and buffers,
    // process() handles one job and fills `frames`, end() releases the plan.
    void begin();
    void process(SpectrumJob& job, std::vector<SpectrumFrame>& frames);
    void end();

    // Display side: moves both output slots out, leaving them empty.
    void take_outputs(std::vector<float>& avg, std::vector<float>& hold);

    Rates rates();
    float avg_alpha() const;
    float hold_decay() const;

    RateCounter blocks_done;
    RateCounter blocks_dropped;
    RateCounter frames_done;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
