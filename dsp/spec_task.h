#pragma once
// Turns raw sample blocks into dB spectra: window, FFT, power in dB, shift,
// exponential average and decaying hold-max, then hands every frame of the
// block on to the heat task.
// Threads: the source thread pushes jobs (task mutex); the "spec" thread runs
// run()/process() without locks, and with a worker pool shares a block out to
// it in runs of frames (each thread its own FFT buffers, each run its own sums
// for hold-max and average, added up in block order); the GUI
// thread takes the output slots under the output mutex and calls
// update_rates/update_params (stats mutex, atomics).

#include "core/buffer_pool.h"
#include "core/device_profile.h"
#include "dsp/frame_grid.h"
#include "dsp/waterfall_rows.h"
#include "engine/job_counters.h"
#include "engine/job_queue.h"
#include "engine/jobs.h"
#include "engine/rate_counter.h"
#include "engine/task.h"

#include <fftw3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SDRConfig;
class WorkerPool;

class SpecTask : public Task, public JobCounters
{
public:
    using Consumer = std::function<void(const Band&, std::vector<SpectrumFrame>&&)>;
    using Rates = JobCounters::Rates;

    // Bounds the frames per block: successive frames are at least fft_size / this apart.
    static constexpr int max_frames_per_window = 128;
    // With a pool: a block goes out in runs of frames, up to this many per thread, so that
    // a thread the system holds up (a busy machine) keeps back a smaller share, but each
    // of at least min_part_frames (tens of microseconds; handing one out costs a few, and
    // adding its sums up two passes over the spectrum).
    static constexpr int parts_per_thread = 2;
    static constexpr int min_part_frames = 8;

    // `sample_rate`: the rate of the blocks to come, when it is not the settings' own (a replayed
    // file keeps the rate it was recorded at); 0 follows the settings.
    SpecTask(const SDRConfig* settings, const DeviceProfile* profile, BufferPool<float>* frame_pool,
             double sample_rate = 0);
    ~SpecTask() override;

    void update_rates() override;
    void update_params() override;
    // Fixed parameters instead of measured ones (tests and benchmarks comparing runs).
    void set_params(float avg_alpha, float hold_decay);

    // Producer side: false when the queue is full (the job stays with the caller, the drop is counted).
    bool push(SpectrumJob& job);

    // The "spec" thread body: "spec started", the plan, `ready` opened, the job loop until stopped, "spec finished".
    void run(Consumer consumer);

    // Before begin(): the pool to spread each block over, or none (nullptr or one thread)
    // for every frame on the calling thread. Frames and hold-max are the same bit for bit,
    // the average within float rounding; the pool may be shared with other stages and
    // must outlive the run.
    void set_pool(WorkerPool* pool) { pool_ = pool; }

    // The maths, callable without a thread: begin() prepares window and buffers,
    // process() handles one job and fills `frames`, end() releases the plan.
    void begin();
    void process(SpectrumJob& job, std::vector<SpectrumFrame>& frames);
    void end();

    // Display side: moves both output slots out, leaving them empty.
    void take_outputs(std::vector<float>& avg, std::vector<float>& hold);

    Rates rates();
    // Where this run's frames lie (any thread; zeros before begin()).
    FrameGrid frame_grid() const;
    float avg_alpha() const;
    float hold_decay() const;
    bool params_ready() const { return params_ready_.load(); }
    // The running average and hold-max, for tests and benchmarks that drive process() directly.
    const std::vector<float>& average() const { return avg_; }
    const std::vector<float>& hold() const { return hold_; }

    // The waterfall's row producer, fed every block after process(); set before run() starts
    // (the GUI then reads the pointer). Null: no waterfall.
    void set_waterfall(std::unique_ptr<WaterfallRows> rows) { waterfall_ = std::move(rows); }
    WaterfallRows* waterfall() const { return waterfall_.get(); }

    // Frame lists travel to the heat task and come back here empty, so that
    // steady-state processing allocates no list per block.
    static std::vector<SpectrumFrame> take_frame_list();
    static void recycle_frame_list(std::vector<SpectrumFrame>&& list);

private:
    // FFT buffers of one pool thread.
    struct alignas(64) Buffers  // a cache line or more each: written from different threads
    {
        fftwf_complex* in = nullptr;
        fftwf_complex* out = nullptr;
    };
    // What a run of frames adds up: their plain hold-max and their average terms, each
    // weighted as far as the run's last frame.
    struct alignas(64) Part
    {
        std::vector<float> hold;
        std::vector<float> avg;
        bool neg_inf = false;  // some frame holds a −inf bin: the sums cannot express that
    };

    int frame_step() const;
    double frame_step_us() const;
    // One frame's window's worth of samples into `in`; `out`'s transform as shifted dB into `frame`.
    void convert(const unsigned char* samples, fftwf_complex* in) const;
    void power_db(const fftwf_complex* out, float* frame) const;
    // Folds one frame into hold-max and average.
    void update(const float* frame, float alpha);
    // A block of `count` ≥ 2 frames over the pool.
    void process_parts(const unsigned char* block, std::int64_t count, int step, std::vector<SpectrumFrame>& frames);
    // The state into the output slots the display has emptied.
    void fill_outputs();

    const SDRConfig* settings_;
    const DeviceProfile* profile_;
    const double sample_rate_;
    BufferPool<float>* frame_pool_;
    JobQueue<SpectrumJob> queue_;

    std::atomic<float> avg_alpha_{1.0f};
    std::atomic<float> hold_decay_{0.0f};
    std::atomic<std::int64_t> params_calls_{0};
    std::atomic_bool params_ready_{false};
    std::atomic<int> grid_fft_size_{0};  // n_, for frame_grid() from other threads
    std::atomic<std::int64_t> grid_block_samples_{0};  // the last block's length; 0: none yet

    std::mutex output_mutex_;
    std::vector<float> avg_out_;
    std::vector<float> hold_out_;
    std::unique_ptr<WaterfallRows> waterfall_;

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
    WorkerPool* pool_ = nullptr;
    std::vector<Buffers> buffers_;  // one per pool thread (index 0: this task's thread) with a pool, else none
    std::vector<Part> parts_;       // parts_per_thread per pool thread
};
