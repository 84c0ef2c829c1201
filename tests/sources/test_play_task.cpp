#include "core/exception.h"
#include "engine/worker_thread.h"
#include "sources/play_task.h"
#include "support/test_recording.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <mutex>

namespace {
struct Delivery
{
    Band band;
    unsigned long timestamp;
    qint64 at_ms;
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

    explicit Replay(const QString& path) : task(std::make_unique<PlayTask>(path, &pool)) {}

    void start(bool keep_buffers = false)
    {
        clock.start();
        thread.reset(new WorkerThread([this, keep_buffers] {
            try {
                task->run([this, keep_buffers](const Band& band, const unsigned long& ts, Vector<unsigned char>&& block) {
                    std::lock_guard lock(mutex);
                    deliveries.push_back({band, ts, clock.elapsed(), task->position(), task->block_index()});
                    if (keep_buffers)
                        kept.push_back(std::move(block));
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
        QVERIFY(thread->join(QDeadlineTimer(5000)));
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
    void paces_by_timestamps_and_loops()
    {
        const QString path = dir.filePath("three.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(), blocks({0, 50000, 100000})));
        Replay replay(path);
        replay.start();
        QTRY_VERIFY_WITH_TIMEOUT(replay.count() >= 5, 10000);
        replay.stop();
        QVERIFY(replay.error.isEmpty());

        const auto& d = replay.deliveries;
        QCOMPARE(d[0].band.span, 20e6);
        QCOMPARE(d[1].band.center, 2410000001.0);
        QCOMPARE(d[1].timestamp, 1050000ul);
        const float positions[] = {0.0f, 0.05f, 0.1f, 0.0f, 0.05f};
        const std::uint64_t indexes[] = {0, 1, 2, 0, 1};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(d[i].position, positions[i]);
            QCOMPARE(d[i].index, indexes[i]);
        }
        // About 0, 50, 100 ms into the pass, then block 0 again at once.
        QVERIFY2(d[1].at_ms - d[0].at_ms >= 45 && d[1].at_ms - d[0].at_ms < 150, qPrintable(QString::number(d[1].at_ms)));
        QVERIFY(d[2].at_ms - d[0].at_ms >= 95);
        QVERIFY(d[3].at_ms - d[2].at_ms < 40);
        // A block is counted when read, before its pacing wait.
        const std::int64_t delivered = std::int64_t(replay.count());
        QVERIFY(replay.task->blocks() == delivered || replay.task->blocks() == delivered + 1);
        QCOMPARE(replay.task->samples(), replay.task->blocks() * 131072);
        QCOMPARE(replay.pool.available(), replay.pool.allocated());
    }

    void failures_data()
    {
        QTest::addColumn<int>("data_type");
        QTest::addColumn<int>("claimed_blocks");
        QTest::addColumn<int>("delivered");
        QTest::addColumn<QString>("error");
        QTest::newRow("unsupported data type") << 3 << 2 << 0 << "Unsupported datatype";
        QTest::newRow("more blocks claimed than present") << 1 << 5 << 2 << "";
    }
    void failures()
    {
        QFETCH(int, data_type);
        QFETCH(int, claimed_blocks);
        QFETCH(int, delivered);
        QFETCH(QString, error);
        FileHeader h = test_recording::hackrf_header();
        h.set_data_type(std::uint8_t(data_type));
        h.set_block_count(std::uint32_t(claimed_blocks));
        const QString path = dir.filePath("bad.iqs");
        QVERIFY(test_recording::write(path, h, blocks({0, 1000}), {}, false));
        if (data_type == 1)
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Cannot read block header: "));
        Replay replay(path);
        replay.start();
        QVERIFY(replay.thread->join(QDeadlineTimer(5000)));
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

    void stop_interrupts_a_long_wait()
    {
        const QString path = dir.filePath("gap.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(), blocks({0, 3600000000ull})));
        Replay replay(path);
        replay.start();
        QTRY_COMPARE_WITH_TIMEOUT(replay.count(), std::size_t(1), 10000);
        QElapsedTimer t;
        t.start();
        replay.stop();
        QVERIFY(t.elapsed() < 1000);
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
        QVERIFY(QFile::resize(path, 128 + 16 + 100));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Cannot read block (header|data): "));
        QVERIFY(replay.thread->join(QDeadlineTimer(5000)));
        QCOMPARE(replay.error, QString("unexpected end of file"));
        QCOMPARE(replay.pool.available(), replay.pool.allocated());
    }
};

QTEST_GUILESS_MAIN(TestPlayTask)
#include "test_play_task.moc"
