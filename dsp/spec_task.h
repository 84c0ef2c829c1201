#pragma once
// Turns raw sample blocks into dB spectra: window, FFT, power in dB, shift,
// exponential average and decaying hold-max, then hands every frame of the
// block on to the heat task.
// Threads: the source thread pushes jobs (task mutex); the "spec" thread runs
// run()/process() without locks; the GUI thread takes the output slots under
// the output mutex and calls update_rates/update_params (stats mutex, atomics).

#include "core/buffer_pool.h"
#include "core/device_profile.h"
#include "engine/job_counters.h"
#include "engine/job_queue.h"
#include "engine/jobs.h"
#include "engine/rate_counter.h"
#include "engine/task.h"

#include <fftw3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class SDRConfig;

class SpecTask : public Task, public JobCounters
{
public:
    using Consumer = std::function<void(const Band&, std::vector<SpectrumFrame>&&)>;
    using Rates = JobCounters::Rates;

    // Bounds the frames per block: successive frames are at least fft_size / this apart.
    static constexpr int max_frames_per_window = 128;

    // `sample_rate`: the rate of the blocks to come, when it is not the settings' own (a replayed
    // file keeps the rate it was recorded at); 0 follows the settings.
    SpecTask(const SDRConfig* settings, const DeviceProfile* profile, BufferPool<float>* frame_pool,
             double sample_rate = 0);
    ~SpecTask() override;

    void update_rates() override;
    void update_params() override;

    // Producer side: false when the queue is full (the job stays with the caller, the drop is counted).
    bool push(SpectrumJob& job);

    // The "spec" thread body: "spec started", the plan, `ready` opened, the job loop until stopped, "spec finished".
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
    bool params_ready() const { return params_ready_.load(); }

    // Frame lists travel to the heat task and come back here empty, so that
    // steady-state processing allocates no list per block.
    static std::vector<SpectrumFrame> take_frame_list();
    static void recycle_frame_list(std::vector<SpectrumFrame>&& list);

private:
    int frame_step() const;
    void convert(const unsigned char* samples);
    void power_db(float* frame) const;

    const SDRConfig* settings_;
    const DeviceProfile* profile_;
    const double sample_rate_;
    BufferPool<float>* frame_pool_;
    JobQueue<SpectrumJob> queue_;

    std::atomic<float> avg_alpha_{1.0f};
    std::atomic<float> hold_decay_{0.0f};
    std::atomic<std::int64_t> params_calls_{0};
    std::atomic_bool params_ready_{false};

    std::mutex output_mutex_;
    std::vector<float> avg_out_;
    std::vector<float> hold_out_;


    // Run state, touched only by the thread running begin()/process()/end().
    int n_ = 0;
    float k_db_ = 0;
    fftwf_complex* in_ = nullptr;
    fftwf_complex* out_ = nullptr;
    fftwf_plan plan_ = nullptr;
    std::vector<float> window_;  // interleaved (w, w) per sample, full-scale factor included
    std::vector<float> avg_;
    std::vector<float> hold_;
    Band prev_band_{0.0, 0.0};
};
