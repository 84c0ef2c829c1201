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
#include "sources/record_format.h"
#include "sources/recorder.h"
#include "sources/sigmf_writer.h"
#include "support/allocation_counter.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
        return true;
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

// The feed's own tests: 1 s at 2 MS/s of 2-byte samples is 16 blocks (15.3), each 65.536 ms.
constexpr double small_rate = 2e6;
constexpr std::uint64_t first_us = 1'767'300'000'000'000ull;
constexpr std::uint64_t step_us = 65'536;

std::uint64_t stamp(int i)
{
    return first_us + std::uint64_t(i) * step_us;
}

// Block i carries its number, so the file shows any block lost, doubled or out of place.
std::vector<unsigned char> numbered(int i)
{
    std::vector<unsigned char> data(block, static_cast<unsigned char>(i * 7));
    FileHeader::write_le<std::uint32_t>(data.data(), std::uint32_t(i));
    return data;
}

struct Numbered
{
    FileHeader header;
    std::vector<BlockHeader> heads;
    std::vector<int> numbers;
    QString fault;
};

Numbered read_numbered(const QString& path)
{
    Numbered out;
    QFile file(path);
    read_header(out.header, file);
    std::vector<unsigned char> data(out.header.block_size());
    for (std::uint32_t i = 0; i < out.header.block_count(); ++i) {
        BlockHeader head;
        QString error;
        bool header_failed = false;
        if (!read_block(file, out.header, head, data.data(), data.size(), error, header_failed)) {
            out.fault = QStringLiteral("block %1: %2").arg(i).arg(error);
            return out;
        }
        const int n = int(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
        if (data != numbered(n))
            out.fault = QStringLiteral("block %1 is not block %2 throughout").arg(i).arg(n);
        out.heads.push_back(head);
        out.numbers.push_back(n);
    }
    return out;
}

FileHeader small_header(std::int64_t recorded_at)
{
    return FileHeader::make(std::uint32_t(small_rate), 99'000'000, 101'000'000, 1, 1, std::uint32_t(block),
                            recorded_at);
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
    void full_ring_allocates_nothing_per_block_data();
    void full_ring_allocates_nothing_per_block();
    void recording_writes_the_ring_spread_data();
    void recording_writes_the_ring_spread();
    void press_and_stop_while_blocks_arrive();
    void burst_before_the_press_is_recorded_data();
    void burst_before_the_press_is_recorded();
    void short_press_keeps_every_saved_block();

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
        QVERIFY(feed.take(Band{100e6, 2e6}, 1000 + i, data.data(), data.size()));
    QCOMPARE(feed.ring().capacity(), std::size_t(16));
    QCOMPARE(feed.ring().count(), std::size_t(16));

    // A new rate starts the ring afresh, sized for it.
    QVERIFY(feed.take(Band{100e6, 4e6}, 2000, data.data(), data.size()));
    QCOMPARE(feed.ring().capacity(), std::size_t(31));
    QCOMPARE(feed.ring().count(), std::size_t(1));

    // Off.
    feed.prepare(0.0, 2, block);
    QVERIFY(feed.take(Band{100e6, 2e6}, 3000, data.data(), data.size()));
    QCOMPARE(feed.ring().capacity(), std::size_t(0));
}

void TestPreRoll::full_ring_allocates_nothing_per_block_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<int>("skipped");  // blocks after the press before the counting starts
    QTest::addColumn<int>("counted");
    // Filling and then overwriting the whole ring twice.
    QTest::newRow("no recording") << false << 0 << 48;
    // The queue of 16 shrinks by two a block: still not empty after seven.
    QTest::newRow("queue draining after the press") << true << 0 << 7;
    QTest::newRow("queue caught up") << true << 8 << 24;
}

void TestPreRoll::full_ring_allocates_nothing_per_block()
{
    QFETCH(bool, recording);
    QFETCH(int, skipped);
    QFETCH(int, counted);
    if (!allocation_counter::counting())
        QSKIP("allocations are not counted in this build");
    Recorder recorder;
    RecordFeed feed(recorder);
    feed.prepare(1.0, 2, block);
    const std::vector<unsigned char> data(block, 7);
    const Band band{100e6, small_rate};
    int i = 0;
    QVERIFY(feed.take(band, stamp(i++), data.data(), data.size()));  // sizes the ring: its one allocation
    if (recording) {
        while (i < 20)
            QVERIFY(feed.take(band, stamp(i++), data.data(), data.size()));
        recorder.start(dir.filePath(QStringLiteral("allocations.iqs")), small_header(0));
        feed.recording_started();
        for (int n = 0; n < skipped; ++n)
            QVERIFY(feed.take(band, stamp(i++), data.data(), data.size()));
    }

    const long long before = allocation_counter::thread_count();
    for (int n = 0; n < counted; ++n)
        feed.take(band, stamp(i++), data.data(), data.size());
    const long long made = allocation_counter::thread_count() - before;
    if (recording) {
        QCOMPARE(feed.pending() > 0, skipped == 0);
        QVERIFY(recorder.active());
        feed.stop();
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("allocations.iqs"))));
    } else {
        QCOMPARE(feed.ring().count(), feed.ring().capacity());
    }
    QCOMPARE(made, 0LL);
}

void TestPreRoll::recording_writes_the_ring_spread_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("before");  // blocks before the press
    QTest::addColumn<int>("after");   // blocks after it, before the stop
    QTest::addColumn<bool>("source_ends");  // the source stops delivering before the stop
    QTest::addColumn<int>("format");

    const int iqs = int(RecordFormat::Iqs), both = int(RecordFormat::Both);
    // The ring keeps blocks 24..39.
    QTest::newRow("stop before a block came") << 1.0 << 40 << 0 << false << iqs;
    QTest::newRow("short press: one block") << 1.0 << 40 << 1 << false << iqs;
    QTest::newRow("stop with the queue half written") << 1.0 << 40 << 4 << false << both;
    // Sixteen queued, two fewer a block: empty after the eighth.
    QTest::newRow("queue caught up") << 1.0 << 40 << 20 << false << both;
    QTest::newRow("ring not full at the press") << 1.0 << 5 << 3 << false << iqs;
    QTest::newRow("source ends with blocks queued") << 1.0 << 40 << 2 << true << iqs;
    QTest::newRow("pre-roll off") << 0.0 << 40 << 5 << false << iqs;
}

void TestPreRoll::recording_writes_the_ring_spread()
{
    QFETCH(double, seconds);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(bool, source_ends);
    QFETCH(int, format);

    Recorder recorder;
    RecordFeed feed(recorder);
    feed.prepare(seconds, 2, block);
    const Band band{100e6, small_rate};
    int i = 0;
    for (; i < before; ++i)
        QVERIFY(feed.take(band, stamp(i), numbered(i).data(), block));
    const int kept = int(std::min<std::size_t>(std::size_t(before), seconds > 0 ? 16 : 0));
    QCOMPARE(int(feed.ring().count()), kept);

    // The press comes a while after the last saved block.
    const std::int64_t press_ms = std::int64_t(stamp(i + 3) / 1000);
    const QString name = QStringLiteral("spread-%1.iqs").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-').remove(':'));
    const QString path = recorder.start(dir.filePath(name), small_header(press_ms), RecordFormat(format));
    feed.recording_started();
    QCOMPARE(int(feed.pending()), kept);

    // Counted by what reaches the recorder's files, not by time.
    const bool with_iqs = format != int(RecordFormat::Sigmf);
    const bool with_sigmf = format != int(RecordFormat::Iqs);
    const std::uint64_t per_block = (with_iqs ? 16 + block : 0) + (with_sigmf ? block : 0);
    const auto blocks_written = [&] { return (recorder.progress().bytes - (with_iqs ? 128 : 0)) / per_block; };
    std::uint64_t written = 0;
    for (int n = 0; n < after; ++n, ++i) {
        QVERIFY(feed.take(band, stamp(i), numbered(i).data(), block));
        const std::uint64_t now = blocks_written();
        QVERIFY2(now - written <= RecordFeed::writes_per_block,
                 qPrintable(QStringLiteral("block %1 after the press wrote %2").arg(n).arg(now - written)));
        if (n == 0 && kept > 0)
            QCOMPARE(now, std::uint64_t(std::min<int>(kept, RecordFeed::writes_per_block)));
        written = now;
    }
    if (source_ends) {
        feed.release();
        QCOMPARE(blocks_written(), std::uint64_t(kept + after));
        QVERIFY(recorder.active());
    }
    const float duration = feed.stop();
    QVERIFY(!recorder.active());
    QCOMPARE(feed.pending(), std::size_t(0));

    // Every saved block, then every later one, once each and in order.
    std::vector<int> expected;
    for (int n = before - kept; n < before + after; ++n)
        expected.push_back(n);
    if (with_iqs) {
        const Numbered r = read_numbered(path);
        QVERIFY2(r.fault.isEmpty(), qPrintable(r.fault));
        QCOMPARE(r.numbers, expected);
        for (std::size_t n = 0; n < r.heads.size(); ++n)
            QCOMPARE(r.heads[n].timestamp_us, stamp(expected[n]));
        // The file starts with its oldest block, not at the press.
        if (expected.empty()) {
            QCOMPARE(r.header.recorded_at(), press_ms);
        } else {
            QCOMPARE(r.header.recorded_at(), std::int64_t(stamp(expected.front()) / 1000));
            const std::uint64_t span_us = stamp(expected.back()) - stamp(expected.front());
            QCOMPARE(r.header.duration_ms(), std::uint32_t(span_us / 1000));
            QCOMPARE(duration, float(r.header.duration_ms()) * 0.001f);
        }
    }
    if (with_sigmf) {
        const QString base = path.chopped(4);
        QFile data(SigmfWriter::data_path(base));
        QVERIFY(data.open(QIODevice::ReadOnly));
        std::vector<int> numbers;
        for (QByteArray b = data.read(block); b.size() == qsizetype(block); b = data.read(block)) {
            const auto* u = reinterpret_cast<const unsigned char*>(b.constData());
            numbers.push_back(int(u[0] | u[1] << 8 | u[2] << 16 | u[3] << 24));
        }
        QCOMPARE(numbers, expected);
        QFile meta(SigmfWriter::meta_path(base));
        QVERIFY(meta.open(QIODevice::ReadOnly));
        const QJsonArray captures = QJsonDocument::fromJson(meta.readAll()).object().value("captures").toArray();
        QCOMPARE(captures.size(), qsizetype(1));
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(qint64(stamp(expected.front()) / 1000), Qt::UTC);
        QCOMPARE(captures.at(0).toObject().value("core:datetime").toString(), first.toString(Qt::ISODateWithMs));
    }
}

void TestPreRoll::press_and_stop_while_blocks_arrive()
{
    // The source thread keeps delivering while R goes down and up on this one: whatever
    // the interleaving, the file is one unbroken run of blocks.
    Recorder recorder;
    RecordFeed feed(recorder);
    feed.prepare(1.0, 2, block);
    const Band band{100e6, small_rate};
    std::atomic_int delivered{0};
    std::atomic_bool done{false};
    std::thread source([&] {
        for (int i = 0; !done.load(); ++i) {
            const std::vector<unsigned char> data = numbered(i);
            feed.take(band, stamp(i), data.data(), data.size());
            delivered = i + 1;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto wait_delivered = [&](int n) {
        for (int waited = 0; delivered.load() < n && waited < 30000; waited += 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return delivered.load() >= n;
    };
    QVERIFY(wait_delivered(40));
    const QString path = recorder.start(dir.filePath(QStringLiteral("while-arriving.iqs")), small_header(0));
    feed.recording_started();
    const int at_press = delivered.load();
    QVERIFY(wait_delivered(at_press + 4));
    const int before_stop = delivered.load();
    feed.stop();
    const int after_stop = delivered.load();
    QVERIFY(wait_delivered(after_stop + 20));  // blocks after the stop go to the ring again
    done = true;
    source.join();
    QVERIFY(feed.ring().count() > 0);

    const Numbered r = read_numbered(path);
    QVERIFY2(r.fault.isEmpty(), qPrintable(r.fault));
    QVERIFY(!r.numbers.empty());
    for (std::size_t i = 1; i < r.numbers.size(); ++i)
        QCOMPARE(r.numbers[i], r.numbers[i - 1] + 1);
    // It starts with the ring as it stood at the press and ends with the stop.
    QVERIFY(r.numbers.front() <= at_press - 16 + 1);
    QVERIFY(r.numbers.back() >= before_stop - 1);
    QVERIFY(r.numbers.back() <= after_stop);
    QCOMPARE(r.header.recorded_at(), std::int64_t(stamp(r.numbers.front()) / 1000));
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

void TestPreRoll::short_press_keeps_every_saved_block()
{
    const double saved = config().pre_roll;
    config().pre_roll = 1.0;
    fake_hackrf::reset();

    Model model;
    model.set_source(DataSource::HackRF, DataTransp::Usb, true);
    QVERIFY(model.sample_rate());
    const double rate = *model.sample_rate();
    const double offset = rate / 2048 * 100;
    const std::size_t capacity = PreRoll::blocks_for(1.0, rate, 2, block);
    QVERIFY(capacity > RecordFeed::writes_per_block);

    // Transfer n carries a tone of amplitude code(n), so the file shows each block's
    // transfer number (modulo 100). The tone set in hook n shows in transfer n + 1. The
    // transfer thread waits in hook `press` until R is down: transfer `press` is the
    // first block after it. In the next hook it notes what that block wrote and waits
    // until the recording is stopped, so the stop comes right after one block.
    const auto code = [](int n) { return 20 + n % 100; };
    const int press = int(capacity) + 20;
    std::atomic_bool held{false}, pressed{false}, first_taken{false}, stopped_flag{false};
    std::atomic<std::uint64_t> first_wrote{0};
    fake_hackrf::set_tone(offset, code(1));
    fake_hackrf::on_transfer([&](int index) {
        fake_hackrf::set_tone(offset, code(index + 1));
        if (index == press) {
            held = true;
            wait_for(pressed);
        } else if (index == press + 1) {
            first_wrote = (model.recorder().progress().bytes - 128) / (16 + block);
            first_taken = true;
            wait_for(stopped_flag);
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
    QVERIFY2(wait_for(first_taken), "the first block after the press never came");
    model.stop_recording();
    stopped_flag = true;
    model.stop();
    fake_hackrf::on_transfer(nullptr);
    config().pre_roll = saved;
    QCOMPARE(stopped.count(), 1);

    // The first block after the press wrote only the bound of saved blocks and queued itself.
    QCOMPARE(first_wrote.load(), std::uint64_t(RecordFeed::writes_per_block));

    const QString path = stopped.at(0).at(1).toString();
    const std::vector<Block> blocks = read_blocks(path);
    // The whole ring, then the one block after the press: none lost, none twice, in order.
    QCOMPARE(blocks.size(), capacity + 1);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const int n = press - int(capacity) + int(i);
        QVERIFY2(blocks[i].peak == code(n),
                 qPrintable(QStringLiteral("block %1: amplitude %2, expected %3").arg(i).arg(blocks[i].peak).arg(code(n))));
        if (i > 0)
            QVERIFY(blocks[i].head.timestamp_us > blocks[i - 1].head.timestamp_us);
        QCOMPARE(blocks[i].head.timestamp_us < press_us, i < capacity);
    }

    // The header starts with the oldest saved block.
    QFile file(path);
    FileHeader header;
    read_header(header, file);
    QCOMPARE(header.recorded_at(), std::int64_t(blocks.front().head.timestamp_us / 1000));
    QCOMPARE(header.duration_ms(),
             std::uint32_t((blocks.back().head.timestamp_us - blocks.front().head.timestamp_us) / 1000));
    QCOMPARE(stopped.at(0).at(0).toFloat(), float(header.duration_ms()) * 0.001f);
}

QTEST_MAIN(TestPreRoll)
#include "test_pre_roll.moc"
