// The glowmap task: cell placement, the closed-form multi-frame update against
// a plain reference, its steady state and decay, parameters, the hand-off to
// the display and the thread loop.

#include "dsp/heat_task.h"
#include "engine/worker_pool.h"
#include "message_log.h"
#include "sources/sdr_config.h"
#include "tests/support/allocation_counter.h"

#include <QtTest>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int n = 2048;
constexpr float neg_inf = -std::numeric_limits<float>::infinity();

struct Rig
{
    Rig()
    {
        settings.db_min = -100.0f;
        settings.db_max = -10.0f;
    }

    // `frames` frames of n bins, bin k of frame f = value(f, k).
    HeatJob job(int frames, const std::function<float(int, int)>& value)
    {
        HeatJob j;
        for (int f = 0; f < frames; ++f) {
            SpectrumFrame frame = pool.acquire();
            for (int k = 0; k < n; ++k)
                frame[std::size_t(k)] = value(f, k);
            j.frames.push_back(std::move(frame));
        }
        return j;
    }

    // Two jobs apart in time, so that the task measures a frame rate and sets its parameters.
    void calibrate(HeatTask& task, int frames = 8)
    {
        HeatJob j = job(frames, [](int, int) { return neg_inf; });
        task.process(j);
        std::this_thread::sleep_for(40ms);
        task.process(j);
        QVERIFY(task.params_ready());
    }

    HackRFConfig settings{nullptr};
    BufferPool<float> pool{n};
};

std::vector<float> copy_heat(HeatTask& task)
{
    return std::vector<float>(task.heat_data(), task.heat_data() + std::size_t(task.width()) * std::size_t(task.height()));
}

float power(float t, unsigned e)
{
    float r = 1, b = t;
    for (; e; e >>= 1) {
        if (e & 1)
            r *= b;
        b *= b;
    }
    return r;
}

// The bin shown in column x of a map wider than the frame: the one spanning it,
// ⌈(x + 1)·n / w⌉ − 1, in integers.
int bin_of_column(int x, int w)
{
    return int((std::int64_t(x + 1) * n - 1) / w);
}

// Each cell's weight in the job: m per hit. On a map no wider than the frame bin k lands in
// column ⌊k·w/n⌋; on a wider one every column shows the bin spanning it.
template <typename T>
std::vector<T> histogram(const HeatJob& job, int w, int h, float db_min, float db_max, T m)
{
    const float sy = float(h) / (db_max - db_min);
    const float sx = float(w) / float(n);
    std::vector<T> hist(std::size_t(w) * std::size_t(h), T(0));
    auto add = [&](float value, int x) {
        const float yf = std::trunc((value - db_min) * sy);
        if (yf >= 0 && yf < float(h) && x >= 0 && x < w)
            hist[std::size_t(x) * std::size_t(h) + std::size_t(yf)] += m;
    };
    for (const auto& frame : job.frames) {
        if (w > n) {
            for (int x = 0; x < w; ++x)
                add(frame[std::size_t(bin_of_column(x, w))], x);
        } else {
            for (int k = 0; k < n; ++k)
                add(frame[std::size_t(k)], int(std::trunc(float(k) * sx)));
        }
    }
    return hist;
}

// The update written out cell by cell: histogram of the job, then the closed form.
std::vector<float> reference_closed_form(std::vector<float> heat, const HeatJob& job, int w, int h, float db_min,
                                         float db_max, float rise, float fade)
{
    const int frames = int(job.frames.size());
    const float m = 1.0f / (float(frames) * rise);
    const std::vector<float> hist = histogram(job, w, h, db_min, db_max, m);
    for (std::size_t i = 0; i < heat.size(); ++i) {
        const float o = hist[i];
        const float t = 1 - 1 / fade - o;
        const float tn = power(t, unsigned(frames));
        heat[i] = heat[i] * tn + o * (tn - 1) / (t - 1);
    }
    return heat;
}

// The same job applied as `frames` single steps heat ← heat·(1 − 1/fade) + o·(1 − heat), in double.
std::vector<double> reference_steps(const std::vector<float>& start, const HeatJob& job, int w, int h, float db_min,
                                    float db_max, float rise, float fade)
{
    const int frames = int(job.frames.size());
    const float m = 1.0f / (float(frames) * rise);
    const std::vector<double> o = histogram(job, w, h, db_min, db_max, double(m));
    std::vector<double> heat(start.begin(), start.end());
    for (int f = 0; f < frames; ++f)
        for (std::size_t i = 0; i < heat.size(); ++i)
            heat[i] = heat[i] * (1 - 1.0 / fade) + o[i] * (1 - heat[i]);
    return heat;
}

// One job folded in cell by cell as the task defines it, clamps included: weight o = m per
// hit (at most 1), t = 1 − 1/fade − o, heat ← heat·t^N + o·(t^N − 1)/(t − 1), and 0 where
// that is not above 0.
void reference_fold(std::vector<float>& heat, const HeatJob& job, int w, int h, float db_min, float db_max, float rise,
                    float fade)
{
    const int frames = int(job.frames.size());
    const float m = 1.0f / (float(frames) * rise);
    const std::vector<float> hist = histogram(job, w, h, db_min, db_max, m);
    const float keep = 1 - 1 / fade;
    for (std::size_t i = 0; i < heat.size(); ++i) {
        const float o = std::min(hist[i], 1.0f);
        const float t = keep - o;
        const float tn = power(t, unsigned(frames));
        const float gain = t - 1 != 0 ? o * (tn - 1) / (t - 1) : o * float(frames);
        const float v = heat[i] * tn + gain;
        heat[i] = v > 0 ? v : 0;
    }
}

} // namespace

class TestHeatTask : public QObject
{
    Q_OBJECT

private slots:
    void rows_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("row");
        QTest::newRow("-55 dB") << -55.0f << 150;
        QTest::newRow("-100.2 dB (just under db_min)") << -100.2f << 0;
        QTest::newRow("-100 dB") << -100.0f << 0;
        QTest::newRow("-10.01 dB") << -10.01f << 299;
        QTest::newRow("-10 dB (db_max)") << -10.0f << -1;
        QTest::newRow("-101 dB") << -101.0f << -1;
        QTest::newRow("-inf") << neg_inf << -1;
        QTest::newRow("+inf") << std::numeric_limits<float>::infinity() << -1;
        QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << -1;
    }
    void rows()
    {
        QFETCH(float, value);
        QFETCH(int, row);
        Rig rig;
        HeatTask task(&rig.settings, QSize(2048, 300));
        task.begin();
        HeatJob job = rig.job(1, [&](int, int k) { return k == 5 ? value : neg_inf; });
        task.process(job);
        // One frame with the initial parameters (one frame each) brings a hit cell to exactly 1.
        const auto heat = copy_heat(task);
        double total = 0;
        for (float v : heat)
            total += v;
        if (row < 0) {
            QCOMPARE(total, 0.0);
        } else {
            QCOMPARE(heat[std::size_t(5 * 300 + row)], 1.0f);
            QCOMPARE(total, 1.0);
        }
        QCOMPARE(task.frames_done.count(), std::int64_t(1));
        QCOMPARE(task.blocks_done.count(), std::int64_t(1));
    }

    void columns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("bin");
        QTest::addColumn<int>("column");
        QTest::newRow("2048: bin 0") << 2048 << 0 << 0;
        QTest::newRow("2048: bin 777") << 2048 << 777 << 777;
        QTest::newRow("2048: bin 2047") << 2048 << 2047 << 2047;
        QTest::newRow("1000: bin 3") << 1000 << 3 << 1;
        QTest::newRow("1000: bin 1023") << 1000 << 1023 << 499;
        QTest::newRow("1000: bin 2047") << 1000 << 2047 << 999;
        QTest::newRow("4096: bin 1") << 4096 << 1 << 2;
        QTest::newRow("4096: bin 1, its second column") << 4096 << 1 << 3;
        QTest::newRow("4096: bin 2047, the last column") << 4096 << 2047 << 4095;
        QTest::newRow("3000: bin 1, one column") << 3000 << 1 << 1;
        QTest::newRow("3000: bin 2, its second column") << 3000 << 2 << 3;
    }
    void columns()
    {
        QFETCH(int, width);
        QFETCH(int, bin);
        QFETCH(int, column);
        Rig rig;
        HeatTask task(&rig.settings, QSize(width, 300));
        task.begin();
        HeatJob job = rig.job(1, [&](int, int k) { return k == bin ? -55.0f : neg_inf; });
        task.process(job);
        QCOMPARE(task.heat_data()[std::size_t(column) * 300 + 150], 1.0f);
    }

    void closed_form_equals_frame_steps_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("frames");
        QTest::newRow("2048 columns, 13 frames") << 2048 << 13;
        QTest::newRow("2048 columns, 64 frames") << 2048 << 64;
        QTest::newRow("1000 columns, 32 frames") << 1000 << 32;
        QTest::newRow("1 frame") << 2048 << 1;
    }
    void closed_form_equals_frame_steps()
    {
        QFETCH(int, width);
        QFETCH(int, frames);
        const int height = 300;
        Rig rig;
        rig.settings.rise_time = 0.05f;
        rig.settings.fade_time = 0.5f;
        HeatTask task(&rig.settings, QSize(width, height));
        task.begin();
        rig.calibrate(task, 64);  // many frames per job: a rise above one frame even if the sleep runs long
        const float rise = task.rise_frames(), fade = task.fade_frames();
        QVERIFY2(rise > 1 && fade > rise, qPrintable(QStringLiteral("rise %1, fade %2 frames").arg(rise).arg(fade)));

        // Noise around -60 dB with a steady carrier: cells hit in every frame, sometimes, never.
        std::mt19937 rng(1);
        std::normal_distribution<float> level(-60.0f, 6.0f);
        std::vector<float> values(std::size_t(frames) * n);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = (i % n) == 1200 ? -20.0f : level(rng);
        auto value = [&](int f, int k) { return values[std::size_t(f) * n + std::size_t(k)]; };
        for (int i = 0; i < 3; ++i) {  // build up some heat first
            HeatJob warm = rig.job(frames, value);
            task.process(warm);
        }

        HeatJob job = rig.job(frames, value);
        const auto before = copy_heat(task);
        task.process(job);
        const auto after = copy_heat(task);
        const auto closed = reference_closed_form(before, job, width, height, -100, -10, rise, fade);
        const auto steps = reference_steps(before, job, width, height, -100, -10, rise, fade);
        double worst_steps = 0;
        std::size_t differing = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            differing += after[i] != closed[i];
            worst_steps = std::max(worst_steps, std::abs(double(after[i]) - steps[i]));
        }
        QCOMPARE(differing, std::size_t(0));
        QVERIFY2(worst_steps < 1e-5, qPrintable(QString::number(worst_steps)));
    }

    // A carrier appearing mid-run raises the highest hit count of a cell at once to every
    // frame in every bin of its column: the per-count tables must already hold it (no
    // allocation in that job) and the result is still exactly the closed form.
    void carrier_mid_run_allocates_nothing_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("frames");
        QTest::newRow("one bin per column, 64 frames") << 2048 << 64;
        QTest::newRow("two or three bins per column, 32 frames") << 1000 << 32;
        QTest::newRow("four bins per column, 64 frames") << 512 << 64;
        QTest::newRow("two columns per bin, 64 frames") << 4096 << 64;
        QTest::newRow("one or two columns per bin, 32 frames") << 3000 << 32;
    }
    void carrier_mid_run_allocates_nothing()
    {
        QFETCH(int, width);
        QFETCH(int, frames);
        const int height = 300;
        Rig rig;
        rig.settings.rise_time = 0.5f;  // long enough that no cell's weight reaches 1 here
        rig.settings.fade_time = 5.0f;
        HeatTask task(&rig.settings, QSize(width, height));
        task.begin();
        rig.calibrate(task, 64);
        const float rise = task.rise_frames(), fade = task.fade_frames();
        QVERIFY2(rise > 5, qPrintable(QString::number(rise)));

        // Noise only, hitting most cells a few times at most; then a carrier over 101 bins.
        std::mt19937 rng(7);
        std::normal_distribution<float> level(-60.0f, 6.0f);
        std::vector<float> noise(std::size_t(frames) * n);
        for (float& v : noise)
            v = level(rng);
        auto quiet = [&](int f, int k) { return noise[std::size_t(f) * n + std::size_t(k)]; };
        auto carrier = [&](int f, int k) { return k >= 1000 && k <= 1100 ? -20.0f : quiet(f, k); };
        for (int i = 0; i < 3; ++i) {
            HeatJob warm = rig.job(frames, quiet);
            task.process(warm);
        }

        HeatJob job = rig.job(frames, carrier);
        const auto before = copy_heat(task);
        // This thread's count only: the test framework's own allocations stay out.
        const long long allocations_before = allocation_counter::thread_count();
        task.process(job);
        const long long allocations = allocation_counter::thread_count() - allocations_before;
        QCOMPARE(allocations, 0LL);
        const auto after = copy_heat(task);
        const auto closed = reference_closed_form(before, job, width, height, -100, -10, rise, fade);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < after.size(); ++i)
            differing += after[i] != closed[i];
        QCOMPARE(differing, std::size_t(0));
    }

    // A map wider than the frame lights every column a hit bin spans, each with the heat that
    // bin has at width = fft size; a narrower map keeps its columns as before.
    void wide_map_lights_every_column_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("noise");
        QTest::newRow("4096, tone") << 4096 << false;
        QTest::newRow("4096, noise") << 4096 << true;
        QTest::newRow("3000, tone") << 3000 << false;
        QTest::newRow("3000, noise") << 3000 << true;
        QTest::newRow("2048, tone") << 2048 << false;
        QTest::newRow("2048, noise") << 2048 << true;
        QTest::newRow("1000, tone") << 1000 << false;
        QTest::newRow("1000, noise") << 1000 << true;
    }
    void wide_map_lights_every_column()
    {
        QFETCH(int, width);
        QFETCH(bool, noise);
        const int height = 300, frames = 32, tone = 1202;  // two columns wide at 3000 and at 4096
        Rig rig;
        rig.settings.rise_time = 0.05f;
        rig.settings.fade_time = 0.5f;
        HeatTask task(&rig.settings, QSize(width, height));
        task.begin();
        rig.calibrate(task, 64);  // frames at -inf: the map is still dark
        const float rise = task.rise_frames(), fade = task.fade_frames();

        std::mt19937 rng(3);
        std::normal_distribution<float> level(-60.0f, 6.0f);
        std::vector<float> values(std::size_t(frames) * n);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = noise ? level(rng) : (i % n) == tone ? -20.0f : neg_inf;
        auto value = [&](int f, int k) { return values[std::size_t(f) * n + std::size_t(k)]; };

        // The same jobs at width = fft size, through the plain formula.
        std::vector<float> at_fft_size(std::size_t(n) * height, 0.0f);
        std::vector<float> before, closed;
        for (int i = 0; i < 4; ++i) {
            HeatJob job = rig.job(frames, value);
            before = copy_heat(task);
            task.process(job);
            closed = reference_closed_form(before, job, width, height, -100, -10, rise, fade);
            at_fft_size = reference_closed_form(at_fft_size, job, n, height, -100, -10, rise, fade);
        }
        const auto after = copy_heat(task);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < after.size(); ++i)
            differing += after[i] != closed[i];
        QCOMPARE(differing, std::size_t(0));

        const float sx = float(width) / float(n);
        int wrong_columns = 0, first_wrong = -1;
        for (int x = 0; x < width; ++x) {
            const float* column = after.data() + std::size_t(x) * height;
            const bool lit = std::any_of(column, column + height, [](float v) { return v > 0; });
            bool right;
            if (width >= n) {
                const int k = bin_of_column(x, width);
                const bool hit = noise || k == tone;
                right = lit == hit
                    && std::equal(column, column + height, at_fft_size.data() + std::size_t(k) * height);
            } else {
                right = lit == (noise || int(std::trunc(float(tone) * sx)) == x);
            }
            if (!right && wrong_columns++ == 0)
                first_wrong = x;
        }
        QVERIFY2(wrong_columns == 0,
                 qPrintable(QStringLiteral("%1 columns wrong, the first %2").arg(wrong_columns).arg(first_wrong)));
    }

    // Runs of jobs against the plain fold, bit for bit: maps narrower and wider than the
    // frame, odd inputs, and a carrier that goes dark long enough for its cells to decay to
    // exactly 0 (and unread bands to owe their decay for many jobs) before it comes back.
    void matches_plain_fold_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("dark_run");
        QTest::addColumn<QString>("read");  // "end", "every job" (working array) or "snapshot"
        QTest::newRow("2048 x 300, noise, 1 frame") << 2048 << 300 << 1 << "noise" << false << "end";
        QTest::newRow("2048 x 300, noise, 64 frames") << 2048 << 300 << 64 << "noise" << false << "end";
        QTest::newRow("2048 x 300, noise, read every job") << 2048 << 300 << 16 << "noise" << false << "every job";
        QTest::newRow("1000 x 300, noise") << 1000 << 300 << 32 << "noise" << false << "end";
        QTest::newRow("4096 x 150, noise") << 4096 << 150 << 32 << "noise" << false << "end";
        QTest::newRow("3000 x 100, noise") << 3000 << 100 << 32 << "noise" << false << "end";
        QTest::newRow("2048 x 300, odd values") << 2048 << 300 << 32 << "odd" << false << "end";
        QTest::newRow("4096 x 40, odd values") << 4096 << 40 << 32 << "odd" << false << "end";
        QTest::newRow("2048 x 17, odd values, one row past a band") << 2048 << 17 << 8 << "odd" << false << "end";
        // 16 frames a job: the decay per job is below 1/2, so the dark cells reach exactly 0.
        QTest::newRow("512 x 48, carrier dark until 0 and back") << 512 << 48 << 16 << "carrier" << true << "end";
        QTest::newRow("4096 x 24, carrier dark until 0 and back") << 4096 << 24 << 16 << "carrier" << true << "end";
        QTest::newRow("2048 x 40, carrier dark until 0 and back, read every job") << 2048 << 40 << 16 << "carrier"
                                                                                 << true << "every job";
        QTest::newRow("2048 x 40, carrier dark until 0 and back, snapshots") << 2048 << 40 << 16 << "carrier" << true
                                                                             << "snapshot";
        // 8 frames: above 1/2, the smallest subnormals round back to themselves and stay.
        QTest::newRow("2048 x 40, carrier dark, stuck in the subnormals") << 2048 << 40 << 8 << "carrier" << true
                                                                          << "end";
        // 128 bins per column: a cell can be hit 513 · 128 times, more than 16 bits count.
        QTest::newRow("16 x 64, counts past 16 bits") << 16 << 64 << 513 << "carrier" << false << "end";
    }
    void matches_plain_fold()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, frames);
        QFETCH(QString, input);
        QFETCH(bool, dark_run);
        QFETCH(QString, read);
        const float db_min = -100.0f, db_max = -10.0f;
        Rig rig;
        // Short times: the calibration's frame rate is at most 64 frames in 40 ms, so the fade is
        // at most 16 frames and a dark cell reaches 0 within a few hundred jobs.
        rig.settings.rise_time = 0.004f;
        rig.settings.fade_time = 0.01f;
        HeatTask task(&rig.settings, QSize(width, height));
        task.begin();
        rig.calibrate(task, 64);
        const float rise = task.rise_frames(), fade = task.fade_frames();

        const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
        const float row = (db_max - db_min) / float(height);
        // Values on and around the edges of the level range and of rows, and ones that are no level.
        const std::vector<float> odd = {neg_inf, inf, nan, -nan, 1e30f, -1e30f, db_min, db_max, db_min - 0.001f,
                                        db_max - 0.001f, std::nextafter(db_max, db_min), db_min - row,
                                        db_min + row, -55.0f, -55.0f + row / 2, std::numeric_limits<float>::max(),
                                        std::numeric_limits<float>::denorm_min(), -0.0f};
        std::mt19937 rng(11);
        std::normal_distribution<float> level(-60.0f, 6.0f);
        std::uniform_int_distribution<std::size_t> pick(0, odd.size() - 1);
        auto lit_job = [&] {
            return rig.job(frames, [&](int f, int k) {
                if (input == "odd")
                    return (k + f) % 3 == 0 ? odd[pick(rng)] : level(rng);
                if (input == "carrier")
                    return k >= 700 && k < 760 ? -30.0f - float(f % 4) : (k % 5 == 0 ? level(rng) : neg_inf);
                return level(rng);
            });
        };
        HeatJob dark = rig.job(frames, [](int, int) { return neg_inf; });

        std::vector<float> expected = copy_heat(task);
        std::vector<float> seen;
        int job_index = 0;
        auto run = [&](HeatJob& job) {
            task.process(job);
            reference_fold(expected, job, width, height, db_min, db_max, rise, fade);
            ++job_index;
            if (read == "every job") {
                seen = copy_heat(task);
            } else if (read == "snapshot") {
                task.read_heat([&](const float* heat, std::size_t count) { seen.assign(heat, heat + count); });
                task.process(dark);  // publishes what was asked for, then moves on
                reference_fold(expected, dark, width, height, db_min, db_max, rise, fade);
                std::vector<float> now;
                task.read_heat([&](const float* heat, std::size_t count) { now.assign(heat, heat + count); });
                seen.swap(now);
            } else {
                return true;
            }
            return seen == expected;
        };
        for (int i = 0; i < 6; ++i) {
            HeatJob job = lit_job();
            QVERIFY2(run(job), qPrintable(QStringLiteral("job %1 differs").arg(job_index)));
        }
        if (dark_run) {
            // Long enough for every cell to fall through the subnormals to 0, and longer than any
            // band may owe its decay.
            const int dark_jobs = int(std::ceil(110.0f * fade / float(frames))) + 70;
            for (int i = 0; i < dark_jobs; ++i)
                QVERIFY2(run(dark), qPrintable(QStringLiteral("job %1 differs").arg(job_index)));
            const bool to_zero = power(1 - 1 / fade, unsigned(frames)) <= 0.5f;
            QVERIFY2(!to_zero || std::all_of(expected.begin(), expected.end(), [](float v) { return v == 0; }),
                     qPrintable(QStringLiteral("not dark after %1 jobs (fade %2 frames)").arg(dark_jobs).arg(fade)));
            for (int i = 0; i < 3; ++i) {
                HeatJob job = lit_job();
                QVERIFY2(run(job), qPrintable(QStringLiteral("job %1 differs").arg(job_index)));
            }
        }
        const auto after = copy_heat(task);
        std::size_t differing = 0, first = after.size();
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (std::bit_cast<std::uint32_t>(after[i]) != std::bit_cast<std::uint32_t>(expected[i]) && differing++ == 0)
                first = i;
        }
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 cells differ, the first (%2, %3): %4 instead of %5")
                                                .arg(differing)
                                                .arg(first / std::size_t(height))
                                                .arg(first % std::size_t(height))
                                                .arg(first < after.size() ? after[first] : 0.0f)
                                                .arg(first < after.size() ? expected[first] : 0.0f)));
        QVERIFY(std::none_of(after.begin(), after.end(), [](float v) { return std::isnan(v); }));
        QVERIFY(std::any_of(after.begin(), after.end(), [](float v) { return v > 0; }));
    }

    void settles_at_fade_over_fade_plus_rise()
    {
        Rig rig;
        rig.settings.rise_time = 0.05f;
        rig.settings.fade_time = 0.3f;
        HeatTask task(&rig.settings, QSize(2048, 300));
        task.begin();
        rig.calibrate(task);
        const float r = task.rise_frames(), f = task.fade_frames();
        HeatJob hit = rig.job(8, [](int, int k) { return k == 100 ? -55.0f : neg_inf; });
        const int jobs = int(20 * f / 8) + 10;
        for (int i = 0; i < jobs; ++i)
            task.process(hit);
        const float settled = task.heat_data()[100 * 300 + 150];
        QVERIFY2(std::abs(settled - f / (f + r)) < 1e-4, qPrintable(QString("%1 vs %2").arg(settled).arg(f / (f + r))));

        // Once no longer hit, the cell loses the factor (1 − 1/fade) per frame.
        HeatJob idle = rig.job(8, [](int, int) { return neg_inf; });
        task.process(idle);
        const float once = task.heat_data()[100 * 300 + 150];
        QVERIFY(std::abs(once - settled * std::pow(1 - 1 / f, 8.0f)) < 1e-6);
    }

    void job_without_frames_changes_nothing()
    {
        Rig rig;
        HeatTask task(&rig.settings, QSize(2048, 300));
        task.begin();
        HeatJob hit = rig.job(2, [](int, int k) { return k == 9 ? -40.0f : neg_inf; });
        task.process(hit);
        const auto before = copy_heat(task);
        HeatJob empty;
        task.process(empty);
        QCOMPARE(copy_heat(task), before);
        QCOMPARE(task.blocks_done.count(), std::int64_t(2));
        QCOMPARE(task.frames_done.count(), std::int64_t(2));
    }

    // Values stay in [0, 1] and finite even where the plain formula would run away:
    // several bins per column with a one-frame rise, or an empty level range.
    void heat_stays_bounded_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<float>("db_max");
        QTest::newRow("two bins per column") << 1000 << -10.0f;
        QTest::newRow("five bins per column") << 400 << -10.0f;
        QTest::newRow("db_max = db_min") << 2048 << -100.0f;
        QTest::newRow("db_max < db_min") << 2048 << -120.0f;
    }
    void heat_stays_bounded()
    {
        QFETCH(int, width);
        QFETCH(float, db_max);
        Rig rig;
        rig.settings.db_max = db_max;
        HeatTask task(&rig.settings, QSize(width, 300));
        task.begin();
        HeatJob job = rig.job(63, [](int f, int k) { return k % 7 == 0 ? -100.0f : -55.0f + float(f % 3); });
        for (int i = 0; i < 4; ++i) {
            task.process(job);
            for (float v : copy_heat(task))
                QVERIFY2(std::isfinite(v) && v >= 0 && v <= 1, qPrintable(QString("job %1: %2").arg(i).arg(v)));
        }
    }

    void params_data()
    {
        QTest::addColumn<float>("rise_time");
        QTest::addColumn<float>("fade_time");
        QTest::newRow("defaults") << 0.005f << 0.3f;
        QTest::newRow("zero rise time") << 0.0f << 0.3f;
        QTest::newRow("zero fade time") << 0.005f << 0.0f;
    }
    void params()
    {
        QFETCH(float, rise_time);
        QFETCH(float, fade_time);
        Rig rig;
        rig.settings.rise_time = rise_time;
        rig.settings.fade_time = fade_time;
        HeatTask task(&rig.settings, QSize(16, 16));
        task.update_rates();
        task.update_params();  // first call: measurement only
        QVERIFY(!task.params_ready());
        QCOMPARE(task.rise_frames(), 1.0f);
        // A second call that saw no frame computes nothing and leaves the worker measuring.
        task.update_rates();
        task.update_params();
        QVERIFY(!task.params_ready());
        QCOMPARE(task.fade_frames(), 1.0f);
        task.frames_done.add(5000);
        std::this_thread::sleep_for(20ms);
        task.update_rates();
        task.update_params();
        QVERIFY(task.params_ready());
        const float rate = task.rates().frames;
        QVERIFY(rate > 0);
        QCOMPARE(task.rise_frames(), std::max(1.0f, rise_time * rate));
        QCOMPARE(task.fade_frames(), std::max(1.0f, rate * fade_time));

        // A later interval without frames leaves them as they are.
        const float rise = task.rise_frames(), fade = task.fade_frames();
        task.update_rates();
        task.update_params();
        QCOMPARE(task.rise_frames(), rise);
        QCOMPARE(task.fade_frames(), fade);
        QVERIFY(task.params_ready());
    }

    void display_reads_published_copy()
    {
        Rig rig;
        HeatTask task(&rig.settings, QSize(64, 30));
        task.begin();
        std::vector<float> seen;
        auto read = [&] { task.read_heat([&](const float* heat, std::size_t count) { seen.assign(heat, heat + count); }); };
        read();
        QCOMPARE(seen, std::vector<float>(64 * 30, 0.0f));

        auto job_at = [&](int bin) { return rig.job(1, [=](int, int k) { return k == bin ? -55.0f : neg_inf; }); };
        HeatJob a = job_at(0), b = job_at(1000), c = job_at(2000);
        task.process(a);  // asked for by the read above: published
        const auto after_a = copy_heat(task);
        task.process(b);  // nobody asked since: not published
        read();
        QCOMPARE(seen, after_a);
        task.process(c);
        read();
        QCOMPARE(seen, copy_heat(task));
    }

    void full_queue_drops_newest()
    {
        Rig rig;
        HeatTask task(&rig.settings, QSize(16, 16));
        for (int i = 0; i < 10; ++i) {
            HeatJob job = rig.job(1, [](int, int) { return 0.0f; });
            QVERIFY(task.push(job));
        }
        HeatJob refused = rig.job(2, [](int, int) { return 0.0f; });
        QVERIFY(!task.push(refused));
        QCOMPARE(refused.frames.size(), std::size_t(2));
        QCOMPARE(task.blocks_dropped.count(), std::int64_t(1));
    }

    // The heat thread runs while the display thread keeps reading; sanitizer builds check the hand-off.
    void run_with_concurrent_reader()
    {
        Rig rig;
        MessageLog log;
        {
            HeatTask task(&rig.settings, QSize(2048, 300));
            std::atomic<int> outputs{0};
            std::thread thread([&] { task.run([&] { ++outputs; }); });
            std::atomic_bool feeding{true};
            std::thread feeder([&] {
                for (int i = 0; i < 60; ++i) {
                    HeatJob job = rig.job(16, [i](int f, int k) { return -80.0f + float((k + f + i) % 60); });
                    while (!task.push(job) && feeding)
                        std::this_thread::sleep_for(1ms);
                }
            });
            bool bounded = true;
            while (task.blocks_done.count() < 60) {
                task.read_heat([&](const float* heat, std::size_t count) {
                    for (std::size_t i = 0; i < count; i += 97)
                        bounded = bounded && heat[i] >= 0 && heat[i] <= 1;
                });
                std::this_thread::sleep_for(1ms);
            }
            feeding = false;
            feeder.join();
            task.request_stop();
            thread.join();
            QVERIFY(bounded);
            QCOMPARE(outputs.load(), 60);
        }
        QCOMPARE(rig.pool.available(), rig.pool.allocated());
        const int started = log.index_of("heat started");
        QVERIFY(started >= 0);
        QVERIFY(log.index_of("heat job none, break") > started);
        QVERIFY(log.index_of("heat finished") > log.index_of("heat job none, break"));
    }

    void stop_with_queued_jobs_returns_frames()
    {
        Rig rig;
        {
            HeatTask task(&rig.settings, QSize(2048, 300));
            for (int i = 0; i < 10; ++i) {
                HeatJob job = rig.job(4, [](int, int) { return -50.0f; });
                QVERIFY(task.push(job));
            }
            task.request_stop();
            std::thread thread([&] { task.run([] {}); });
            thread.join();
            QCOMPARE(task.blocks_done.count(), std::int64_t(0));
        }
        QCOMPARE(rig.pool.available(), rig.pool.allocated());
    }

    // A pool hands runs of column strips to its threads; each column's hits and fold are
    // its own, so the map must equal the one-thread map bit for bit.
    void parts_match_one_thread_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("threads");
        QTest::newRow("2048 x 300, 310 frames, 8 threads") << 2048 << 300 << 310 << 8;
        QTest::newRow("2048 x 300, 32 frames, 3 threads") << 2048 << 300 << 32 << 3;
        QTest::newRow("wider than the FFT: 4096 x 600") << 4096 << 600 << 32 << 8;
        QTest::newRow("wider, not a strip multiple: 3000 x 200") << 3000 << 200 << 16 << 5;
        QTest::newRow("narrower: 1000 x 300") << 1000 << 300 << 64 << 4;
        QTest::newRow("narrowest: 64 x 16, more threads than strips") << 64 << 16 << 40 << 8;
        QTest::newRow("1 frame") << 2048 << 300 << 1 << 8;
    }
    void parts_match_one_thread()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, frames);
        QFETCH(int, threads);
        Rig rig;
        WorkerPool pool(threads);
        HeatTask one(&rig.settings, QSize(width, height)), spread(&rig.settings, QSize(width, height));
        spread.set_pool(&pool);
        for (HeatTask* task : {&one, &spread}) {
            task->set_params(3.0f, 40.0f);
            task->begin();
        }
        // A noise floor, a carrier that moves, and now and then a −inf frame.
        std::mt19937 rng(7);
        std::normal_distribution<float> floor(-80.0f, 6.0f);
        for (int round = 0; round < 6; ++round) {
            HeatJob job = rig.job(frames, [&](int f, int k) {
                if (round == 3 && f == 0)
                    return neg_inf;
                return std::abs(k - 500 - 40 * round) < 20 ? -30.0f + float(f % 7) : floor(rng);
            });
            one.process(job);
            spread.process(job);
            const std::vector<float> a = copy_heat(one), b = copy_heat(spread);
            QVERIFY2(a == b, qPrintable(QStringLiteral("job %1: the maps differ").arg(round)));
        }
        const std::vector<float> heat = copy_heat(one);
        QVERIFY(*std::max_element(heat.begin(), heat.end()) > 0.0f);
    }
};

QTEST_GUILESS_MAIN(TestHeatTask)
#include "test_heat_task.moc"
