// The Pluto source through the real libiio and libad9361 against the
// project's fake iiod (tests/fakes/fake_iiod.py): attribute writes in order
// with rounding, the one refilled buffer and its samples, retune between
// refills, gain attribute writes while streaming (a refused one reported),
// the gain modes and range read from the device, every failure with libiio's
// text and everything released, a network that goes away (the process must
// survive), and the Model chain.

#include "tests/support/loopback_port.h"
#include "device_test_support.h"
#include "support/fake_iiod_process.h"

#include "app/config.h"
#include "core/exception.h"
#include "monitor/device_resume.h"
#include "sources/scan_pluto_task.h"
#include "sources/sdr_config.h"

#include <iio.h>

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace device_test;

namespace {

constexpr int block_size = 262144;
constexpr double rate = 5e6;
constexpr double tone_hz = 625000;  // bin 256 of 2048 at 5 MS/s
constexpr int amplitude = 1000;

QString iio_text(int code)
{
    char text[256] = {};
    iio_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The fake iiod serving this file's tone.
class FakeIiod : public FakeIiodProcess
{
public:
    FakeIiod() : FakeIiodProcess(tone_hz, amplitude) {}
};

// I and Q of sample n of the fake's tone.
std::pair<int, int> tone(std::int64_t n)
{
    const double ph = 2 * std::numbers::pi * tone_hz / rate * double(n % 8);
    return {int(std::lround(amplitude * std::cos(ph))), int(std::lround(amplitude * std::sin(ph)))};
}

using test_support::unused_port;

std::int16_t le16(const unsigned char* p) { return std::int16_t(p[0] | (p[1] << 8)); }

}  // namespace

class TestPlutoSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writes_attributes_in_order();
    void retune_writes_frequency_between_refills();
    void stop_before_streaming_still_ends_run();
    void gain_writes_arrive_while_streaming();
    void gain_choices_are_read_data();
    void gain_choices_are_read();
    void refused_gain_is_reported_once();
    void failure_ends_run_data();
    void failure_ends_run();
    void sample_format_checked_data();
    void sample_format_checked();
    void lost_stream_is_retried_data();
    void lost_stream_is_retried();
    void server_back_on_its_port_resumes();

    void model_streams_tone_and_retunes();
    void model_keeps_running_through_network_loss();
    void model_stop_does_not_wait_for_stalled_device_data();
    void model_stop_does_not_wait_for_stalled_device();
    void model_looks_up_usb_pluto_by_serial();

private:
    BufferPool<unsigned char> pool{block_size};
    PlutoConfig settings{nullptr};
    QTemporaryDir record_dir;
};

void TestPlutoSource::initTestCase()
{
    if (FakeIiodProcess::python().isEmpty())
        QSKIP("python3 is needed for the fake iiod");
}

void TestPlutoSource::init()
{
    settings.sample_rate = rate;
    settings.gain = 30.0f;
    settings.gain_mode = "manual";
}

void TestPlutoSource::cleanup()
{
    QCOMPARE(pool.available(), pool.allocated());
}

void TestPlutoSource::writes_attributes_in_order()
{
    FakeIiod iiod;
    QVERIFY(iiod.start());
    settings.sample_rate = 4.5e6;  // the RF bandwidth; the band's span is the sampling rate

    LogLines log;
    ScanPlutoTask task(iiod.uri(), &pool, {2410000000.5, rate}, &settings);
    Blocks blocks(16);
    {
        TaskRun run(task, blocks.consumer(), "pluto");
        QVERIFY(blocks.wait(3));
        task.request_stop();
        QVERIFY(run.finished(10000));
        QCOMPARE(run.errors(), QStringList());
    }
    QCOMPARE(log.count("create context, uri: \"" + iiod.uri() + "\""), 1);

    const QStringList writes = iiod.writes();
    const QStringList want = {
        "altvoltage0 output powerdown=0",
        "altvoltage1 output powerdown=1",
        "voltage0 input rf_port_select=A_BALANCED",
        "altvoltage0 output frequency=2410000001",
        "voltage0 input filter_fir_en=1",
        "voltage0 input sampling_frequency=5000000",
        "voltage0 input gain_control_mode=manual",
        "voltage0 input hardwaregain=30.000000",
        "voltage0 input rf_bandwidth=4500000",
        // ad9361_set_bb_rate(5000000): filter, then rate, then filter on.
        "filter_fir_config=RX 3 GAIN -6 DEC 4",
        "voltage0 output sampling_frequency=5000000",
        "in_out_voltage_filter_fir_en=1",
    };
    QCOMPARE(writes, want);

    // One buffer of 65536 samples with I and Q enabled, refilled, then released.
    const auto opens = iiod.events("OPEN");
    QCOMPARE(opens.size(), 1);
    QCOMPARE(opens[0]["line"].toString(), QStringLiteral("OPEN iio:device3 65536 00000003"));
    for (const QJsonObject& e : iiod.events("READBUF"))
        QCOMPARE(e["bytes"].toInt(), block_size);
    QTRY_COMPARE_WITH_TIMEOUT(iiod.events("CLOSE").size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(iiod.events("EXIT").size(), 2, 10000);  // buffer and context connections

    // The samples as served: the tone, I first, continuing across refills.
    const auto all = blocks.all();
    QCOMPARE(task.samples(), task.blocks() * block_size / 4);
    for (std::size_t k = 0; k < all.size(); ++k) {
        QCOMPARE(all[k].size, block_size);
        QCOMPARE(all[k].band, (Band{2410000000.5, rate}));
        for (int i = 0; i < 4; ++i) {
            const auto [want_i, want_q] = tone(std::int64_t(k) * 65536 + i);
            QVERIFY(std::abs(le16(&all[k].head[4 * i]) - want_i) <= 1);
            QVERIFY(std::abs(le16(&all[k].head[4 * i + 2]) - want_q) <= 1);
        }
    }
}

void TestPlutoSource::retune_writes_frequency_between_refills()
{
    FakeIiod iiod;
    QVERIFY(iiod.start());
    ScanPlutoTask task(iiod.uri(), &pool, {2410e6, rate}, &settings);
    Blocks blocks;
    blocks.on_block([&](int index) {
        if (index == 1)
            task.retune_to(2420000000.5);
    });
    TaskRun run(task, blocks.consumer(), "pluto");
    QVERIFY(blocks.wait(5));
    task.request_stop();
    QVERIFY(run.finished(10000));

    // Exactly one more LO write, rounded half away from zero, after refill 2.
    QList<QJsonObject> lo;
    int refills_before = -1;
    int refills = 0;
    for (const QJsonObject& e : iiod.events()) {
        if (e["op"] == "READBUF")
            ++refills;
        if (e["op"] == "WRITE" && e["chan"] == "altvoltage0" && e["attr"] == "frequency") {
            lo.append(e);
            refills_before = refills;
        }
    }
    QCOMPARE(lo.size(), 2);
    QCOMPARE(lo[1]["value"].toString(), QStringLiteral("2420000001"));
    QCOMPARE(refills_before, 2);

    const auto all = blocks.all();
    for (std::size_t i = 0; i < all.size(); ++i)
        QCOMPARE(all[i].band.center, i <= 1 ? 2410e6 : 2420000000.5);
}

void TestPlutoSource::stop_before_streaming_still_ends_run()
{
    FakeIiod iiod;
    QVERIFY(iiod.start());
    ScanPlutoTask task(iiod.uri(), &pool, {2410e6, rate}, &settings);
    task.request_stop();
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "pluto");
    QVERIFY(run.finished(10000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(blocks.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(iiod.events("CLOSE").size(), 1, 10000);
}

void TestPlutoSource::gain_writes_arrive_while_streaming()
{
    FakeIiod iiod;
    QVERIFY(iiod.start());
    ScanPlutoTask task(iiod.uri(), &pool, {2410e6, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "pluto");
    QVERIFY(blocks.wait(2));
    const int opening_writes = int(iiod.writes().size());

    // Each change waits for its write: requests made at once are merged into the last.
    const auto change = [&](const Gain& gain, const QString& write) {
        settings.set_gain(gain);
        task.request_gains(settings.gains());
        QTRY_VERIFY_WITH_TIMEOUT(iiod.writes().mid(opening_writes).contains(write), 10000);
    };
    change({"gain", 45.0f}, "voltage0 input hardwaregain=45.000000");
    change({"gain_mode", "slow_attack"}, "voltage0 input gain_control_mode=slow_attack");
    // The hardware gain waits for manual mode, and is written again on the way back.
    settings.gain = 20.0f;
    change({"gain_mode", "manual"}, "voltage0 input gain_control_mode=manual");
    QTRY_VERIFY_WITH_TIMEOUT(iiod.writes().mid(opening_writes).contains("voltage0 input hardwaregain=20.000000"), 10000);
    const int refills = int(iiod.events("READBUF").size());
    QTRY_VERIFY_WITH_TIMEOUT(iiod.events("READBUF").size() > refills + 1, 10000);
    task.request_stop();
    QVERIFY(run.finished(10000));
    QCOMPARE(run.errors(), QStringList());

    QCOMPARE(iiod.writes().mid(opening_writes),
             (QStringList{"voltage0 input hardwaregain=45.000000", "voltage0 input gain_control_mode=slow_attack",
                          "voltage0 input gain_control_mode=manual", "voltage0 input hardwaregain=20.000000"}));
    // Between refills of the one buffer, which went on: no second OPEN, refills either side.
    QCOMPARE(iiod.events("OPEN").size(), 1);
    int refills_before_first = 0, refills_after_last = 0;
    bool written = false;
    for (const QJsonObject& e : iiod.events()) {
        if (e["op"] == "WRITE" && e["attr"] == "hardwaregain" && e["value"] == "45.000000")
            written = true;
        if (e["op"] == "READBUF")
            ++(written ? refills_after_last : refills_before_first);
        if (e["op"] == "WRITE" && e["value"] == "20.000000")
            refills_after_last = 0;
    }
    QVERIFY(refills_before_first >= 2);
    QVERIFY(refills_after_last >= 1);
    QCOMPARE(task.gain_report().refusals.size(), 0);
}

void TestPlutoSource::gain_choices_are_read_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("modes");
    QTest::addColumn<QList<double>>("range");

    QTest::newRow("a Pluto's") << QStringList{} << QStringList{"manual", "fast_attack", "slow_attack", "hybrid"}
                               << QList<double>{-3, 1, 71};
    QTest::newRow("fewer modes, finer steps")
        << QStringList{"--gain-modes", "manual slow_attack", "--gain-range", "[0 0.5 62]"}
        << QStringList{"manual", "slow_attack"} << QList<double>{0, 0.5, 62};
    // A range that does not parse is left out; the controls keep their own.
    QTest::newRow("unreadable range") << QStringList{"--gain-range", "[0 x 62]"}
                                      << QStringList{"manual", "fast_attack", "slow_attack", "hybrid"} << QList<double>{};
}

void TestPlutoSource::gain_choices_are_read()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, modes);
    QFETCH(QList<double>, range);
    FakeIiod iiod;
    QVERIFY(iiod.start(options));
    ScanPlutoTask task(iiod.uri(), &pool, {2410e6, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "pluto");
    const GainChoices choices = wait_choices(task);
    task.request_stop();
    QVERIFY(run.finished(10000));
    QCOMPARE(choices.modes, modes);
    QCOMPARE(choices.range, range);
    QCOMPARE(choices.values, QList<int>{});
}

void TestPlutoSource::refused_gain_is_reported_once()
{
    FakeIiod iiod;
    QVERIFY(iiod.start({"--gain-range", "[0 1 50]"}));
    LogLines log;
    ScanPlutoTask task(iiod.uri(), &pool, {2410e6, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "pluto");
    QVERIFY(blocks.wait(2));
    settings.gain = 60.0f;
    task.request_gains(settings.gains());

    const QList<GainRefusal> refusals = wait_refusals(task);
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(refusals[0].wanted, (Gain{"gain", 60.0f}));
    QCOMPARE(refusals[0].in_effect, QVariant(30.0f));
    QCOMPARE(refusals[0].error, iio_text(EINVAL));
    QCOMPARE(log.count("gain refused: gain=60 (" + iio_text(EINVAL) + ") keeping 30"), 1);
    const int delivered = blocks.size();
    QVERIFY(blocks.wait(delivered + 2));
    task.request_stop();
    QVERIFY(run.finished(10000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(task.gain_report().refusals.size(), 0);
}

void TestPlutoSource::failure_ends_run_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<bool>("buffer");  // the buffer was created and must be closed

    QTest::newRow("nothing listening") << QStringList{"--no-server"} << ECONNREFUSED << 0 << false;
    QTest::newRow("no capture device") << QStringList{"--omit-device", "cf-ad9361-lpc"} << ENODEV << 0 << false;
    QTest::newRow("no phy device") << QStringList{"--omit-device", "ad9361-phy"} << ENODEV << 0 << false;
    QTest::newRow("buffer refused") << QStringList{"--open-errno", "16"} << EBUSY << 0 << false;
    // A stream that never delivered is not retried: the address may be another device's.
    QTest::newRow("first refill error") << QStringList{"--fail-after", "0", "--fail-errno", "110"} << ETIMEDOUT << 0 << true;
    // The server closes every connection: later sends must not kill the process.
    QTest::newRow("dropped at the first refill") << QStringList{"--fail-after", "0", "--fail-mode", "drop"} << EPIPE << 0
                                                 << false;
}

void TestPlutoSource::failure_ends_run()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(int, blocks);
    QFETCH(bool, buffer);

    FakeIiod iiod;
    QString uri;
    if (options == QStringList{"--no-server"}) {
        const int port = unused_port();
        QVERIFY(port > 0);
        uri = QStringLiteral("ip:127.0.0.1:%1").arg(port);
    } else {
        QVERIFY(iiod.start(options));
        uri = iiod.uri();
    }

    ScanPlutoTask task(uri, &pool, {2410e6, rate}, &settings);
    Blocks got;
    TaskRun run(task, got.consumer(), "pluto");
    QVERIFY(run.finished(15000));
    QCOMPARE(run.errors(), QStringList{iio_text(code)});
    QCOMPARE(got.size(), blocks);
    if (options.contains("--omit-device"))
        QCOMPARE(iiod.writes(), QStringList());
    if (iiod.port) {
        // Everything released: the buffer closed, the context's connection ended.
        if (buffer)
            QTRY_COMPARE_WITH_TIMEOUT(iiod.events("CLOSE").size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(iiod.events("DISCONNECT").size(), iiod.events("CONNECT").size(), 10000);
    }
}

void TestPlutoSource::sample_format_checked_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("size");  // bytes per I/Q sample; 0: accepted

    // The Pluto's own layout: 12 bits in 16-bit words.
    QTest::newRow("12 in 16 bits") << "le:S12/16>>0" << 0;
    QTest::newRow("16 bits") << "le:S16/16>>0" << 0;
    QTest::newRow("32-bit words") << "le:S32/32>>0" << 8;
    QTest::newRow("8-bit words") << "le:S8/8>>0" << 2;
}

void TestPlutoSource::sample_format_checked()
{
    QFETCH(QString, format);
    QFETCH(int, size);

    FakeIiod iiod;
    QVERIFY(iiod.start({"--scan-format", format}));
    ScanPlutoTask task(iiod.uri(), &pool, {2410e6, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "pluto");
    if (size == 0) {
        QVERIFY(blocks.wait(2));
        task.request_stop();
        QVERIFY(run.finished(10000));
        QCOMPARE(run.errors(), QStringList());
        return;
    }
    // Refused before any buffer is opened: one error, no block, everything released.
    QVERIFY(run.finished(10000));
    QCOMPARE(run.errors(),
             QStringList{QStringLiteral("Unsupported Pluto sample format: %1 bytes per sample, expected 4 (16-bit I and Q)")
                             .arg(size)});
    QCOMPARE(blocks.size(), 0);
    QCOMPARE(iiod.events("OPEN").size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(iiod.events("DISCONNECT").size(), iiod.events("CONNECT").size(), 10000);
}

// Records the waits a reconnecting task asks for without taking them, and the reports it makes.
struct Retries
{
    std::mutex mutex;
    std::condition_variable cond;
    QList<int> waits;    // seconds, in order
    QList<int> reports;  // attempt numbers; 0 for "back"
    QStringList reasons;
    int hold_after = -1;  // this wait (1 first) blocks until released
    int hold_from = -1;   // this and later waits block until the stop
    bool released = false;

    void attach(ScanPlutoTask& task)
    {
        task.set_wait([this, &task](std::chrono::milliseconds delay) {
            std::unique_lock lock(mutex);
            waits.append(int(std::chrono::duration_cast<std::chrono::seconds>(delay).count()));
            cond.notify_all();
            if (waits.size() == hold_after)
                cond.wait(lock, [&] { return released || task.stopping(); });
            else if (hold_from > 0 && waits.size() >= hold_from)
                cond.wait(lock, [&] { return task.stopping(); });
            return task.stopping();
        });
        task.set_reconnect_report([this](const ScanPlutoTask::Reconnect& step) {
            std::lock_guard lock(mutex);
            reports.append(step.attempt);
            reasons.append(step.reason);
            cond.notify_all();
        });
    }
    bool wait_for(const std::function<bool()>& done, int ms = 15000)
    {
        std::unique_lock lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cond.notify_all();
    }
};

void TestPlutoSource::lost_stream_is_retried_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");  // the first loss
    QTest::addColumn<bool>("buffer");  // each buffer was closed on the way out

    QTest::newRow("refill error") << QStringList{"--fail-after", "3", "--fail-errno", "110"} << ETIMEDOUT << true;
    QTest::newRow("network dropped") << QStringList{"--fail-after", "3", "--fail-mode", "drop"} << EPIPE << false;
}

void TestPlutoSource::lost_stream_is_retried()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(bool, buffer);
    FakeIiod iiod;
    QVERIFY(iiod.start(options));

    // The fake keeps failing every refill after the third: each attempt connects and loses the stream again.
    ScanPlutoTask task(iiod.uri(), &pool, {2410e6, rate}, &settings);
    Retries retries;
    retries.attach(task);
    Blocks got;
    TaskRun run(task, got.consumer(), "pluto");
    QVERIFY2(retries.wait_for([&] { return retries.waits.size() >= 8; }), "the task did not go on retrying");
    task.request_stop();
    QVERIFY(run.finished(15000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(got.size(), 3);
    std::lock_guard lock(retries.mutex);
    QCOMPARE(retries.waits.mid(0, 8), (QList<int>{1, 2, 4, 8, 16, 30, 30, 30}));
    QCOMPARE(retries.reports.mid(0, 3), (QList<int>{1, 2, 3}));
    QCOMPARE(retries.reasons.first(), iio_text(code));
    // Every attempt's connection (and buffer) was released, not only the last one's.
    QVERIFY(iiod.events("CONNECT").size() >= 8);
    if (buffer)
        QTRY_COMPARE_WITH_TIMEOUT(iiod.events("CLOSE").size(), iiod.events("OPEN").size(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(iiod.events("DISCONNECT").size(), iiod.events("CONNECT").size(), 10000);
}

void TestPlutoSource::server_back_on_its_port_resumes()
{
    auto first = std::make_unique<FakeIiod>();
    QVERIFY(first->start());
    const int port = first->port;
    ScanPlutoTask task(first->uri(), &pool, {2410e6, rate}, &settings);
    Retries retries;
    retries.hold_after = 4;  // refused four times while the server is away
    retries.hold_from = 5;
    retries.attach(task);
    Blocks got;
    TaskRun run(task, got.consumer(), "pluto");
    QVERIFY(got.wait(3));

    first.reset();  // the server goes away
    QVERIFY2(retries.wait_for([&] { return retries.waits.size() >= 4; }), "no retries");
    FakeIiod second;
    QVERIFY(second.start({"--port", QString::number(port)}));
    const int before = got.size();
    retries.release();
    QVERIFY2(retries.wait_for([&] { return retries.reports.contains(0); }), "no reconnection reported");
    QVERIFY2(got.wait(before + 3), "no blocks after the reconnection");
    {
        std::lock_guard lock(retries.mutex);
        QCOMPARE(retries.waits, (QList<int>{1, 2, 4, 8}));
        QCOMPARE(retries.reports, (QList<int>{1, 2, 3, 4, 0}));
    }
    // The new server's tone, whole blocks of it (a period of 8 samples: every block starts in phase).
    const Block last = got.all().back();
    QCOMPARE(last.size, block_size);
    for (int i = 0; i < 16; ++i) {
        const auto [want_i, want_q] = tone(i);
        QVERIFY(std::abs(le16(&last.head[4 * i]) - want_i) <= 1);
        QVERIFY(std::abs(le16(&last.head[4 * i + 2]) - want_q) <= 1);
    }

    // A later loss starts the waits from one second again.
    ::kill(second.pid, SIGKILL);
    QVERIFY2(retries.wait_for([&] { return retries.waits.size() >= 5; }), "the second loss was not retried");
    {
        std::lock_guard lock(retries.mutex);
        QCOMPARE(retries.waits.at(4), 1);
    }
    task.request_stop();
    retries.release();  // under the mutex: a wait that just saw no stop is woken
    QVERIFY(run.finished(15000));
    QCOMPARE(run.errors(), QStringList());
}

void TestPlutoSource::model_streams_tone_and_retunes()
{
    FakeIiod iiod;
    QVERIFY(iiod.start());
    config().pluto.sample_rate = rate;
    config().pluto.center_freq = 2410000000.5;

    Model model;
    model.set_source(DataSource::Pluto, DataTransp::Ip, true);
    model.set_selector(iiod.host());
    Errors errors(model);
    model.start(QSize(2048, 300));
    QVERIFY(model.running());
    QCOMPARE(wait_peak(model, 1024 + 256), 1024 + 256);
    QCOMPARE(iiod.writes().at(3), QStringLiteral("altvoltage0 output frequency=2410000001"));

    model.tune(2450e6, 0);
    QTRY_VERIFY_WITH_TIMEOUT(iiod.writes().contains("altvoltage0 output frequency=2450000000"), 10000);
    QCOMPARE(wait_peak(model, 1024 + 256), 1024 + 256);

    model.stop();
    QCOMPARE(errors.texts, QStringList());
    QCOMPARE(model.block_pool().available(), model.block_pool().allocated());
    QTRY_COMPARE_WITH_TIMEOUT(iiod.events("CLOSE").size(), 1, 10000);
}

void TestPlutoSource::model_keeps_running_through_network_loss()
{
    FakeIiod iiod;
    QVERIFY(iiod.start({"--fail-after", "40", "--fail-mode", "drop", "--paced"}));
    config().pluto.sample_rate = rate;
    config().record_dir = record_dir.path();

    LogLines log;
    Model model;
    model.set_source(DataSource::Pluto, DataTransp::Ip, true);
    model.set_selector(iiod.host());
    Errors errors(model);
    QSignalSpy reports(&model.device_resume(), &DeviceResume::report);
    QSignalSpy record_stopped(&model, &Model::record_stopped);
    model.start(QSize(2048, 300));
    model.start_recording();
    QVERIFY(model.recording());

    // The loss is a report, not an error: the run goes on waiting for the Pluto, the recording ends.
    QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 1, 30000);
    QCOMPARE(reports.first().at(1).value<StatusMessage>(), StatusMessage::Error);
    QCOMPARE(reports.first().at(0).toString(),
             QStringLiteral("Нет связи с Pluto: попытка <b>1</b> через <b>1 с</b> (%1)").arg(iio_text(EPIPE)));
    QCOMPARE(log.count(QStringLiteral("pluto: connection to %1 lost: %2 - retry 1 in 1 s").arg(iiod.uri(), iio_text(EPIPE))), 1);
    QVERIFY(model.running());
    QVERIFY(!model.recording());
    QCOMPARE(record_stopped.size(), 1);
    QCOMPARE(errors.texts, QStringList());
    model.stop();
    QTest::qWait(50);
    QCOMPARE(errors.texts, QStringList());
}

void TestPlutoSource::model_stop_does_not_wait_for_stalled_device_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("retune");  // the stalled command is the LO write of a retune

    // Each stall is longer than a stop that waits for the source would take,
    // so such a stop returns after the stall: libiio gives up on a refill
    // after 5 s, then on the buffer's CLOSE; a write is answered after 4 s.
    QTest::newRow("refill") << QStringList{"--stall-after", "5", "--stall-seconds", "8"} << false;
    QTest::newRow("retune write") << QStringList{"--stall-after", "5", "--stall-on", "write", "--stall-seconds", "4"}
                                  << true;
}

void TestPlutoSource::model_stop_does_not_wait_for_stalled_device()
{
    QFETCH(QStringList, options);
    QFETCH(bool, retune);
    FakeIiod iiod;
    QVERIFY(iiod.start(options));
    config().pluto.sample_rate = rate;
    config().pluto.center_freq = 2410e6;

    LogLines log;
    Model model;
    model.set_source(DataSource::Pluto, DataTransp::Ip, true);
    model.set_selector(iiod.host());
    Errors errors(model);
    QSignalSpy stopped(&model, &Model::stopped);
    model.start(QSize(2048, 300));
    if (retune) {
        QTRY_VERIFY_WITH_TIMEOUT(iiod.events("READBUF").size() >= 5, 15000);
        model.tune(2450e6, 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(iiod.events("STALL").size(), 1, 15000);

    model.stop();
    // Back while the device is still silent, stopped as far as the window can tell.
    QCOMPARE(iiod.events("UNSTALL").size(), 0);
    QVERIFY(!model.running());
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!model.source_task() && !model.spec_task() && !model.heat_task());
    QVERIFY(model.finishing());
    // The old run still holds the device: a new start says so and changes nothing.
    QVERIFY_THROWS_EXCEPTION(Exception, model.start(QSize(2048, 300)));
    QVERIFY(!model.running());

    // The run ends in the background, whatever libiio makes of the silence;
    // a failure on the way out is logged, never shown.
    QTRY_VERIFY_WITH_TIMEOUT(!model.finishing(), 60000);
    QCOMPARE(model.block_pool().available(), model.block_pool().allocated());
    QCoreApplication::processEvents();
    QCOMPARE(errors.texts, QStringList());
    QVERIFY(!log.any_starting("ERROR"));

    model.start(QSize(2048, 300));
    QVERIFY(model.running());
    QCOMPARE(wait_peak(model, 1024 + 256), 1024 + 256);
    model.stop();
    QVERIFY(!model.finishing());
    QCOMPARE(errors.texts, QStringList());
}

void TestPlutoSource::model_looks_up_usb_pluto_by_serial()
{
    // No Pluto here: the lookup finds none, libiio's "usb:" then fails. What
    // counts is that the selected serial reaches the task, which picks the
    // URI by it (PlutoUsbUri, tested on its own) instead of a bare "usb:".
    const QString serial = QStringLiteral("1044734c96050013f7ff2700e9e11f8cf6");
    LogLines log;
    Model model;
    model.set_source(DataSource::Pluto, DataTransp::Usb, true);
    model.set_selector(serial);
    Errors errors(model);
    model.start(QSize(2048, 300));
    QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 15000);
    QCOMPARE(log.count("USB Pluto serial: \"" + serial + "\""), 1);
    model.stop();
}

QTEST_MAIN(TestPlutoSource)
#include "test_pluto_source.moc"
