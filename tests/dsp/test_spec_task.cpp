// The spectrum task: frame cutting, the dB spectrum against a plain reference,
// shift, hold-max and average with their parameters, the queue, and the thread loop.

#include "app/config.h"
#include "dsp/spec_task.h"
#include "engine/worker_pool.h"
#include "dsp_samples.h"
#include "message_log.h"
#include "sources/sdr_config.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace dsp_test;
using namespace std::chrono_literals;

// Makes the pointer type known to Qt's meta-type system, which the test tables use to store the
// profile columns that QFETCH reads back.
Q_DECLARE_METATYPE(const DeviceProfile*)

namespace {

// Frame length in samples. Several table rows spell out numbers that follow from it, such as the
// 1024 in tone_position_data and the block lengths in parts_match_one_thread_data, so they must
// change together.
constexpr int n = 2048;
const Band band_a{2.4e9, 20e6};
// Differs from band_a only in its first value, which is enough to make the task restart its
// hold-max.
const Band band_b{2.5e9, 20e6};

// Settings, pools and a task for one profile.
struct Rig
{
    explicit Rig(const DeviceProfile* profile) : profile(profile)
    {
        // The chosen pointer refers to a member of this same Rig, so it is valid only as long as
        // the Rig is. Every source other than Pluto and RTL-SDR falls back to the HackRF settings.
        switch (profile->source) {
        case DataSource::Pluto: settings = &pluto; break;
        case DataSource::RtlSdr: settings = &rtlsdr; break;
        default: settings = &hackrf; break;
        }
    }

    // Copies raw device bytes into a pooled block, which the returned job owns. The input must fit
    // the 262144 bytes the pool is created with; the largest blocks used here fill it exactly, for
    // example 65536 Pluto samples of 4 bytes.
    SpectrumJob job(const std::vector<unsigned char>& bytes, const Band& band = band_a)
    {
        SpectrumJob j{blocks.acquire(), band};
        // The size tells the task how many bytes are valid, so short and odd-length blocks can be
        // tested with the same pool.
        j.block.set_size(int(bytes.size()));
        std::memcpy(j.block.data(), bytes.data(), bytes.size());
        return j;
    }
    SpectrumJob job(const std::vector<Complex>& samples, const Band& band = band_a)
    {
        return job(encode(*profile, samples), band);
    }

    // Runs one job through the task and returns a copy of its frames.
    std::vector<std::vector<float>> process(SpecTask& task, SpectrumJob&& j)
    {
        // This local list hides the pool member of the same name. It lets go of its frames on
        // return, so callers hold plain copies and no pool buffers, which the final pool checks
        // rely on.
        std::vector<SpectrumFrame> frames;
        task.process(j, frames);
        std::vector<std::vector<float>> copy;
        for (const auto& f : frames)
            copy.emplace_back(f.begin(), f.end());
        return copy;
    }

    const DeviceProfile* profile;
    HackRFConfig hackrf{nullptr};
    PlutoConfig pluto{nullptr};
    RtlSdrConfig rtlsdr{nullptr};
    SDRConfig* settings = nullptr;
    BufferPool<unsigned char> blocks{262144};
    BufferPool<float> frames{n};
};

// Returns the largest absolute difference in dB, or INFINITY when the sizes differ or an infinity
// has no equal partner. For example {-inf, 3} against {-inf, 3.5} gives 0.5, while {-inf, 3}
// against {0, 3} gives INFINITY.
float max_difference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    float worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Infinities are compared for equality because −inf minus −inf is NaN and would spoil the
        // subtraction below.
        if (std::isinf(a[i]) || std::isinf(b[i])) {
            if (a[i] != b[i])
                return INFINITY;
            continue;
        }
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

// Combines two spectra bin by bin. The second must be at least as long as the first, and the
// operation is a plain function pointer, so only lambdas without captures can be passed.
std::vector<float> elementwise(const std::vector<float>& a, const std::vector<float>& b, float (*op)(float, float))
{
    std::vector<float> r(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        r[i] = op(a[i], b[i]);
    return r;
}

} // namespace

// Drives the spectrum task mostly by calling it directly on the test thread, which makes the state
// after each block predictable; two tests run its loop on a second thread instead. Each test
// builds its own Rig and task, so the state they share is the global configuration. Qt Test runs
// the private slots, feeding a test from the slot of the same name with the _data suffix, row by
// row.
class TestSpecTask : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Runs once before all tests and points the configuration at a temporary directory that is
    // removed together with this object.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        config().base_dir = dir.path();
    }
    // Runs before every test and every data row. It undoes changes such as the 1000 ms average of
    // hold_max_and_average, which would otherwise reach the tests after it.
    void init()
    {
        config().average = std::chrono::milliseconds(10);
        config().hold_max_fade = 1.0f;
        config().fftw_mode = 0;
    }

    // The expected count is (samples − n) / step + 1, rounded down, or 0 below n samples. The step
    // is n × overlap × rate ratio, so an overlap of 1 means frames that share no samples and
    // smaller values mean more sharing.
    void frame_counts_data()
    {
        QTest::addColumn<const DeviceProfile*>("profile");
        QTest::addColumn<float>("overlap");
        QTest::addColumn<double>("rate_ratio");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("frames");
        const DeviceProfile* hackrf = &DeviceProfile::hackrf;
        // 262144 bytes are 131072 samples of 2 bytes, and 129024 / 2048 + 1 = 64. A Pluto sample
        // takes 4 bytes, so the same block gives half as many frames.
        QTest::newRow("HackRF block") << hackrf << 1.0f << 1.0 << 262144 << 64;
        QTest::newRow("Pluto block") << &DeviceProfile::pluto << 1.0f << 1.0 << 262144 << 32;
        QTest::newRow("RTL-SDR block") << &DeviceProfile::rtlsdr << 1.0f << 1.0 << 262144 << 64;
        // The step is 1024 samples, so 129024 / 1024 + 1 = 127. Halving the sample rate in the
        // next row halves the step in the same way.
        QTest::newRow("overlap 0.5") << hackrf << 0.5f << 1.0 << 262144 << 127;
        QTest::newRow("half the built-in rate") << hackrf << 1.0f << 0.5 << 262144 << 127;
        QTest::newRow("one frame exactly") << hackrf << 1.0f << 1.0 << 2 * n << 1;
        QTest::newRow("one sample short") << hackrf << 1.0f << 1.0 << 2 * n - 2 << 0;
        // 8195 bytes hold 2048 whole Pluto samples, exactly one frame, and 3 bytes that make no
        // sample.
        QTest::newRow("odd byte ignored") << &DeviceProfile::pluto << 1.0f << 1.0 << 4 * n + 3 << 1;
        // However small the overlap or the rate, frames start at least n / 128 = 16 samples apart.
        QTest::newRow("step below one sample") << hackrf << 1e-6f << 1.0 << 2 * (n + 64) << 5;
        QTest::newRow("overlap 0") << hackrf << 0.0f << 1.0 << 2 * (n + 64) << 5;
        QTest::newRow("overlap negative") << hackrf << -1.0f << 1.0 << 2 * (n + 64) << 5;
        // Comparisons with NaN are false, so this row checks that the lower limit on the step
        // still takes effect: 64 / 16 + 1 = 5.
        QTest::newRow("overlap NaN") << hackrf << NAN << 1.0 << 2 * (n + 64) << 5;
        QTest::newRow("tiny rate ratio") << hackrf << 1.0f << 1e-9 << 2 * (n + 64) << 5;
        QTest::newRow("16 samples apart") << hackrf << 16.0f / n << 1.0 << 2 * (n + 64) << 5;
        // Just above the limit the requested step is used: 68 / 17 + 1 = 5, whereas a step of 18
        // would leave only 4 frames.
        QTest::newRow("17 samples apart") << hackrf << 17.0f / n << 1.0 << 2 * (n + 68) << 5;
        QTest::newRow("overlap 0, whole Pluto block") << &DeviceProfile::pluto << 0.0f << 1.0 << 262144
                                                      << (65536 - n) / 16 + 1;
    }
    void frame_counts()
    {
        QFETCH(const DeviceProfile*, profile);
        QFETCH(float, overlap);
        QFETCH(double, rate_ratio);
        QFETCH(int, bytes);
        QFETCH(int, frames);
        Rig rig(profile);
        rig.settings->overlap = overlap;
        // The rate is set relative to the reference rate of the device, so one ratio column serves
        // all profiles.
        rig.settings->sample_rate = rig.settings->reference_rate * rate_ratio;
        SpecTask task(rig.settings, profile, &rig.frames);
        task.begin();
        // The sample values do not matter here, only the number of bytes.
        const auto out = rig.process(task, rig.job(std::vector<unsigned char>(std::size_t(bytes), 1)));
        QCOMPARE(int(out.size()), frames);
        for (const auto& f : out)
            QCOMPARE(int(f.size()), n);
        QCOMPARE(task.frames_done.count(), std::int64_t(frames));
        // A block counts as done even when it is too short for a frame, as in the row that is one
        // sample short.
        QCOMPARE(task.blocks_done.count(), std::int64_t(1));
    }

    void matches_reference_data()
    {
        QTest::addColumn<const DeviceProfile*>("profile");
        QTest::newRow("HackRF") << &DeviceProfile::hackrf;
        QTest::newRow("Pluto") << &DeviceProfile::pluto;
        QTest::newRow("RTL-SDR") << &DeviceProfile::rtlsdr;
    }
    void matches_reference()
    {
        QFETCH(const DeviceProfile*, profile);
        // A fresh planner in the measuring mode overwrites the input array while it plans:
        // the first frame of a run must not be affected.
        fftwf_forget_wisdom();
        Rig rig(profile);
        // With a step of 1024 samples, the 3n samples give (6144 − 2048) / 1024 + 1 = 5
        // overlapping frames.
        rig.settings->overlap = 0.5f;
        // The tone at 300.5 lies between two bins and spreads over its neighbours, and the one at
        // −40 covers the negative frequencies, so errors in window, order or sign would show
        // against the reference.
        const auto bytes = encode(*profile, noise(3 * n, 0.1, 7) + tone(3 * n, 300.5, n, 0.4) + tone(3 * n, -40, n, 0.05));
        SpecTask task(rig.settings, profile, &rig.frames);
        task.begin();
        const auto out = rig.process(task, rig.job(bytes));
        QCOMPARE(int(out.size()), 5);
        for (int i = 0; i < 5; ++i) {
            // Frame i starts i × 1024 samples into the block, so Pluto frame 3 is read from byte 3
            // × 1024 × 4 = 12288.
            const auto ref = reference_frame(*profile, bytes.data() + i * (n / 2) * profile->sample_size, n);
            const float diff = max_difference(out[std::size_t(i)], ref);
            QVERIFY2(diff < 1e-3f, qPrintable(QString("frame %1 differs by %2 dB").arg(i).arg(diff)));
        }
    }

    // The output puts zero frequency in the middle, so the expected index is (bin + 1024) mod
    // 2048. Bin 1500, for example, gives 2524 − 2048 = 476.
    void tone_position_data()
    {
        QTest::addColumn<int>("bin");
        QTest::addColumn<int>("index");
        QTest::newRow("zero frequency") << 0 << 1024;
        QTest::newRow("bin 1") << 1 << 1025;
        QTest::newRow("bin 700") << 700 << 1724;
        QTest::newRow("bin 1023") << 1023 << 2047;
        QTest::newRow("bin 1024 (most negative)") << 1024 << 0;
        QTest::newRow("bin 1500") << 1500 << 476;
        QTest::newRow("bin 2047") << 2047 << 1023;
    }
    void tone_position()
    {
        QFETCH(int, bin);
        QFETCH(int, index);
        Rig rig(&DeviceProfile::pluto);
        SpecTask task(rig.settings, rig.profile, &rig.frames);
        task.begin();
        const double amplitude = 0.5;
        // The tone completes a whole number of cycles within the frame, so its peak falls exactly
        // on one bin and the level can be calculated.
        const auto out = rig.process(task, rig.job(tone(n, bin, n, amplitude)));
        QCOMPARE(out.size(), std::size_t(1));
        const auto& f = out[0];
        QCOMPARE(int(std::max_element(f.begin(), f.end()) - f.begin()), index);
        // Hann window: coherent gain (n − 1)/2; the transform is normalised by n.
        const double expected = 20 * std::log10(amplitude * (n - 1) / 2.0 / n);
        QVERIFY2(std::abs(f[std::size_t(index)] - expected) < 0.01, qPrintable(QString::number(f[std::size_t(index)])));
    }

    // Silence must come out as −inf in every bin, not as NaN or some finite floor; the restart of
    // the average tested further down depends on it.
    void zero_power_is_minus_infinity()
    {
        Rig rig(&DeviceProfile::hackrf);
        SpecTask task(rig.settings, rig.profile, &rig.frames);
        task.begin();
        const auto out = rig.process(task, rig.job(std::vector<unsigned char>(2 * n, 0)));
        QCOMPARE(out.size(), std::size_t(1));
        for (float v : out[0])
            QVERIFY(std::isinf(v) && v < 0);
    }

    // One-frame blocks make every output slot show the state after a known frame.
    void hold_max_and_average()
    {
        // The averaging time must span several frames here. At roughly 20 frames per second, the
        // 10 ms default would cover 0.2 frames and the weight would stay at 1.
        config().average = std::chrono::milliseconds(1000);
        Rig rig(&DeviceProfile::pluto);
        SpecTask task(rig.settings, rig.profile, &rig.frames);
        task.begin();
        std::vector<float> avg, hold;
        // Processes one block and refreshes avg and hold with the state after it. The result is
        // empty when the block was too short for a frame.
        auto step = [&](const std::vector<Complex>& samples, const Band& band) {
            auto out = rig.process(task, rig.job(samples, band));
            task.take_outputs(avg, hold);
            return out.empty() ? std::vector<float>() : out[0];
        };
        auto noisy_tone = [](double bin, unsigned seed) { return noise(n, 0.001, seed) + tone(n, bin, n, 0.3); };
        auto fmax = [](float a, float b) { return std::max(a, b); };

        const auto f1 = step(noisy_tone(100, 1), band_a);
        // The first frame has nothing to blend with or compare to, so both outputs are simply that
        // frame.
        QCOMPARE(avg, f1);
        QCOMPARE(hold, f1);
        QVERIFY(!task.params_ready());
        QCOMPARE(task.avg_alpha(), 1.0f);
        QCOMPARE(task.hold_decay(), 0.0f);

        // Gives the rate measurement a real interval between the two blocks; it ends up near 20
        // blocks per second or somewhat below.
        std::this_thread::sleep_for(50ms);
        const auto f2 = step(noisy_tone(200, 2), band_a);
        // The decay was still 0 during this block, so the hold-max is the exact maximum of both
        // frames.
        QCOMPARE(hold, elementwise(f1, f2, fmax));
        QCOMPARE(avg, f2);  // weight still 1 while this frame was blended
        // Parameters from the rates measured between the first two blocks.
        QVERIFY(task.params_ready());
        const SpecTask::Rates rates = task.rates();
        QVERIFY(rates.blocks > 0 && rates.frames > 0);
        // The weight is 2 / (N + 1), with N the frames per averaging time, here 1.0 second. At 20
        // frames per second it is 2 / 21, about 0.095.
        const float alpha = float(2.0 / (std::max(1.0 * rates.frames, 0.0) + 1.0));
        QCOMPARE(task.avg_alpha(), alpha);
        // The fade of 1.0 is spread over the blocks of one second, so 20 blocks per second would
        // lose 0.05 dB each.
        QCOMPARE(task.hold_decay(), 1.0f / rates.blocks);
        QVERIFY(alpha < 1);
        // This decay and the weight above are reused for all later expectations, so the test
        // counts on the task keeping them for the following blocks.
        const float decay = task.hold_decay();

        const auto f3 = step(noisy_tone(300, 3), band_a);
        // The decay is no longer 0, yet the maximum is still exact: a block's decay becomes
        // visible only in the output of the next one.
        QVERIFY(max_difference(hold, elementwise(elementwise(f1, f2, fmax), f3, fmax)) == 0);
        auto blend = [&](const std::vector<float>& a, const std::vector<float>& f) {
            std::vector<float> r(a.size());
            for (std::size_t i = 0; i < a.size(); ++i)
                r[i] = a[i] * (1 - alpha) + f[i] * alpha;
            return r;
        };
        const auto avg3 = blend(f2, f3);
        QVERIFY(max_difference(avg, avg3) < 1e-4f);
        // Subtracts step by step instead of once by the product, so that rounding builds up as it
        // does over separate blocks.
        auto decayed = [&](std::vector<float> v, int times) {
            for (float& x : v)
                for (int i = 0; i < times; ++i)
                    x -= decay;
            return v;
        };

        // New band: the hold-max starts again from this frame, the average keeps blending.
        const auto f4 = step(noisy_tone(400, 4), band_b);
        QCOMPARE(hold, f4);
        const auto avg4 = blend(avg3, f4);
        QVERIFY(max_difference(avg, avg4) < 1e-4f);

        // A block shorter than a frame still decays the hold-max once.
        QVERIFY(step(noise(n - 1, 0.1, 9), band_b).empty());
        // Four one-frame blocks and the short one.
        QCOMPARE(task.blocks_done.count(), std::int64_t(5));
        const auto f6 = step(noisy_tone(400, 6), band_b);
        // Two decays have built up by now, one from the block of f4 and one from the short block.
        QVERIFY(max_difference(hold, elementwise(decayed(f4, 2), f6, fmax)) < 1e-4f);

        // A zero-power frame makes the average −inf; the next frame starts it again.
        const auto f7 = step(std::vector<Complex>(n), band_b);
        for (float v : avg)
            QVERIFY(std::isinf(v) && v < 0);
        const auto f8 = step(noisy_tone(500, 8), band_b);
        // Blending with −inf would give −inf for good, so the average has to take the next frame
        // unweighted.
        QCOMPARE(avg, f8);
        // The maximum of −inf and an earlier finite value is the finite value, so silence cannot
        // wipe the hold-max.
        for (float v : hold)
            QVERIFY(std::isfinite(v));
        Q_UNUSED(f7);
    }

    void average_zero_shows_latest_frame()
    {
        config().average = std::chrono::milliseconds(0);
        Rig rig(&DeviceProfile::hackrf);
        SpecTask task(rig.settings, rig.profile, &rig.frames);
        task.begin();
        std::vector<float> avg, hold;
        rig.process(task, rig.job(noise(n, 0.2, 1)));
        // Ensures a measurable interval, so that the second block yields parameters.
        std::this_thread::sleep_for(20ms);
        rig.process(task, rig.job(noise(n, 0.2, 2)));
        QVERIFY(task.params_ready());
        // With no averaging time the formula gives 2 / (0 + 1) = 2, which is limited to 1.
        QCOMPARE(task.avg_alpha(), 1.0f);
        // A −inf bin in the previous average must not turn into NaN (−inf × 0).
        rig.process(task, rig.job(std::vector<unsigned char>(2 * n, 0)));
        task.take_outputs(avg, hold);
        const auto g = rig.process(task, rig.job(noise(n, 0.2, 4)));
        task.take_outputs(avg, hold);
        QCOMPARE(avg, g[0]);
    }

    void params_need_two_calls_and_a_block_rate()
    {
        Rig rig(&DeviceProfile::hackrf);
        SpecTask task(rig.settings, rig.profile, &rig.frames);
        // Calls the two measuring steps by hand, in the order they depend on: the parameters are
        // computed from the rates just measured.
        task.update_rates();
        task.update_params();  // first call of a run: measurement only
        QVERIFY(!task.params_ready());
        QCOMPARE(task.avg_alpha(), 1.0f);

        // A second call that saw no block (the GUI's calibration right after the worker's own
        // measurement) computes nothing and leaves the worker measuring.
        task.update_rates();
        task.update_params();
        QVERIFY(!task.params_ready());
        QCOMPARE(task.hold_decay(), 0.0f);

        // Feeds the counters directly in place of processing blocks. Over at least 20 ms, 640
        // frames are at most 32000 per second, or 320 per 10 ms average, so the weight stays well
        // below 1 even if the sleep runs far too long.
        task.blocks_done.add(10);
        task.frames_done.add(640);
        std::this_thread::sleep_for(20ms);
        task.update_rates();
        task.update_params();
        QVERIFY(task.params_ready());
        const float decay = task.hold_decay(), alpha = task.avg_alpha();
        QVERIFY(decay > 0 && std::isfinite(decay));
        QVERIFY(alpha > 0 && alpha < 1);

        // Later intervals without blocks keep both instead of making the decay infinite.
        task.update_rates();
        // A block rate of 0 would turn the decay into 1 / 0, hence the old values must stay.
        QCOMPARE(task.rates().blocks, 0.0f);
        task.update_params();
        QCOMPARE(task.hold_decay(), decay);
        QCOMPARE(task.avg_alpha(), alpha);
        QVERIFY(task.params_ready());
    }

    // A slow frame rate against a longer average would give a weight above 1.
    void average_weight_never_exceeds_one()
    {
        config().average = std::chrono::milliseconds(10);
        Rig rig(&DeviceProfile::hackrf);
        SpecTask task(rig.settings, rig.profile, &rig.frames);
        task.update_rates();
        task.update_params();
        task.blocks_done.add(1);
        task.frames_done.add(1);
        std::this_thread::sleep_for(50ms);  // about 20 frames per second: 0.2 frames per average time
        task.update_rates();
        task.update_params();
        QVERIFY(task.params_ready());
        // Without the limit the weight would be 2 / (0.2 + 1), about 1.67.
        QCOMPARE(task.avg_alpha(), 1.0f);
    }

    void full_queue_drops_newest()
    {
        Rig rig(&DeviceProfile::hackrf);
        SpecTask task(rig.settings, rig.profile, &rig.frames);
        // No thread is running, so nothing leaves the queue and its capacity of 10 is reached
        // exactly.
        for (int i = 0; i < 10; ++i) {
            SpectrumJob job = rig.job(std::vector<unsigned char>(16, 0));
            QVERIFY(task.push(job));
            // An accepted job has its block moved out, so ownership lies with the queue.
            QVERIFY(job.block.empty());
        }
        SpectrumJob refused = rig.job(std::vector<unsigned char>(16, 0));
        QVERIFY(!task.push(refused));
        QVERIFY(!refused.block.empty());  // still the caller's
        QCOMPARE(task.blocks_dropped.count(), std::int64_t(1));
        // Overwriting the job gives its block back. Of the 11 blocks taken, the other 10 are still
        // queued, so exactly one is available.
        refused = SpectrumJob{};
        QCOMPARE(rig.blocks.available(), std::size_t(1));
    }

    void unsupported_formats()
    {
        DeviceProfile odd_type = DeviceProfile::hackrf;
        odd_type.data_type = 3;
        Rig rig(&odd_type);
        {
            SpecTask task(rig.settings, &odd_type, &rig.frames);
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, task.begin());
            try {
                // The second call checks the message, and also that a failed begin fails the same
                // way when repeated.
                task.begin();
            } catch (const std::invalid_argument& e) {
                QCOMPARE(QString(e.what()), QString("Unsupported data type"));
            }
        }
        DeviceProfile odd_size = DeviceProfile::hackrf;
        odd_size.sample_size = 3;
        SpecTask task(rig.settings, &odd_size, &rig.frames);
        // An unknown sample size passes here, unlike an unknown data type. It is reported only
        // once there is a frame to convert.
        task.begin();
        std::vector<SpectrumFrame> frames;
        SpectrumJob small = rig.job(std::vector<unsigned char>(30, 0));
        task.process(small, frames);  // no frame, no complaint
        // 3n bytes at 3 bytes per sample are exactly one frame, the smallest block that reaches
        // the conversion; the 30 bytes above are just 10 samples.
        SpectrumJob big = rig.job(std::vector<unsigned char>(3 * n, 0));
        try {
            task.process(big, frames);
            QFAIL("no exception");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString(e.what()), QString("Unsupported sample size"));
        }
    }

    void run_processes_until_stopped()
    {
        Rig rig(&DeviceProfile::hackrf);
        // Created before the task so that it sees both the start and the finish message.
        MessageLog log;
        {
            SpecTask task(rig.settings, rig.profile, &rig.frames);
            // Guards the two lists while the worker fills them. After the join only this thread is
            // left, so they are read without it.
            std::mutex m;
            std::vector<std::vector<SpectrumFrame>> received;
            std::vector<Band> bands;
            std::thread thread([&] {
                task.run([&](const Band& band, std::vector<SpectrumFrame>&& frames) {
                    std::lock_guard lock(m);
                    received.push_back(std::move(frames));
                    bands.push_back(band);
                });
            });
            for (int i = 0; i < 5; ++i) {
                SpectrumJob job = rig.job(noise(4 * n, 0.1, unsigned(i)), i < 3 ? band_a : band_b);
                // A refused push leaves the block with the job, so the same job can be offered
                // again until the queue has room.
                while (!task.push(job))
                    std::this_thread::sleep_for(1ms);
            }
            // All blocks must be done before the stop request, because jobs still queued at that
            // point are not processed.
            QTRY_COMPARE_WITH_TIMEOUT(task.blocks_done.count(), std::int64_t(5), 10000);
            task.request_stop();
            thread.join();
            QCOMPARE(received.size(), std::size_t(5));
            for (const auto& frames : received)
                QCOMPARE(frames.size(), std::size_t(4));
            // The last two jobs carry band_b, so the callback gets the band that belongs to its
            // own block.
            QCOMPARE(bands.back(), band_b);
            // The received frames still own pool buffers and must be released before the pools are
            // counted.
            received.clear();
        }
        QCOMPARE(rig.blocks.available(), rig.blocks.allocated());
        QCOMPARE(rig.frames.available(), rig.frames.allocated());
        QVERIFY(log.index_of("spec started") >= 0);
        QVERIFY(log.index_of("spec finished") > log.index_of("spec started"));
    }

    void stop_with_queued_jobs_returns_every_buffer()
    {
        Rig rig(&DeviceProfile::hackrf);
        {
            SpecTask task(rig.settings, rig.profile, &rig.frames);
            std::mutex m;
            std::condition_variable cv;
            bool release = false, busy = false;
            std::thread thread([&] {
                // Blocks the worker inside the delivery of the first block, which keeps it from
                // taking further jobs while the queue is filled.
                task.run([&](const Band&, std::vector<SpectrumFrame>&&) {
                    std::unique_lock lock(m);
                    busy = true;
                    cv.notify_all();
                    cv.wait(lock, [&] { return release; });
                });
            });
            SpectrumJob first = rig.job(noise(n, 0.1, 1));
            QVERIFY(task.push(first));
            {
                std::unique_lock lock(m);
                // Once the callback is running, the first job has left the queue, so all 10 places
                // are free for the loop below.
                QVERIFY(cv.wait_for(lock, 10s, [&] { return busy; }));
            }
            for (int i = 0; i < 10; ++i) {
                SpectrumJob job = rig.job(noise(n, 0.1, 2));
                QVERIFY(task.push(job));
            }
            // The stop is requested while the worker is still held; in the other order it could
            // pick up a queued job before seeing the request.
            task.request_stop();
            {
                std::lock_guard lock(m);
                release = true;
            }
            cv.notify_all();
            thread.join();
            QCOMPARE(task.blocks_done.count(), std::int64_t(1));  // the queued ones were not processed
        }
        // Checked after the task is gone, so the blocks of the ten unprocessed jobs must have
        // returned as well.
        QCOMPARE(rig.blocks.available(), rig.blocks.allocated());
        QCOMPARE(rig.frames.available(), rig.frames.allocated());
    }

    // A pool spreads a block's frames over threads in runs; frames and hold-max must come
    // out bit for bit as frame by frame on one thread, the average within float rounding. Blocks: "noise S" S samples of noise
    // with a tone, "band S" the same on another band, "mid S" with a silent stretch of two
    // frames in the middle (−inf frames), "tail S" ending in a silent frame (the average
    // ends the block at −inf), "zeros S" silence only.
    void parts_match_one_thread_data()
    {
        QTest::addColumn<const DeviceProfile*>("profile");
        QTest::addColumn<float>("overlap");
        QTest::addColumn<int>("threads");
        QTest::addColumn<float>("alpha");
        QTest::addColumn<QStringList>("blocks");
        const DeviceProfile* pluto = &DeviceProfile::pluto;
        const DeviceProfile* hackrf = &DeviceProfile::hackrf;
        const QStringList full{"noise 65536", "noise 65536", "noise 65536"};
        QTest::newRow("Pluto blocks, overlap 0.1, 8 threads") << pluto << 0.1f << 8 << 0.01f << full;
        QTest::newRow("Pluto blocks, 32 frames, 3 threads") << pluto << 1.0f << 3 << 0.05f << full;
        // The step is 512 samples, so each block gives 14336 / 512 + 1 = 29 frames, a number that
        // does not divide evenly into three runs.
        QTest::newRow("29 frames in runs of 9, 10 and 10") << hackrf << 0.25f << 4 << 0.2f
                                                            << QStringList{"noise 16384", "noise 16384", "noise 16384"};
        QTest::newRow("2 frames, one run") << hackrf << 1.0f << 8 << 0.3f << QStringList{"noise 4096", "noise 4096"};
        // 3000 samples also hold just one frame; the remaining 952 are too few for a second.
        QTest::newRow("1 frame per block") << hackrf << 1.0f << 4 << 0.3f << QStringList{"noise 2048", "noise 3000"};
        QTest::newRow("alpha 1: the latest frame") << pluto << 0.1f << 8 << 1.0f << full;
        QTest::newRow("band change mid-run") << hackrf << 0.25f << 4 << 0.02f
                                             << QStringList{"noise 65536", "band 65536", "band 65536", "noise 65536"};
        QTest::newRow("block shorter than a frame") << hackrf << 0.25f << 4 << 0.02f
                                                    << QStringList{"noise 65536", "noise 100", "noise 65536"};
        QTest::newRow("silent frames mid-block") << hackrf << 0.25f << 4 << 0.02f
                                                 << QStringList{"noise 65536", "mid 65536", "noise 65536"};
        QTest::newRow("block ending silent") << hackrf << 0.25f << 4 << 0.02f
                                             << QStringList{"noise 65536", "tail 65536", "noise 65536", "noise 65536"};
        // Both outputs start at −inf here, so the first audible frame must restart the average in
        // both tasks.
        QTest::newRow("silence first") << pluto << 0.5f << 8 << 0.02f << QStringList{"zeros 65536", "noise 65536"};
    }
    void parts_match_one_thread()
    {
        QFETCH(const DeviceProfile*, profile);
        QFETCH(float, overlap);
        QFETCH(int, threads);
        QFETCH(float, alpha);
        QFETCH(QStringList, blocks);
        Rig rig(profile);
        rig.settings->overlap = overlap;
        WorkerPool pool(threads);
        // Both tasks share settings and frame pool but keep their own average and hold-max. Only
        // the second gets the worker pool, which is declared earlier and so outlives it.
        SpecTask one(rig.settings, profile, &rig.frames), spread(rig.settings, profile, &rig.frames);
        spread.set_pool(&pool);
        for (SpecTask* task : {&one, &spread}) {
            // Fixes weight and decay by hand, since measured rates would depend on timing and
            // differ between the two tasks.
            task->set_params(alpha, 0.5f);
            task->begin();
        }
        unsigned seed = 1;
        for (const QString& b : blocks) {
            const QStringList words = b.split(' ');
            const int samples = words[1].toInt();
            // The tone moves up one bin per block, from 101 on, so the hold-max has to carry peaks
            // over from earlier blocks.
            std::vector<Complex> s = noise(samples, 0.01, seed) + tone(samples, 100 + seed, n, 0.3);
            ++seed;
            // The silent stretches line up with the frames at a step of 512 samples. In "mid
            // 65536" five whole frames fall inside the 4096 zeros, and in "tail 65536" only the
            // last frame, starting at 63488, is entirely silent.
            if (words[0] == "zeros")
                std::fill(s.begin(), s.end(), Complex());
            else if (words[0] == "mid")
                std::fill(s.begin() + samples / 2, s.begin() + samples / 2 + 2 * n, Complex());
            else if (words[0] == "tail")
                std::fill(s.end() - n, s.end(), Complex());
            const Band& band = words[0] == "band" ? band_b : band_a;
            const auto expected = rig.process(one, rig.job(s, band));
            const auto got = rig.process(spread, rig.job(s, band));
            QCOMPARE(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i)
                QVERIFY2(got[i] == expected[i], qPrintable(QStringLiteral("%1: frame %2 differs").arg(b).arg(i)));
            // Exact equality is possible because a maximum does not depend on the order in which
            // the frames are combined.
            QVERIFY2(spread.hold() == one.hold(), qPrintable(b + ": the hold-max differs"));
            // The average's sums run in another order: float rounding of values up to ~100 dB,
            // over a few hundred steps.
            const float diff = max_difference(spread.average(), one.average());
            QVERIFY2(diff < 2e-4f, qPrintable(QStringLiteral("%1: average differs by %2 dB").arg(b).arg(double(diff))));
        }
        QCOMPARE(spread.frames_done.count(), one.frames_done.count());
        // Checked while both tasks and the worker pool still exist, so neither way of processing
        // may hold on to a frame between blocks.
        QCOMPARE(rig.frames.available(), rig.frames.allocated());
    }
};

// Runs the tests with a core application only, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSpecTask)
#include "test_spec_task.moc"
