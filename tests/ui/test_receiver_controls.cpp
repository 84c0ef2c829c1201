// The gain controls against a real Model: each receiver shows its own
// (none for a file), stored values shown, typed LNA/VGA values snapped as
// libhackrf programs them, every control writing its INI key, a change
// reaching the running (fake) HackRF without a restart, a refused value put
// back with one message, the RTL-SDR tuner's gain list taken from the open
// stick, and the control column of the window still fitting its height.

#include "app/config.h"
#include "engine/model.h"
#include "fakes/fake_hackrf.h"
#include "fakes/fake_rtlsdr.h"
#include "fakes/soapy_fixture/call_log.h"
#include "sources/sdr_config.h"
#include "ui/main_window.h"
#include "ui/receiver_controls.h"

#include <hackrf.h>

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Looks up a descendant, at any depth, by its object name and its type T. A missing one ends the
// whole test program through qFatal, so callers use the result without a null check. Where a
// widget may not exist yet, it can't be polled with this: use findChild there.
template <typename T>
T* child(QWidget& parent, const char* name)
{
    T* widget = parent.findChild<T*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

// Types `text` into a spin box and ends the edit with Enter, as a user would.
void type_into(QAbstractSpinBox* box, const QString& text)
{
    // The edit field is a child of the spin box. Selecting all of its text first makes the typed
    // digits replace the old value rather than join it.
    QLineEdit* edit = box->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

}  // namespace

// Each test function, and each data row, gets a new Model and a new ReceiverControls from init(),
// but config() is one object for the whole process. A test that depends on a setting init() does
// not write must set it itself.
class TestReceiverControls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void shows_the_selected_receiver_data();
    void shows_the_selected_receiver();
    void shows_stored_values();
    void typed_gain_snaps_data();
    void typed_gain_snaps();
    void controls_write_their_keys();
    void pluto_gain_only_in_manual();
    void change_reaches_running_device();
    void refused_value_is_put_back();
    void tuner_gains_come_from_the_stick();
    void soapy_rows_are_the_device_gains();
    void window_column_fits_data();
    void window_column_fits();

private:
    QTemporaryDir dir;
    // The controls hold a plain pointer to the model, so it is declared before them: members are
    // destroyed in reverse order, controls first.
    std::unique_ptr<Model> model;
    std::unique_ptr<ReceiverControls> controls;
};

// Puts the fakes and the settings the tests compare with back to known values, then builds the
// model and the controls on them. The tests start with HackRF selected unless they pick another
// source.
void TestReceiverControls::init()
{
    fake_hackrf::reset();
    fake_rtlsdr::reset();
    Config& cfg = config();
    cfg.base_dir = dir.path();
    cfg.load_wisdom = false;
    cfg.filename.clear();
    cfg.hackrf.sample_rate = 10e6;
    // Expected values elsewhere rest on these: the refused VGA change must return to 20, and the
    // three edits in controls_write_their_keys() count as changes only because they differ from
    // true, 32 and 20.
    cfg.hackrf.amp = true;
    cfg.hackrf.lna_gain = 32;
    cfg.hackrf.vga_gain = 20;
    cfg.pluto.gain_mode = "manual";
    cfg.pluto.gain = 40.0f;
    cfg.rtlsdr.sample_rate = 2.4e6;
    cfg.rtlsdr.agc = false;
    cfg.rtlsdr.gain_manual = true;
    // Tuner gains are kept in tenths of a dB: 420 is 42.0 dB.
    cfg.rtlsdr.gain = 420;
    model = std::make_unique<Model>();
    controls = std::make_unique<ReceiverControls>(nullptr, model.get());
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
}

void TestReceiverControls::cleanup()
{
    // A failed check returns from the test function at once, so a run may still be going here.
    if (model->running())
        model->stop();
    controls.reset();
    model.reset();
    // Checked once the model is gone: whatever the test did, neither fake device may be left open
    // for the next one.
    QCOMPARE(fake_hackrf::is_open(), false);
    QCOMPARE(fake_rtlsdr::is_open(), false);
}

void TestReceiverControls::shows_the_selected_receiver_data()
{
    QTest::addColumn<DataSource>("source");
    QTest::addColumn<DataTransp>("transp");
    QTest::addColumn<QString>("page");  // empty: the whole group is hidden

    QTest::newRow("HackRF") << DataSource::HackRF << DataTransp::Usb << "hackrf_gains";
    QTest::newRow("Pluto USB") << DataSource::Pluto << DataTransp::Usb << "pluto_gains";
    QTest::newRow("Pluto network") << DataSource::Pluto << DataTransp::Ip << "pluto_gains";
    QTest::newRow("RTL-SDR") << DataSource::RtlSdr << DataTransp::Usb << "rtlsdr_gains";
    QTest::newRow("SoapySDR") << DataSource::Soapy << DataTransp::Usb << "soapy_gains";
    QTest::newRow("file") << DataSource::File << DataTransp::File << "";
}

// Goes through all four pages for every row, so it proves both that the right page is shown and
// that the other three are hidden. For the file row the name is empty and matches none of them.
void TestReceiverControls::shows_the_selected_receiver()
{
    QFETCH(DataSource, source);
    QFETCH(DataTransp, transp);
    QFETCH(QString, page);
    // isVisible() is false for children of a window that was never shown, so without this the
    // visible page could not be told from the hidden ones.
    controls->show();
    model->set_source(source, transp, true);
    QCOMPARE(controls->isVisible(), !page.isEmpty());
    for (const char* name : {"hackrf_gains", "pluto_gains", "rtlsdr_gains", "soapy_gains"})
        QCOMPARE(child<QWidget>(*controls, name)->isVisible(), page == QLatin1String(name));
    // A file recorded by a HackRF has HackRF settings in effect: still no gains to set.
    if (source == DataSource::File)
        QVERIFY(controls->isHidden());
}

// The settings are written first and the source is selected after that, even where it is HackRF
// already; the widgets are expected to show the new values once set_source() returns.
void TestReceiverControls::shows_stored_values()
{
    config().hackrf.amp = false;
    config().hackrf.lna_gain = 20;  // between two steps: libhackrf programs 16
    // VGA moves in steps of 2 and rounds down, so 33 shows as 32. LNA moves in steps of 8: 20
    // shows as 16.
    config().hackrf.vga_gain = 33;
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    QCOMPARE(child<QCheckBox>(*controls, "amp_box")->isChecked(), false);
    QCOMPARE(child<QSpinBox>(*controls, "lna_box")->value(), 16);
    QCOMPARE(child<QSpinBox>(*controls, "vga_box")->value(), 32);
    QCOMPARE(config().hackrf.lna_gain.load(), 20);  // shown, not rewritten

    config().pluto.gain_mode = "fast_attack";
    config().pluto.gain = 12.0f;
    model->set_source(DataSource::Pluto, DataTransp::Ip, true);
    QCOMPARE(child<QComboBox>(*controls, "gain_mode_box")->currentText(), QStringLiteral("fast_attack"));
    QCOMPARE(child<QDoubleSpinBox>(*controls, "hardware_gain_box")->value(), 12.0);
    QCOMPARE(child<QDoubleSpinBox>(*controls, "hardware_gain_box")->minimum(), -3.0);
    QCOMPARE(child<QDoubleSpinBox>(*controls, "hardware_gain_box")->maximum(), 71.0);

    config().rtlsdr.agc = true;
    config().rtlsdr.gain_manual = false;
    config().rtlsdr.gain = 297;
    model->set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    QCOMPARE(child<QCheckBox>(*controls, "agc_box")->isChecked(), true);
    QCOMPARE(child<QCheckBox>(*controls, "manual_box")->isChecked(), false);
    auto* tuner = child<QComboBox>(*controls, "tuner_gain_box");
    // Before the stick was ever open only the stored value is known.
    QCOMPARE(tuner->count(), 1);
    QCOMPARE(tuner->currentText(), QStringLiteral("29.7 дБ"));
    QVERIFY(!tuner->isEnabled());
}

// The rounding is always down, not to the nearest step: 23 gives 16 though 24 is closer, and 39
// gives 32 though 40 is closer. For VGA, 61 gives 60.
void TestReceiverControls::typed_gain_snaps_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("shown");

    QTest::newRow("LNA on a step") << "lna_box" << "24" << 24;
    QTest::newRow("LNA between steps") << "lna_box" << "23" << 16;
    QTest::newRow("LNA just above a step") << "lna_box" << "9" << 8;
    QTest::newRow("LNA below the top") << "lna_box" << "39" << 32;
    QTest::newRow("VGA on a step") << "vga_box" << "40" << 40;
    QTest::newRow("VGA odd") << "vga_box" << "33" << 32;
    QTest::newRow("VGA top") << "vga_box" << "62" << 62;
    QTest::newRow("VGA odd at the top") << "vga_box" << "61" << 60;
}

void TestReceiverControls::typed_gain_snaps()
{
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(int, shown);
    controls->show();
    auto* spin = child<QSpinBox>(*controls, box.toLatin1().constData());
    type_into(spin, typed);
    QCOMPARE(spin->value(), shown);
    // The setting must hold the snapped number too, not the typed one: after typing 23 both the
    // box and lna_gain are 16.
    QCOMPARE(box == "lna_box" ? config().hackrf.lna_gain.load() : config().hackrf.vga_gain.load(), shown);
    // The arrows move by whole steps.
    spin->stepDown();
    // The smallest value in the table is 8, which leaves room for one full step down before the
    // bottom of the range.
    QCOMPARE(spin->value(), shown - spin->singleStep());
}

void TestReceiverControls::controls_write_their_keys()
{
    // Created after init() has written its values, so only the edits below are counted.
    QSignalSpy changed(&config(), &Config::changed);
    child<QCheckBox>(*controls, "amp_box")->setChecked(false);
    child<QSpinBox>(*controls, "lna_box")->setValue(8);
    child<QSpinBox>(*controls, "vga_box")->setValue(50);
    // 8 and 50 both lie on a step, so no snapping alters them on the way to the settings.
    QCOMPARE(config().hackrf.gains(), (Gains{{"amp", false}, {"lna_gain", 8}, {"vga_gain", 50}}));
    QCOMPARE(changed.count(), 3);  // each change is saved with the settings

    model->set_source(DataSource::Pluto, DataTransp::Usb, true);
    child<QComboBox>(*controls, "gain_mode_box")->setCurrentText("hybrid");
    child<QDoubleSpinBox>(*controls, "hardware_gain_box")->setValue(-2);
    QCOMPARE(config().pluto.gains(), (Gains{{"gain_mode", "hybrid"}, {"gain", -2.0f}}));

    // The list has to be in place before the start, because the combo box is filled from the stick
    // once it is open. Until then it holds just the stored value, so the count going from 1 to 3
    // shows that the list has arrived.
    fake_rtlsdr::set_tuner_gains({0, 254, 420});
    model->set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    model->set_selector(QString::fromStdString(fake_rtlsdr::default_serial()));
    model->start(QSize(256, 64));
    auto* tuner = child<QComboBox>(*controls, "tuner_gain_box");
    QTRY_COMPARE_WITH_TIMEOUT(tuner->count(), 3, 10000);
    model->stop();
    child<QCheckBox>(*controls, "agc_box")->setChecked(true);
    // Entry 1 of {0, 254, 420} is 254. The list outlives the stop above, and the stored 420 was
    // selected until now, so this is a real change.
    tuner->setCurrentIndex(1);
    child<QCheckBox>(*controls, "manual_box")->setChecked(false);
    QCOMPARE(config().rtlsdr.gains(), (Gains{{"agc", true}, {"gain_manual", false}, {"gain", 254}}));
}

// init() stores "manual", so the gain box starts enabled. Switching away and back checks that it
// follows the mode both ways.
void TestReceiverControls::pluto_gain_only_in_manual()
{
    model->set_source(DataSource::Pluto, DataTransp::Ip, true);
    auto* mode = child<QComboBox>(*controls, "gain_mode_box");
    auto* gain = child<QDoubleSpinBox>(*controls, "hardware_gain_box");
    QStringList modes;
    for (int i = 0; i < mode->count(); ++i)
        modes.append(mode->itemText(i));
    QCOMPARE(modes, (QStringList{"manual", "slow_attack", "fast_attack", "hybrid"}));
    QVERIFY(gain->isEnabled());
    mode->setCurrentText("slow_attack");
    QVERIFY(!gain->isEnabled());
    mode->setCurrentText("manual");
    QVERIFY(gain->isEnabled());
}

void TestReceiverControls::change_reaches_running_device()
{
    model->start(QSize(256, 64));
    // Makes sure samples are flowing before the change, so that it meets a running device and is
    // not simply part of the start.
    QVERIFY(fake_hackrf::wait_transfers(2));
    auto* lna = child<QSpinBox>(*controls, "lna_box");
    lna->setValue(24);
    // The start programs the gain once and the change once more, hence 2. With no stop_rx call and
    // a single start_rx, the value went in without a restart.
    QTRY_COMPARE_WITH_TIMEOUT(fake_hackrf::count("hackrf_set_lna_gain"), 2, 10000);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_lna_gain").back().arg(0), 24.0);
    QCOMPARE(fake_hackrf::count("hackrf_stop_rx"), 0);
    child<QCheckBox>(*controls, "amp_box")->setChecked(false);
    QTRY_COMPARE_WITH_TIMEOUT(fake_hackrf::count("hackrf_set_amp_enable"), 2, 10000);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_amp_enable").back().arg(0), 0.0);
    // Still 2 after the amplifier change: only the value that changed is sent again.
    QCOMPARE(fake_hackrf::count("hackrf_set_lna_gain"), 2);
    QCOMPARE(fake_hackrf::count("hackrf_start_rx"), 1);
    // The next run starts with what the controls set.
    model->stop();
    // Clears the recorded calls after the run has ended, so the counts and at(0) below belong to
    // the second run alone.
    fake_hackrf::reset();
    model->start(QSize(256, 64));
    QTRY_COMPARE_WITH_TIMEOUT(fake_hackrf::count("hackrf_set_lna_gain"), 1, 10000);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_lna_gain").at(0).arg(0), 24.0);
    QCOMPARE(fake_hackrf::calls_of("hackrf_set_amp_enable").at(0).arg(0), 0.0);
}

void TestReceiverControls::refused_value_is_put_back()
{
    // The call made by the start succeeds and the one made for the new value 40 is refused.
    fake_hackrf::fail("hackrf_set_vga_gain", HACKRF_ERROR_INVALID_PARAM, 1);
    QSignalSpy messages(controls.get(), &ReceiverControls::message);
    QSignalSpy stopped(model.get(), &Model::stopped);
    model->start(QSize(256, 64));
    QVERIFY(fake_hackrf::wait_transfers(2));
    auto* vga = child<QSpinBox>(*controls, "vga_box");
    vga->setValue(40);
    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, 10000);
    // By the time the message is out, both the box and the setting must be back at 20, the last
    // value the device accepted.
    QCOMPARE(vga->value(), 20);
    QCOMPARE(config().hackrf.vga_gain.load(), 20);
    const QString text = messages.at(0).at(0).toString();
    QVERIFY2(text.contains("VGA 40 дБ") && text.contains("VGA 20 дБ") && text.contains("invalid parameter(s)"),
             qPrintable(text));
    QCOMPARE(messages.at(0).at(1).value<StatusMessage>(), StatusMessage::Error);
    // One message, the run going on; the refused value is not tried again.
    QTest::qWait(10 * ReceiverControls::report_interval_ms);
    QCOMPARE(messages.count(), 1);
    QVERIFY(model->running());
    QCOMPARE(stopped.count(), 0);
    // One call from the start and one refused. Putting 20 back in the box sends nothing more to
    // the device, and 40 is not sent again.
    QCOMPARE(fake_hackrf::count("hackrf_set_vga_gain"), 2);
}

void TestReceiverControls::tuner_gains_come_from_the_stick()
{
    config().rtlsdr.gain = 420;
    model->set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    auto* tuner = child<QComboBox>(*controls, "tuner_gain_box");
    QCOMPARE(tuner->count(), 1);
    model->set_selector(QString::fromStdString(fake_rtlsdr::default_serial()));
    model->start(QSize(256, 64));
    const std::vector<int> gains = fake_rtlsdr::r820t_gains();
    // Before the start the box held one entry. It is refilled when the open stick reports its
    // gains, which happens some time after start() returns, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(tuner->count(), int(gains.size()), 10000);
    // The R820T has no 42.0 dB: its nearest is shown, the setting stays as stored.
    QCOMPARE(tuner->currentData().toInt(), 421);
    QCOMPARE(config().rtlsdr.gain.load(), 420);
    QCOMPARE(tuner->itemText(0), QStringLiteral("0.0 дБ"));
    QCOMPARE(tuner->itemText(tuner->count() - 1), QStringLiteral("49.6 дБ"));
    // Picking one while running tunes the stick between reads.
    tuner->setCurrentIndex(tuner->findData(254));
    QTRY_COMPARE_WITH_TIMEOUT(fake_rtlsdr::calls_of("rtlsdr_set_tuner_gain").back().arg(0), 254.0, 10000);
    model->stop();
    // Kept for after the run.
    QCOMPARE(tuner->count(), int(gains.size()));
    QCOMPARE(tuner->currentData().toInt(), 254);
}

void TestReceiverControls::soapy_rows_are_the_device_gains()
{
    // Only LNA gets a stored gain, so the two rows show both cases: LNA takes its 16 dB, and VGA
    // has nothing stored.
    config().soapy.set_gain({"LNA", 16.0});
    config().soapy.sample_rate = 2e6;
    controls->show();
    model->set_source(DataSource::Soapy, DataTransp::Usb, true);
    // The rows come with the listing: the glintfake device names LNA 0-40 dB and VGA 0-62 dB in 2 dB steps.
    QTRY_VERIFY_WITH_TIMEOUT(model->selector() == std::optional<QString>("driver=glintfake,serial=GF1"), 15000);
    // Polls with findChild because the row may not be there yet; child() would end the program on
    // the first miss.
    QTRY_VERIFY_WITH_TIMEOUT(controls->findChild<QDoubleSpinBox*>("soapy_gain_VGA"), 15000);
    auto* lna = child<QDoubleSpinBox>(*controls, "soapy_gain_LNA");
    auto* vga = child<QDoubleSpinBox>(*controls, "soapy_gain_VGA");
    QCOMPARE(lna->value(), 16.0);
    QCOMPARE(lna->maximum(), 40.0);
    QCOMPARE(vga->value(), 0.0);  // not set yet: the bottom of its range
    QCOMPARE(vga->singleStep(), 2.0);
    QCOMPARE(lna->suffix(), QStringLiteral(" дБ"));

    vga->setValue(30);
    QCOMPARE(config().soapy.gains(), (Gains{{"LNA", 16.0}, {"VGA", 30.0}}));
    QCOMPARE(SoapyConfig::gains_text(config().soapy.gains()), QStringLiteral("LNA=16,VGA=30"));

    // While running, a change goes to the device through the source task.
    soapy_fixture::CallLog calls;
    model->start(QSize(256, 64));
    QVERIFY(model->running());
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("setGain VGA 30"), 10000);
    lna->setValue(33);
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("setGain LNA 33"), 10000);
    model->stop();
}

void TestReceiverControls::window_column_fits_data()
{
    QTest::addColumn<DataSource>("source");
    QTest::addColumn<DataTransp>("transp");

    QTest::newRow("hackrf") << DataSource::HackRF << DataTransp::Usb;
    QTest::newRow("pluto") << DataSource::Pluto << DataTransp::Ip;
    QTest::newRow("rtlsdr") << DataSource::RtlSdr << DataTransp::Usb;
    QTest::newRow("file") << DataSource::File << DataTransp::File;
}

void TestReceiverControls::window_column_fits()
{
    QFETCH(DataSource, source);
    QFETCH(DataTransp, transp);
    // The window takes its size from here when it is built, so this comes before the constructor.
    config().geometry = QRect(50, 50, 1000, 500);
    // Has a ReceiverControls of its own on the same model, apart from the `controls` member. Being
    // local, it is gone before cleanup() destroys the model.
    MainWindow window(model.get());
    model->set_source(source, transp, true);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* gains = child<ReceiverControls>(window, "receiver_controls");
    // For looking at: GLINTWAVE_SCREENSHOT_DIR=<dir> keeps a picture of each.
    const QString shots = qEnvironmentVariable("GLINTWAVE_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        QVERIFY(window.grab().save(QDir(shots).filePath(QStringLiteral("gains-%1.png").arg(QTest::currentDataTag()))));
    // The window keeps its stored size: the column scrolls instead of asking for more.
    QVERIFY2(window.size() == QSize(1000, 500), qPrintable(QStringLiteral("%1 x %2, column %3 high at least")
        .arg(window.width()).arg(window.height()).arg(gains->parentWidget()->minimumSizeHint().height())));
    QCOMPARE(gains->isVisible(), source != DataSource::File);
    // Nothing is cut off at the right, where the column's scroll bar (if any) begins.
    QWidget* column = gains->parentWidget();
    auto* scroller = child<QAbstractScrollArea>(window, "control_column");
    // The viewport's width leaves out the scroll bar, so a column that needs more than this would
    // lose its right edge.
    QVERIFY2(column->minimumSizeHint().width() <= scroller->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(column->minimumSizeHint().width()).arg(scroller->viewport()->width())));
    if (gains->isVisible()) {
        // Maps the group into the column's coordinates, since it may not be placed at the column's
        // origin, and requires all of it to lie inside. For a file the group is hidden and has no
        // place to check.
        const QRect area(gains->mapTo(column, QPoint(0, 0)), gains->size());
        QVERIFY(column->rect().contains(area));
    }
}

QTEST_MAIN(TestReceiverControls)
#include "test_receiver_controls.moc"
