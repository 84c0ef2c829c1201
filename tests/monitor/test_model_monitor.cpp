// The Model with its USB monitor running against the real libudev on a
// umockdev bus: device reports reach the selector list, the unplugged running
// device stops acquisition, and the monitor starts and stops cleanly.

#include "fake_usb_bus.h"

#include "app/config.h"
#include "engine/model.h"
#include "fakes/fake_hackrf.h"
#include "fakes/fake_rtlsdr.h"
#include "monitor/monitor_task.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// The values follow the field order of FakeUsbDevice; the final true adds the interface below the
// device.
FakeUsbDevice rtlsdr(std::string name, std::string serial)
{
    return {std::move(name), "0bda", "2838", "Realtek", "RTL2838UHIDIR", std::move(serial), true};
}
// Devices of other kinds than the selected one, used to check that their reports leave the RTL-SDR
// list alone. Neither gets an interface.
const FakeUsbDevice keyboard{"1-5", "046d", "c31c", "Logitech", "USB Keyboard", ""};
const FakeUsbDevice hackrf{"1-6", "1d50", "6089", "Great Scott Gadgets", "HackRF One", "a06063c8234e925f"};

QString last_selector(const QSignalSpy& spy)
{
    const auto value = spy.last().at(0).value<std::optional<QString>>();
    return value ? *value : QStringLiteral("<none>");
}

} // namespace

// Each test gets a fresh bus from init() and makes its own local Model, which is destroyed,
// monitor included, before cleanup() removes the bus.
class TestModelMonitor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enumerated_devices_are_offered();
    void reports_of_the_selected_kind_rebuild_the_selectors();
    void unplugging_the_running_device_stops_data();
    void unplugging_the_running_device_stops();
    void stop_monitor_is_prompt();
    void misuse_is_refused();

private:
    // Starts the monitor and waits until its first enumeration and the netlink socket are done.
    static bool start_watching(Model& model, std::chrono::milliseconds interval);

    QTemporaryDir dir;
    std::unique_ptr<FakeUsbBus> bus;
};

void TestModelMonitor::initTestCase()
{
    register_meta_types();
    config().base_dir = dir.path();
    config().record_dir = dir.path();
    config().load_wisdom = false;
}

void TestModelMonitor::init()
{
    bus = std::make_unique<FakeUsbBus>();
    if (!bus->mocked())
        QFAIL("not under umockdev-wrapper: no fake sysfs, no fake events");
    // The configuration outlives a single test, and the model writes its chosen serial there, so a
    // leftover would carry over into the next test.
    config().rtlsdr.selector.clear();
    fake_rtlsdr::reset();
}

void TestModelMonitor::cleanup()
{
    bus.reset();
}

bool TestModelMonitor::start_watching(Model& model, std::chrono::milliseconds interval)
{
    // Created before the monitor starts, so the signal cannot slip by unseen. The tests plug
    // devices right after this function returns and count on an event for each, hence the second
    // wait, for `receiving`.
    QSignalSpy enumerated(&model, &Model::enumerated);
    model.start_monitor(interval);
    return enumerated.wait(15000) && model.monitor() &&
           QTest::qWaitFor([&] { return model.monitor()->receiving.load(); }, 15000);
}

void TestModelMonitor::enumerated_devices_are_offered()
{
    // Plugged with the larger serial first, so the expected list shows an order by serial and not
    // by arrival.
    bus->plug(rtlsdr("1-1", "00000002"));
    bus->plug(rtlsdr("1-2", "00000001"));
    bus->plug(keyboard);
    Model model;
    QSignalSpy attached(&model, &Model::device_attached);
    QVERIFY(start_watching(model, 20ms));

    // What the main window does once the first enumeration is in.
    model.set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    QCOMPARE(model.selectors(), (QList<QString>{"00000001", "00000002"}));
    QCOMPARE(model.selector(), std::optional<QString>("00000001"));
    QCOMPARE(config().rtlsdr.selector, QStringLiteral("00000001"));
    // Devices present before the start come in through the enumeration and are not reported as
    // attached.
    QCOMPARE(attached.count(), 0);
}

void TestModelMonitor::reports_of_the_selected_kind_rebuild_the_selectors()
{
    Model model;
    QVERIFY(start_watching(model, 20ms));
    model.set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    QVERIFY(model.selectors().isEmpty());
    QVERIFY(!model.selector());

    // Created after set_source(), so the counts below start at zero and cover only what plugging
    // and unplugging cause.
    QSignalSpy selector(&model, &Model::selector_changed);
    QSignalSpy attached(&model, &Model::device_attached);
    QSignalSpy detached(&model, &Model::device_detached);
    QSignalSpy config_changed(&config(), &Config::changed);

    const std::string first = bus->plug(rtlsdr("1-1", "00000007"));
    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 1, 10000);
    // Checked without a further wait: by the time device_attached is seen, the selectors must
    // already have been rebuilt.
    QCOMPARE(selector.count(), 1);
    QCOMPARE(last_selector(selector), QStringLiteral("00000007"));
    QCOMPARE(model.selectors(), QList<QString>{"00000007"});
    QCOMPARE(config().rtlsdr.selector, QStringLiteral("00000007"));
    QCOMPARE(config_changed.count(), 1);

    // Other kinds are forwarded but leave the list alone.
    bus->plug(keyboard);
    bus->plug(hackrf);
    // One RTL-SDR from before plus the keyboard and the HackRF make 3.
    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 3, 10000);
    QCOMPARE(selector.count(), 1);

    // The chosen one stays chosen though a smaller serial arrives.
    bus->plug(rtlsdr("1-2", "00000003"));
    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 4, 10000);
    // The signal comes again although the chosen serial is the same, because the list around it
    // has changed.
    QCOMPARE(selector.count(), 2);
    QCOMPARE(last_selector(selector), QStringLiteral("00000007"));
    QCOMPARE(model.selectors(), (QList<QString>{"00000003", "00000007"}));

    // Its removal falls back to the one left and remembers that.
    bus->unplug(first);
    QTRY_COMPARE_WITH_TIMEOUT(detached.count(), 1, 10000);
    QCOMPARE(detached.last().at(0).value<DeviceInfo>().serial, QStringLiteral("00000007"));
    QCOMPARE(selector.count(), 3);
    QCOMPARE(last_selector(selector), QStringLiteral("00000003"));
    QCOMPARE(model.selectors(), QList<QString>{"00000003"});
    QCOMPARE(config().rtlsdr.selector, QStringLiteral("00000003"));
}

// Qt Test pairs this with the test below through the _data suffix. Each row runs between its own
// init() and cleanup(), so on a fresh bus.
void TestModelMonitor::unplugging_the_running_device_stops_data()
{
    QTest::addColumn<int>("source");
    QTest::newRow("RTL-SDR") << int(DataSource::RtlSdr);
    QTest::newRow("HackRF") << int(DataSource::HackRF);
}

void TestModelMonitor::unplugging_the_running_device_stops()
{
    QFETCH(int, source);
    const bool is_hackrf = DataSource(source) == DataSource::HackRF;
    const std::string running = is_hackrf ? "0000000000000000a06063c8234e9007" : "00000007";
    const std::string other = is_hackrf ? "0000000000000000a06063c8234e9009" : "00000009";
    const auto device = [is_hackrf](std::string name, std::string serial) {
        return is_hackrf ? FakeUsbDevice{std::move(name), "1d50", "6089", "Great Scott Gadgets", "HackRF One",
                                         std::move(serial), true}
                         : rtlsdr(std::move(name), std::move(serial));
    };
    // init() resets only the RTL-SDR fake, so the HackRF one is reset here. The fake library knows
    // just the running serial; the other device exists on the bus alone, since it is to be listed
    // but not opened.
    if (is_hackrf) {
        fake_hackrf::reset();
        fake_hackrf::set_serials({running});
    } else {
        fake_rtlsdr::set_serials({running});
    }
    const std::string path = bus->plug(device("1-1", running));
    bus->plug(device("1-2", other));
    Model model;
    QVERIFY(start_watching(model, 20ms));
    model.set_source(DataSource(source), DataTransp::Usb, true);
    // The running serial is the smaller of the two, and the model picks it without being told.
    QCOMPARE(model.selector(), std::optional<QString>(QString::fromStdString(running)));

    QSignalSpy stopped(&model, &Model::stopped);
    QSignalSpy selector(&model, &Model::selector_changed);
    model.start(QSize(2048, 300));
    QVERIFY(model.running());
    // Waits until data flows, so the unplugging hits a stream that is really running.
    QVERIFY(is_hackrf ? fake_hackrf::wait_transfers(2) : fake_rtlsdr::wait_reads(1));

    // An expected message that never appears fails the test, so this also checks that the stop
    // came by way of the detach report.
    QTest::ignoreMessage(QtDebugMsg, "detached running device, stop");
    // Only the bus loses the device. vanish() is not called, so the fake library goes on
    // delivering and a read error cannot be what stops the model.
    bus->unplug(path);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
    QVERIFY(!model.running());
    if (is_hackrf)
        QVERIFY(!fake_hackrf::is_open());
    QCOMPARE(model.selectors(), QList<QString>{QString::fromStdString(other)});
    QCOMPARE(selector.count(), 1);
    QCOMPARE(last_selector(selector), QString::fromStdString(other));
}

void TestModelMonitor::stop_monitor_is_prompt()
{
    Model model;
    // The monitor sits in a minute-long wait; stop must cut it short.
    QVERIFY(start_watching(model, 60s));
    QTest::ignoreMessage(QtDebugMsg, "monitor stop");
    QTest::ignoreMessage(QtDebugMsg, "monitor finished");
    QTest::ignoreMessage(QtDebugMsg, "monitor stopped");
    QElapsedTimer timer;
    timer.start();
    model.stop_monitor();
    // With a 60 s interval, finishing within 5 s is possible only if the wait was interrupted.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    QVERIFY(!model.monitor());
    QTest::ignoreMessage(QtWarningMsg, "Monitor not running"); // from the destructor
}

void TestModelMonitor::misuse_is_refused()
{
    Model model;
    QVERIFY(start_watching(model, 20ms));
    MonitorTask* first = model.monitor();
    QTest::ignoreMessage(QtWarningMsg, "Monitor already running");
    model.start_monitor(20ms);
    // The refused start must leave the running task in place, so the pointer is compared and not
    // just tested for null.
    QCOMPARE(model.monitor(), first);

    model.stop_monitor();
    QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    model.stop_monitor();

    // It can be started again after a stop; the destructor stops it.
    QVERIFY(start_watching(model, 20ms));
}

// Supplies main() with an application object, which the waits above need to process events. The
// moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestModelMonitor)
#include "test_model_monitor.moc"
