// The HackRF source against the fake libhackrf: programming order and values,
// the first transfer withheld, retune by restarting the stream, every failing
// call ending the run with libhackrf's error name and the device released,
// a device that goes away, gains changed while streaming (and refused), and
// the whole chain through the Model.

#include "device_test_support.h"

#include "app/config.h"
#include "core/device_profile.h"
#include "fakes/fake_hackrf.h"
#include "sources/scan_hackrf_task.h"
#include "sources/sdr_config.h"

#include <hackrf.h>

#include <QSignalSpy>
#include <QTest>

#include <thread>

using namespace device_test;

namespace {

// Bytes in one full transfer. A sample takes two bytes, so this is 131072 samples.
constexpr int block_size = 262144;

// Asks the library for the text, so the expectations hold whatever wording belongs to a code.
QString error_name(int code)
{
    return QString::fromUtf8(hackrf_error_name(static_cast<hackrf_error>(code)));
}

// Works on its own copy and drops every occurrence of `name`, leaving the order of the others as
// it was.
std::vector<std::string> without(std::vector<std::string> names, const std::string& name)
{
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
    return names;
}

// One complete round of setup, from the sample rate to the start of the stream. A retune goes
// through the whole round again, so that test expects this list twice.
const std::vector<std::string> programming = {
    "hackrf_set_sample_rate", "hackrf_set_baseband_filter_bandwidth", "hackrf_set_amp_enable",
    "hackrf_set_lna_gain",    "hackrf_set_vga_gain",                  "hackrf_set_antenna_enable",
    "hackrf_set_freq",        "hackrf_start_rx"};

}  // namespace

// Most slots run a ScanHackrfTask on a TaskRun thread, let some blocks arrive, act on the task and
// then compare the calls the fake recorded. The last two go through the Model instead. The fake's
// state is reached through free functions and outlives a single test, so init() has to reset it
// each time.
class TestHackrfSource : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void programs_device_in_order_data();
    void programs_device_in_order();
    void first_transfer_is_counted_not_delivered();
    void short_transfer_is_zero_filled();
    void retune_restarts_stream_at_new_centre();
    void stop_before_streaming_still_ends_run();
    void failing_call_ends_run_data();
    void failing_call_ends_run();
    void vanished_device_reports_error();
    void consumer_exception_reports_error();
    void gain_change_applies_while_streaming_data();
    void gain_change_applies_while_streaming();
    void refused_gain_is_reported_once();

    void model_streams_tone_and_retunes();
    void model_reports_failure_once_data();
    void model_reports_failure_once();

private:
    // Shared by the slots that run a task directly, so a buffer lost in one test is noticed in its
    // cleanup().
    BufferPool<unsigned char> pool{block_size};
    HackRFConfig settings{nullptr};
};

// Runs before every test and every data row. The gain tests rely on these starting values: a
// request counts as a change only where it differs from amp on, LNA 32 and VGA 16.
void TestHackrfSource::init()
{
    fake_hackrf::reset();
    settings.sample_rate = 20e6;
    settings.amp = true;
    settings.lna_gain = 32;
    settings.vga_gain = 16;
}

// Runs after the test function has returned, when its local TaskRun has joined the thread and its
// Blocks are gone. Whatever way a run ended, the device must be closed, each hackrf_init matched
// by an exit, and every buffer back in the pool.
void TestHackrfSource::cleanup()
{
    QCOMPARE(fake_hackrf::is_open(), false);
    QCOMPARE(fake_hackrf::init_depth(), 0);
    QCOMPARE(pool.available(), pool.allocated());
}

void TestHackrfSource::programs_device_in_order_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("center");
    QTest::addColumn<bool>("amp");
    QTest::addColumn<double>("filter");
    QTest::addColumn<double>("freq");

    // This row is the only one where the filter differs from the whole-number sample rate.
    QTest::newRow("20 MS/s gets the 15 MHz filter") << 20e6 << 2410e6 << true << 15e6 << 2410e6;
    QTest::newRow("10 MS/s") << 10e6 << 433.92e6 << false << 10e6 << 433.92e6;
    QTest::newRow("5 MS/s") << 5e6 << 100e6 << true << 5e6 << 100e6;
    // Rounding would give a filter of 8000001 and a frequency of 2410000001, so the row tells
    // truncation from rounding.
    QTest::newRow("fractions truncated") << 8000000.9 << 2410000000.9 << true << 8e6 << 2410e6;
}

void TestHackrfSource::programs_device_in_order()
{
    QFETCH(double, rate);
    QFETCH(double, center);
    QFETCH(bool, amp);
    QFETCH(double, filter);
    QFETCH(double, freq);
    settings.sample_rate = rate;
    settings.amp = amp;

    LogLines log;
    ScanHackrfTask task(QString::fromStdString(fake_hackrf::default_serial()), &pool, {center, rate}, &settings);
    Blocks blocks;
    {
        // The TaskRun is declared after the task and the blocks it uses, so its destructor joins
        // the thread before they go away, even when a check returns early. The other tests keep
        // the same order.
        TaskRun run(task, blocks.consumer(), "hackrf");
        QVERIFY(blocks.wait(3));
        task.request_stop();
        QVERIFY(run.finished(5000));
        QCOMPARE(run.errors(), QStringList());
    }

    std::vector<std::string> want = {"hackrf_init", "hackrf_open_by_serial"};
    want.insert(want.end(), programming.begin(), programming.end());
    // The stop hook and then run itself stop the stream.
    want.insert(want.end(), {"hackrf_stop_rx", "hackrf_stop_rx", "hackrf_close", "hackrf_exit"});
    // Comparing the complete call log also catches an extra or repeated call, which checks on
    // single calls would miss.
    QCOMPARE(fake_hackrf::names(), want);

    QCOMPARE(fake_hackrf::calls_of("hackrf_open_by_serial").at(0).text, fake_hackrf::default_serial());
    // The sample rate reaches the library with its fraction, 8000000.9 in the last row; only the
    // filter and the frequency are cut to whole hertz.
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_sample_rate").at(0).arg(0), rate);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_baseband_filter_bandwidth").at(0).arg(0), filter);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_amp_enable").at(0).arg(0), amp ? 1.0 : 0.0);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_lna_gain").at(0).arg(0), 32.0);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_vga_gain").at(0).arg(0), 16.0);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_antenna_enable").at(0).arg(0), 0.0);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_freq").at(0).arg(0), freq);

    QCOMPARE(log.count("scan started"), 1);
    QCOMPARE(log.count("scan finished"), 1);
    for (const Block& b : blocks.all()) {
        // Blocks carry the centre and rate as requested, not the truncated values. The extra
        // parentheses keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(b.band, (Band{center, rate}));
        QCOMPARE(b.size, block_size);
    }
}

void TestHackrfSource::first_transfer_is_counted_not_delivered()
{
    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "hackrf");
    QVERIFY(blocks.wait(2));
    task.request_stop();
    QVERIFY(run.finished(5000));
    // Read only after the run has finished, when the numbers no longer move. With 5 transfers the
    // task counts 5 blocks and 5 * 262144 / 2 = 655360 samples, while the consumer gets 4.
    const int transfers = fake_hackrf::transfers();
    QCOMPARE(task.blocks(), std::int64_t(transfers));
    QCOMPARE(task.samples(), std::int64_t(transfers) * block_size / 2);
    QCOMPARE(blocks.size(), transfers - 1);
}

void TestHackrfSource::short_transfer_is_zero_filled()
{
    fake_hackrf::set_valid_length(1000);
    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    // Dirty every pooled buffer first, so a missing clear would show.
    {
        // All eight handles are held at once, which forces eight different buffers; acquiring and
        // releasing one at a time would dirty the same buffer again and again. They return to the
        // pool at the end of this scope.
        std::vector<Vector<unsigned char>> dirty;
        for (int i = 0; i < 8; ++i) {
            dirty.push_back(pool.acquire());
            std::memset(dirty.back().data(), 0x5a, block_size);
        }
    }
    Blocks blocks;
    // Must be set before the run starts, because the delivering thread reads the offset without a
    // lock.
    blocks.check_tail_from(1000);
    TaskRun run(task, blocks.consumer(), "hackrf");
    QVERIFY(blocks.wait(3));
    task.request_stop();
    QVERIFY(run.finished(5000));
    // Samples follow the valid length, not the buffer size: 1000 bytes are 500 samples, so 3
    // blocks make 1500.
    QCOMPARE(task.samples(), task.blocks() * 500);
    for (const Block& b : blocks.all())
        QVERIFY(b.tail_zero);
}

void TestHackrfSource::retune_restarts_stream_at_new_centre()
{
    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    Blocks blocks;
    // Retuning from the hook ties the request to a known point in the stream: block 2 has just
    // been recorded, so no later block may show the old centre.
    blocks.on_block([&](int index) {
        if (index == 2)
            task.retune_to(2420000000.75);
    });
    TaskRun run(task, blocks.consumer(), "hackrf");
    // The size test comes first so that back() is not called on an empty list.
    QTRY_VERIFY_WITH_TIMEOUT(blocks.size() > 3 && blocks.all().back().band.center != 2410e6, 10000);
    QVERIFY(blocks.wait(blocks.size() + 2));
    task.request_stop();
    QVERIFY(run.finished(5000));

    // The stream stopped, every setting was programmed again, then it restarted.
    std::vector<std::string> names = without(fake_hackrf::names(), "hackrf_stop_rx");
    // The library is initialised and the device opened only once: a retune repeats the programming
    // on the open device.
    std::vector<std::string> want = {"hackrf_init", "hackrf_open_by_serial"};
    want.insert(want.end(), programming.begin(), programming.end());
    want.insert(want.end(), programming.begin(), programming.end());
    want.insert(want.end(), {"hackrf_close", "hackrf_exit"});
    QCOMPARE(names, want);
    const auto freqs = fake_hackrf::calls_of("hackrf_set_freq");
    // The device gets whole hertz, while the block labels checked below keep the .75.
    QCOMPARE(freqs.at(1).arg(0), 2420000000.0);

    // Blocks are labelled by the centre the device was tuned to; the retune
    // cost no further transfer.
    const auto all = blocks.all();
    // Latches at the first block with the new centre; from then on an old centre is an error, so
    // the labels may switch only once.
    bool retuned = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].band.center != 2410e6) {
            QCOMPARE(all[i].band.center, 2420000000.75);
            retuned = true;
        } else {
            QVERIFY2(!retuned, "a block at the old centre after the retune");
            QVERIFY(i <= 2);
        }
    }
    QCOMPARE(int(all.size()), fake_hackrf::transfers() - 1);
}

void TestHackrfSource::stop_before_streaming_still_ends_run()
{
    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    // The request comes before the thread exists, so run() has to honour a stop that is already
    // pending rather than clear it at the start.
    task.request_stop();
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "hackrf");
    QVERIFY(run.finished(5000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(fake_hackrf::count("hackrf_start_rx"), 0);
    // The device was still opened, and therefore has to be closed although nothing was streamed.
    QCOMPARE(fake_hackrf::count("hackrf_close"), 1);
}

void TestHackrfSource::failing_call_ends_run_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");
    // `after` is how many calls succeed before the failing one: 0 fails the first, 1 lets the
    // initial programming pass and fails the call made by the retune. `opened` tells whether there
    // is a device to close.
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("opened");

    QTest::newRow("init") << "hackrf_init" << int(HACKRF_ERROR_LIBUSB) << 0 << false;
    QTest::newRow("open") << "hackrf_open_by_serial" << int(HACKRF_ERROR_NOT_FOUND) << 0 << false;
    const char* const calls[] = {"hackrf_set_sample_rate", "hackrf_set_baseband_filter_bandwidth",
                                 "hackrf_set_amp_enable",  "hackrf_set_lna_gain",
                                 "hackrf_set_vga_gain",    "hackrf_set_antenna_enable",
                                 "hackrf_set_freq",        "hackrf_start_rx"};
    for (const char* call : calls)
        QTest::newRow(call) << call << int(HACKRF_ERROR_INVALID_PARAM) << 0 << true;
    // The same call as the last one in the loop but with another code, so the reported text must
    // follow the code and not the call.
    QTest::newRow("start_rx busy") << "hackrf_start_rx" << int(HACKRF_ERROR_BUSY) << 0 << true;
    QTest::newRow("set_freq on retune") << "hackrf_set_freq" << int(HACKRF_ERROR_LIBUSB) << 1 << true;
}

void TestHackrfSource::failing_call_ends_run()
{
    QFETCH(QString, call);
    QFETCH(int, code);
    QFETCH(int, after);
    QFETCH(bool, opened);
    fake_hackrf::fail(call.toStdString(), code, after);

    LogLines log;
    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    Blocks blocks;
    // Only the retune row needs a hook; with `after` 0 the run ends before any block is delivered.
    if (after > 0)
        blocks.on_block([&](int index) {
            if (index == 1)
                task.retune_to(2400e6);
        });
    TaskRun run(task, blocks.consumer(), "hackrf");
    QVERIFY(run.finished(10000));
    QCOMPARE(run.errors(), QStringList{error_name(code)});
    QCOMPARE(log.count("scan finished"), 1);
    QCOMPARE(fake_hackrf::count("hackrf_close"), opened ? 1 : 0);
    // A failed hackrf_init must not be followed by hackrf_exit, while any later failure must be.
    QCOMPARE(fake_hackrf::count("hackrf_exit"), call == "hackrf_init" ? 0 : 1);
    QCOMPARE(fake_hackrf::streaming(), false);
    // What was acquired is released in order: stream, device, library.
    const auto names = fake_hackrf::names();
    // The condition also protects end() - 2, since a run that fails in hackrf_init may leave fewer
    // than two calls in the log.
    if (opened)
        QCOMPARE(std::vector<std::string>(names.end() - 2, names.end()),
                 (std::vector<std::string>{"hackrf_close", "hackrf_exit"}));
}

void TestHackrfSource::vanished_device_reports_error()
{
    LogLines log;
    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "hackrf");
    // Two delivered blocks prove that the stream is up, so the loss hits a running transfer and
    // not the setup.
    QVERIFY(blocks.wait(2));
    fake_hackrf::vanish();
    // Noticed without any notification: no stop, no retune.
    QVERIFY(run.finished(3000));
    QCOMPARE(run.errors(), QStringList{error_name(HACKRF_ERROR_STREAMING_STOPPED)});
    QCOMPARE(log.count("scan finished"), 1);
    QCOMPARE(fake_hackrf::count("hackrf_close"), 1);
}

void TestHackrfSource::consumer_exception_reports_error()
{
    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    // The consumer throws on the first block it gets. The exception has to leave task.run() with
    // its text intact, where TaskRun catches it; cleanup() then shows that the device and the
    // buffers were released all the same.
    TaskRun run(
        task, [](const Band&, const unsigned long&, Vector<unsigned char>&&) { throw std::runtime_error("consumer failed"); },
        "hackrf");
    QVERIFY(run.finished(5000));
    QCOMPARE(run.errors(), QStringList{"consumer failed"});
}

void TestHackrfSource::gain_change_applies_while_streaming_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("setter");
    QTest::addColumn<double>("arg");

    // Each row moves one gain away from the value set in init(): amp from on to off, LNA from 32
    // to 24, VGA from 16 to 40. The column is a QVariant because amp is a bool and the others are
    // ints.
    QTest::newRow("amp off") << "amp" << QVariant(false) << "hackrf_set_amp_enable" << 0.0;
    QTest::newRow("lna") << "lna_gain" << QVariant(24) << "hackrf_set_lna_gain" << 24.0;
    QTest::newRow("vga") << "vga_gain" << QVariant(40) << "hackrf_set_vga_gain" << 40.0;
}

void TestHackrfSource::gain_change_applies_while_streaming()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, setter);
    QFETCH(double, arg);

    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "hackrf");
    QVERIFY(blocks.wait(2));
    QVERIFY(settings.set_gain({key, value}));
    // The complete set of gains is handed over, and the task has to work out which one differs
    // from what the device already has.
    task.request_gains(settings.gains());
    // The first call came from the initial programming, the second is the live change.
    QTRY_COMPARE_WITH_TIMEOUT(fake_hackrf::count(setter.toStdString()), 2, 10000);
    const int transfers = fake_hackrf::transfers();
    QVERIFY(fake_hackrf::wait_transfers(transfers + 2));
    // The stream went on: neither stopped nor restarted.
    QCOMPARE(fake_hackrf::count("hackrf_stop_rx"), 0);
    // Both counts have to be read before request_stop(), which itself leads to hackrf_stop_rx
    // calls.
    QCOMPARE(fake_hackrf::count("hackrf_start_rx"), 1);
    task.request_stop();
    QVERIFY(run.finished(5000));
    QCOMPARE(run.errors(), QStringList());

    // Only the changed gain, once, with the new value, from the thread that opened the device.
    for (const char* other : {"hackrf_set_amp_enable", "hackrf_set_lna_gain", "hackrf_set_vga_gain"})
        QCOMPARE(fake_hackrf::count(other), other == setter ? 2 : 1);
    const fake_hackrf::Call live = fake_hackrf::calls_of(setter.toStdString()).at(1);
    QCOMPARE(live.arg(0), arg);
    QCOMPARE(live.thread, fake_hackrf::calls_of("hackrf_open_by_serial").at(0).thread);
    // The request was made on this thread, so the setter running elsewhere shows that it was
    // handed over to the task.
    QVERIFY(live.thread != std::this_thread::get_id());
    QCOMPARE(task.gain_report().refusals.size(), 0);
    // Every transfer but the withheld first reached the consumer.
    QCOMPARE(blocks.size(), fake_hackrf::transfers() - 1);
}

void TestHackrfSource::refused_gain_is_reported_once()
{
    // The 1 lets the initial programming set 32; the next call, for 24, is refused.
    fake_hackrf::fail("hackrf_set_lna_gain", HACKRF_ERROR_INVALID_PARAM, 1);
    LogLines log;
    ScanHackrfTask task(QString(), &pool, {2410e6, 20e6}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "hackrf");
    QVERIFY(blocks.wait(2));
    settings.lna_gain = 24;
    task.request_gains(settings.gains());

    // Reading the report takes the refusals out of the task, so the check at the end of the test
    // would see only a new one.
    const QList<GainRefusal> refusals = wait_refusals(task);
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(refusals[0].wanted, (Gain{"lna_gain", 24}));
    QCOMPARE(refusals[0].in_effect, QVariant(32));
    QCOMPARE(refusals[0].error, error_name(HACKRF_ERROR_INVALID_PARAM));
    QCOMPARE(log.count("gain refused: lna_gain=24 (" + error_name(HACKRF_ERROR_INVALID_PARAM) + ") keeping 32"), 1);

    // What the window does: the setting back to the value in effect, asked again.
    settings.lna_gain = 32;
    // The VGA change serves as a marker. Once its setter has been called a second time, this
    // request has been carried out, and a missing third LNA call means that none was made.
    settings.vga_gain = 20;
    task.request_gains(settings.gains());
    QTRY_COMPARE_WITH_TIMEOUT(fake_hackrf::count("hackrf_set_vga_gain"), 2, 10000);
    const int transfers = fake_hackrf::transfers();
    QVERIFY(fake_hackrf::wait_transfers(transfers + 2));
    task.request_stop();
    QVERIFY(run.finished(5000));
    // The run went on; the refused value was not tried again, nor reported twice.
    QCOMPARE(run.errors(), QStringList());
    // One call from the initial programming and the refused one.
    QCOMPARE(fake_hackrf::count("hackrf_set_lna_gain"), 2);
    QCOMPARE(task.gain_report().refusals.size(), 0);
    QCOMPARE(fake_hackrf::count("hackrf_start_rx"), 1);
}

void TestHackrfSource::model_streams_tone_and_retunes()
{
    // A tone exactly on bin 100 above the centre at 20 MS/s.
    const double bin_width = 20e6 / 2048;
    // A bin is 20e6 / 2048 = 9765.625 Hz wide, so the tone lies 976562.5 Hz above the centre. The
    // centre is bin 1024, which puts the peak at 1124. The tone is relative to the centre, so the
    // peak stays in that bin after the retune.
    fake_hackrf::set_tone(100 * bin_width, 60);
    config().hackrf.sample_rate = 20e6;
    config().hackrf.center_freq = 2410e6;

    Model model;
    model.set_source(DataSource::HackRF, DataTransp::Usb, true);
    model.set_selector(QString::fromStdString(fake_hackrf::default_serial()));
    // Connected before start(), so that an error raised during startup is collected too.
    Errors errors(model);
    model.start(QSize(2048, 300));
    QVERIFY(model.running());
    QCOMPARE(wait_peak(model, 1024 + 100), 1024 + 100);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_baseband_filter_bandwidth").at(0).arg(0), 15e6);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_freq").at(0).arg(0), 2410e6);

    model.tune(2450e6, 0);
    // The source thread carries out the tuning, so the test has to wait for the second
    // hackrf_set_freq before looking at its argument.
    QTRY_COMPARE_WITH_TIMEOUT(fake_hackrf::count("hackrf_set_freq"), 2, 10000);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_freq").at(1).arg(0), 2450e6);
    QTRY_COMPARE_WITH_TIMEOUT(model.source_task()->center(), 2450e6, 10000);
    QCOMPARE(wait_peak(model, 1024 + 100), 1024 + 100);

    model.stop();
    QCOMPARE(errors.texts, QStringList());
    QCOMPARE(fake_hackrf::is_open(), false);
    // The Model has a pool of its own, which cleanup() does not look at.
    QCOMPARE(model.block_pool().available(), model.block_pool().allocated());
}

void TestHackrfSource::model_reports_failure_once_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("code");
    QTest::addRow("lna gain refused") << "hackrf_set_lna_gain" << int(HACKRF_ERROR_INVALID_PARAM);
    QTest::addRow("no such device") << "hackrf_open_by_serial" << int(HACKRF_ERROR_NOT_FOUND);
    // An empty call name selects the other path in the test: nothing is made to fail, and the
    // device vanishes once it streams.
    QTest::addRow("unplugged while streaming") << "" << int(HACKRF_ERROR_STREAMING_STOPPED);
}

void TestHackrfSource::model_reports_failure_once()
{
    QFETCH(QString, call);
    QFETCH(int, code);
    if (!call.isEmpty())
        fake_hackrf::fail(call.toStdString(), code);
    config().hackrf.sample_rate = 10e6;

    LogLines log;
    Model model;
    model.set_source(DataSource::HackRF, DataTransp::Usb, true);
    Errors errors(model);
    model.start(QSize(2048, 300));
    if (call.isEmpty()) {
        QVERIFY(fake_hackrf::wait_transfers(3));
        fake_hackrf::vanish();
    }
    // The error arrives as a queued event, and this macro runs the event loop while it waits.
    QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 10000);
    QCOMPARE(errors.texts, QStringList{error_name(code)});
    QVERIFY(log.count("ERROR \"hackrf\" \"" + error_name(code) + "\"") == 1);
    model.stop();  // what the main window does on an error
    // Gives a second error time to arrive after the stop; without the wait a late duplicate would
    // go unnoticed.
    QTest::qWait(50);
    QCOMPARE(errors.texts.size(), 1);
    // Checked while the Model still exists, so it is not its destructor that closed the device.
    QCOMPARE(fake_hackrf::is_open(), false);
    QCOMPARE(fake_hackrf::init_depth(), 0);
}

// Creates the application object that queued signals and the waiting macros need. The moc file is
// included below because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestHackrfSource)
#include "test_hackrf_source.moc"
