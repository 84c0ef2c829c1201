// Throughput of the spectrum and glowmap stages, alone (process()) and as the
// threaded pipeline (run()), with allocation counts in steady state; the spectrum
// stage beside FFTW's transform alone, and its per-frame kernels one by one.
// Build in Release: see bench/README.md.

#include "app/config.h"
#include "core/buffer_pool.h"
#include "core/device_profile.h"
#include "dsp/fft_plan.h"
#include "dsp/heat_task.h"
#include "dsp/spec_task.h"
#include "dsp/spectrum_kernels.h"
#include "engine/jobs.h"
#include "engine/worker_pool.h"
#include "bench/dsp/kernel_bench.h"
#include "bench/dsp/press_feeder.h"
#include "tests/support/allocation_counter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numeric>
#include <span>
#include <map>
#include <memory>
#include <random>
#include <string>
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

double bench_spectrum(const char* label, const DeviceProfile& profile, SDRConfig& settings, WorkerPool* pool = nullptr)
{
    BufferPool<unsigned char> block_pool(block_bytes);
    BufferPool<float> frame_pool(2048);
    const auto bytes = make_block(profile, 1);
    SpecTask task(&settings, &profile, &frame_pool);
    task.set_pool(pool);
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
    std::printf("spectrum  %-7s threads %d %3zu frames/block  %8.1f MS/s  %7.0f ns/frame  %8.1f us/block  allocations/block %.3f\n",
                label, pool ? pool->threads() : 1, std::size_t(frame_count / blocks), samples / elapsed * 1e-6, elapsed * 1e9 / double(frame_count),
                elapsed * 1e6 / double(blocks), double(allocs) / double(blocks));
    task.end();
    return samples / elapsed * 1e-6;
}

// FFTW's transform alone: the same plan kind and size as SpecTask, on the first frame
// of the same block converted the same way, so that the stage's figure has a yardstick.
void bench_fft_alone(const char* label, const DeviceProfile& profile, double stage_msps)
{
    const int n = config().fft_size;
    const auto bytes = make_block(profile, 1);
    fftwf_complex* in = fftwf_alloc_complex(std::size_t(n));
    fftwf_complex* out = fftwf_alloc_complex(std::size_t(n));
    const fftwf_plan plan = create_plan(n, in, out, config().fftw_mode);
    std::vector<float> window(std::size_t(2 * n), 1.0f / 128);
    float* dst = reinterpret_cast<float*>(in);
    if (profile.sample_size == 4)
        SpectrumKernels::best().convert_s16(bytes.data(), window.data(), dst, 2 * n);
    else
        SpectrumKernels::best().convert_s8(reinterpret_cast<const signed char*>(bytes.data()), window.data(), dst, 2 * n);
    std::vector<float> saved(dst, dst + 2 * n);

    for (int i = 0; i < 2000; ++i)  // warm-up
        fftwf_execute(plan);
    long long frames = 0;
    const auto t0 = Clock::now();
    double elapsed = 0;
    while ((elapsed = seconds_since(t0)) < 1.5) {
        for (int i = 0; i < 64; ++i, ++frames) {
            std::memcpy(dst, saved.data(), saved.size() * sizeof(float));  // SpecTask refills `in` per frame too
            fftwf_execute(plan);
        }
    }
    const double msps = double(frames) * n / elapsed * 1e-6;
    std::printf("fft alone %-7s %8.1f MS/s  %7.0f ns/frame  stage/fft %.2f\n", label, msps, elapsed * 1e9 / double(frames),
                stage_msps / msps);
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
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
                int distinct = 1, int read_every = 0, WorkerPool* pool = nullptr)
{
    BufferPool<float> frame_pool(2048);
    HeatTask task(&settings, size);
    task.set_pool(pool);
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
    std::printf("heat      %-7s threads %d %4dx%-4d %3zu frames/job  %8.1f MS/s  %7.0f ns/frame  %8.1f us/job    allocations/job   %.3f"
                "  (rise %.1f, fade %.1f frames)",
                label, pool ? pool->threads() : 1, size.width(), size.height(), per_job, samples / elapsed * 1e-6, elapsed * 1e9 / (double(jobs) * double(per_job)),
                elapsed * 1e6 / double(jobs), double(allocs) / double(jobs), task.rise_frames(), task.fade_frames());
    if (distinct > 1)
        std::printf("  %d noises in turn, read every %d jobs", distinct, read_every);
    std::printf("\n");
}

// The pool's spin before its workers sleep: GW_POOL_SPIN_US overrides the program's default.
std::chrono::microseconds pool_spin()
{
    const QByteArray us = qgetenv("GW_POOL_SPIN_US");
    return us.isEmpty() ? WorkerPool::default_spin : std::chrono::microseconds(us.toInt());
}

// CPU seconds per thread of this process, from /proc (utime + stime), keyed by thread id.
struct ThreadCpu
{
    std::string name;
    double seconds;
};
std::map<int, ThreadCpu> thread_cpu()
{
    std::map<int, ThreadCpu> cpu;
    const double tick = double(sysconf(_SC_CLK_TCK));
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid) + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');  // fields from the 3rd on
        if (fields.size() < 13)
            continue;
        cpu[tid.toInt()] = {stat.mid(open + 1, close - open - 1).toStdString(),
                            (fields[11].toDouble() + fields[12].toDouble()) / tick};
    }
    return cpu;
}

struct PipelineRun
{
    const char* label;
    const DeviceProfile* profile;
    SDRConfig* settings;
    double rate = 0;        // samples/s fed; 0 feeds as fast as the spectrum queue takes blocks
    double seconds = 3;     // measured, after one second of start-up
    int threads = 1;        // [spectrum] threads
    bool shared = true;     // one pool for both stages, else one each
    int step = 0;           // samples between frames; 0 keeps the settings' overlap
    QSize map{2048, 300};
    bool cpu = false;       // print CPU per thread
    double pre_roll = 0;    // seconds each block is also copied into the pre-roll ring for, as while not recording
    // R pressed this long into the measured span (negative: never) and released `hold` later,
    // recording into the current directory. `spread` is the program's RecordFeed; otherwise the
    // first block after the press writes the whole ring, as pre-roll first did (kept here only
    // to compare against).
    double press_at = -1;
    double hold = 0.3;
    bool spread = true;
};

struct PipelineResult
{
    double spectra = 0;  // spectra per second through the heat stage
    double heat_rate = 0;  // samples per second through the heat stage
    double spec_spectra = 0;
    long long spec_drops = 0, heat_drops = 0;
};

// Source → SpecTask thread → HeatTask thread, each spreading its blocks over the pool(s).
PipelineResult bench_pipeline(const PipelineRun& r)
{
    const DeviceProfile& profile = *r.profile;
    SDRConfig& settings = *r.settings;
    const float overlap = settings.overlap;
    if (r.step > 0) {
        // Exactly this step at this rate: frame_step() rounds ratio · fft_size · overlap.
        const double ratio = settings.sample_rate / settings.reference_rate;
        settings.overlap = float(double(r.step) / (ratio * double(config().fft_size)));
    }
    BufferPool<unsigned char> block_pool(block_bytes);
    BufferPool<float> frame_pool(2048);
    const auto bytes = make_block(profile, 3);
    const int samples_per_block = block_bytes / profile.sample_size;

    std::unique_ptr<WorkerPool> spec_pool, heat_pool;
    if (r.threads > 1) {
        spec_pool = std::make_unique<WorkerPool>(r.threads, pool_spin());
        if (!r.shared)
            heat_pool = std::make_unique<WorkerPool>(r.threads, pool_spin());
    }
    auto spec = std::make_unique<SpecTask>(&settings, &profile, &frame_pool);
    auto heat = std::make_unique<HeatTask>(&settings, r.map);
    spec->set_pool(spec_pool.get());
    heat->set_pool(r.shared ? spec_pool.get() : heat_pool.get());
    std::atomic<long long> gui_reads{0};
    std::thread heat_thread([&] {
        pthread_setname_np(pthread_self(), "heat");
        heat->run([] {});
    });
    std::thread spec_thread([&] {
        pthread_setname_np(pthread_self(), "spec");
        spec->run([&](const Band& band, std::vector<SpectrumFrame>&& frames) {
            HeatJob job{std::move(frames), band};
            heat->push(job);
        });
    });
    // The display reads the glowmap 30 times a second, as the GUI would.
    std::atomic_bool done{false};
    std::thread gui([&] {
        pthread_setname_np(pthread_self(), "gui");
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
    PressFeeder feeder({r.pre_roll, r.press_at, r.hold, r.spread, r.rate}, profile, block_bytes, band);
    long long offered = 0;
    long long alloc_start = 0, offered_start = 0, spec_drops_start = 0, heat_drops_start = 0;
    long long spec_frames_start = 0, heat_frames_start = 0, heat_blocks_start = 0;
    std::map<int, ThreadCpu> cpu_start;
    const double warmup = 1.0;
    bool measuring = false;
    const auto t0 = Clock::now();
    double elapsed = 0, measure_t0 = 0;
    while ((elapsed = seconds_since(t0)) < r.seconds + warmup) {
        if (!measuring && elapsed >= warmup) {
            measuring = true;
            measure_t0 = elapsed;
            alloc_start = allocation_counter::process_count();
            offered_start = offered;
            spec_drops_start = spec->blocks_dropped.count();
            heat_drops_start = heat->blocks_dropped.count();
            spec_frames_start = spec->frames_done.count();
            heat_frames_start = heat->frames_done.count();
            heat_blocks_start = heat->blocks_done.count();
            if (r.cpu)
                cpu_start = thread_cpu();
        }
        if (r.rate > 0) {
            const auto due = t0 + std::chrono::duration<double>(double(offered) * samples_per_block / r.rate);
            std::this_thread::sleep_until(std::chrono::time_point_cast<Clock::duration>(due));
        } else if (spec->blocks_done.count() + spec->blocks_dropped.count() + 10 < offered) {
            std::this_thread::yield();
            continue;
        }
        feeder.key(measuring ? elapsed - measure_t0 : -1);
        SpectrumJob job{block_pool.acquire(), band};
        fill(job.block, bytes);
        ++offered;
        const Clock::time_point due = r.rate > 0 ? std::chrono::time_point_cast<Clock::duration>(
                                                       t0 + std::chrono::duration<double>(double(offered) * samples_per_block / r.rate))
                                                 : Clock::now();
        feeder.take(std::uint64_t(offered), job.block.data(), std::size_t(job.block.size()), measuring, due);
        spec->push(job);
    }
    feeder.finish();
    const double measured = elapsed - measure_t0;
    const long long allocs = allocation_counter::process_count() - alloc_start;
    const long long measured_blocks = offered - offered_start;
    PipelineResult result;
    result.spec_drops = spec->blocks_dropped.count() - spec_drops_start;
    result.heat_drops = heat->blocks_dropped.count() - heat_drops_start;
    result.spec_spectra = double(spec->frames_done.count() - spec_frames_start) / measured;
    result.spectra = double(heat->frames_done.count() - heat_frames_start) / measured;
    result.heat_rate = double(heat->blocks_done.count() - heat_blocks_start) * samples_per_block / measured;
    std::map<int, ThreadCpu> cpu_end;
    if (r.cpu)
        cpu_end = thread_cpu();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    spec->request_stop();
    spec_thread.join();
    heat->request_stop();
    heat_thread.join();
    done = true;
    gui.join();

    std::printf("pipeline  %-7s %-8s threads %d%s  map %dx%d  offered %6.1f MS/s  spectra/s spec %8.0f heat %8.0f"
                "  (%6.1f MS/s)  drops spec %lld heat %lld (start-up %lld, %lld)  allocations/block %.3f\n",
                r.label, r.rate > 0 ? "paced" : "unpaced", r.threads, r.threads > 1 ? (r.shared ? " shared" : " apart ") : "       ",
                r.map.width(), r.map.height(), double(measured_blocks) * samples_per_block / measured * 1e-6,
                result.spec_spectra, result.spectra,
                result.heat_rate * 1e-6, result.spec_drops,
                result.heat_drops, spec_drops_start, heat_drops_start,
                measured_blocks ? double(allocs) / double(measured_blocks) : 0.0);
    if (r.cpu) {
        std::printf("  CPU per thread over %.1f s (%% of one core):", measured);
        double total = 0;
        for (const auto& [tid, end] : cpu_end) {
            const auto start = cpu_start.find(tid);
            const double used = end.seconds - (start != cpu_start.end() ? start->second.seconds : 0.0);
            total += used;
            if (used / measured >= 0.005)
                std::printf("  %s %.0f", end.name.c_str(), 100.0 * used / measured);
        }
        std::printf("  | total %.0f\n", 100.0 * total / measured);
    }
    std::fflush(stdout);
    spec.reset();
    heat.reset();
    settings.overlap = overlap;
    if (block_pool.available() != block_pool.allocated() || frame_pool.available() != frame_pool.allocated())
        std::printf("  LEAK: block pool %zu/%zu, frame pool %zu/%zu back\n", block_pool.available(),
                    block_pool.allocated(), frame_pool.available(), frame_pool.allocated());
    return result;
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

    // Optional argument: spectrum, kernels, heat or pipeline to run one group only.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::printf("glintwave dsp benchmark: fft_size %d, glowmap 2048 x 300 unless stated\n", int(config().fft_size));
    if (only.isEmpty() || only == "spectrum") {
        const double hackrf = bench_spectrum("HackRF", DeviceProfile::hackrf, config().hackrf);
        const double pluto = bench_spectrum("Pluto", DeviceProfile::pluto, config().pluto);
        bench_spectrum("RTL-SDR", DeviceProfile::rtlsdr, config().rtlsdr);
        bench_fft_alone("HackRF", DeviceProfile::hackrf, hackrf);
        bench_fft_alone("Pluto", DeviceProfile::pluto, pluto);
    }
    if (only.isEmpty() || only == "kernels")
        bench_kernels();
    if (only.isEmpty() || only == "heat") {
        bench_heat("HackRF", DeviceProfile::hackrf, config().hackrf);
        bench_heat("Pluto", DeviceProfile::pluto, config().pluto);
        // A map wider than the FFT: each bin covers two columns.
        bench_heat("Pluto", DeviceProfile::pluto, config().pluto, QSize(4096, 600));
        // Noise that differs from job to job lights the tails of the distribution too, and the
        // display reads the map 30 times a second (every 25 jobs at 50 MS/s).
        bench_heat("Pluto", DeviceProfile::pluto, config().pluto, QSize(2048, 300), 16, 25);
    }
    // pipeline [threads]: the four runs below with that many threads per stage (1: one thread each).
    auto arg = [&](int i, double fallback) { return argc > i ? QString::fromLocal8Bit(argv[i]).toDouble() : fallback; };
    if (only.isEmpty() || only == "pipeline") {
        const int threads = only.isEmpty() ? 1 : int(arg(2, 1));
        const PipelineRun pluto{"Pluto", &DeviceProfile::pluto, &config().pluto};
        const PipelineRun hackrf{"HackRF", &DeviceProfile::hackrf, &config().hackrf};
        const std::pair<PipelineRun, double> runs[] = {{pluto, 50e6}, {hackrf, 20e6}, {pluto, 0}, {hackrf, 0}};
        for (auto [r, rate] : runs) {
            r.rate = rate;
            r.seconds = rate > 0 ? 3 : 2;
            r.threads = threads;
            r.cpu = true;  // each stage thread's share of a core, as the program would run it
            bench_pipeline(r);
        }
    }
    // threads <what> [seconds] [threads] [step] [shared|apart]
    //   live:    Pluto format at 61.44 MS/s, paced, CPU per thread (default 60 s, 8 threads, step 205)
    //   scaling: unpaced, 1, 2, 4 and 8 threads, step 205 and the default overlap (default 3 s each)
    //   wide:    Pluto 50 MS/s paced on a 4096 x 600 glowmap (default 10 s, 8 threads)
    //   preroll: Pluto 50 MS/s paced, pre-roll off and on in turn: threads preroll [seconds] [threads] [pre-roll s] - [rounds]
    //   press:   the same with pre-roll on and R pressed 1 s in, held [hold s], recording into the current
    //            directory; the saved blocks written spread and all at once in turn:
    //            threads press [seconds] [threads] [pre-roll s] - [rounds] [hold s]
    if (only == "threads") {
        const QString what = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
        const bool shared = !(argc > 6 && QString::fromLocal8Bit(argv[6]) == "apart");
        PipelineRun r{"Pluto", &DeviceProfile::pluto, &config().pluto};
        r.shared = shared;
        if (what == "live") {
            config().pluto.sample_rate = 61.44e6;
            r.rate = 61.44e6;
            r.seconds = arg(3, 60);
            r.threads = int(arg(4, 8));
            r.step = int(arg(5, 205));
            r.cpu = true;
            // Frames never straddle blocks: (65536 − 2048) / step + 1 per 65536-sample block.
            const int per_block = (block_bytes / 4 - config().fft_size) / r.step + 1;
            std::printf("live: Pluto format at 61.44 MS/s, step %d: %d spectra per block, %.0f spectra/s offered\n",
                        r.step, per_block, r.rate / (block_bytes / 4) * per_block);
            bench_pipeline(r);
        } else if (what == "scaling") {
            r.seconds = arg(3, 3);
            const int rounds = int(arg(4, 1));
            for (int round = 0; round < rounds; ++round) {
                for (int step : {205, 0}) {
                    for (int threads : {1, 2, 4, 8}) {
                        r.step = step;
                        r.threads = threads;
                        std::printf("step %-4s ", step ? "205" : "2048");
                        bench_pipeline(r);
                    }
                }
            }
        } else if (what == "stages") {
            // process() alone, one stage at a time, Pluto frames at step 205 (310 per block).
            config().pluto.overlap = 205.0f / 2048.0f;
            for (int threads : {1, 2, 4, 8}) {
                WorkerPool pool(threads, pool_spin());
                bench_spectrum("Pluto", DeviceProfile::pluto, config().pluto, &pool);
                bench_heat("Pluto", DeviceProfile::pluto, config().pluto, QSize(2048, 300), 1, 0, &pool);
            }
        } else if (what == "preroll") {
            // Pluto 50 MS/s paced, rounds of pre-roll off and on interleaved (default 10 s, 1 s, 3 rounds).
            r.rate = 50e6;
            r.seconds = arg(3, 10);
            r.threads = int(arg(4, 1));
            const double pre_roll = arg(5, 1);
            const int rounds = int(arg(7, 3));
            r.cpu = true;  // the feeder (the source thread) pays for the copies
            for (int round = 0; round < rounds; ++round) {
                for (double seconds : {0.0, pre_roll}) {
                    r.pre_roll = seconds;
                    bench_pipeline(r);
                }
            }
        } else if (what == "press") {
            r.rate = 50e6;
            r.seconds = arg(3, 4);
            r.threads = int(arg(4, 1));
            r.pre_roll = arg(5, 1);
            const int rounds = int(arg(7, 3));
            r.hold = arg(8, 0.3);
            r.press_at = 1;
            for (int round = 0; round < rounds; ++round) {
                for (bool spread : {false, true}) {
                    r.spread = spread;
                    bench_pipeline(r);
                }
            }
        } else if (what == "wide") {
            r.rate = 50e6;
            r.seconds = arg(3, 10);
            r.threads = int(arg(4, 8));
            r.map = QSize(4096, 600);
            r.cpu = true;
            bench_pipeline(r);
        } else {
            std::fprintf(stderr, "dsp_bench threads live|scaling|wide|preroll|press [seconds] [threads] [step|pre-roll s] [shared|apart] [rounds]\n");
            return 2;
        }
    }
    return 0;
}
