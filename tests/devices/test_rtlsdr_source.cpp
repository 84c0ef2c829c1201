// The RTL-SDR source against the fake librtlsdr: configuration order with
// truncated values, reads straight into pooled buffers, retune after the
// block in flight, short reads gathered into whole blocks, the two error
// texts with the device released, gains changed between reads (and refused),
// the tuner's gain list, and the whole chain through the Model, recording
// (through a gain change) included.

#include "device_test_support.h"

#include "app/config.h"
#include "fakes/fake_rtlsdr.h"
#include "sources/scan_rtlsdr_task.h"
#include "sources/sdr_config.h"

#include "sources/iq_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <mutex>
#include <thread>

using namespace device_test;

namespace {
constexpr int block_bytes = 262144;

// What the fake's counting stream holds at byte `p` (fake_rtlsdr::set_counting).
unsigned char counted(std::uint64_t p)
{
    // The stream is a run of 32-bit counters, low byte first: byte p belongs to counter p / 4.
    // Byte 1025 is byte 1 of counter 256, so 256 >> 8 gives 1, while byte 1024 gives 0.
    return static_cast<unsigned char>(std::uint32_t(p / 4) >> (8 * (p % 4)));
}

// Index of the first byte of `block` that is not the counting stream from
// byte `first` on, or -1 when every byte is.
long long first_mismatch(const unsigned char* block, int size, std::uint64_t first)
{
    // Stops at the first difference, so a failure names the exact byte where the stream broke
    // rather than just the block.
    for (int i = 0; i < size; ++i)
        if (block[i] != counted(first + std::uint64_t(i)))
            return i;
    return -1;
}

// Checks every delivered block against the counting stream, in delivery order.
class CountedBlocks
{
public:
    // The returned function keeps a pointer to this object, so the object has to be declared
    // before the run that calls it and outlive that run.
    ScanTask::Consumer consumer()
    {
        return [this](const Band&, const unsigned long&, Vector<unsigned char>&& buffer) {
            // Delivery happens during the run while the test thread polls blocks(), so both the
            // count and the fault list are touched under the mutex.
            std::lock_guard lock(mutex_);
            // The expected offset follows from the block's number alone: block 2 has to start at
            // byte 524288. A byte lost or doubled early on therefore shows up in the later blocks
            // too, not just in the one where it happened.
            if (buffer.size() != block_bytes)
                faults_.append(QStringLiteral("block %1 has %2 bytes").arg(blocks_).arg(buffer.size()));
            else if (const long long at = first_mismatch(buffer.data(), buffer.size(), std::uint64_t(blocks_) * block_bytes);
                     at >= 0)
                faults_.append(QStringLiteral("block %1 differs at byte %2").arg(blocks_).arg(at));
            // A faulty block is counted as well. The numbering stays right for the next one, and a
            // test waiting for a number of blocks ends with the list of faults instead of a
            // timeout.
            ++blocks_;
        };
    }
    int blocks()
    {
        std::lock_guard lock(mutex_);
        return blocks_;
    }
    // Returns a copy taken under the lock, so the caller can compare it while blocks are still
    // coming in.
    QStringList faults()
    {
        std::lock_guard lock(mutex_);
        return faults_;
    }

private:
    std::mutex mutex_;
    int blocks_ = 0;
    QStringList faults_;
};
}

// Qt Test runs the private slots on a single object, calling each test once per row of its _data
// function, with init() before and cleanup() after each row. The pool and the settings are thus
// shared by the rows, and whatever one row changes in them has to be set again in init().
class TestRtlSdrSource : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void configures_device_in_order_data();
    void configures_device_in_order();
    void retune_applies_after_block_in_flight();
    void short_reads_gather_whole_blocks_data();
    void short_reads_gather_whole_blocks();
    void stop_before_reading_still_ends_run();
    void failure_ends_run_data();
    void failure_ends_run();
    void gain_change_applies_between_reads_data();
    void gain_change_applies_between_reads();
    void refused_gain_is_reported_once();
    void tuner_gains_are_reported();

    void model_streams_tone_and_retunes();
    void model_reports_failure_once();
    void model_records_every_gathered_block();

private:
    // A member rather than a local, so it outlives the task and the collected blocks of a test
    // function and can be checked for missing buffers in cleanup().
    BufferPool<unsigned char> pool{block_bytes};
    RtlSdrConfig settings{nullptr};
};

void TestRtlSdrSource::init()
{
    // The tests compare absolute call counts, such as one rtlsdr_close, so each row relies on the
    // fake starting afresh here.
    fake_rtlsdr::reset();
    settings.sample_rate = 3.2e6;
    settings.agc = false;
    settings.gain_manual = true;
    // librtlsdr takes gains in tenths of a dB, so 420 is 42.0 dB.
    settings.gain = 420;
}

// Runs after a failed test function too, when its locals are already destroyed. A buffer that is
// still out or a device that is still open at this point was leaked by the run.
void TestRtlSdrSource::cleanup()
{
    QCOMPARE(fake_rtlsdr::is_open(), false);
    // Equal numbers mean that the buffers the pool ever allocated are all back in it, including
    // one that was being filled when the run stopped or failed.
    QCOMPARE(pool.available(), pool.allocated());
}

void TestRtlSdrSource::configures_device_in_order_data()
{
    QTest::addColumn<double>("center");
    QTest::addColumn<double>("rate");
    QTest::addColumn<bool>("agc");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<int>("gain");
    QTest::addColumn<double>("freq");
    // The values expected at the device, as opposed to the center and rate handed to the task.
    QTest::addColumn<double>("programmed_rate");

    QTest::newRow("defaults") << 100e6 << 3.2e6 << false << true << 420 << 100e6 << 3.2e6;
    // librtlsdr takes whole hertz: 100000000.9 has to arrive as 100000000, not rounded up to
    // 100000001, and 2400000.9 as 2400000.
    QTest::newRow("fractions truncated") << 100000000.9 << 2400000.9 << true << true << 496 << 100e6 << 2.4e6;
    // At start the gain of 100 is sent although the tuner is in automatic mode. A later change in
    // automatic mode is held back instead, see the row "gain while automatic".
    QTest::newRow("automatic gain still sends gain") << 433.92e6 << 2.4e6 << false << false << 100 << 433.92e6
                                                     << 2.4e6;
}

void TestRtlSdrSource::configures_device_in_order()
{
    QFETCH(double, center);
    QFETCH(double, rate);
    QFETCH(bool, agc);
    QFETCH(bool, manual);
    QFETCH(int, gain);
    QFETCH(double, freq);
    QFETCH(double, programmed_rate);
    settings.agc = agc;
    settings.gain_manual = manual;
    settings.gain = gain;
    settings.sample_rate = rate;

    // Set up before the task runs, so that the "scan started" line is caught as well.
    LogLines log;
    ScanRtlSdrTask task(QString::fromStdString(fake_rtlsdr::default_serial()), &pool, {center, rate}, &settings);
    Blocks blocks;
    {
        TaskRun run(task, blocks.consumer(), "rtlsdr");
        QVERIFY(blocks.wait(3));
        // The source streams without end, so a run without a failure has to be stopped by the test
        // before finished() can succeed.
        task.request_stop();
        QVERIFY(run.finished(5000));
        QCOMPARE(run.errors(), QStringList());
    }

    // Read after the run is over, so the log is complete and its last entry can be checked to be
    // the close.
    auto names = fake_rtlsdr::names();
    const auto first_read = std::find(names.begin(), names.end(), "rtlsdr_read_sync");
    QVERIFY(first_read != names.end());
    // Everything ahead of the first read is configuration. Comparing the whole slice with the list
    // catches an extra or missing call as well as a wrong order.
    const std::vector<std::string> before(names.begin(), first_read);
    const std::vector<std::string> want = {
        "rtlsdr_get_index_by_serial", "rtlsdr_open",           "rtlsdr_set_agc_mode",       "rtlsdr_set_sample_rate",
        "rtlsdr_set_center_freq",     "rtlsdr_set_tuner_gain_mode", "rtlsdr_set_tuner_gain", "rtlsdr_set_tuner_bandwidth",
        "rtlsdr_reset_buffer",        "rtlsdr_get_sample_rate", "rtlsdr_get_center_freq",    "rtlsdr_get_tuner_gain",
        // The tuner's gain list: its length, then the gains.
        "rtlsdr_get_tuner_gains",     "rtlsdr_get_tuner_gains"};
    QCOMPARE(before, want);
    QCOMPARE(names.back(), std::string("rtlsdr_close"));
    QCOMPARE(fake_rtlsdr::count("rtlsdr_close"), 1);

    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_get_index_by_serial").at(0).text, fake_rtlsdr::default_serial());
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_open").at(0).arg(0), 0.0);
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_agc_mode").at(0).arg(0), agc ? 1.0 : 0.0);
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_sample_rate").at(0).arg(0), programmed_rate);
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_center_freq").at(0).arg(0), freq);
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_tuner_gain_mode").at(0).arg(0), manual ? 1.0 : 0.0);
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_tuner_gain").at(0).arg(0), double(gain));
    // The tuner bandwidth follows the sample rate and is cut to whole hertz in the same way.
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_tuner_bandwidth").at(0).arg(0), programmed_rate);
    // Reads are not short here, so each one starts a new block and asks for all of it.
    for (const auto& read : fake_rtlsdr::calls_of("rtlsdr_read_sync"))
        QCOMPARE(read.arg(0), double(block_bytes));

    QCOMPARE(log.count("scan started"), 1);
    QCOMPARE(log.count("scan finished"), 1);
    QVERIFY(log.any_starting("sample rate:"));
    QVERIFY(log.any_starting("center_freq:"));
    QVERIFY(log.any_starting("gain:"));
    QCOMPARE(task.samples(), task.blocks() * block_bytes / 2);
    // The blocks are labelled with the centre and rate the task was given, fraction included:
    // 100000000.9 in the label where the device got 100000000. The byte range comes from a tone of
    // amplitude 60: 127.5 - 60 = 67.5 and 127.5 + 60 = 187.5, so whole bytes lie from 67 to 188.
    for (const Block& b : blocks.all()) {
        QCOMPARE(b.band, (Band{center, rate}));
        QCOMPARE(b.size, block_bytes);
        // Handed on exactly as the stick delivers them: unsigned, centred on 127.5.
        QVERIFY(std::all_of(b.head.begin(), b.head.end(), [](unsigned char c) { return c >= 67 && c <= 188; }));
    }
}

void TestRtlSdrSource::retune_applies_after_block_in_flight()
{
    ScanRtlSdrTask task(QString::fromStdString(fake_rtlsdr::default_serial()), &pool, {100e6, 3.2e6}, &settings);
    // Retune while read 2 is in progress.
    fake_rtlsdr::on_read([&](int index) {
        if (index == 2)
            task.retune_to(105000000.7);
    });
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "rtlsdr");
    // Six blocks give three at the old centre (0 to 2) and at least three at the new one.
    QVERIFY(blocks.wait(6));
    task.request_stop();
    QVERIFY(run.finished(5000));

    // The new centre is programmed (truncated) right after read 2 was delivered.
    const auto names = fake_rtlsdr::names();
    std::vector<std::string> reads_then_tune;
    int reads = 0;
    for (const auto& n : names) {
        if (n == "rtlsdr_read_sync")
            ++reads;
        // The centre set during configuration comes with reads still at 0 and is passed over. The
        // retune has to come with exactly reads 0, 1 and 2 in the log: not during read 2, and not
        // one read late.
        if (n == "rtlsdr_set_center_freq" && reads > 0)
            QCOMPARE(reads, 3);
    }
    const auto freqs = fake_rtlsdr::calls_of("rtlsdr_set_center_freq");
    // One call from the configuration and one from the retune; a request that was applied twice
    // would show here.
    QCOMPARE(int(freqs.size()), 2);
    QCOMPARE(freqs.at(1).arg(0), 105000000.0);

    // Read 2 was received at the old centre and is labelled so.
    const auto all = blocks.all();
    // The label keeps the requested 105000000.7, though the device was programmed with 105000000.
    for (std::size_t i = 0; i < all.size(); ++i)
        QCOMPARE(all[i].band.center, i <= 2 ? 100e6 : 105000000.7);
}

void TestRtlSdrSource::short_reads_gather_whole_blocks_data()
{
    QTest::addColumn<QList<int>>("plan");  // bytes each read returns at most, cycled

    // With a block needing 262144 bytes this takes reads of 100000, 100000 and 62144, the last one
    // cut by what is asked for.
    QTest::newRow("100000 each") << QList<int>{100000};
    QTest::newRow("whole block in two") << QList<int>{131072, 131072};
    // The first block takes 200000 + 30000 and then 32144 of the 262144 on offer. The second takes
    // 512 + 99998 + 16384 and then 145250 of the next 200000, so the pattern does not line up with
    // the blocks.
    QTest::newRow("uneven, across block ends") << QList<int>{200000, 30000, 262144, 512, 99998, 16384};
    // A read that succeeds with 0 bytes is neither an error nor the end of the stream; the same
    // request is simply made again.
    QTest::newRow("empty reads between") << QList<int>{0, 100000, 0, 0, 65536};
    // After one full read, the next block gets 1000 bytes and then asks for the other 261144.
    QTest::newRow("one whole, then short") << QList<int>{262144, 1000};
}

void TestRtlSdrSource::short_reads_gather_whole_blocks()
{
    QFETCH(QList<int>, plan);
    fake_rtlsdr::set_read_plan(std::vector<int>(plan.begin(), plan.end()));
    // The counting stream makes each byte's position checkable; with a tone, a lost piece between
    // two reads could go unnoticed.
    fake_rtlsdr::set_counting(true);
    ScanRtlSdrTask task(QString::fromStdString(fake_rtlsdr::default_serial()), &pool, {100e6, 3.2e6}, &settings);
    CountedBlocks blocks;
    {
        TaskRun run(task, blocks.consumer(), "rtlsdr");
        QTRY_VERIFY_WITH_TIMEOUT(blocks.blocks() >= 5, 20000);
        task.request_stop();
        QVERIFY(run.finished(10000));
        QCOMPARE(run.errors(), QStringList());
    }
    // Whole blocks, each continuing the stream where the last ended: nothing lost.
    QCOMPARE(blocks.faults(), QStringList());
    // The task's own counter has to agree with what the consumer received, so a partly filled
    // block left over at the stop must not be counted.
    QCOMPARE(task.blocks(), std::int64_t(blocks.blocks()));
    QCOMPARE(task.samples(), task.blocks() * block_bytes / 2);
    // Each read asks for what the block in hand still misses.
    std::int64_t asked_for_whole = 0;
    for (const auto& read : fake_rtlsdr::calls_of("rtlsdr_read_sync")) {
        // A request of 0 would mean that a full block was not handed on; one above block_bytes
        // would write past the end of the buffer.
        QVERIFY(read.arg(0) > 0 && read.arg(0) <= block_bytes);
        asked_for_whole += read.arg(0) == block_bytes;
    }
    // The first request for a block is for all of it. There can be more such requests than blocks,
    // because an empty read repeats the request and the stop can come after a further block was
    // begun.
    QVERIFY(asked_for_whole >= blocks.blocks());
}

void TestRtlSdrSource::stop_before_reading_still_ends_run()
{
    ScanRtlSdrTask task(QString::fromStdString(fake_rtlsdr::default_serial()), &pool, {100e6, 3.2e6}, &settings);
    // The stop is requested before the run exists and has to be remembered by it. The device is
    // still opened and closed once, but nothing is read.
    task.request_stop();
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "rtlsdr");
    QVERIFY(run.finished(5000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(fake_rtlsdr::count("rtlsdr_read_sync"), 0);
    QCOMPARE(fake_rtlsdr::count("rtlsdr_close"), 1);
}

void TestRtlSdrSource::failure_ends_run_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("call");
    // How many calls succeed before the failing one: with 4, calls 0 to 3 work and the fifth
    // fails.
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("vanish");
    QTest::addColumn<QString>("text");
    // 0 where the device could not be opened, since there is no handle to close then; 1 wherever
    // the open succeeded, whatever failed later.
    QTest::addColumn<int>("closes");

    const QString serial = QString::fromStdString(fake_rtlsdr::default_serial());
    QTest::newRow("unknown serial") << "12345678" << "" << 0 << false << "Cannot open RTL-SDR device" << 0;
    // An empty serial has to fail like an unknown one, not fall back to the first device found.
    QTest::newRow("empty serial") << "" << "" << 0 << false << "Cannot open RTL-SDR device" << 0;
    QTest::newRow("open fails") << serial << "rtlsdr_open" << 0 << false << "Cannot open RTL-SDR device" << 0;
    QTest::newRow("first read fails") << serial << "rtlsdr_read_sync" << 0 << false << "Cannot read RTL-SDR" << 1;
    QTest::newRow("read fails later") << serial << "rtlsdr_read_sync" << 4 << false << "Cannot read RTL-SDR" << 1;
    QTest::newRow("unplugged") << serial << "" << 0 << true << "Cannot read RTL-SDR" << 1;
    // Setter results are not examined: the run goes on.
    QTest::newRow("setter fails") << serial << "rtlsdr_set_center_freq" << 0 << false << "" << 1;
}

void TestRtlSdrSource::failure_ends_run()
{
    QFETCH(QString, serial);
    QFETCH(QString, call);
    QFETCH(int, after);
    QFETCH(bool, vanish);
    QFETCH(QString, text);
    QFETCH(int, closes);
    if (!call.isEmpty())
        fake_rtlsdr::fail(call.toStdString(), -1, after);

    LogLines log;
    ScanRtlSdrTask task(serial, &pool, {100e6, 3.2e6}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "rtlsdr");
    // Two blocks first, so that the device disappears from a stream already running and not during
    // configuration.
    if (vanish) {
        QVERIFY(blocks.wait(2));
        fake_rtlsdr::vanish();
    }
    // An empty text marks the row whose run must survive. It alone gets a stop request; the others
    // have to end by themselves.
    if (text.isEmpty()) {
        QVERIFY(blocks.wait(2));
        task.request_stop();
    }
    QVERIFY(run.finished(10000));
    QCOMPARE(run.errors(), text.isEmpty() ? QStringList() : QStringList{text});
    QCOMPARE(log.count("scan finished"), 1);
    QCOMPARE(fake_rtlsdr::count("rtlsdr_close"), closes);
    // The reads are whole blocks here, so the number of successful reads is the number of blocks
    // delivered. The block of the failed read must not reach the consumer.
    if (call == "rtlsdr_read_sync")
        QCOMPARE(blocks.size(), after);
}

void TestRtlSdrSource::gain_change_applies_between_reads_data()
{
    QTest::addColumn<bool>("manual");  // gain_manual before the change
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QStringList>("live");  // the setter calls that follow, "name arg"

    QTest::newRow("agc on") << true << "agc" << QVariant(true) << QStringList{"rtlsdr_set_agc_mode 1"};
    QTest::newRow("tuner gain") << true << "gain" << QVariant(254) << QStringList{"rtlsdr_set_tuner_gain 254"};
    QTest::newRow("automatic gain") << true << "gain_manual" << QVariant(false)
                                    << QStringList{"rtlsdr_set_tuner_gain_mode 0"};
    // Back to manual: the tuner gets the gain the control shows, not what its AGC left.
    QTest::newRow("manual again") << false << "gain_manual" << QVariant(true)
                                  << QStringList{"rtlsdr_set_tuner_gain_mode 1", "rtlsdr_set_tuner_gain 420"};
    // Automatic gain: the tuner gain waits for manual mode.
    QTest::newRow("gain while automatic") << false << "gain" << QVariant(254) << QStringList{};
}

void TestRtlSdrSource::gain_change_applies_between_reads()
{
    QFETCH(bool, manual);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QStringList, live);
    // Set before the task is built, so that the device is configured in this mode and the later
    // change starts from it.
    settings.gain_manual = manual;
    fake_rtlsdr::set_counting(true);

    ScanRtlSdrTask task(QString::fromStdString(fake_rtlsdr::default_serial()), &pool, {100e6, 3.2e6}, &settings);
    CountedBlocks blocks;
    TaskRun run(task, blocks.consumer(), "rtlsdr");
    QVERIFY(fake_rtlsdr::wait_reads(2));
    // After two reads the configuration is already in the log, so from this index on there should
    // be just reads, the setters of the change and the close.
    const std::size_t before = fake_rtlsdr::calls().size();
    // This alone changes the settings object on the test's thread. The device hears of it through
    // request_gains(), which leaves the setter calls to the reading thread.
    QVERIFY(settings.set_gain({key, value}));
    task.request_gains(settings.gains());
    QTRY_VERIFY_WITH_TIMEOUT(blocks.blocks() >= 6, 20000);
    task.request_stop();
    QVERIFY(run.finished(10000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(task.gain_report().refusals.size(), 0);

    // The setters came between two reads, on the reading thread; no other call.
    const auto calls = fake_rtlsdr::calls();
    QStringList setters;
    std::thread::id reader;
    for (std::size_t i = before; i < calls.size(); ++i) {
        const auto& c = calls[i];
        if (c.name == "rtlsdr_read_sync") {
            reader = c.thread;
            continue;
        }
        if (c.name == "rtlsdr_close")
            break;
        setters.append(QStringLiteral("%1 %2").arg(QString::fromStdString(c.name)).arg(c.arg(0)));
        // Two setters may follow each other, as in "manual again" (mode, then gain), so the call
        // before a setter is either a read or another setter. The index i - 1 is valid because at
        // least two reads precede `before`.
        QVERIFY(calls[i - 1].name == "rtlsdr_read_sync" || calls[i - 1].name.rfind("rtlsdr_set_", 0) == 0);
        // The first call in the log came from the thread that opened the device, so opening,
        // reading and setting are all tied to that one thread.
        QCOMPARE(c.thread, calls.front().thread);
        QVERIFY(c.thread != std::this_thread::get_id());
    }
    QCOMPARE(setters, live);
    QCOMPARE(reader, calls.front().thread);
    // Not a sample lost or doubled across the change.
    QCOMPARE(blocks.faults(), QStringList());
}

void TestRtlSdrSource::refused_gain_is_reported_once()
{
    // The call made during configuration succeeds and the next one returns -9, so the refusal hits
    // the change and not the start.
    fake_rtlsdr::fail("rtlsdr_set_tuner_gain", -9, 1);
    LogLines log;
    ScanRtlSdrTask task(QString::fromStdString(fake_rtlsdr::default_serial()), &pool, {100e6, 3.2e6}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "rtlsdr");
    QVERIFY(blocks.wait(1));
    settings.gain = 254;
    task.request_gains(settings.gains());

    const QList<GainRefusal> refusals = wait_refusals(task);
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(refusals[0].wanted, (Gain{"gain", 254}));
    // The value still in effect is the 420 written during configuration, which is what the setting
    // has to be put back to.
    QCOMPARE(refusals[0].in_effect, QVariant(420));
    QCOMPARE(refusals[0].error, QStringLiteral("librtlsdr error -9"));
    QCOMPARE(log.count("gain refused: gain=254 (librtlsdr error -9) keeping 420"), 1);

    // The window puts the setting back and asks again: nothing more is written or reported.
    settings.gain = 420;
    task.request_gains(settings.gains());
    const int blocks_now = blocks.size();
    // Two more blocks give the run time to act on the request, so the counts checked below can
    // show that it wrote nothing.
    QVERIFY(blocks.wait(blocks_now + 2));
    task.request_stop();
    QVERIFY(run.finished(10000));
    QCOMPARE(run.errors(), QStringList());
    // The configuration and the refused change. Asking for 420 again matches what the tuner
    // already has and adds no third call.
    QCOMPARE(fake_rtlsdr::count("rtlsdr_set_tuner_gain"), 2);
    QCOMPARE(task.gain_report().refusals.size(), 0);
}

void TestRtlSdrSource::tuner_gains_are_reported()
{
    fake_rtlsdr::set_tuner_gains({-10, 15, 40, 500});
    ScanRtlSdrTask task(QString::fromStdString(fake_rtlsdr::default_serial()), &pool, {100e6, 3.2e6}, &settings);
    QCOMPARE(task.gain_report().choices, GainChoices{});  // not open yet
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "rtlsdr");
    // Negative gains have to come through with their sign: -10 is -1.0 dB.
    QCOMPARE(wait_choices(task).values, (QList<int>{-10, 15, 40, 500}));
    task.request_stop();
    QVERIFY(run.finished(10000));
}

void TestRtlSdrSource::model_streams_tone_and_retunes()
{
    // A tone exactly on bin 128 above the centre at 3.2 MS/s.
    fake_rtlsdr::set_tone(128 * 3.2e6 / 2048, 60);
    config().rtlsdr.sample_rate = 3.2e6;
    config().rtlsdr.center_freq = 100000000.9;

    Model model;
    model.set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    model.set_selector(QString::fromStdString(fake_rtlsdr::default_serial()));
    Errors errors(model);
    // A width of 2048 gives one column per bin, so the column of the peak can be compared
    // directly.
    model.start(QSize(2048, 300));
    QVERIFY(model.running());
    QCOMPARE(wait_peak(model, 1024 + 128), 1024 + 128);
    // The Model rounds the centre to whole hertz; the device takes it truncated.
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_center_freq").at(0).arg(0), 100000001.0);

    model.tune(120000000.9, 0);
    QTRY_COMPARE_WITH_TIMEOUT(fake_rtlsdr::count("rtlsdr_set_center_freq"), 2, 10000);
    // A retune is cut, not rounded: 120000000.9 arrives as 120000000, while the start centre
    // 100000000.9 arrived as 100000001.
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_center_freq").at(1).arg(0), 120000000.0);
    // The fake's tone keeps its distance from the centre, so after the retune the peak has to be
    // back in the same column.
    QCOMPARE(wait_peak(model, 1024 + 128), 1024 + 128);

    model.stop();
    QCOMPARE(errors.texts, QStringList());
    QCOMPARE(model.block_pool().available(), model.block_pool().allocated());
}

void TestRtlSdrSource::model_reports_failure_once()
{
    fake_rtlsdr::fail("rtlsdr_read_sync", -1, 3);
    config().rtlsdr.sample_rate = 2.4e6;

    Model model;
    model.set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    model.set_selector(QString::fromStdString(fake_rtlsdr::default_serial()));
    Errors errors(model);
    model.start(QSize(2048, 300));
    QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 10000);
    QCOMPARE(errors.texts, QStringList{"Cannot read RTL-SDR"});
    model.stop();
    // Lets the event loop deliver anything still queued, so that a second error would be seen by
    // the check that follows.
    QTest::qWait(50);
    QCOMPARE(errors.texts.size(), 1);
    // stop() comes after the run has ended by itself and must not close the device again.
    QCOMPARE(fake_rtlsdr::count("rtlsdr_close"), 1);
}

void TestRtlSdrSource::model_records_every_gathered_block()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The recording goes into a fresh directory, so the single file found there later has to be
    // the one made by this test.
    config().record_dir = dir.path();
    config().rtlsdr.sample_rate = 3.2e6;
    config().rtlsdr.center_freq = 100e6;
    fake_rtlsdr::set_read_plan({100000});
    fake_rtlsdr::set_counting(true);

    Model model;
    model.set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    model.set_selector(QString::fromStdString(fake_rtlsdr::default_serial()));
    Errors errors(model);
    model.start(QSize(2048, 300));
    QVERIFY(model.running());
    model.start_recording();
    QVERIFY(model.recording());
    // 30 reads of 100000 bytes make 11 whole blocks; a gain change half-way costs none of them.
    const int reads = fake_rtlsdr::reads();
    QVERIFY(fake_rtlsdr::wait_reads(reads + 15, std::chrono::seconds(30)));
    config().rtlsdr.gain = 254;
    model.source_task()->request_gains(config().rtlsdr.gains());
    QVERIFY(fake_rtlsdr::wait_reads(reads + 30, std::chrono::seconds(30)));
    // Shows that the new gain reached the tuner while the recording was still going on; without
    // this the test could pass with no change made.
    QCOMPARE(fake_rtlsdr::calls_of("rtlsdr_set_tuner_gain").back().arg(0), 254.0);
    model.stop_recording();
    model.stop();
    QCOMPARE(errors.texts, QStringList());

    const QStringList files = QDir(dir.path()).entryList({"*.iqs"}, QDir::Files);
    // The gain change must not split the recording into two files.
    QCOMPARE(files.size(), 1);
    QFile file(dir.filePath(files.first()));
    FileHeader header;
    read_header(header, file);
    QCOMPARE(header.block_size(), std::uint32_t(block_bytes));
    QVERIFY2(header.block_count() >= 6, qPrintable(QString::number(header.block_count())));
    // The exact size rules out a partial block at the end of the file and a header whose block
    // count was not brought up to date.
    QCOMPARE(file.size(), qint64(FileHeader::size) + qint64(header.block_count()) *
                                                         (FileHeader::block_header_size + block_bytes));
    // The recording is a run of consecutive whole blocks of the stream.
    std::vector<unsigned char> data(block_bytes);
    std::uint64_t first = 0;
    for (std::uint32_t i = 0; i < header.block_count(); ++i) {
        BlockHeader head;
        QString error;
        bool header_failed = false;
        QVERIFY2(read_block(file, header, head, data.data(), data.size(), error, header_failed), qPrintable(error));
        QCOMPARE(head.center_freq, std::uint64_t(100e6));
        // The first four bytes are one counter, low byte first, and counter * 4 is its position in
        // the stream. A recording begun with block 5 starts at byte 1310720, counter 327680,
        // stored as 00 00 05 00.
        if (i == 0) {
            // Where the stream stood when the recording began: a whole number of blocks.
            const std::uint32_t word = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                                       std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
            first = std::uint64_t(word) * 4;
            QCOMPARE(first % block_bytes, std::uint64_t(0));
        }
        // The expected position grows by one block per index, so a block dropped or repeated
        // inside the recording is found, not just damage within a block.
        QCOMPARE(first_mismatch(data.data(), block_bytes, first + std::uint64_t(i) * block_bytes), -1ll);
    }
}

// Supplies main() with an application object and its event loop. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestRtlSdrSource)
#include "test_rtlsdr_source.moc"
