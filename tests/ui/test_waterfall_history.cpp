// The waterfall's ring of rows: newest first by age, the oldest overwritten once
// full, and no allocation per row once sized.

#include "ui/waterfall_history.h"

#include "tests/support/allocation_counter.h"

#include <QtTest>

class TestWaterfallHistory : public QObject
{
    Q_OBJECT

private slots:
    void ring_wraps_without_allocation_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("pushed");
        QTest::newRow("part full") << 16 << 5;
        QTest::newRow("exactly full") << 16 << 16;
        QTest::newRow("wrapped once") << 16 << 21;
        QTest::newRow("wrapped many times") << 16 << 1000;
        QTest::newRow("one row") << 1 << 7;
    }
    void ring_wraps_without_allocation()
    {
        QFETCH(int, capacity);
        QFETCH(int, pushed);
        constexpr int width = 300;
        WaterfallHistory ring;
        ring.reset(width, capacity);
        QCOMPARE(ring.bytes(), std::size_t(width) * std::size_t(capacity) * 4);
        std::vector<float> row(width);
        // Taken after the ring is sized and the row buffer exists, so the loop below is all that
        // is measured.
        const long long before = allocation_counter::thread_count();
        for (int i = 0; i < pushed; ++i) {
            std::fill(row.begin(), row.end(), float(i));
            // The index goes into both the levels and the time, so a row read back shows which
            // push it came from.
            ring.push(row.data(), WaterfallRowInfo{i * 1000, Band{2.41e9, 20e6}, 1000});
        }
        if (allocation_counter::counting())
            QCOMPARE(allocation_counter::thread_count(), before);
        QCOMPARE(ring.size(), std::min(pushed, capacity));
        for (int age = 0; age < ring.size(); ++age) {
            // Age 0 is the last push. With 21 pushes into 16 rows, ages 0 to 15 give i = 20 down
            // to 5, and pushes 0 to 4 have been overwritten.
            const int i = pushed - 1 - age;
            QCOMPARE(ring.info(age).time_us, std::int64_t(i) * 1000);
            QCOMPARE(ring.row(age)[0], float(i));
            QCOMPARE(ring.row(age)[width - 1], float(i));
        }
    }

    // Clearing keeps the memory; a reset to the same size does not allocate again.
    void clear_and_reset_keep_the_memory()
    {
        WaterfallHistory ring;
        ring.reset(64, 8);
        std::vector<float> row(64, 1.0f);
        ring.push(row.data(), {});
        ring.clear();
        QCOMPARE(ring.size(), 0);
        const long long before = allocation_counter::thread_count();
        // The same size as before, so the buffer is used again. The size of 1 checked below shows
        // that no row from before the clear comes back.
        ring.reset(64, 8);
        ring.push(row.data(), {});
        if (allocation_counter::counting())
            QCOMPARE(allocation_counter::thread_count(), before);
        QCOMPARE(ring.size(), 1);
        ring.reset(0, 8);
        ring.push(row.data(), {});  // no width: nothing to keep, and no crash
        QCOMPARE(ring.size(), 0);
    }
};

// The ring needs no application object, so the test runs without one.
QTEST_APPLESS_MAIN(TestWaterfallHistory)
#include "test_waterfall_history.moc"
