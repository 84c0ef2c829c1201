// MonitorTask against the real libudev, with umockdev faking sysfs and the
// netlink socket. Run under umockdev-wrapper.

#include "fake_usb_bus.h"
#include "monitor_run.h"

#include "monitor/monitor_task.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using Kind = MonitorRun::Kind;

// Lets the struct travel through QTest data columns, where addColumn and QFETCH look it up as a Qt
// meta type.
Q_DECLARE_METATYPE(FakeUsbDevice)

namespace {

// Present in several tests but in none of the expected lists: enumeration must leave it out.
const FakeUsbDevice root_hub{"usb1", "1d6b", "0002", "Linux 6.1.0 xhci-hcd", "xHCI Host Controller", "0000:00:14.0"};
// The one device here with the trailing flag set; its hot_plug row checks that it still gives a
// single report.
const FakeUsbDevice hackrf{
    "1-1", "1d50", "6089", "Great Scott Gadgets", "HackRF One", "0000000000000000a06063c8234e925f", true};
// Has the same ids as the sentinel, so the serial and the path tell the two apart.
const FakeUsbDevice rtlsdr{"1-2", "0bda", "2838", "Realtek", "RTL2838UHIDIR", "00000001"};
// The empty serial shows as nothing between the last bar and the path: "USB Keyboard|
// @/sys/devices/1-3". Enumeration filters this device out, while a hot plug reports it.
const FakeUsbDevice keyboard{"1-3", "046d", "c31c", "Logitech", "USB Keyboard", ""};
// Plugged last in a test to show the monitor is still watching.
const FakeUsbDevice sentinel{"1-9", "0bda", "2838", "Realtek", "RTL2838UHIDIR", "sentinel"};

// Takes the device by value, so the shared constants stay as they are and only the returned copy
// has the new ids.
FakeUsbDevice with(FakeUsbDevice device, std::string vendor_id, std::string product_id)
{
    device.vendor_id = std::move(vendor_id);
    device.product_id = std::move(product_id);
    return device;
}

// The name becomes the last part of the expected sysfs path, so a new name and serial turn one
// model into several distinct devices.
FakeUsbDevice named(FakeUsbDevice device, std::string name, std::string serial)
{
    device.name = std::move(name);
    device.serial = std::move(serial);
    return device;
}

// Everything the monitor fills in, so a wrong field shows in the diff.
QString describe(const DeviceInfo& d)
{
    return QStringLiteral("%1 %2|%3|%4 @%5").arg(usb_ids_text(d), d.manufacturer, d.product, d.serial, d.path);
}

// Takes the ids separately because a report can differ from what was plugged: a product id of "zz"
// is expected back as "0000".
QString describe(const FakeUsbDevice& d, const QString& ids)
{
    return QStringLiteral("%1 %2|%3|%4 @/sys/devices/%5")
        .arg(ids, QString::fromStdString(d.manufacturer), QString::fromStdString(d.product),
             QString::fromStdString(d.serial), QString::fromStdString(d.name));
}

// Uses the ids exactly as plugged, so it suits devices whose ids are read back unchanged; rows
// with malformed ids call the overload above.
QString describe(const FakeUsbDevice& d)
{
    return describe(d, QString::fromStdString(d.vendor_id + ":" + d.product_id));
}

// Keeps the order, so comparing two of these lists also checks the order of the devices.
QStringList describe(const std::vector<DeviceInfo>& devices)
{
    QStringList out;
    for (const auto& d : devices)
        out << describe(d);
    return out;
}

} // namespace

// QtTest calls init and cleanup around every data row, so each row has its own bus. A test plugs
// what should be there at the start, creates a MonitorRun, waits for watching(), then makes its
// changes. Plugging before the run exercises enumeration; plugging after watching() exercises
// events.
class TestMonitorTask : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enumeration_data();
    void enumeration();
    void hot_plug_data();
    void hot_plug();
    void removal_of_enumerated_data();
    void removal_of_enumerated();
    void burst_is_paced_one_per_interval();
    void stop_is_prompt_data();
    void stop_is_prompt();

private:
    // Waits until the monitor's netlink socket is bound: events sent earlier are lost.
    static bool watching(MonitorRun& run);
    // Plugs the sentinel and waits for its report.
    bool still_watching(MonitorRun& run);

    // Outlives the MonitorRun of a test, which is a local and is gone before cleanup() resets the
    // bus.
    std::unique_ptr<FakeUsbBus> bus;
};

void TestMonitorTask::init()
{
    bus = std::make_unique<FakeUsbBus>();
    // A failure in init makes QtTest skip the test function, so nothing runs against the machine's
    // real devices.
    if (!bus->mocked())
        QFAIL("not under umockdev-wrapper: no fake sysfs, no fake events");
}

void TestMonitorTask::cleanup()
{
    bus.reset();
}

bool TestMonitorTask::watching(MonitorRun& run)
{
    // Gives false after 15 seconds instead of failing by itself, so callers wrap it in QVERIFY.
    return QTest::qWaitFor([&] { return run.task.receiving.load(); }, 15000);
}

bool TestMonitorTask::still_watching(MonitorRun& run)
{
    // Counted before the plug, so the wait is for one more report, however many devices were
    // attached earlier in the test.
    const int before = run.count(Kind::Attached);
    bus->plug(sentinel);
    // The count is checked first, so back() is reached only when there is at least one report.
    return QTest::qWaitFor([&] { return run.count(Kind::Attached) == before + 1; }, 15000) &&
           run.devices(Kind::Attached).back().serial == QStringLiteral("sentinel");
}

void TestMonitorTask::enumeration_data()
{
    // `warning` is a regular expression for the expected log message; empty means that none is
    // expected.
    QTest::addColumn<QList<FakeUsbDevice>>("present");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("warning");

    QTest::newRow("supported among others") << QList<FakeUsbDevice>{root_hub, hackrf, rtlsdr, keyboard}
                                            << QStringList{describe(hackrf), describe(rtlsdr)} << QString();
    QTest::newRow("nothing supported") << QList<FakeUsbDevice>{root_hub, keyboard} << QStringList{} << QString();
    // The malformed device comes first and the HackRF is still expected, so one bad id must not
    // end the enumeration. The hot_plug rows differ: there a bad id reads as 0 and the device is
    // reported.
    QTest::newRow("non-hex idVendor skipped")
        << QList<FakeUsbDevice>{with(named(rtlsdr, "1-0", "bad"), "zz50", "2838"), hackrf}
        << QStringList{describe(hackrf)} << QStringLiteral("unreadable.*idVendor.*zz50");
    // All digits are valid hex, so it is the size of the number alone that makes this id
    // unreadable.
    QTest::newRow("out-of-range idProduct skipped")
        << QList<FakeUsbDevice>{hackrf, with(rtlsdr, "0bda", "123456789abcdef0123456789")}
        << QStringList{describe(hackrf)} << QStringLiteral("unreadable.*idProduct");
}

void TestMonitorTask::enumeration()
{
    QFETCH(QList<FakeUsbDevice>, present);
    QFETCH(QStringList, expected);
    QFETCH(QString, warning);

    // Plugged before the monitor exists, so these devices can be found by enumeration only.
    for (const auto& device : present)
        bus->plug(device);
    // Registered before the run starts, since the warning comes during enumeration. QtTest also
    // fails the test if the message never arrives.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));

    MonitorRun run(20ms);
    QVERIFY(watching(run));
    QCOMPARE(describe(run.task.devices_copy()), expected);
    QVERIFY(still_watching(run));

    // Found devices are known, not announced; the one report is `enumerated`, first.
    QCOMPARE(run.count(Kind::Enumerated), 1);
    QCOMPARE(run.reports().front().kind, Kind::Enumerated);
    // This one is the sentinel from still_watching(); an announced enumerated device would make it
    // more.
    QCOMPARE(run.count(Kind::Attached), 1);
    QCOMPARE(run.count(Kind::Error), 0);
}

void TestMonitorTask::hot_plug_data()
{
    QTest::addColumn<FakeUsbDevice>("device");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("warning");

    // A device outside the supported list is reported on hot plug, unlike in enumeration.
    QTest::newRow("keyboard, not filtered") << keyboard << describe(keyboard) << QString();
    QTest::newRow("HackRF with its interface, one report") << hackrf << describe(hackrf) << QString();
    QTest::newRow("non-hex idProduct reads as 0")
        << with(hackrf, "1d50", "zz") << describe(hackrf, QStringLiteral("1d50:0000"))
        << QStringLiteral("unreadable.*idProduct.*zz");
    QTest::newRow("out-of-range idVendor reads as 0")
        << with(keyboard, "fffffffffffffffffffff", "c31c") << describe(keyboard, QStringLiteral("0000:c31c"))
        << QStringLiteral("unreadable.*idVendor");
}

void TestMonitorTask::hot_plug()
{
    QFETCH(FakeUsbDevice, device);
    QFETCH(QString, expected);
    QFETCH(QString, warning);

    // Gives the enumeration something to find and reject, so the list must still be empty below.
    bus->plug(root_hub);
    MonitorRun run(20ms);
    QVERIFY(watching(run));
    QVERIFY(run.task.devices_copy().empty());

    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    // The path is kept for the unplug below.
    const std::string path = bus->plug(device);
    QTRY_COMPARE_WITH_TIMEOUT(run.count(Kind::Attached), 1, 10000);
    QCOMPARE(describe(run.devices(Kind::Attached)), QStringList{expected});
    QCOMPARE(describe(run.task.devices_copy()), QStringList{expected});

    // After removal sysfs no longer has the attributes: the report carries what was known.
    bus->unplug(path);
    QTRY_COMPARE_WITH_TIMEOUT(run.count(Kind::Detached), 1, 10000);
    QCOMPARE(describe(run.devices(Kind::Detached)), QStringList{expected});
    QVERIFY(run.task.devices_copy().empty());

    QVERIFY(still_watching(run));
    // The device and the sentinel. A second report for the same device, for instance for its
    // interface, would make it three.
    QCOMPARE(run.count(Kind::Attached), 2);
    QCOMPARE(run.count(Kind::Error), 0);
}

void TestMonitorTask::removal_of_enumerated_data()
{
    QTest::addColumn<FakeUsbDevice>("device");
    QTest::addColumn<QStringList>("detached");

    QTest::newRow("supported device") << hackrf << QStringList{describe(hackrf)};
    // Enumeration did not keep this device, so its removal has nothing to report.
    QTest::newRow("filtered-out device, silent") << keyboard << QStringList{};
}

void TestMonitorTask::removal_of_enumerated()
{
    QFETCH(FakeUsbDevice, device);
    QFETCH(QStringList, detached);

    const std::string path = bus->plug(device);
    // Stays plugged, to show that the removal takes out just the one device.
    bus->plug(rtlsdr);
    MonitorRun run(20ms);
    QVERIFY(watching(run));

    bus->unplug(path);
    QVERIFY(still_watching(run)); // events come in order: the removal has been handled
    QCOMPARE(describe(run.devices(Kind::Detached)), detached);
    // The enumerated device comes first and the sentinel after it, in order of arrival.
    QCOMPARE(describe(run.task.devices_copy()), (QStringList{describe(rtlsdr), describe(sentinel)}));
}

void TestMonitorTask::burst_is_paced_one_per_interval()
{
    constexpr auto interval = 150ms;
    MonitorRun run(interval);
    QVERIFY(watching(run));

    // Plugged back to back, far faster than the interval; they wait in the socket.
    const QStringList serials{"00000003", "00000001", "00000002"};
    QElapsedTimer plugging;
    plugging.start();
    // Creates 2-1, 2-2 and 2-3 with serials 3, 1, 2. As the serials are out of order, the
    // comparison below tells arrival order from sorted order.
    for (int i = 0; i < serials.size(); ++i)
        bus->plug(named(rtlsdr, "2-" + std::to_string(i + 1), serials[i].toStdString()));
    // The limit lies below the 150 ms interval, so the last device is plugged before the first
    // interval can be over.
    if (plugging.elapsed() >= 100) // a few ms normally; slower, they would not queue and pacing would not show
        QSKIP("the burst took longer than 100 ms to plug in");

    QTRY_COMPARE_WITH_TIMEOUT(run.count(Kind::Attached), 3, 10000);
    QStringList seen;
    std::vector<std::chrono::steady_clock::time_point> times;
    for (const auto& report : run.reports()) {
        if (report.kind == Kind::Attached) {
            seen << report.device.serial;
            times.push_back(report.at);
        }
    }
    QCOMPARE(seen, serials);
    for (std::size_t i = 1; i < times.size(); ++i) {
        // The cast drops fractions, so a gap of 149.9 ms counts as 149; the 1 ms allowance below
        // covers that.
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        QVERIFY2(gap >= interval - 1ms, qPrintable(QStringLiteral("gap %1 ms").arg(gap.count())));
    }
}

void TestMonitorTask::stop_is_prompt_data()
{
    QTest::addColumn<bool>("wait_until_watching");
    // Two moments to stop at: once the socket is bound, and right after the run was created.
    QTest::newRow("while waiting out the interval") << true;
    QTest::newRow("before the monitor got going") << false;
}

void TestMonitorTask::stop_is_prompt()
{
    QFETCH(bool, wait_until_watching);

    bus->plug(hackrf);
    // The interval is far longer than the 5 s allowed for the stop, so a stop that waited it out
    // would fail.
    MonitorRun run(60s);
    if (wait_until_watching)
        QVERIFY(watching(run));
    // The wait is on the condition variable, so stop does not sit out the minute.
    QVERIFY(run.stop(5s));
    QCOMPARE(run.count(Kind::Error), 0);
}

QTEST_GUILESS_MAIN(TestMonitorTask)
#include "test_monitor_task.moc"
