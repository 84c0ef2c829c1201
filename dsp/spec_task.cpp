#include "dsp/spec_task.h"

#include "app/config.h"
#include "dsp/fft_plan.h"
#include "dsp/spectrum_kernels.h"
#include "engine/worker_pool.h"
#include "sources/sdr_config.h"

#include <QDebug>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace {

struct FrameListBin
{
    static constexpr std::size_t capacity = 32;
    std::mutex mutex;
    std::vector<std::vector<SpectrumFrame>> lists;
    FrameListBin() { lists.reserve(capacity); }
};

FrameListBin& frame_list_bin()
{
    static FrameListBin bin;
    return bin;
}

} // namespace

SpecTask::SpecTask(const SDRConfig* settings, const DeviceProfile* profile, BufferPool<float>* frame_pool,
                   double sample_rate)
    : settings_(settings), profile_(profile), sample_rate_(sample_rate), frame_pool_(frame_pool),
      queue_(*this, blocks_dropped)
{
}

SpecTask::~SpecTask()
{
    end();
}

bool SpecTask::push(SpectrumJob& job)
{
    return queue_.push(job);
}

void SpecTask::run(Consumer consumer)
{
    qDebug() << "spec started";
    struct Ender
    {
        SpecTask* task;
        ~Ender()
        {
            task->end();
            task->ready.open();  // a failed start must not keep the source waiting
        }
    } ender{this};
    begin();  // the FFT plan: made before the source delivers its first block
    ready.open();
    while (std::optional<SpectrumJob> job = queue_.pop()) {
        std::vector<SpectrumFrame> frames = take_frame_list();
        process(*job, frames);
        if (waterfall_)
            waterfall_->feed(job->band, job->time_us, frame_step_us(), frames);
        consumer(job->band, std::move(frames));
        recycle_frame_list(std::move(frames));  // whatever the consumer did not take
    }
    qDebug() << "spec finished";
}

void SpecTask::begin()
{
    end();
    n_ = config().fft_size;
    if (n_ < 2)
        throw std::invalid_argument("Unsupported FFT size");
    grid_fft_size_.store(n_);
    grid_block_samples_.store(0);
    if (frame_pool_->size() < n_)
        throw std::logic_error("frame pool buffers shorter than fft_size");

    in_ = fftwf_alloc_complex(std::size_t(n_));
    out_ = fftwf_alloc_complex(std::size_t(n_));
    if (!in_ || !out_)
        throw std::bad_alloc();

    float scale;
    switch (profile_->data_type) {
    case 1: scale = 0.0078125f; break;
    case 2: scale = 3.0517578125e-05f; break;
    default: throw std::invalid_argument("Unsupported data type");
    }

    // Symmetric Hann window carrying the full-scale factor, stored once per component.
    window_.assign(std::size_t(2 * n_), 0.0f);
    const double d = 1.0 / double(float(n_ - 1));
    for (int i = 1; i < n_; ++i) {
        const float c = float(std::cos(double(i) * (2.0 * M_PI) * d));
        const float w = 0.5f * (1.0f - c) * scale;
        window_[2 * i] = window_[2 * i + 1] = w;
    }

    const int threads = pool_ ? pool_->threads() : 1;
    buffers_.assign(std::size_t(threads > 1 ? threads : 0), Buffers{});
    for (Buffers& own : buffers_) {
        own.in = fftwf_alloc_complex(std::size_t(n_));
        own.out = fftwf_alloc_complex(std::size_t(n_));
        if (!own.in || !own.out)
            throw std::bad_alloc();
    }
    parts_.assign(buffers_.size() * parts_per_thread, Part{});
    for (Part& part : parts_) {
        part.hold.reserve(std::size_t(n_));
        part.avg.reserve(std::size_t(n_));
    }

    k_db_ = -10.0f * float(std::log10(double(std::int64_t(n_) * n_)));
    prev_band_ = Band{0.0, 0.0};
    avg_.clear();
    hold_.clear();
    avg_.reserve(std::size_t(n_));
    hold_.reserve(std::size_t(n_));

    // Planned here, not on the first block: a MEASURE plan without wisdom takes tens of
    // milliseconds, in which a fast source would overflow the queue. Planning in the
    // measuring modes scribbles over `in`; every frame converts its samples afresh.
    plan_ = create_plan(n_, in_, out_, config().fftw_mode);
}

void SpecTask::end()
{
    if (plan_)
        fftwf_destroy_plan(plan_);
    plan_ = nullptr;
    fftwf_free(in_);
    fftwf_free(out_);
    in_ = out_ = nullptr;
    for (Buffers& own : buffers_) {
        fftwf_free(own.in);
        fftwf_free(own.out);
    }
    std::vector<Buffers>().swap(buffers_);
    std::vector<Part>().swap(parts_);
    std::vector<float>().swap(window_);
    std::vector<float>().swap(avg_);
    std::vector<float>().swap(hold_);
}

int SpecTask::frame_step() const
{
    const double rate = sample_rate_ > 0 ? sample_rate_ : settings_->sample_rate.load();
    return FrameGrid::step_for(rate, settings_->reference_rate, n_, settings_->overlap.load(), max_frames_per_window);
}

FrameGrid SpecTask::frame_grid() const
{
    const int n = grid_fft_size_.load();
    if (n <= 0)
        return {};
    const double rate = sample_rate_ > 0 ? sample_rate_ : settings_->sample_rate.load();
    const int step = FrameGrid::step_for(rate, settings_->reference_rate, n, settings_->overlap.load(),
                                         max_frames_per_window);
    // The blocks as they come (a replay's are as long as the recording's), or the device's.
    const int sample_size = profile_->sample_size;
    std::int64_t block_samples = grid_block_samples_.load(std::memory_order_relaxed);
    if (block_samples <= 0)
        block_samples = sample_size > 0 ? profile_->block_size / sample_size : 0;
    return FrameGrid{n, step, block_samples, rate};
}

double SpecTask::frame_step_us() const
{
    const double rate = sample_rate_ > 0 ? sample_rate_ : settings_->sample_rate.load();
    return rate > 0 ? double(frame_step()) * 1e6 / rate : 0.0;
}

void SpecTask::convert(const unsigned char* samples, fftwf_complex* in) const
{
    const SpectrumKernels& k = SpectrumKernels::best();
    float* dst = reinterpret_cast<float*>(in);
    const float* w = window_.data();
    if (profile_->sample_size == 2) {
        if (profile_->source == DataSource::RtlSdr)
            k.convert_u8(samples, w, dst, 2 * n_);
        else
            k.convert_s8(reinterpret_cast<const signed char*>(samples), w, dst, 2 * n_);
    } else {
        k.convert_s16(samples, w, dst, 2 * n_);
    }
}

void SpecTask::power_db(const fftwf_complex* out, float* frame) const
{
    // Written straight into the shifted order: bin k goes to (k - ceil(n/2)) mod n.
    const int half = (n_ + 1) / 2;
    const float* src = reinterpret_cast<const float*>(out);
    const SpectrumKernels& k = SpectrumKernels::best();
    k.power_db(src + 2 * half, frame, n_ - half, k_db_);
    k.power_db(src, frame + (n_ - half), half, k_db_);
}

void SpecTask::process(SpectrumJob& job, std::vector<SpectrumFrame>& frames)
{
    frames.clear();
    const int sample_size = profile_->sample_size;
    if (sample_size <= 0)
        throw std::invalid_argument("Unsupported sample size");
    const std::int64_t samples = job.block.size() / sample_size;
    grid_block_samples_.store(samples, std::memory_order_relaxed);
    const int step = frame_step();
    const std::int64_t count = samples >= n_ ? (samples - n_) / step + 1 : 0;
    const std::int64_t reserve = std::max<std::int64_t>((profile_->block_size / 2 - n_) / step + 1, count);
    frames.reserve(std::size_t(std::max<std::int64_t>(reserve, 0)));

    const unsigned char* block = job.block.data();
    if (count > 0 && !(job.band == prev_band_)) {
        hold_.clear();
        prev_band_ = job.band;
    }
    if (count > 1 && !buffers_.empty()) {
        process_parts(block, count, step, frames);
    } else {
        for (std::int64_t i = 0; i < count; ++i) {
            const std::int64_t o = i * step;
            frames.push_back(frame_pool_->acquire());
            SpectrumFrame& frame = frames.back();
            frame.set_size(n_);
            if (sample_size != 2 && sample_size != 4)
                throw std::invalid_argument("Unsupported sample size");

            convert(block + o * sample_size, in_);
            fftwf_execute(plan_);
            power_db(out_, frame.data());
            update(frame.data(), avg_alpha_.load(std::memory_order_relaxed));
            fill_outputs();
            frames_done.add();
        }
    }

    if (!hold_.empty())
        SpectrumKernels::best().subtract(hold_.data(), n_, hold_decay_.load(std::memory_order_relaxed));

    blocks_done.add();
    if (!params_ready_.load()) {
        update_rates();
        update_params();
    }
}

void SpecTask::update(const float* frame, float alpha)
{
    if (hold_.empty())
        hold_.assign(frame, frame + n_);
    else
        SpectrumKernels::best().hold_max(hold_.data(), frame, n_);

    if (avg_.empty() || alpha >= 1.0f)
        avg_.assign(frame, frame + n_);
    else
        SpectrumKernels::best().blend(avg_.data(), frame, n_, alpha);
}

void SpecTask::fill_outputs()
{
    std::lock_guard lock(output_mutex_);
    if (avg_out_.empty())
        avg_out_.assign(avg_.begin(), avg_.end());
    if (hold_out_.empty())
        hold_out_.assign(hold_.begin(), hold_.end());
}

void SpecTask::process_parts(const unsigned char* block, std::int64_t count, int step, std::vector<SpectrumFrame>& frames)
{
    const int sample_size = profile_->sample_size;
    if (sample_size != 2 && sample_size != 4)
        throw std::invalid_argument("Unsupported sample size");
    for (std::int64_t i = 0; i < count; ++i) {  // in block order, before any part starts
        frames.push_back(frame_pool_->acquire());
        frames.back().set_size(n_);
    }

    // Runs of frames, each thread with its own FFT buffers. Hold-max within a block is a
    // plain max. Average: avg ← (1 − α)·avg + α·f is linear, so each run sums its own
    // frames' terms (α·f, moved on by 1 − α per later frame of the run) and the state
    // advances by (1 − α)^k per run of k frames. An empty average starts from the block's
    // first frame, as it would frame by frame; α = 1 keeps just the last frame.
    const SpectrumKernels& kernels = SpectrumKernels::best();
    const float alpha = avg_alpha_.load(std::memory_order_relaxed);
    const bool fresh = avg_.empty();
    const int runs = int(std::clamp<std::int64_t>(count / min_part_frames, 1, std::int64_t(parts_.size())));
    auto first_of = [count, runs](int r) { return std::int64_t(r) * count / runs; };
    pool_->run(runs, [&](int r, int thread) {
        const Buffers& own = buffers_[std::size_t(thread)];
        Part& part = parts_[std::size_t(r)];
        bool neg_inf = false;
        for (std::int64_t i = first_of(r), end = first_of(r + 1); i < end; ++i) {
            float* frame = frames[std::size_t(i)].data();
            convert(block + i * step * sample_size, own.in);
            fftwf_execute_dft(plan_, own.in, own.out);
            power_db(own.out, frame);
            neg_inf = neg_inf || kernels.any_neg_inf(frame, n_);
            if (i == first_of(r)) {
                part.hold.assign(frame, frame + n_);
                if (alpha < 1.0f) {
                    if (r == 0 && fresh) {
                        part.avg.assign(frame, frame + n_);
                    } else {
                        part.avg.assign(std::size_t(n_), 0.0f);
                        kernels.blend(part.avg.data(), frame, n_, alpha);  // 0·(1 − α) + α·f
                    }
                }
            } else {
                kernels.hold_max(part.hold.data(), frame, n_);
                if (alpha < 1.0f)
                    kernels.blend(part.avg.data(), frame, n_, alpha);
            }
        }
        part.neg_inf = neg_inf;
    });

    bool neg_inf = alpha < 1.0f && !fresh && kernels.any_neg_inf(avg_.data(), n_);
    for (int r = 0; r < runs; ++r)
        neg_inf = neg_inf || parts_[std::size_t(r)].neg_inf;
    if (neg_inf) {
        // A −inf bin restarts its average from the next value: only frame by frame says where.
        for (const SpectrumFrame& frame : frames)
            update(frame.data(), alpha);
    } else {
        for (int r = 0; r < runs; ++r) {
            const Part& part = parts_[std::size_t(r)];
            if (hold_.empty())
                hold_.assign(part.hold.begin(), part.hold.end());
            else
                kernels.hold_max(hold_.data(), part.hold.data(), n_);
            if (alpha >= 1.0f)
                continue;
            if (r == 0 && fresh) {
                avg_.assign(part.avg.begin(), part.avg.end());
            } else {
                const double frames_in_run = double(first_of(r + 1) - first_of(r));
                kernels.decay_add(avg_.data(), part.avg.data(), n_, float(std::pow(double(1.0f - alpha), frames_in_run)));
            }
        }
        if (alpha >= 1.0f)
            avg_.assign(frames.back().begin(), frames.back().end());
    }
    fill_outputs();
    frames_done.add(count);
}

void SpecTask::take_outputs(std::vector<float>& avg, std::vector<float>& hold)
{
    // Swapping hands the caller's old storage to the slots, so refilling them need not allocate.
    std::lock_guard lock(output_mutex_);
    avg.swap(avg_out_);
    hold.swap(hold_out_);
    avg_out_.clear();
    hold_out_.clear();
}

void SpecTask::update_rates()
{
    std::lock_guard lock(stats_mutex);
    measure();
}

void SpecTask::update_params()
{
    float blocks_rate, frames_rate;
    {
        std::lock_guard lock(stats_mutex);
        blocks_rate = measured().blocks;
        frames_rate = measured().frames;
    }
    if (params_calls_.fetch_add(1) == 0)
        return;  // the first call of a run only starts the measurement

    // No block in the last interval says nothing about the rates (for instance the GUI's
    // calibration measured right after the worker did): keep the parameters, and if none
    // were ever computed let the worker measure again after its next block.
    if (!(blocks_rate > 0.0f && std::isfinite(blocks_rate)))
        return;

    const double a = double(config().average.load().count()) * 0.001;
    float alpha = 1.0f;
    if (a != 0) {
        const double frames = std::max(a * double(frames_rate), 0.0) + 1.0;
        // Fewer than one frame per averaging time would give a weight above 1, which
        // makes the average overshoot and never settle; such a short time means "latest frame".
        alpha = std::clamp(float(2.0 / frames), FLT_MIN, 1.0f);
    }
    avg_alpha_.store(alpha);
    hold_decay_.store(config().hold_max_fade.load() / blocks_rate);
    params_ready_.store(true);
}

void SpecTask::set_params(float avg_alpha, float hold_decay)
{
    avg_alpha_.store(avg_alpha);
    hold_decay_.store(hold_decay);
    params_ready_.store(true);
}

SpecTask::Rates SpecTask::rates()
{
    std::lock_guard lock(stats_mutex);
    return measured();
}

float SpecTask::avg_alpha() const
{
    return avg_alpha_.load();
}

float SpecTask::hold_decay() const
{
    return hold_decay_.load();
}

std::vector<SpectrumFrame> SpecTask::take_frame_list()
{
    FrameListBin& bin = frame_list_bin();
    std::lock_guard lock(bin.mutex);
    if (bin.lists.empty())
        return {};
    std::vector<SpectrumFrame> list = std::move(bin.lists.back());
    bin.lists.pop_back();
    return list;
}

void SpecTask::recycle_frame_list(std::vector<SpectrumFrame>&& list)
{
    list.clear();  // frames go back to their pool before the bin's lock is taken
    if (list.capacity() == 0)
        return;
    FrameListBin& bin = frame_list_bin();
    std::vector<SpectrumFrame> spare;
    {
        std::lock_guard lock(bin.mutex);
        if (bin.lists.size() < FrameListBin::capacity)
            bin.lists.push_back(std::move(list));
        else
            spare = std::move(list);  // freed outside the lock
    }
}
