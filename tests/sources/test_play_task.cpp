#include "core/exception.h"
#include "sources/play_clock.h"
#include "engine/worker_thread.h"
#include "sources/play_task.h"
#include "tests/support/step_clock.h"
#include "sources/replay_pacer.h"
#include "support/test_recording.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {
struct Delivery
{
    Band band;
    unsigned long timestamp;
    qint64 at_ms;         // real time since the start
    std::uint64_t at_us;  // on the replay's clock
    float position;
    std::uint64_t index;
};

// Runs a PlayTask on its own thread and records what it delivers.
struct Replay
{
    BufferPool<unsigned char> pool{262144};
    std::unique_ptr<PlayTask> task;
    std::unique_ptr<WorkerThread> thread;
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    QString error;
    QElapsedTimer clock;

    PlayClock& pace;
    std::size_t limit;  // deliveries after which the replay is stopped

    explicit Replay(const QString& path, PlayClock& pace = PlayClock::system(), std::size_t limit = 1000)
        : task(std::make_unique<PlayTask>(path, &pool, pace)), pace(pace), limit(limit)
    {
    }

    void start(bool keep_buffers = false)
    {
        clock.start();
        thread.reset(new WorkerThread([this, keep_buffers] {
            try {
                task->run([this, keep_buffers](const Band& band, const unsigned long& ts, Vector<unsigned char>&& block) {
                    std::lock_guard lock(mutex);
                    deliveries.push_back(
                        {band, ts, clock.elapsed(), pace.now_us(), task->position(), task->block_index()});
                    if (keep_buffers)
                        kept.push_back(std::move(block));
                    if (deliveries.size() == limit)
                        task->request_stop();
                });
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex);
                error = QString::fromUtf8(e.what());
            }
        }));
        thread->start();
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return deliveries.size();
    }
    void stop()
    {
        task->request_stop();
        QVERIFY2(thread->join(QDeadlineTimer(30000)), "replay thread did not end within 30 s of the stop");
    }
    std::vector<Vector<unsigned char>> kept;
};

std::vector<test_recording::Block> blocks(std::initializer_list<std::uint64_t> offsets_us, std::uint64_t t0 = 1000000)
{
    std::vector<test_recording::Block> out;
    std::uint64_t f = 2410000000;
    for (std::uint64_t o : offsets_us)
        out.push_back({t0 + o, f++});
    return out;
}
}

class TestPlayTask : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void paces_by_timestamps_and_loops_data()
    {
        // At 13.1072 MS/s a block of 131072 samples lasts 10 ms; gaps over 40 ms re-base.
        QTest::addColumn<QList<qint64>>("stamps");  // block timestamps, µs after the first
        QTest::addColumn<QList<qint64>>("due");     // when each is delivered, µs after the first
        QTest::newRow("block after block") << QList<qint64>{0, 10000, 20000, 30000} << QList<qint64>{0, 10000, 20000, 30000};
        QTest::newRow("spacing as recorded") << QList<qint64>{0, 12000, 19000, 31000} << QList<qint64>{0, 12000, 19000, 31000};
        QTest::newRow("a gap of four blocks is kept") << QList<qint64>{0, 10000, 50000, 60000}
                                                      << QList<qint64>{0, 10000, 50000, 60000};
        QTest::newRow("a longer gap re-bases") << QList<qint64>{0, 10000, 50001, 60001} << QList<qint64>{0, 10000, 20000, 30000};
        QTest::newRow("clock an hour forward") << QList<qint64>{0, 10000, 3600010000, 3600020000}
                                               << QList<qint64>{0, 10000, 20000, 30000};
        QTest::newRow("clock back") << QList<qint64>{4000000, 4010000, 0, 10000} << QList<qint64>{0, 10000, 20000, 30000};
        QTest::newRow("clock back a little") << QList<qint64>{0, 10000, 9000, 19000} << QList<qint64>{0, 10000, 20000, 30000};
    }
    void paces_by_timestamps_and_loops()
    {
        QFETCH(QList<qint64>, stamps);
        QFETCH(QList<qint64>, due);
        std::vector<test_recording::Block> list;
        for (qint64 stamp : stamps)
            list.push_back({std::uint64_t(1000000000 + stamp), std::uint64_t(2410000000 + list.size())});
        const QString path = dir.filePath("paced.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(2410e6, 13107200), list));
        StepClock pace;
        const std::size_t n = std::size_t(stamps.size());
        Replay replay(path, pace, 2 * n + 1);
        replay.start();
        QVERIFY2(replay.thread->join(QDeadlineTimer(30000)), "replay did not end within 30 s");
        QVERIFY(replay.error.isEmpty());

        const auto& d = replay.deliveries;
        QCOMPARE(d.size(), 2 * n + 1);
        QCOMPARE(d[0].band.span, 13107200.0);
        QCOMPARE(d[1].band.center, 2410000001.0);
        QCOMPARE(d[1].timestamp, 1000000000ul + std::uint64_t(stamps[1]));
        // Each pass paces its blocks alike; the next pass starts at once after the last block.
        for (std::size_t i = 0; i < 2 * n + 1; ++i) {
            const std::size_t k = i % n;
            const qint64 pass_start = qint64(d[(i / n) * n].at_us - d[0].at_us);
            const qint64 expected = (i / n) * due.last() + due[qsizetype(k)];
            QVERIFY2(qint64(d[i].at_us - d[0].at_us) == expected,
                     qPrintable(QStringLiteral("block %1 of pass %2 delivered %3 µs after the first, expected %4")
                                    .arg(k)
                                    .arg(i / n)
                                    .arg(qint64(d[i].at_us - d[0].at_us))
                                    .arg(expected)));
            QCOMPARE(d[i].index, std::uint64_t(k));
            // The position runs with the pacing, from 0 in every pass.
            QVERIFY2(std::abs(d[i].position - float(double(qint64(d[i].at_us - d[0].at_us) - pass_start) * 1e-6)) < 1e-6f,
                     qPrintable(QStringLiteral("block %1 at position %2").arg(i).arg(d[i].position)));
        }
        // A block is counted when read, before its pacing wait.
        const std::int64_t delivered = std::int64_t(replay.count());
        QVERIFY(replay.task->blocks() == delivered || replay.task->blocks() == delivered + 1);
        QCOMPARE(replay.task->samples(), replay.task->blocks() * 131072);
        QCOMPARE(replay.pool.available(), replay.pool.allocated());
    }

    void waits_in_real_time()
    {
        const QString path = dir.filePath("three.iqs");
        // 1 MS/s: a block lasts 131 ms, so these 50 ms steps are ordinary spacing.
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(2410e6, 1e6), blocks({0, 50000, 100000})));
        Replay replay(path, PlayClock::system(), 4);
        replay.start();
        QVERIFY2(replay.thread->join(QDeadlineTimer(30000)), "replay did not end within 30 s");
        QVERIFY(replay.error.isEmpty());
        const auto& d = replay.deliveries;
        QCOMPARE(d.size(), std::size_t(4));
        // A loaded machine may deliver late, never early. The pacing starts no earlier
        // than start(), and block 0 itself may be handed over late, so each block is
        // measured from start() (1 ms for the timer's truncation).
        for (int i = 1; i < 3; ++i)
            QVERIFY2(d[i].at_ms >= 50 * i - 1,
                     qPrintable(QStringLiteral("block %1 came %2 ms after the start, expected at least %3 ms")
                                    .arg(i)
                                    .arg(d[i].at_ms)
                                    .arg(50 * i)));
        QCOMPARE(d[3].index, 0ull);
    }

    void failures_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("data_type");
        QTest::addColumn<int>("claimed_blocks");
        QTest::addColumn<int>("delivered");
        QTest::addColumn<QString>("error");
        // A known device's data type is checked with the header; only an unknown one gets here.
        QTest::newRow("unsupported data type") << 9 << 3 << 2 << 0 << "Unsupported datatype";
        QTest::newRow("data type foreign to the device") << 1 << 2 << 2 << 0
                                                         << "Неверный заголовок файла: тип данных 2 (16 бит) не "
                                                            "подходит устройству HackRF (8 бит)";
        QTest::newRow("more blocks claimed than present") << 1 << 1 << 5 << 2 << "";
    }
    void failures()
    {
        QFETCH(int, source);
        QFETCH(int, data_type);
        QFETCH(int, claimed_blocks);
        QFETCH(int, delivered);
        QFETCH(QString, error);
        FileHeader h = test_recording::hackrf_header();
        h.set_source(std::uint8_t(source));
        h.set_data_type(std::uint8_t(data_type));
        h.set_block_count(std::uint32_t(claimed_blocks));
        const QString path = dir.filePath("bad.iqs");
        QVERIFY(test_recording::write(path, h, blocks({0, 1000}), {}, false));
        if (error.isEmpty())
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Cannot read block header: "));
        Replay replay(path);
        replay.start();
        QVERIFY2(replay.thread->join(QDeadlineTimer(30000)), "replay of a damaged file did not end within 30 s");
        QCOMPARE(int(replay.count()), delivered);
        QVERIFY(!replay.error.isEmpty());
        if (!error.isEmpty())
            QCOMPARE(replay.error, error);
        QCOMPARE(replay.pool.available(), replay.pool.allocated());
    }

    void unfinished_recording_replays_what_is_there()
    {
        const QString path = dir.filePath("unfinished.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(), blocks({0, 1000, 2000}), {}, false));
        Replay replay(path);
        replay.start();
        QTRY_VERIFY_WITH_TIMEOUT(replay.count() >= 4, 10000);
        replay.stop();
        QCOMPARE(replay.deliveries[3].index, 0ull);
    }

    void backwards_clock_does_not_stall()
    {
        const QString path = dir.filePath("backwards.iqs");
        // The third block was stamped before the first (the wall clock stepped back).
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(),
                                      {{5000000, 1}, {5010000, 2}, {1000000, 3}, {1010000, 4}}));
        Replay replay(path);
        replay.start();
        QTRY_VERIFY_WITH_TIMEOUT(replay.count() >= 4, 10000);
        replay.stop();
    }

    void forward_clock_does_not_stall()
    {
        const QString path = dir.filePath("forwards.iqs");
        // The third block was stamped an hour after the second (the wall clock stepped forward).
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(),
                                      blocks({0, 6554, 3600006554ull, 3600013107ull})));
        Replay replay(path);
        replay.start();
        QTRY_VERIFY_WITH_TIMEOUT(replay.count() >= 6, 10000);
        replay.stop();
        QVERIFY(replay.error.isEmpty());
        // The replay position goes on from where it was, as the blocks follow each other.
        const auto& d = replay.deliveries;
        QVERIFY2(d[2].position > d[1].position && d[2].position < 0.1f, qPrintable(QString::number(d[2].position)));
        QVERIFY(d[3].position > d[2].position);
    }

    void stop_interrupts_a_long_wait()
    {
        const QString path = dir.filePath("gap.iqs");
        // At 1 kS/s a block lasts 131 s: the second block is due a minute after the first.
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(2410e6, 1000),
                                      blocks({0, 60000000ull})));
        Replay replay(path);
        replay.start();
        QTRY_COMPARE_WITH_TIMEOUT(replay.count(), std::size_t(1), 10000);
        QElapsedTimer t;
        t.start();
        replay.stop();
        // The block is due a minute later: a stop that waited for it would take that long.
        QVERIFY2(t.elapsed() < 30000, qPrintable(QStringLiteral("stop took %1 ms").arg(t.elapsed())));
        QCOMPARE(replay.pool.available(), replay.pool.allocated());
    }

    void removed_file_ends_with_read_error()
    {
        const QString path = dir.filePath("gone.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(), blocks({0, 20000, 40000})));
        Replay replay(path);
        replay.start();
        QTRY_VERIFY_WITH_TIMEOUT(replay.count() >= 1, 10000);
        // Truncate under the running replay: the next pass hits the end of the file.
        // The message is expected before the cut, which the replay thread may meet at once.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Cannot read block (header|data): "));
        QVERIFY(QFile::resize(path, 128 + 16 + 100));
        QVERIFY2(replay.thread->join(QDeadlineTimer(30000)), "replay of a truncated file did not end within 30 s");
        QCOMPARE(replay.error, QString("unexpected end of file"));
        QCOMPARE(replay.pool.available(), replay.pool.allocated());
    }
};

QTEST_GUILESS_MAIN(TestPlayTask)
#include "test_play_task.moc"
