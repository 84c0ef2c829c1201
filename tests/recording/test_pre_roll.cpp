// Pre-roll: the ring's sizing and cap, what it keeps and in which order, that a
// full ring allocates nothing per block, and (with the fake HackRF) that a burst
// before the R key is in the recording with its own timestamp, or is not when
// pre-roll is off.

#include "app/config.h"
#include "core/device_profile.h"
#include "core/exception.h"
#include "core/file_header.h"
#include "core/types.h"
#include "engine/model.h"
#include "fakes/fake_hackrf.h"
#include "sources/iq_file.h"
#include "sources/pre_roll.h"
#include "sources/record_feed.h"
#include "sources/recorder.h"
#include "support/allocation_counter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t block = 262144;

std::uint64_t now_us()
{
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

struct Kept
{
    std::uint64_t timestamp_us;
    std::uint64_t center_freq;
    std::vector<unsigned char> data;
};

std::vector<Kept> drained(PreRoll& ring)
{
    std::vector<Kept> out;
    ring.drain([&](std::uint64_t t, std::uint64_t c, const unsigned char* d, std::size_t n) {
        out.push_back({t, c, std::vector<unsigned char>(d, d + n)});
    });
    return out;
}

struct Block
{
    BlockHeader head;
    int peak = 0;  // largest |component| of the signed 8-bit samples
};

std::vector<Block> read_blocks(const QString& path)
{
    std::vector<Block> blocks;
    QFile file(path);
    FileHeader header;
    read_header(header, file);
    std::vector<unsigned char> data(header.block_size());
    for (std::uint32_t i = 0; i < header.block_count(); ++i) {
        Block b;
        QString error;
        bool header_failed = false;
        if (!read_block(file, header, b.head, data.data(), data.size(), error, header_failed))
            throw Exception(QStringLiteral("block %1: %2").arg(i).arg(error));
        for (unsigned char c : data)
            b.peak = std::max(b.peak, std::abs(int(static_cast<signed char>(c))));
        blocks.push_back(b);
    }
    return blocks;
}

// Waits for `flag` (set on another thread) without an upper bound the test depends on.
bool wait_for(const std::atomic_bool& flag, int timeout_ms = 30000)
{
    for (int waited = 0; !flag.load(); waited += 5) {
        if (waited >= timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

class TestPreRoll : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void blocks_for_data();
    void blocks_for();
    void keeps_the_newest_in_order();
    void feed_keeps_blocks_until_recording();
    void full_ring_allocates_nothing_per_block();
    void burst_before_the_press_is_recorded_data();
    void burst_before_the_press_is_recorded();

private:
    QTemporaryDir dir;
};

void TestPreRoll::initTestCase()
{
    QVERIFY(dir.isValid());
    config().base_dir = dir.path();
    config().record_dir = dir.filePath("record");
    QVERIFY(QDir().mkpath(config().record_dir));
}

void TestPreRoll::blocks_for_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("sample_size");
    QTest::addColumn<int>("blocks");

    // 40 MB/s: 152.6 blocks, rounded up so the whole second is kept.
    QTest::newRow("HackRF 20 MS/s, 1 s") << 1.0 << 20e6 << 2 << 153;
    QTest::newRow("RTL-SDR 3.2 MS/s, 0.5 s") << 0.5 << 3.2e6 << 2 << 13;
    // 200 MB/s.
    QTest::newRow("Pluto 50 MS/s, 1 s") << 1.0 << 50e6 << 4 << 763;
    QTest::newRow("Pluto 50 MS/s, 2 s") << 2.0 << 50e6 << 4 << 1526;
    // 1000 MB wanted, 512 MB given.
    QTest::newRow("Pluto 50 MS/s, 5 s: capped") << 5.0 << 50e6 << 4 << 2048;
    QTest::newRow("Pluto 61.44 MS/s, 60 s: capped") << 60.0 << 61.44e6 << 4 << 2048;
    QTest::newRow("off") << 0.0 << 20e6 << 2 << 0;
    QTest::newRow("negative") << -1.0 << 20e6 << 2 << 0;
    QTest::newRow("not a number") << std::nan("") << 20e6 << 2 << 0;
    QTest::newRow("no rate yet") << 1.0 << 0.0 << 2 << 0;
}

void TestPreRoll::blocks_for()
{
    QFETCH(double, seconds);
    QFETCH(double, rate);
    QFETCH(int, sample_size);
    QFETCH(int, blocks);
    const std::size_t n = PreRoll::blocks_for(seconds, rate, std::size_t(sample_size), block);
    QCOMPARE(n, std::size_t(blocks));
    QVERIFY(n * block <= PreRoll::max_bytes);
}

void TestPreRoll::keeps_the_newest_in_order()
{
    PreRoll ring;
    ring.configure(8, 3);
    QCOMPARE(ring.bytes(), std::size_t(24));
    QVERIFY(drained(ring).empty());

    for (unsigned char i = 0; i < 5; ++i) {
        const unsigned char data[8] = {i, i, i, i, i, i, i, i};
        ring.push(1000 + i, 100 + i, data, sizeof data);
    }
    const unsigned char big[9] = {};
    ring.push(9999, 9999, big, sizeof big);  // larger than a slot: not kept, nothing overwritten
    QCOMPARE(ring.count(), std::size_t(3));

    const std::vector<Kept> kept = drained(ring);
    QCOMPARE(kept.size(), std::size_t(3));
    for (unsigned char i = 2; i < 5; ++i) {
        const Kept& k = kept[i - 2];
        QCOMPARE(k.timestamp_us, std::uint64_t(1000 + i));
        QCOMPARE(k.center_freq, std::uint64_t(100 + i));
        QCOMPARE(k.data, std::vector<unsigned char>(8, i));
    }
    QCOMPARE(ring.count(), std::size_t(0));
    QVERIFY(drained(ring).empty());

    // Asked for more than the cap, given the cap.
    ring.configure(block, 1'000'000);
    QCOMPARE(ring.bytes(), PreRoll::max_bytes);

    // Off: nothing is kept, nothing is handed out.
    ring.configure(8, 0);
    ring.push(1, 1, big, 8);
    QCOMPARE(ring.capacity(), std::size_t(0));
    QVERIFY(drained(ring).empty());
}

void TestPreRoll::feed_keeps_blocks_until_recording()
{
    Recorder recorder;
    RecordFeed feed(recorder);
    // 1 s at 2 MS/s of 2-byte samples in 262144-byte blocks: 15.3, so 16 blocks.
    feed.prepare(1.0, 2, block);
    std::vector<unsigned char> data(block);
    for (int i = 0; i < 20; ++i)
        QVERIFY(feed.take(false, Band{100e6, 2e6}, 1000 + i, data.data(), data.size()));
    QCOMPARE(feed.ring().capacity(), std::size_t(16));
    QCOMPARE(feed.ring().count(), std::size_t(16));

    // A new rate starts the ring afresh, sized for it.
    QVERIFY(feed.take(false, Band{100e6, 4e6}, 2000, data.data(), data.size()));
    QCOMPARE(feed.ring().capacity(), std::size_t(31));
    QCOMPARE(feed.ring().count(), std::size_t(1));

    // Off.
    feed.prepare(0.0, 2, block);
    QVERIFY(feed.take(false, Band{100e6, 2e6}, 3000, data.data(), data.size()));
    QCOMPARE(feed.ring().capacity(), std::size_t(0));
}

void TestPreRoll::full_ring_allocates_nothing_per_block()
{
    if (!allocation_counter::counting())
        QSKIP("allocations are not counted in this build");
    Recorder recorder;
    RecordFeed feed(recorder);
    feed.prepare(1.0, 2, block);
    std::vector<unsigned char> data(block, 7);
    const Band band{100e6, 2e6};
    QVERIFY(feed.take(false, band, 1, data.data(), data.size()));  // sizes the ring: its one allocation

    const long long before = allocation_counter::thread_count();
    // Filling and then overwriting the whole ring twice.
    for (int i = 0; i < 48; ++i)
        feed.take(false, band, 2 + std::uint64_t(i), data.data(), data.size());
    const long long made = allocation_counter::thread_count() - before;
    QCOMPARE(feed.ring().count(), feed.ring().capacity());
    QCOMPARE(made, 0LL);
}

void TestPreRoll::burst_before_the_press_is_recorded_data()
{
    QTest::addColumn<double>("pre_roll");
    QTest::newRow("1 s") << 1.0;
    QTest::newRow("off") << 0.0;
}

void TestPreRoll::burst_before_the_press_is_recorded()
{
    QFETCH(double, pre_roll);
    const double saved = config().pre_roll;
    config().pre_roll = pre_roll;
    fake_hackrf::reset();

    Model model;
    model.set_source(DataSource::HackRF, DataTransp::Usb, true);
    QVERIFY(model.sample_rate());
    const double rate = *model.sample_rate();
    const double offset = rate / 2048 * 100;
    fake_hackrf::set_tone(offset, 20);

    // The transfer thread fills a buffer before it runs the hook, so a tone set in
    // hook n shows in transfer n + 1. Transfer `burst` is loud; it is delivered
    // (and stamped) between hooks `burst` and `burst + 1`. Half a second of blocks
    // later the transfer thread waits until R has been pressed, so the ring cannot
    // have moved on however slowly the test runs.
    const int burst = 10;
    const int half_second = int(std::ceil(0.5 * rate * 2 / double(block)));
    std::atomic<std::uint64_t> burst_from{0}, burst_to{0};
    std::atomic_bool held{false}, pressed{false};
    fake_hackrf::on_transfer([&](int index) {
        if (index == burst - 1) {
            fake_hackrf::set_tone(offset, 127);
        } else if (index == burst) {
            burst_from = now_us();
            fake_hackrf::set_tone(offset, 20);
        } else if (index == burst + 1) {
            burst_to = now_us();
        } else if (index == burst + half_second) {
            held = true;
            wait_for(pressed);
        }
    });

    model.start(QSize(64, 32));
    QVERIFY(model.running());
    QVERIFY2(wait_for(held), "the fake never reached the press");
    const std::uint64_t press_us = now_us();
    QSignalSpy stopped(&model, &Model::record_stopped);
    model.start_recording();
    pressed = true;
    QVERIFY(model.recording());
    // The saved blocks are written when the first block after R arrives; a stop before they all
    // are would cut them short, so wait for them (and the held block) rather than for any three.
    const std::uint64_t wanted = pre_roll > 0 ? std::uint64_t(burst + half_second + 1) : 3;
    QTRY_VERIFY_WITH_TIMEOUT(model.recorder().progress().bytes >= 128 + wanted * (16 + block), 30000);
    model.stop_recording();
    model.stop();
    fake_hackrf::on_transfer(nullptr);
    config().pre_roll = saved;
    QCOMPARE(stopped.count(), 1);

    const std::vector<Block> blocks = read_blocks(stopped.at(0).at(1).toString());
    QVERIFY(!blocks.empty());
    const auto loud = std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.peak > 100; });
    const auto before_press = std::count_if(blocks.begin(), blocks.end(),
                                            [&](const Block& b) { return b.head.timestamp_us < press_us; });
    for (std::size_t i = 1; i < blocks.size(); ++i)
        QVERIFY(blocks[i].head.timestamp_us > blocks[i - 1].head.timestamp_us);
    for (const Block& b : blocks)
        QCOMPARE(b.head.center_freq, std::uint64_t(round_half_away(model.band().center)));

    if (pre_roll == 0) {
        QVERIFY(loud == blocks.end());
        QCOMPARE(before_press, 0);
        return;
    }
    QVERIFY2(loud != blocks.end(), "the burst before the press is not in the recording");
    QCOMPARE(std::count_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.peak > 100; }), 1);
    // Its own timestamp: taken when it was delivered, before the press.
    QVERIFY(loud->head.timestamp_us >= burst_from.load());
    QVERIFY(loud->head.timestamp_us <= burst_to.load());
    QVERIFY(loud->head.timestamp_us < press_us);
    // Every block between the burst and the press followed it into the file.
    QVERIFY(blocks.end() - loud > half_second);
    QVERIFY(before_press >= half_second + 1);
}

QTEST_MAIN(TestPreRoll)
#include "test_pre_roll.moc"
