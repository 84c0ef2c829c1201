// The SoapySDR device list following the USB bus: the real monitor on a
// umockdev bus reports a plug or an unplug, the catalog enumerates the
// glintfake module again (loaded by the real libSoapySDR) and the Model's
// selectors gain or lose the device the module now lists. Another source
// chosen, the bus leaves the module alone.

#include "fake_usb_bus.h"

#include "app/config.h"
#include "engine/model.h"
#include "fakes/soapy_fixture/call_log.h"
#include "monitor/monitor_task.h"
#include "monitor/soapy_catalog.h"
#include "monitor/source_list.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;
using namespace soapy_fixture;

namespace {

const FakeUsbDevice receiver{"1-3", "1d50", "60a1", "Glint", "Fake receiver", "GF2", true};
const FakeUsbDevice keyboard{"1-5", "046d", "c31c", "Logitech", "USB Keyboard", ""};

QString fake_args(const QString& serial)
{
    return QStringLiteral("driver=glintfake,serial=") + serial;
}

// The selectors a list of fake serials gives: the module's devices, then Refresh.
QList<QString> selectors_of(const QStringList& serials)
{
    QList<QString> list;
    for (const QString& s : serials)
        list.append(fake_args(s));
    list.append(SourceList::soapy_refresh);
    return list;
}

// The glintfake entries of the selectors, and Refresh: other modules on the machine may add theirs.
QList<QString> fake_selectors(const Model& model)
{
    QList<QString> list;
    for (const QString& s : model.selectors())
        if (s.startsWith(QStringLiteral("driver=glintfake,")) || s == SourceList::soapy_refresh)
            list.append(s);
    return list;
}

} // namespace

class TestSoapyRescan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bus_change_lists_again_data();
    void bus_change_lists_again();
    void other_source_leaves_module_alone_data();
    void other_source_leaves_module_alone();

private:
    // Starts the monitor and waits until its first enumeration and the netlink socket are done.
    static bool start_watching(Model& model);

    QTemporaryDir dir;
    std::unique_ptr<FakeUsbBus> bus;
};

void TestSoapyRescan::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("SOAPY_SDR_PLUGIN_PATH"))
        QSKIP("SOAPY_SDR_PLUGIN_PATH must name the glintfake module's directory");
    register_meta_types();
    config().base_dir = dir.path();
    config().record_dir = dir.path();
    config().load_wisdom = false;
    config().soapy.remotes.clear();
}

void TestSoapyRescan::init()
{
    bus = std::make_unique<FakeUsbBus>();
    if (!bus->mocked())
        QFAIL("not under umockdev-wrapper: no fake sysfs, no fake events");
    config().soapy.selector.clear();
    config().soapy.set_devices({});
    qunsetenv("GLINTFAKE_SERIALS");
}

void TestSoapyRescan::cleanup()
{
    bus.reset();
    qunsetenv("GLINTFAKE_SERIALS");
}

bool TestSoapyRescan::start_watching(Model& model)
{
    QSignalSpy enumerated(&model, &Model::enumerated);
    model.start_monitor(20ms);
    return enumerated.wait(15000) && model.monitor() &&
           QTest::qWaitFor([&] { return model.monitor()->receiving.load(); }, 15000);
}

void TestSoapyRescan::bus_change_lists_again_data()
{
    QTest::addColumn<bool>("plug");
    QTest::addColumn<QStringList>("before");   // the module's devices before the report
    QTest::addColumn<QStringList>("after");    // and after it
    QTest::addColumn<QStringList>("offered");  // the fake devices among the selectors then
    QTest::addColumn<int>("opened");           // devices the new scan opens for their ranges

    QTest::newRow("plug: the new device is offered")
        << true << QStringList{"GF1"} << QStringList{"GF1", "GF2"} << QStringList{"GF1", "GF2"} << 1;
    QTest::newRow("plug: the first device is offered and chosen")
        << true << QStringList{} << QStringList{"GF2"} << QStringList{"GF2"} << 1;
    // A device the module lists already is not opened again (it may be the one streaming).
    QTest::newRow("plug: no news") << true << QStringList{"GF1"} << QStringList{"GF1"} << QStringList{"GF1"} << 0;
    QTest::newRow("unplug: the device leaves")
        << false << QStringList{"GF1", "GF2"} << QStringList{"GF1"} << QStringList{"GF1"} << 0;
    // The chosen device stays offered, after those listed: its args still open it when it is back.
    QTest::newRow("unplug: the chosen device stays offered")
        << false << QStringList{"GF1", "GF2"} << QStringList{"GF2"} << QStringList{"GF2", "GF1"} << 0;
}

void TestSoapyRescan::bus_change_lists_again()
{
    QFETCH(bool, plug);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QStringList, offered);
    QFETCH(int, opened);

    CallLog calls;
    // Changed only while no scan runs: the module reads it on the scan's thread.
    const auto set_serials = [](const QStringList& serials) { qputenv("GLINTFAKE_SERIALS", serials.join(',').toUtf8()); };
    set_serials(before);
    Model model;
    QVERIFY(start_watching(model));
    model.set_source(DataSource::Soapy, DataTransp::Usb, true);
    QTRY_VERIFY_WITH_TIMEOUT(!model.soapy_catalog().scanning(), 15000);
    std::string present;
    if (!plug) {  // the monitor reports the removal of what it saw arrive
        QSignalSpy attached(&model, &Model::device_attached);
        present = bus->plug(receiver);
        QTRY_VERIFY_WITH_TIMEOUT(!attached.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!model.soapy_catalog().scanning(), 15000);
    }
    QVERIFY2(fake_selectors(model) == selectors_of(before), qPrintable(QStringList(model.selectors()).join(" | ")));

    QSignalSpy attached(&model, &Model::device_attached);
    QSignalSpy detached(&model, &Model::device_detached);
    const int finds = calls.count("find");
    const auto makes = [&] {
        const QStringList lines = calls.lines();
        return int(std::count_if(lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("make "); }));
    };
    const int made = makes();
    set_serials(after);
    if (plug)
        bus->plug(receiver);
    else
        bus->unplug(present);
    QTRY_VERIFY_WITH_TIMEOUT(!(plug ? attached : detached).isEmpty(), 10000);
    // The report starts a scan; wait for the module to be asked and the list to settle.
    QTRY_VERIFY2_WITH_TIMEOUT(calls.count("find") > finds, qPrintable(calls.lines().join('\n')), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!model.soapy_catalog().scanning(), 15000);
    QCOMPARE(fake_selectors(model), selectors_of(offered));
    // The choice stays; with none before, the device that came is taken.
    QCOMPARE(model.selector(), std::optional<QString>(fake_args(before.value(0, after.value(0)))));
    QCOMPARE(makes() - made, opened);
    if (opened)
        QCOMPARE(calls.count("unmake serial=GF2"), 1);
}

void TestSoapyRescan::other_source_leaves_module_alone_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<bool>("soapy_first");  // SoapySDR chosen before, then left

    QTest::newRow("RTL-SDR") << int(DataSource::RtlSdr) << false;
    QTest::newRow("HackRF after SoapySDR") << int(DataSource::HackRF) << true;
}

void TestSoapyRescan::other_source_leaves_module_alone()
{
    QFETCH(int, source);
    QFETCH(bool, soapy_first);

    CallLog calls;
    Model model;
    QVERIFY(start_watching(model));
    if (soapy_first) {
        model.set_source(DataSource::Soapy, DataTransp::Usb, true);
        QTRY_VERIFY_WITH_TIMEOUT(!model.soapy_catalog().scanning(), 15000);
        QVERIFY(calls.count("find") > 0);  // the log is written: its silence below means something
    }
    model.set_source(DataSource(source), DataTransp::Usb, true);
    const QStringList before = calls.lines();

    QSignalSpy attached(&model, &Model::device_attached);
    QSignalSpy detached(&model, &Model::device_detached);
    const std::string path = bus->plug(receiver);
    bus->plug(keyboard);
    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 2, 10000);
    bus->unplug(path);
    QTRY_COMPARE_WITH_TIMEOUT(detached.count(), 1, 10000);
    QVERIFY(!model.soapy_catalog().scanning());
    QCOMPARE(calls.lines(), before);
}

QTEST_MAIN(TestSoapyRescan)
#include "test_soapy_rescan.moc"
