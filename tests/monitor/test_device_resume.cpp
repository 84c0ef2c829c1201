// A receiver that comes back, on a umockdev bus with the real libudev: the
// running fake HackRF is unplugged (the run stops) and a device is plugged in
// again; only the same serial within the minute, with nothing done by the
// user in between, starts the run again, on the band it had. The minute runs
// on a clock the test moves.

#include "fake_usb_bus.h"

#include "app/config.h"
#include "engine/model.h"
#include "fakes/fake_hackrf.h"
#include "monitor/device_resume.h"
#include "monitor/monitor_task.h"
#include "sources/scan_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Both serials have the same 32 digits except the last, so only a comparison of the whole serial
// tells them apart. The 16 leading zeros matter too: the report text at the end of the test
// expects them dropped.
const std::string running_serial = "0000000000000000a06063c8234e9007";
const std::string other_serial = "0000000000000000a06063c8234e9009";

// The USB ids and product name are those the checks rely on; "HackRF One" turns up again in the
// expected report. The last field adds an interface, so one plug emits two "add" events, yet the
// tests expect a single device_attached.
FakeUsbDevice hackrf(std::string name, std::string serial)
{
    return {std::move(name), "1d50", "6089", "Great Scott Gadgets", "HackRF One", std::move(serial), true};
}

// What happens between the unplug and the next plug.
enum class Between { Nothing, Minute, UserStart, SourceChange, RecordingRan, FailedFirst, FailedLongBefore };

} // namespace

// Lets Between be a column of the test table. The macro specialises a Qt template, so it has to
// stand outside the unnamed namespace, after the enum is complete.
Q_DECLARE_METATYPE(Between)

class TestDeviceResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs init and cleanup around every data row, so each row gets its own bus and a
    // reset fake driver.
    void init();
    void cleanup();

    void returning_receiver_data();
    void returning_receiver();
    void user_stop_before_the_unplug_is_kept();

private:
    // False when the monitor does not get ready within the timeouts; callers must check it before
    // they touch the bus.
    bool start_watching(Model& model);

    QTemporaryDir dir;
    std::unique_ptr<FakeUsbBus> bus;
    // Only differences of this clock count. It is not put back between rows, which is harmless
    // because every row builds a new Model.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

void TestDeviceResume::initTestCase()
{
    register_meta_types();
    config().base_dir = dir.path();
    // The row that records needs a directory to write to; the temporary one is deleted with the
    // test object.
    config().record_dir = dir.path();
    config().load_wisdom = false;
}

void TestDeviceResume::init()
{
    // A failure here keeps the test function from running, so no row goes on to wait for events
    // that cannot arrive.
    bus = std::make_unique<FakeUsbBus>();
    if (!bus->mocked())
        QFAIL("not under umockdev-wrapper: no fake sysfs, no fake events");
    fake_hackrf::reset();
    // The fake driver knows both serials, so the "another serial" row cannot pass merely because
    // that device is absent from the driver.
    fake_hackrf::set_serials({running_serial, other_serial});
    // config() is global and outlives a row; a selector or frequency left by the previous row
    // would change the band and device of this one.
    config().hackrf.selector.clear();
    config().hackrf.center_freq = 433.5e6;
}

void TestDeviceResume::cleanup()
{
    // The Model is a local of the test function and is already destroyed here, so the monitor goes
    // before the bus it listens to.
    bus.reset();
}

bool TestDeviceResume::start_watching(Model& model)
{
    // The lambda reads the member on each call, so a later `now +=` takes effect at once without
    // setting the clock again.
    model.device_resume().set_clock([this] { return now; });
    // The spy exists before the monitor starts, otherwise a quick first enumeration could be
    // missed. The second wait is for `receiving`: an event sent before the monitor listens would
    // be lost.
    QSignalSpy enumerated(&model, &Model::enumerated);
    model.start_monitor(20ms);
    return enumerated.wait(15000) && model.monitor() &&
           QTest::qWaitFor([&] { return model.monitor()->receiving.load(); }, 15000);
}

void TestDeviceResume::returning_receiver_data()
{
    QTest::addColumn<Between>("between");
    QTest::addColumn<std::string>("returning");
    QTest::addColumn<bool>("resumes");

    QTest::newRow("same serial") << Between::Nothing << running_serial << true;
    QTest::newRow("same serial, a recording ran") << Between::RecordingRan << running_serial << true;
    QTest::newRow("another serial") << Between::Nothing << other_serial << false;
    QTest::newRow("same serial after 60 s") << Between::Minute << running_serial << false;
    QTest::newRow("user started and stopped") << Between::UserStart << running_serial << false;
    QTest::newRow("source changed") << Between::SourceChange << running_serial << false;
    // The device call noticed first: the run failed, then the monitor reported the removal.
    QTest::newRow("run failed at the unplug") << Between::FailedFirst << running_serial << true;
    QTest::newRow("run failed long before the unplug") << Between::FailedLongBefore << running_serial << false;
}

void TestDeviceResume::returning_receiver()
{
    QFETCH(Between, between);
    QFETCH(std::string, returning);
    QFETCH(bool, resumes);

    // Plugged before the monitor starts, so the first enumeration finds it. The spies below are
    // made later, which is why `attached` counts only the second plug.
    const std::string path = bus->plug(hackrf("1-1", running_serial));
    Model model;
    QVERIFY(start_watching(model));
    model.set_source(DataSource::HackRF, DataTransp::Usb, true);
    model.set_selector(QString::fromStdString(running_serial));
    model.set_sample_rate(10e6);
    const Band band = model.band();
    // The window's answer to a failure: it stops the run.
    connect(&model, &Model::error, &model, [&model] { if (model.running()) model.stop(); }, Qt::QueuedConnection);

    QSignalSpy started(&model, &Model::started);
    QSignalSpy stopped(&model, &Model::stopped);
    QSignalSpy attached(&model, &Model::device_attached);
    QSignalSpy detached(&model, &Model::device_detached);
    QSignalSpy record_stopped(&model, &Model::record_stopped);
    QSignalSpy reports(&model.device_resume(), &DeviceResume::report);
    model.start(QSize(2048, 300));
    // Waits for real transfers, so that the unplug hits a stream that is under way.
    QVERIFY(fake_hackrf::wait_transfers(2));
    if (between == Between::RecordingRan) {
        model.start_recording();
        QVERIFY(model.recording());
    }

    if (between == Between::FailedFirst || between == Between::FailedLongBefore) {
        // The failure reaches stop() through the queued connection above, so the stop needs the
        // event loop to run, hence the waiting compare.
        model.fail(QStringLiteral("HackRF gone"));
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);
        if (between == Between::FailedLongBefore)
            now += DeviceResume::failure_grace + 1s;
    } else {
        // Also a check: Qt Test fails the row if this message never comes. A run that has already
        // failed is not stopped by the unplug, so the message is expected only here.
        QTest::ignoreMessage(QtDebugMsg, "detached running device, stop");
    }
    bus->unplug(path);
    QTRY_COMPARE_WITH_TIMEOUT(detached.count(), 1, 10000);
    // Exactly one stop in all rows: by the unplug, or by the earlier failure with nothing added at
    // the unplug.
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!model.running());
    // Still true for UserStart and SourceChange, whose user actions come only in the switch below.
    QCOMPARE(model.device_resume().waiting(), between != Between::FailedLongBefore);
    // A recording ends at the unplug and stays ended.
    QCOMPARE(record_stopped.count(), between == Between::RecordingRan ? 1 : 0);

    // UserStart and SourceChange both end stopped with HackRF as the source, just as they began,
    // so it is the action itself that must cancel the wait. Neither moves the clock, which rules
    // out the time limit as the reason.
    switch (between) {
    case Between::Minute:
        now += DeviceResume::window + 1s;
        break;
    case Between::UserStart:
        model.start(QSize(2048, 300));
        model.stop();
        break;
    case Between::SourceChange:
        model.set_source(DataSource::RtlSdr, DataTransp::Usb, false);
        model.set_source(DataSource::HackRF, DataTransp::Usb, false);
        break;
    default:
        now += DeviceResume::window - 1s;  // late, still in time
        break;
    }
    // Taken as a baseline because UserStart has added a start of its own.
    const int starts = started.count();
    // Reset before the plug, so that the transfers and calls checked below belong to the resumed
    // run.
    fake_hackrf::reset();
    fake_hackrf::set_serials({running_serial, other_serial});
    // Another port than the first plug: the receiver must be recognised by its serial, not by its
    // sysfs path.
    bus->plug(hackrf("1-2", returning));
    // The resume is decided before the plug is passed on.
    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 1, 10000);
    // Compared at once, without waiting: by the time device_attached is seen the run must already
    // be going, or must stay stopped.
    QCOMPARE(model.running(), resumes);
    QCOMPARE(started.count(), starts + (resumes ? 1 : 0));
    if (!resumes) {
        QVERIFY(reports.isEmpty());
        return;
    }
    QCOMPARE(model.selector(), std::optional<QString>(QString::fromStdString(running_serial)));
    QCOMPARE(model.band(), band);
    QCOMPARE(model.source_task()->current_band(), band);
    QVERIFY(!model.recording());
    QVERIFY(fake_hackrf::wait_transfers(2));
    // The first frequency set after the reset has to be the old band's centre, so the resumed run
    // does not begin elsewhere and retune.
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_freq").at(0).args.at(0), band.center);
    QCOMPARE(reports.count(), 1);
    QCOMPARE(reports.first().at(0).toString(),
             QStringLiteral("Устройство снова подключено: <b>HackRF One</b>, серийный номер: "
                            "<b>a06063c8234e9007</b>, приём продолжен"));
    // The resume uses up the wait.
    QVERIFY(!model.device_resume().waiting());
    model.stop();
}

// Unlike the UserStart row, the user's stop comes before the unplug, so there is no running
// reception to wait for.
void TestDeviceResume::user_stop_before_the_unplug_is_kept()
{
    const std::string path = bus->plug(hackrf("1-1", running_serial));
    Model model;
    QVERIFY(start_watching(model));
    model.set_source(DataSource::HackRF, DataTransp::Usb, true);
    QSignalSpy attached(&model, &Model::device_attached);
    QSignalSpy detached(&model, &Model::device_detached);
    model.start(QSize(2048, 300));
    QVERIFY(fake_hackrf::wait_transfers(2));
    model.stop();  // F4

    bus->unplug(path);
    QTRY_COMPARE_WITH_TIMEOUT(detached.count(), 1, 10000);
    QVERIFY(!model.device_resume().waiting());
    // Same serial and the clock has not moved, so only the user's stop can keep the run from
    // resuming.
    bus->plug(hackrf("1-2", running_serial));
    QTRY_COMPARE_WITH_TIMEOUT(attached.count(), 1, 10000);
    QVERIFY(!model.running());
}

QTEST_MAIN(TestDeviceResume)
#include "test_device_resume.moc"
