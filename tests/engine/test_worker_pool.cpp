/*
 * Hands a WorkerPool parts that record their own execution and inspects the records once run() has
 * returned, so the checks also rely on run() waiting for its parts. One pool serves many rounds in
 * a test, which exercises waking parked workers as well as starting them. Failures inside parts
 * are collected in per-part slots or atomics and asserted on the test's own thread. The last test
 * warms up the workers first, then compares the process-wide allocation count around a batch of
 * runs.
 */
#include "engine/worker_pool.h"
#include "tests/support/allocation_counter.h"

#include <QTest>

#include <QDeadlineTimer>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class TestWorkerPool : public QObject
{
    Q_OBJECT

private slots:
    void runs_every_part_once_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("count");
        QTest::newRow("no workers") << 1 << 5;
        QTest::newRow("zero parts") << 4 << 0;
        QTest::newRow("one part") << 4 << 1;
        QTest::newRow("fewer parts than threads") << 8 << 3;
        QTest::newRow("parts not a multiple of threads") << 4 << 7;
        QTest::newRow("many parts") << 8 << 1000;
        QTest::newRow("zero threads act as one") << 0 << 3;
    }
    void runs_every_part_once()
    {
        QFETCH(int, threads);
        QFETCH(int, count);
        WorkerPool pool(threads);
        // A request for 0 threads must report 1, while 8 must report 8.
        QCOMPARE(pool.threads(), std::max(1, threads));
        for (int round = 0; round < 50; ++round) {  // the same workers, parked in between
            std::vector<int> hits(std::size_t(count), 0);  // plain ints: the tool sees any unordered write
            std::vector<int> thread_of(std::size_t(count), -1);
            // Parts write without a lock because each index has its own element; a part run twice
            // at once would be a real data race.
            pool.run(count, [&](int i, int thread) {
                ++hits[std::size_t(i)];
                thread_of[std::size_t(i)] = thread;
            });
            for (int i = 0; i < count; ++i) {
                QVERIFY2(hits[std::size_t(i)] == 1, qPrintable(QStringLiteral("part %1 ran %2 times").arg(i).arg(hits[std::size_t(i)])));
                QVERIFY(thread_of[std::size_t(i)] >= 0 && thread_of[std::size_t(i)] < pool.threads());
            }
        }
    }

    // Per-thread scratch buffers rely on it: one thread index is never in two parts at once.
    void thread_index_is_exclusive()
    {
        WorkerPool pool(6);
        // One counter per thread index, starting at zero, holding how many parts are currently
        // inside with that index.
        std::vector<std::atomic<int>> inside(std::size_t(pool.threads()));
        std::atomic<int> clashes{0};
        for (int round = 0; round < 50; ++round) {
            pool.run(24, [&](int, int thread) {
                // fetch_add returns the previous value, so anything but 0 means another part was
                // still inside with this index.
                if (inside[std::size_t(thread)].fetch_add(1) != 0)
                    ++clashes;
                // Keeps the part inside long enough for a wrongly shared index to overlap; an
                // empty body could finish before the clash showed.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                inside[std::size_t(thread)].fetch_sub(1);
            });
        }
        QCOMPARE(clashes.load(), 0);
    }

    // Callers on several threads at once, more of them than the pool spreads at a time:
    // each call still runs each of its own parts exactly once and returns only after them.
    void concurrent_callers_data()
    {
        QTest::addColumn<int>("callers");
        QTest::newRow("spectrum and glowmap") << 2;
        QTest::newRow("more than the slots") << WorkerPool::max_calls + 3;
    }
    void concurrent_callers()
    {
        QFETCH(int, callers);
        WorkerPool pool(4);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < callers; ++c) {
            // c is captured by value because the loop changes it while earlier callers are still
            // running.
            threads.emplace_back([&, c] {
                // Callers have different part counts, 17, 18 and so on, so a mix-up of two calls'
                // ranges would disturb the hits.
                std::vector<int> hits(std::size_t(17 + c), 0);
                for (int round = 0; round < 200; ++round) {
                    pool.run(int(hits.size()), [&](int i) { ++hits[std::size_t(i)]; });
                    // The hits are not cleared between rounds: after the third round each must be
                    // exactly 3. A skipped part, a repeated one or an early return leaves a
                    // different number.
                    for (int& h : hits) {
                        if (h != round + 1)
                            ++wrong;
                    }
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(wrong.load(), 0);
    }

    void run_allocates_nothing()
    {
        if (!allocation_counter::counting())
            QSKIP("allocations are not counted in this build");
        WorkerPool pool(4);
        // Until every worker has run a part: a thread's start-up allocates (under the
        // sanitizers, its runtime's own records too).
        std::mutex mutex;
        std::set<std::thread::id> seen;
        QDeadlineTimer deadline(30000);
        while (int(seen.size()) < pool.threads()) {
            QVERIFY2(!deadline.hasExpired(), "not every worker took a part within 30 s");
            // As many parts as threads, each sleeping 2 ms, so one fast thread is unlikely to take
            // them all. One run may still miss a worker, hence the loop.
            pool.run(pool.threads(), [&](int) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                std::lock_guard lock(mutex);
                seen.insert(std::this_thread::get_id());
            });
        }
        std::vector<float> v(64, 1.0f);
        // The vector and the lambda exist before the first count is read, so only run() itself can
        // add to it. The 100 doublings reach about 1.3e30, still within a float.
        auto body = [&](int i) { v[std::size_t(i)] *= 2.0f; };
        const long long before = allocation_counter::process_count();
        for (int round = 0; round < 100; ++round)
            pool.run(64, body);
        QCOMPARE(allocation_counter::process_count() - before, 0LL);
    }
};

QTEST_GUILESS_MAIN(TestWorkerPool)
#include "test_worker_pool.moc"
