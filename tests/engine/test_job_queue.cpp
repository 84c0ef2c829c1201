/*
 * Exercises a bounded job queue from both ends: jobs are pushed up to and past its limit, and a
 * stop releases a thread waiting in pop. The jobs carry pooled buffers, so the pool's free count
 * shows whether a buffer is still held or has come back.
 */
#include "engine/job_queue.h"
#include "engine/jobs.h"
#include "engine/worker_thread.h"

#include <QTest>
#include <QThread>

class TestJobQueue : public QObject
{
    Q_OBJECT

private slots:
    void capacity_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("accepted");
        // The limit lies at ten: 9 waiting plus 1 fits, 10 plus 1 does not.
        QTest::newRow("nine waiting accept one more") << 9 << true;
        QTest::newRow("ten waiting refuse the newest") << 10 << false;
    }
    void capacity()
    {
        QFETCH(int, queued);
        QFETCH(bool, accepted);
        BufferPool<unsigned char> pool(8);  // outlives the queue that holds its buffers
        Task task;
        RateCounter dropped;
        JobQueue<SpectrumJob> queue(task, dropped);
        for (int i = 0; i < queued; ++i) {
            SpectrumJob job{pool.acquire(), Band{double(i), 1}};
            QVERIFY(queue.push(job));
        }
        SpectrumJob job{pool.acquire(), Band{99, 1}};
        QCOMPARE(queue.push(job), accepted);
        QCOMPARE(dropped.count(), accepted ? 0 : 1);
        // A refused job stays with the caller; its buffer goes back when it dies.
        QCOMPARE(job.block.empty(), accepted);
        job = SpectrumJob{};
        // An accepted job's buffer sits in the queue, leaving none free; a refused one has just
        // come back.
        QCOMPARE(pool.available(), std::size_t(accepted ? 0 : 1));
        QCOMPARE(queue.size(), std::size_t(accepted ? queued + 1 : queued));
        auto first = queue.pop();
        QVERIFY(first);
        QCOMPARE(first->band.center, 0.0);  // FIFO
    }

    void stop_wakes_a_waiting_consumer_and_keeps_queued_jobs()
    {
        Task task;
        RateCounter dropped;
        BufferPool<unsigned char> pool(8);
        {
            JobQueue<SpectrumJob> queue(task, dropped);
            // Starts engaged, so an empty value later proves that pop returned nothing.
            std::optional<SpectrumJob> got{SpectrumJob{}};
            auto consumer = std::make_unique<WorkerThread>([&] { got = queue.pop(); });
            consumer->start();
            // Gives the consumer time to block in pop before the stop.
            QTest::qWait(50);
            task.request_stop();
            QVERIFY2(consumer->join(QDeadlineTimer(30000)), "the consumer still waits after the stop");
            QVERIFY(!got);
            SpectrumJob job{pool.acquire(), Band{}};
            QVERIFY(queue.push(job));
            QVERIFY(!queue.pop());  // stopped: the job is discarded with the queue
        }
        // The queue died with the scope above, returning the undelivered job's buffer.
        QCOMPARE(pool.available(), pool.allocated());
    }
};

QTEST_GUILESS_MAIN(TestJobQueue)
#include "test_job_queue.moc"
