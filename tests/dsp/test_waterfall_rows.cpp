// The waterfall's row producer: the per-row maximum over the frames of each
// interval, the columns at the glowmap's resolution, row times from the block
// times (a recording's stamps, or the clock at arrival when live), the bounded
// hand-off to the GUI, and its feed from the spectrum thread's loop.

#include "app/config.h"
#include "dsp/spec_task.h"
#include "dsp/waterfall_rows.h"
#include "dsp_samples.h"
#include "message_log.h"
#include "sources/sdr_config.h"

#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

const Band band_a{2.41e9, 20e6};

// Frames of `bins` values at `floor` dB, with single hot bins where wanted.
struct Frames
{
    explicit Frames(int bins, int count) : pool(bins)
    {
        for (int i = 0; i < count; ++i) {
            list.push_back(pool.acquire());
            list.back().set_size(bins);
            std::fill(list.back().begin(), list.back().end(), -80.0f);
        }
    }
    BufferPool<float> pool;
    std::vector<SpectrumFrame> list;
};

std::vector<WaterfallRowInfo> take_all(WaterfallRows& rows, WaterfallRows::Batch& batch)
{
    rows.take(batch);
    return batch.rows;
}

}  // namespace

class TestWaterfallRows : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        config().base_dir = dir.path();
    }

    // 100 frames 1 ms apart make ten rows of 10 ms; a single hot frame anywhere in a row
    // is in that row's maximum and in no other row.
    void one_frame_burst_shows_in_its_row_data()
    {
        QTest::addColumn<int>("burst");
        QTest::addColumn<int>("bins");
        QTest::addColumn<int>("width");
        QTest::newRow("first frame of a row") << 30 << 2048 << 2048;
        QTest::newRow("middle of a row") << 55 << 2048 << 2048;
        QTest::newRow("last frame of a row") << 79 << 2048 << 2048;
        QTest::newRow("very first frame") << 0 << 2048 << 2048;
        QTest::newRow("last frame of the run") << 99 << 2048 << 2048;
        QTest::newRow("map narrower than the frame") << 42 << 2048 << 512;
        QTest::newRow("map wider than the frame") << 42 << 1024 << 3000;
    }
    void one_frame_burst_shows_in_its_row()
    {
        QFETCH(int, burst);
        QFETCH(int, bins);
        QFETCH(int, width);
        const int hot_bin = bins / 4 + 3;
        Frames frames(bins, 101);  // the 101st starts the row after the last and so closes it
        frames.list[std::size_t(burst)][std::size_t(hot_bin)] = 0.0f;
        WaterfallRows rows(width);
        rows.set_rate(100);
        rows.feed(band_a, 1'700'000'000'000'000, 1000.0, frames.list);

        WaterfallRows::Batch batch;
        const auto info = take_all(rows, batch);
        QCOMPARE(int(info.size()), 10);
        QCOMPARE(rows.rows_made(), 10u);
        QCOMPARE(rows.rows_skipped(), 0u);
        // The glowmap's columns of the hot bin.
        const int first = int(float(hot_bin) * float(width) / float(bins));
        const int end = width > bins ? std::max(first + 1, int(float(hot_bin + 1) * float(width) / float(bins))) : first + 1;
        for (int r = 0; r < 10; ++r) {
            const float* row = batch.row(std::size_t(r));
            for (int c = 0; c < width; ++c) {
                const bool hot = r == burst / 10 && c >= first && c < end;
                QVERIFY2(row[c] == (hot ? 0.0f : -80.0f), qPrintable(QString("row %1 column %2: %3").arg(r).arg(c).arg(row[c])));
            }
        }
    }

    // Rows start on whole multiples of the interval of the blocks' clock: a replay's
    // stamps, or the arrival times of a live device's blocks.
    void row_times_follow_the_block_times_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<QList<qint64>>("block_times");
        QTest::addColumn<QList<qint64>>("row_times");
        // 64 frames of 102.4 µs per block: a block lasts 6.55 ms.
        const qint64 t0 = 1'700'000'000'000'000;
        QTest::newRow("replay, 100 rows/s")
            << 100.0 << QList<qint64>{t0, t0 + 13107, t0 + 26214, t0 + 39321}
            << QList<qint64>{t0, t0 + 10000, t0 + 20000, t0 + 30000};
        QTest::newRow("live, clock with jitter, 30 rows/s")
            << 30.0 << QList<qint64>{t0 + 1000, t0 + 15000, t0 + 40100, t0 + 60000, t0 + 80000}
            << QList<qint64>{};  // from the interval grid
        QTest::newRow("a gap leaves no empty rows")
            << 100.0 << QList<qint64>{t0, t0 + 500000, t0 + 1000000}
            << QList<qint64>{t0, t0 + 500000};
        QTest::newRow("time runs back: a looped replay")
            << 100.0 << QList<qint64>{t0, t0 + 13107, t0, t0 + 13107, t0}
            << QList<qint64>{t0, t0 + 10000, t0, t0 + 10000};
        // The second block, stamped 0.1 ms after the first (a burst after a stall),
        // overlaps its frames across a row boundary: time must not run back.
        QTest::newRow("live burst: a block on the heels of the last")
            << 100.0 << QList<qint64>{t0 + 5000, t0 + 5100, t0 + 20000}
            << QList<qint64>{t0, t0 + 10000};
        QTest::newRow("time runs back: a one-block recording looped")
            << 100.0 << QList<qint64>{t0 + 5000, t0 + 5000, t0 + 5000}
            << QList<qint64>{t0, t0 + 10000, t0, t0 + 10000, t0};
    }
    void row_times_follow_the_block_times()
    {
        QFETCH(double, rate);
        QFETCH(QList<qint64>, block_times);
        QFETCH(QList<qint64>, row_times);
        WaterfallRows rows(256);
        rows.set_rate(rate);
        const std::int64_t interval = std::llround(1e6 / rate);
        if (row_times.isEmpty()) {
            // Expected from the interval grid: every interval a frame fell into, but the last.
            std::set<std::int64_t> starts;
            for (const qint64 t : block_times)
                for (int i = 0; i < 64; ++i)
                    starts.insert((t + std::llround(i * 102.4)) / interval * interval);
            starts.erase(std::prev(starts.end()));
            row_times = QList<qint64>(starts.begin(), starts.end());
        }
        Frames frames(2048, 64);
        for (const qint64 t : block_times)
            rows.feed(band_a, t, 102.4, frames.list);
        WaterfallRows::Batch batch;
        const auto info = take_all(rows, batch);
        QList<qint64> got;
        for (const auto& i : info) {
            got.append(i.time_us);
            QCOMPARE(i.interval_us, interval);
            QCOMPARE(i.band, band_a);
        }
        QCOMPARE(got, row_times);
    }

    // A looped recording is cut into the same rows on every pass.
    void looped_replay_gives_identical_rows()
    {
        Frames pass(2048, 640);
        for (int i = 0; i < 640; ++i)
            pass.list[std::size_t(i)][std::size_t((i * 3) % 2048)] = float(-i % 50);
        WaterfallRows rows(1024);
        rows.set_rate(300);
        const std::int64_t t0 = 1'700'000'000'123'456;
        for (int p = 0; p < 3; ++p)
            rows.feed(band_a, t0, 102.4, pass.list);
        rows.feed(band_a, t0, 102.4, {});
        WaterfallRows::Batch batch;
        const auto info = take_all(rows, batch);
        // 65.5 ms per pass at 3.33 ms per row: rows cut at the same times each pass.
        const int per_pass = int(info.size() + 1) / 3;
        QVERIFY(per_pass > 10);
        for (int r = 0; r + 1 < per_pass; ++r) {
            QCOMPARE(info[std::size_t(r + per_pass)].time_us, info[std::size_t(r)].time_us);
            QVERIFY(std::equal(batch.row(std::size_t(r)), batch.row(std::size_t(r)) + 1024,
                               batch.row(std::size_t(r + per_pass))));
        }
    }

    // A band change closes the row: no row mixes two bands.
    void band_change_closes_the_row()
    {
        Frames frames(2048, 10);
        WaterfallRows rows(2048);
        rows.set_rate(10);
        const Band band_b{2.42e9, 20e6};
        rows.feed(band_a, 0, 1000.0, frames.list);
        rows.feed(band_b, 10000, 1000.0, frames.list);
        rows.feed(band_a, 20000, 1000.0, frames.list);
        WaterfallRows::Batch batch;
        const auto info = take_all(rows, batch);
        QCOMPARE(int(info.size()), 2);
        QCOMPARE(info[0].band, band_a);
        QCOMPARE(info[1].band, band_b);
        QCOMPARE(info[1].time_us, 0);  // the same 100 ms interval, another band
    }

    // Rows the GUI did not take in time are skipped and counted; the pending list never grows.
    void a_slow_gui_skips_rows_and_counts_them()
    {
        Frames frames(2048, 1);
        WaterfallRows rows(2048, 8);
        rows.set_rate(1000);
        for (int i = 0; i <= 20; ++i)
            rows.feed_frame(band_a, i * 1000, frames.list[0].data(), 2048);
        QCOMPARE(rows.rows_made(), 20u);
        QCOMPARE(rows.rows_skipped(), 12u);
        WaterfallRows::Batch batch;
        QCOMPARE(take_all(rows, batch).size(), std::size_t(8));
        QCOMPARE(batch.rows.front().time_us, 0);
        QCOMPARE(take_all(rows, batch).size(), std::size_t(0));
        rows.feed_frame(band_a, 21000, frames.list[0].data(), 2048);
        rows.drop_pending();
        QCOMPARE(take_all(rows, batch).size(), std::size_t(0));
    }

    void rate_is_clamped_data()
    {
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("rate");
        QTest::newRow("default") << qQNaN() << 30.0;
        QTest::newRow("zero") << 0.0 << 1.0;
        QTest::newRow("negative") << -5.0 << 1.0;
        QTest::newRow("too fast") << 1e6 << 1000.0;
        QTest::newRow("infinite") << qInf() << 1000.0;
        QTest::newRow("10") << 10.0 << 10.0;
    }
    void rate_is_clamped()
    {
        QFETCH(double, asked);
        QFETCH(double, rate);
        WaterfallRows rows(64);
        rows.set_rate(asked);
        QCOMPARE(std::round(rows.rate() * 1000) / 1000, rate);
    }

    // Disabled (the waterfall hidden), the producer makes nothing.
    void disabled_makes_no_rows()
    {
        Frames frames(2048, 100);
        WaterfallRows rows(2048);
        rows.set_rate(1000);
        rows.set_enabled(false);
        rows.feed(band_a, 0, 1000.0, frames.list);
        QCOMPARE(rows.rows_made(), 0u);
        rows.set_enabled(true);
        rows.feed(band_a, 100000, 1000.0, frames.list);
        QCOMPARE(rows.rows_made(), 99u);
    }

    // The spectrum thread feeds every processed block with its time and its frame step.
    void spectrum_thread_feeds_the_rows()
    {
        using namespace dsp_test;
        HackRFConfig settings{nullptr};
        settings.sample_rate = 20e6;
        settings.overlap = 1.0f;
        BufferPool<unsigned char> blocks(262144);
        BufferPool<float> frames(2048);
        MessageLog log;
        SpecTask task(&settings, &DeviceProfile::hackrf, &frames);
        task.set_waterfall(std::make_unique<WaterfallRows>(2048));
        WaterfallRows* rows = task.waterfall();
        rows->set_rate(1000);
        std::thread thread([&] { task.run([](const Band&, std::vector<SpectrumFrame>&&) {}); });
        // Blocks of 20 frames (2.048 ms), stamped 2.048 ms apart: about two rows each.
        const std::int64_t t0 = 5'000'000;
        for (int b = 0; b < 10; ++b) {
            const std::vector<unsigned char> bytes = encode(DeviceProfile::hackrf, noise(20 * 2048, 0.1, unsigned(b)));
            SpectrumJob job{blocks.acquire(), band_a, t0 + b * 2048};
            job.block.set_size(int(bytes.size()));
            std::memcpy(job.block.data(), bytes.data(), bytes.size());
            while (!task.push(job))
                std::this_thread::sleep_for(1ms);
        }
        QTRY_COMPARE_WITH_TIMEOUT(task.blocks_done.count(), std::int64_t(10), 10000);
        task.request_stop();
        thread.join();
        WaterfallRows::Batch batch;
        rows->take(batch);
        // 200 frames over 20.48 ms: rows 5000 … 5019 ms, the one open at the end not yet out.
        QCOMPARE(int(batch.rows.size()), 20);
        for (int r = 0; r < 20; ++r)
            QCOMPARE(batch.rows[std::size_t(r)].time_us, t0 + r * 1000);
    }
};

QTEST_GUILESS_MAIN(TestWaterfallRows)
#include "test_waterfall_rows.moc"
