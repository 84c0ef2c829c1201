// Throughput of the spectrum and glowmap stages, alone (process()) and as the
// threaded pipeline (run()), with allocation counts in steady state.
// Build in Release: see bench/README.md.

#include "app/config.h"
#include "core/buffer_pool.h"
#include "core/device_profile.h"
#include "dsp/heat_task.h"
#include "dsp/spec_task.h"
#include "engine/jobs.h"
#include "tests/support/allocation_counter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <pthread.h>
#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int block_bytes = 262144;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// CPU seconds a running thread has used so far.
double thread_cpu_seconds(std::thread& thread)
{
    clockid_t clock;
    timespec ts{};
    if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return 0.0;
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Noise of about a tenth of full scale plus two tones, in the device's own encoding.
std::vector<unsigned char> make_block(const DeviceProfile& profile, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<unsigned char> bytes(block_bytes);
    const int samples = block_bytes / profile.sample_size;
    for (int i = 0; i < samples; ++i) {
        const float ph1 = 2.0f * float(M_PI) * 0.1f * float(i), ph2 = 2.0f * float(M_PI) * -0.27f * float(i);
        const float re = noise(rng) + 0.3f * std::cos(ph1) + 0.05f * std::cos(ph2);
        const float im = noise(rng) + 0.3f * std::sin(ph1) + 0.05f * std::sin(ph2);
        if (profile.sample_size == 2) {
            bytes[2 * i] = (unsigned char)(signed char)std::lround(std::clamp(re * 127.0f, -127.0f, 127.0f));
            bytes[2 * i + 1] = (unsigned char)(signed char)std::lround(std::clamp(im * 127.0f, -127.0f, 127.0f));
        } else {
            const std::int16_t a = std::int16_t(std::lround(re * 2047.0f)), b = std::int16_t(std::lround(im * 2047.0f));
            std::memcpy(&bytes[4 * i], &a, 2);
            std::memcpy(&bytes[4 * i + 2], &b, 2);
        }
    }
    return bytes;
}

void fill(Vector<unsigned char>& buffer, const std::vector<unsigned char>& bytes)
{
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
}

void bench_spectrum(const char* label, const DeviceProfile& profile, SDRConfig& settings)
{
    BufferPool<unsigned char> block_pool(block_bytes);
    BufferPool<float> frame_pool(2048);
    const auto bytes = make_block(profile, 1);
    SpecTask task(&settings, &profile, &frame_pool);
    task.begin();
    SpectrumJob job{block_pool.acquire(), Band{2.4e9, settings.sample_rate}};
    fill(job.block, bytes);
    std::vector<SpectrumFrame> frames;

    for (int i = 0; i < 50; ++i) {  // warm-up: plan, pools, caches
        task.process(job, frames);
        frames.clear();
    }
    const long long alloc0 = allocation_counter::process_count();
    long long blocks = 0, frame_count = 0;
    const auto t0 = Clock::now();
    double elapsed = 0;
    while ((elapsed = seconds_since(t0)) < 1.5) {
        for (int i = 0; i < 20; ++i) {
            task.process(job, frames);
            frame_count += static_cast<long long>(frames.size());
            frames.clear();
            ++blocks;
        }
    }
    const long long allocs = allocation_counter::process_count() - alloc0;
    const double samples = double(blocks) * (block_bytes / profile.sample_size);
    std::printf("spectrum  %-7s %3zu frames/block  %8.1f MS/s  %7.0f ns/frame  %8.1f us/block  allocations/block %.3f\n",
                label, std::size_t(frame_count / blocks), samples / elapsed * 1e-6, elapsed * 1e9 / double(frame_count),
                elapsed * 1e6 / double(blocks), double(allocs) / double(blocks));
    task.end();
}

// Frames as the spectrum stage makes them, so that the histogram sees a realistic spread.
std::vector<SpectrumFrame> spectrum_frames(const DeviceProfile& profile, SDRConfig& settings, BufferPool<float>& pool,
                                           unsigned seed = 2)
{
    BufferPool<unsigned char> block_pool(block_bytes);
    SpecTask task(&settings, &profile, &pool);
    task.begin();
    SpectrumJob job{block_pool.acquire(), Band{2.4e9, settings.sample_rate}};
    fill(job.block, make_block(profile, seed));
    std::vector<SpectrumFrame> frames;
    task.process(job, frames);
    task.end();
    return frames;
}

// `distinct` jobs of different noise in turn (1: the same job over and over, so the same cells
// every time); with `read_every`, the display's read of the map after every that many jobs.
void bench_heat(const char* label, const DeviceProfile& profile, SDRConfig& settings, QSize size = QSize(2048, 300),
                int distinct = 1, int read_every = 0)
{
    BufferPool<float> frame_pool(2048);
    HeatTask task(&settings, size);
    task.begin();
    std::vector<HeatJob> jobs_in_turn;
    for (int i = 0; i < distinct; ++i)
        jobs_in_turn.push_back(HeatJob{spectrum_frames(profile, settings, frame_pool, unsigned(2 + i)), Band{}});
    const std::size_t per_job = jobs_in_turn.front().frames.size();
    std::vector<float> display(std::size_t(size.width()) * std::size_t(size.height()));
    long long jobs = 0;
    auto one_job = [&] {
        task.process(jobs_in_turn[std::size_t(jobs % distinct)]);
        if (read_every > 0 && jobs % read_every == 0)
            task.read_heat([&](const float* heat, std::size_t count) { std::copy(heat, heat + count, display.begin()); });
        ++jobs;
    };

    for (int i = 0; i < 20 * distinct; ++i)
        one_job();
    const long long alloc0 = allocation_counter::process_count();
    jobs = 0;
    const auto t0 = Clock::now();
    double elapsed = 0;
    while ((elapsed = seconds_since(t0)) < 1.5) {
        for (int i = 0; i < 10; ++i)
            one_job();
    }
    const long long allocs = allocation_counter::process_count() - alloc0;
    const double samples = double(jobs) * double(per_job) * 2048.0;
    std::printf("heat      %-7s %4dx%-4d %3zu frames/job  %8.1f MS/s  %7.0f ns/frame  %8.1f us/job    allocations/job   %.3f"
                "  (rise %.1f, fade %.1f frames)",
                label, size.width(), size.height(), per_job, samples / elapsed * 1e-6, elapsed * 1e9 / (double(jobs) * double(per_job)),
                elapsed * 1e6 / double(jobs), double(allocs) / double(jobs), task.rise_frames(), task.fade_frames());
    if (distinct > 1)
        std::printf("  %d noises in turn, read every %d jobs", distinct, read_every);
    std::printf("\n");
}

// Source → SpecTask thread → HeatTask thread. rate 0 feeds as fast as the spectrum queue takes blocks.
void bench_pipeline(const char* label, const DeviceProfile& profile, SDRConfig& settings, double rate, double seconds)
{
    BufferPool<unsigned char> block_pool(block_bytes);
    BufferPool<float> frame_pool(2048);
    const auto bytes = make_block(profile, 3);
    const int samples_per_block = block_bytes / profile.sample_size;

    auto spec = std::make_unique<SpecTask>(&settings, &profile, &frame_pool);
    auto heat = std::make_unique<HeatTask>(&settings, QSize(2048, 300));
    std::atomic<long long> gui_reads{0};
    std::thread heat_thread([&] { heat->run([] {}); });
    std::thread spec_thread([&] {
        spec->run([&](const Band& band, std::vector<SpectrumFrame>&& frames) {
            HeatJob job{std::move(frames), band};
            heat->push(job);
        });
    });
    // The display reads the glowmap 30 times a second, as the GUI would.
    std::atomic_bool done{false};
    std::thread gui([&] {
        std::vector<float> avg, hold;
        while (!done.load()) {
            heat->read_heat([&](const float* h, std::size_t n) { gui_reads += (n && h[0] >= 0) ? 1 : 0; });
            spec->take_outputs(avg, hold);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });

    // As the program's sources do: deliver only once both tasks are ready (FFT plan made).
    const std::atomic_bool never_stop{false};
    spec->ready.wait(never_stop);
    heat->ready.wait(never_stop);

    const Band band{2.4e9, settings.sample_rate};
    long long offered = 0, refused = 0;
    long long alloc_start = 0, offered_start = 0, spec_drops_start = 0, heat_drops_start = 0;
    double spec_cpu_start = 0, heat_cpu_start = 0, measure_start = 0;
    const double warmup = 1.0;
    bool measuring = false;
    const auto t0 = Clock::now();
    double elapsed = 0;
    while ((elapsed = seconds_since(t0)) < seconds + warmup) {
        if (!measuring && elapsed >= warmup) {
            measuring = true;
            alloc_start = allocation_counter::process_count();
            offered_start = offered;
            spec_drops_start = spec->blocks_dropped.count();
            heat_drops_start = heat->blocks_dropped.count();
            spec_cpu_start = thread_cpu_seconds(spec_thread);
            heat_cpu_start = thread_cpu_seconds(heat_thread);
            measure_start = elapsed;
        }
        if (rate > 0) {
            const auto due = t0 + std::chrono::duration<double>(double(offered) * samples_per_block / rate);
            std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
        } else if (spec->blocks_done.count() + spec->blocks_dropped.count() + 10 < offered) {
            std::this_thread::yield();
            continue;
        }
        SpectrumJob job{block_pool.acquire(), band};
        fill(job.block, bytes);
        ++offered;
        if (!spec->push(job))
            ++refused;
    }
    const long long allocs = allocation_counter::process_count() - alloc_start;
    const long long measured_blocks = offered - offered_start;
    const long long spec_drops = spec->blocks_dropped.count() - spec_drops_start;
    const long long heat_drops = heat->blocks_dropped.count() - heat_drops_start;
    // Share of one core each stage's thread used over the measured interval.
    const double measured_secs = elapsed - measure_start;
    const double spec_core = (thread_cpu_seconds(spec_thread) - spec_cpu_start) / measured_secs;
    const double heat_core = (thread_cpu_seconds(heat_thread) - heat_cpu_start) / measured_secs;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    spec->request_stop();
    spec_thread.join();
    heat->request_stop();
    heat_thread.join();
    done = true;
    gui.join();

    const double secs = elapsed;  // rates over the whole run, start-up included
    const long long spec_done = spec->blocks_done.count(), heat_done = heat->blocks_done.count();
    std::printf("pipeline  %-7s %-9s offered %6.1f MS/s  spec %6.1f MS/s  heat %6.1f MS/s  drops spec %lld heat %lld"
                " (start-up %lld, %lld)  allocations/block %.3f  cores spec %.2f heat %.2f\n",
                label, rate > 0 ? "paced" : "unpaced", double(offered) * samples_per_block / secs * 1e-6,
                double(spec_done) * samples_per_block / secs * 1e-6, double(heat_done) * samples_per_block / secs * 1e-6,
                spec_drops, heat_drops, spec_drops_start, heat_drops_start,
                measured_blocks ? double(allocs) / double(measured_blocks) : 0.0, spec_core, heat_core);
    (void)refused;
    spec.reset();
    heat.reset();
    if (block_pool.available() != block_pool.allocated() || frame_pool.available() != frame_pool.allocated())
        std::printf("  LEAK: block pool %zu/%zu, frame pool %zu/%zu back\n", block_pool.available(),
                    block_pool.allocated(), frame_pool.available(), frame_pool.allocated());
}

void quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    QTemporaryDir dir;
    config().base_dir = dir.path();

    // Optional argument: spectrum, heat or pipeline to run one group only.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::printf("glintwave dsp benchmark: fft_size %d, glowmap 2048 x 300 unless stated\n", int(config().fft_size));
    if (only.isEmpty() || only == "spectrum") {
        bench_spectrum("HackRF", DeviceProfile::hackrf, config().hackrf);
        bench_spectrum("Pluto", DeviceProfile::pluto, config().pluto);
        bench_spectrum("RTL-SDR", DeviceProfile::rtlsdr, config().rtlsdr);
    }
    if (only.isEmpty() || only == "heat") {
        bench_heat("HackRF", DeviceProfile::hackrf, config().hackrf);
        bench_heat("Pluto", DeviceProfile::pluto, config().pluto);
        // A map wider than the FFT: each bin covers two columns.
        bench_heat("Pluto", DeviceProfile::pluto, config().pluto, QSize(4096, 600));
        // Noise that differs from job to job lights the tails of the distribution too, and the
        // display reads the map 30 times a second (every 25 jobs at 50 MS/s).
        bench_heat("Pluto", DeviceProfile::pluto, config().pluto, QSize(2048, 300), 16, 25);
    }
    if (only.isEmpty() || only == "pipeline") {
        bench_pipeline("Pluto", DeviceProfile::pluto, config().pluto, 50e6, 3.0);
        bench_pipeline("HackRF", DeviceProfile::hackrf, config().hackrf, 20e6, 3.0);
        bench_pipeline("Pluto", DeviceProfile::pluto, config().pluto, 0, 2.0);
        bench_pipeline("HackRF", DeviceProfile::hackrf, config().hackrf, 0, 2.0);
    }
    return 0;
}
