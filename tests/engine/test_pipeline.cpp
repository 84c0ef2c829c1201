// A recorded file through the real pipeline: replay thread -> spectrum thread -> heat thread.

#include "app/config.h"
#include "dsp/fft_plan.h"
#include "dsp/heat_task.h"
#include "dsp/spec_task.h"
#include "engine/model.h"
#include "sources/play_task.h"
#include "support/test_recording.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {
constexpr int tone_bin = 100;  // raw FFT bin; shows at 100 + 1024 after the shift
constexpr int shown_bin = tone_bin + 1024;
}

class TestPipeline : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString recording;
    QString slow_recording;

    // 20 blocks 6.5 ms apart (unless told), a tone at about -22 dBFS on every block.
    QString make_recording(const QString& name, int blocks, int spacing_us = 6554)
    {
        const QString path = dir.filePath(name);
        std::vector<test_recording::Block> list;
        for (int i = 0; i < blocks; ++i)
            list.push_back({std::uint64_t(1000000 + i * spacing_us), 2410000000});
        const bool ok = test_recording::write(path, test_recording::hackrf_header(), list,
                                              [](std::size_t, unsigned char* p) { test_recording::hackrf_tone(p, tone_bin, 20); });
        return ok ? path : QString();
    }

private slots:
    void initTestCase()
    {
        register_meta_types();
        config().base_dir = dir.path();
        config().record_dir = dir.path();
        config().tune_interval = std::chrono::milliseconds(50);
        recording = make_recording("tone.iqs", 20);
        QVERIFY(!recording.isEmpty());
        // Blocks 25 ms apart, the longest spacing the replay keeps (see ReplayPacer).
        slow_recording = make_recording("slow.iqs", 20, 25000);
        QVERIFY(!slow_recording.isEmpty());
    }

    // The source delivers its first block only once the spectrum thread has its FFT plan,
    // however long planning takes: nothing arrives while it plans, nothing is dropped.
    void first_block_is_processed_while_planning_is_slow_data()
    {
        QTest::addColumn<int>("plan_ms");  // extra time the spectrum thread's planning takes
        QTest::newRow("plan from wisdom") << 0;
        QTest::newRow("plan longer than the queue's 10 blocks") << 300;
        QTest::newRow("plan longer than the whole file") << 1000;
    }
    void first_block_is_processed_while_planning_is_slow()
    {
        QFETCH(int, plan_ms);
        // 13 frames a block instead of 64: a sanitizer build on a busy machine still does a
        // block well within the spacing, so a drop can only come from the start.
        const float overlap = config().hackrf.overlap;
        const auto restore = qScopeGuard([overlap] { config().hackrf.overlap = overlap; });
        config().hackrf.overlap = SDRConfig::overlap_max;
        config().filename = slow_recording;
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        std::atomic<ScanTask*> source{nullptr};
        std::atomic<std::int64_t> delivered_while_planning{-1};
        set_plan_hook([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(plan_ms));
            ScanTask* s;
            while (!(s = source.load()))
                std::this_thread::yield();  // start() has not returned yet
            delivered_while_planning = s->blocks();
        });
        const auto unhook = qScopeGuard([] { set_plan_hook(nullptr); });
        model.start(QSize(2048, 300));
        source = model.source_task();
        SpecTask* spec = model.spec_task();
        // The first block done with no drop before it: it was block 1.
        QTRY_VERIFY_WITH_TIMEOUT(spec->blocks_done.count() >= 1 || spec->blocks_dropped.count() > 0, 30000);
        const std::int64_t dropped = spec->blocks_dropped.count();
        model.stop();
        QCOMPARE(delivered_while_planning.load(), std::int64_t(0));
        QCOMPARE(dropped, std::int64_t(0));
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    // A stop while the spectrum thread still plans ends the run once the plan is made (FFTW
    // cannot be interrupted); the waiting source never opened its file.
    void stop_while_planning_ends_the_run()
    {
        config().filename = slow_recording;
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        std::atomic_bool planning{false}, release{false};
        set_plan_hook([&] {
            planning = true;
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        std::thread releaser;
        const auto unhook = qScopeGuard([&] {
            release = true;
            if (releaser.joinable())
                releaser.join();
            set_plan_hook(nullptr);
        });
        model.start(QSize(2048, 300));
        QTRY_VERIFY_WITH_TIMEOUT(planning.load(), 10000);
        QTest::qWait(200);  // a source that did not wait would have delivered its first block by now
        QCOMPARE(model.source_task()->blocks(), std::int64_t(0));
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            release = true;
        });
        model.stop();  // returns once the plan in hand is made
        QVERIFY(!model.running());
        QVERIFY(!model.finishing());
        set_plan_hook(nullptr);
        // The next run starts and delivers as usual.
        model.start(QSize(2048, 300));
        QTRY_VERIFY_WITH_TIMEOUT(model.spec_task()->blocks_done.count() >= 2, 10000);
        model.stop();
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    void replay_shows_the_tone()
    {
        config().filename = recording;
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        QSignalSpy started(&model, &Model::started);
        QSignalSpy calibrated(&model, &Model::calibrated);
        QSignalSpy errors(&model, &Model::error);
        model.start(QSize(2048, 300));
        QVERIFY(model.running());
        QVERIFY(model.replay());
        QCOMPARE(started.count(), 1);

        // The averaged spectrum peaks at the tone's bin.
        std::vector<float> avg, hold;
        QElapsedTimer waited;
        waited.start();
        while (avg.empty() && waited.elapsed() < 10000) {
            QTest::qWait(10);
            model.spec_task()->take_outputs(avg, hold);
        }
        QCOMPARE(int(avg.size()), 2048);
        QCOMPARE(int(std::max_element(avg.begin(), avg.end()) - avg.begin()), shown_bin);
        QCOMPARE(int(std::max_element(hold.begin(), hold.end()) - hold.begin()), shown_bin);
        QVERIFY2(avg[shown_bin] > -25 && avg[shown_bin] < -19, qPrintable(QString::number(avg[shown_bin])));

        // The glowmap lights the tone's column at its level (row of -22 dB with -100..-10 over 300 rows).
        QTRY_VERIFY_WITH_TIMEOUT(model.heat_task()->blocks_done.count() > 10, 10000);
        // The display reads a copy the heat thread publishes when asked, so ask until it shows.
        float hottest = 0, anywhere = 0;
        int hottest_row = -1;
        waited.restart();
        while (hottest <= 0.3f && waited.elapsed() < 10000) {
            model.heat_task()->read_heat([&](const float* heat, std::size_t count) {
                QCOMPARE(count, std::size_t(2048 * 300));
                anywhere = std::max(anywhere, *std::max_element(heat, heat + count));
                for (int y = 0; y < 300; ++y)
                    if (heat[shown_bin * 300 + y] > hottest) {
                        hottest = heat[shown_bin * 300 + y];
                        hottest_row = y;
                    }
            });
            QTest::qWait(20);
        }
        QVERIFY2(hottest > 0.3f, qPrintable(QStringLiteral("tone column %1, whole map %2, %3 jobs, rise %4 fade %5")
                                                .arg(hottest)
                                                .arg(anywhere)
                                                .arg(model.heat_task()->blocks_done.count())
                                                .arg(model.heat_task()->rise_frames())
                                                .arg(model.heat_task()->fade_frames())));
        QVERIFY2(hottest_row >= 255 && hottest_row <= 262, qPrintable(QString::number(hottest_row)));

        // Looping: more blocks than the file holds, frames counted.
        QTRY_VERIFY_WITH_TIMEOUT(model.source_task()->blocks() > 25, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(model.spec_task()->frames_done.count() >= 64 * 20, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(calibrated.count(), 1, 10000);
        QTest::qWait(200);
        QCOMPARE(calibrated.count(), 1);  // once per start

        QElapsedTimer t;
        t.start();
        model.stop();
        // Stop returns promptly (it does not drain the queues or wait out the pacing); the
        // bound is far above any scheduling delay of a loaded machine.
        QVERIFY2(t.elapsed() < 10000, qPrintable(QStringLiteral("stop took %1 ms").arg(t.elapsed())));
        QVERIFY(!model.running());
        QVERIFY(!model.source_task() && !model.spec_task() && !model.heat_task());
        QCOMPARE(errors.count(), 0);
        QCOMPARE(model.block_pool().available(), model.block_pool().allocated());
        QCOMPARE(model.frame_pool().available(), model.frame_pool().allocated());
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    void replay_follows_the_file_rate_data()
    {
        QTest::addColumn<double>("setting");  // [hackrf] sample_rate while a 20 MS/s file replays
        QTest::newRow("setting as the file") << 20e6;
        QTest::newRow("setting a quarter of the file") << 5e6;
        QTest::newRow("setting twice the file") << 40e6;
    }
    void replay_follows_the_file_rate()
    {
        QFETCH(double, setting);
        const auto restore = qScopeGuard([] { config().hackrf.sample_rate = 20e6; });
        config().hackrf.sample_rate = setting;
        config().filename = recording;
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        QCOMPARE(model.sample_rate(), std::optional<Frequency>(20e6));
        model.start(QSize(2048, 300));
        SpecTask* spec = model.spec_task();
        QTRY_VERIFY_WITH_TIMEOUT(spec->blocks_done.count() >= 3, 10000);
        // The file's rate at overlap 1: one 2048-sample frame every 2048 samples, 64 per
        // block. Frames are counted as made and the block after its last frame.
        const std::int64_t before = spec->blocks_done.count();
        const std::int64_t frames = spec->frames_done.count();
        const std::int64_t after = spec->blocks_done.count();
        model.stop();
        QVERIFY2(frames >= 64 * before && frames <= 64 * (after + 1),
                 qPrintable(QStringLiteral("%1 frames in %2 to %3 blocks").arg(frames).arg(before).arg(after)));
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    void pools_resize_only_when_the_size_changes()
    {
        config().filename = recording;
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        QTest::ignoreMessage(QtDebugMsg, "pool resize 0 to 307200");
        QTest::ignoreMessage(QtDebugMsg, "pool resize 0 to 307200");
        model.start(QSize(1024, 300));
        model.stop();
        QTest::ignoreMessage(QtDebugMsg, "pool resize 307200 to 614400");
        QTest::ignoreMessage(QtDebugMsg, "pool resize 307200 to 614400");
        model.start(QSize(2048, 300));
        model.stop();
        QCOMPARE(model.image_pool().size(), 614400);
        model.start(QSize(2048, 300));
        model.stop();
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    void truncated_file_reports_one_error()
    {
        const QString path = make_recording("cut.iqs", 5);
        FileHeader h = test_recording::hackrf_header();
        {
            // Claim more blocks than the file holds.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            h.set_block_count(9);
            f.write(reinterpret_cast<const char*>(h.data()), 128);
        }
        config().filename = path;
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        // Model::error comes from the failing worker thread; QSignalSpy would record it there,
        // unguarded. Collect it as the window does: queued to this thread.
        QStringList errors;
        QObject receiver;
        QObject::connect(
            &model, &Model::error, &receiver, [&errors](const QString& text) { errors.append(text); },
            Qt::QueuedConnection);
        QTest::ignoreMessage(QtCriticalMsg, "Cannot read block header: \"unexpected end of file\"");
        QTest::ignoreMessage(QtCriticalMsg, "ERROR \"play\" \"unexpected end of file\"");
        model.start(QSize(2048, 300));
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
        QCOMPARE(errors.at(0), QString("unexpected end of file"));
        model.stop();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(model.block_pool().available(), model.block_pool().allocated());
        QCOMPARE(model.frame_pool().available(), model.frame_pool().allocated());
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }
};

QTEST_MAIN(TestPipeline)
#include "test_pipeline.moc"
