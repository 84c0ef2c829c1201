// The main window against a real Model: control states, choosers, the status
// bar's information line and temporary messages, a failing start, the draw
// timer's hand-off and clean-up, and USB hot-plug reports from a fake bus
// (the binary runs under umockdev-wrapper; the window's own monitor sees it).

#include "app/config.h"
#include "app/startup.h"
#include "core/file_header.h"
#include "core/types.h"
#include "engine/model.h"
#include "monitor/monitor_task.h"
#include "sources/sdr_config.h"
#include "fakes/fake_hackrf.h"
#include "tests/monitor/fake_usb_bus.h"
#include "tests/support/test_recording.h"
#include "ui/custom_standard_item.h"
#include "ui/glow_colorizer.h"
#include "ui/graph_widget.h"
#include "ui/main_window.h"
#include "ui/measure_actions.h"
#include "ui/marker_layer.h"
#include "ui/status_label.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QHelpEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QTimer>

#include <bit>
#include <functional>
#include <limits>
#include <memory>
#include <random>

namespace {

// Builds a fresh Model and MainWindow for each test row and tears them down afterwards, while the
// mocked USB bus, the temporary directory and the global config() live through the whole run. A
// test acts through Model setters, window slots, synthetic mouse and key events or a plug on the
// bus, then reads back widgets found by object name, config() fields, log messages and pool
// counters. Since config() is shared, init() puts a set of its fields back before the Model and
// the window are constructed. Log lines a test provokes on purpose are announced with
// ignoreMessage() before the step that causes them. Devices plugged by a test are unplugged by it,
// because the next test counts what is on the bus.
const char* const hackrf_serial = "0000000000000000a06063c8234e925f";

// Tests that need a second device of this kind copy this one and change name and serial, so that
// the copy takes its own place on the bus and its own row in the chooser.
FakeUsbDevice hackrf_device()
{
    return {"1-1", "1d50", "6089", "Great Scott Gadgets", "HackRF One", hackrf_serial, true};
}

// The manufacturer, product and serial strings reappear in the expected texts of
// selector_box_and_information_line_data(), so a change here needs the same change there.
FakeUsbDevice rtlsdr_device()
{
    return {"1-2", "0bda", "2838", "Realtek", "RTL2838UHIDIR", "00000001", true};
}

// The labels of the temporary messages currently in the status bar, oldest first.
QList<QLabel*> messages(QMainWindow& window)
{
    // Uses isHidden(), not isVisible(): many tests never show the window, and a child of an
    // unshown window is not visible even though nobody hid it. Messages are told from other labels
    // in the bar by their object name.
    QList<QLabel*> result;
    for (QLabel* label : window.statusBar()->findChildren<QLabel*>(QStringLiteral("status_message")))
        if (!label->isHidden())
            result.append(label);
    // Nothing is sorted here. The order is the one in which the children are walked, which for
    // siblings is the order of creation as long as none is raised or lowered.
    return result;
}

// Drops the alpha byte so that two colours compare by red, green and blue alone. Opaque red,
// 0xffff0000, becomes 0x00ff0000.
QRgb rgb(const QColor& c) { return c.rgb() & 0xffffffu; }

// Sees whether the application is asked to quit.
class QuitSpy : public QObject
{
public:
    // Set once and not cleared again, so a spy serves a single run; quits() makes a new one per
    // call.
    bool quit = false;

protected:
    // Installed on the application object, the filter sees events bound for other objects in the
    // GUI thread too. It only takes note of a Quit event and passes it on, so quitting still
    // behaves as usual. QCoreApplication::exit() ends the loop without such an event, which is why
    // the exit() in quits() does not count as a quit.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Quit)
            quit = true;
        return QObject::eventFilter(watched, event);
    }
};

// Runs `keys` inside the application's event loop (quitting needs one); true if they made it quit.
bool quits(const std::function<void()>& keys)
{
    QuitSpy spy;
    qApp->installEventFilter(&spy);
    // The timer is armed before exec(), so the keys arrive with the loop already running. A quit
    // request made while no loop runs is ignored by Qt and would go unseen.
    QTimer::singleShot(0, qApp, [&keys] {
        keys();
        QCoreApplication::exit();  // the loop ends here either way
    });
    QCoreApplication::exec();
    qApp->removeEventFilter(&spy);
    return spy.quit;
}

}  // namespace

// Qt Test runs the private slots in the order of declaration, feeding X() with the rows that
// X_data() sets up. initTestCase() runs once at the start, while init() and cleanup() run around
// every row, so rows share no window or Model, only what the bus, the directory and config() keep.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void update_state_data();
    void update_state();
    void restyled_colours();
    void selector_texts_data();
    void selector_texts();
    void selector_box_and_information_line_data();
    void selector_box_and_information_line();
    void sample_rate_texts_data();
    void sample_rate_texts();
    void sample_rate_box();
    void sample_rate_box_shows_rate_in_use_data();
    void sample_rate_box_shows_rate_in_use();
    void file_button_base_name_data();
    void file_button_base_name();
    void file_information_line();
    void status_messages_colours_data();
    void status_messages_colours();
    void status_messages_lifetimes();
    void status_message_real_lifetime();
    void status_texts_keep_the_window_size_data();
    void status_texts_keep_the_window_size();
    void failing_start_reports_error();
    void worker_error_stops_and_reports();
    void out_of_memory_stops_with_one_message_data();
    void out_of_memory_stops_with_one_message();
    void device_plug_messages();
    void holding_record_saves_and_reports();
    void record_error_keeps_running();
    void auto_start_on_attach();
    void spin_boxes_load_and_clamp();
    void spin_boxes_follow_the_device_in_effect_data();
    void spin_boxes_follow_the_device_in_effect();
    void spin_boxes_offer_what_loading_accepts();
    void draw_timer_period();
    void replay_draws_and_stop_returns_buffers();
    void display_toggles_flip_settings_data();
    void display_toggles_flip_settings();
    void pause_button_does_nothing_while_stopped();
    void keyboard_shortcuts();
    void escape_closes_what_has_the_keyboard_data();
    void escape_closes_what_has_the_keyboard();
    void application_keys_whatever_has_focus_data();
    void application_keys_whatever_has_focus();
    void save_image_key();
    void close_stores_geometry();
    void close_maximized_keeps_normal_geometry();
    void colour_indices_match_formula_data();
    void colour_indices_match_formula();

private:
    // Looks a widget or timer up by its object name at any depth. An unknown name aborts the whole
    // run through qFatal() instead of handing out null, so callers dereference the result without
    // a check. Renaming an object in the window therefore means renaming it here as well.
    template <typename T>
    T* child(const char* name)
    {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    // Waits for the window's monitor to finish its first enumeration.
    void wait_enumerated();
    // The label shows the start of `text` cut to fit, and the whole text as its tooltip.
    void verify_cut(QLabel* label, const QString& text);
    // A small finished HackRF recording; returns its path.
    QString write_recording(const QString& name, std::uint32_t duration_ms = 10000, int blocks = 2);
    void select_file(const QString& path);

    // One directory for the whole run: recordings written by earlier tests stay in it until the
    // program ends, so a test that depends on a file not being there needs a name no other test
    // writes.
    QTemporaryDir dir;
    // Made once, with one HackRF and one RTL-SDR plugged in. Tests that count chooser rows rely on
    // exactly these two, so whoever plugs another device takes it out again.
    std::unique_ptr<FakeUsbBus> bus;
    std::string rtlsdr_path;
    // Declared before the window, so that even without cleanup() the window, which holds a plain
    // pointer to the Model, is destroyed first.
    std::unique_ptr<Model> model;
    std::unique_ptr<MainWindow> window;
    // The palette of the source box as a new window has it, before any start restyles it;
    // restyled_colours() derives its expected colours from this.
    QPalette base;
};

// The style and the palette are fixed here so that the colour checks do not depend on the desktop
// the tests run on. A QSKIP at this point skips all the tests of the class, not just this
// function.
void TestMainWindow::initTestCase()
{
    QVERIFY(dir.isValid());
    register_meta_types();
    QApplication::setStyle(QStringLiteral("fusion"));
    QApplication::setPalette(startup::dark_palette());
    bus = std::make_unique<FakeUsbBus>();
    if (!bus->mocked())
        QSKIP("needs umockdev-wrapper (the USB bus is a umockdev testbed)");
    // Both devices are on the bus before the first window exists, so the first enumeration already
    // finds them and no attach message appears in tests that do not plug anything.
    bus->plug(hackrf_device());
    rtlsdr_path = bus->plug(rtlsdr_device());
}

// The order matters: settings first, then the Model, then the window, since the later ones may
// read the settings while they are built. Fields not set here, such as the RTL-SDR settings, the
// geometry and the statistics interval, can still hold what an earlier test left, so a test
// relying on them sets them itself.
void TestMainWindow::init()
{
    Config& cfg = config();
    cfg.base_dir = dir.path();
    cfg.record_dir = dir.path() + QStringLiteral("/record");
    QDir().mkpath(cfg.record_dir);
    fake_hackrf::reset();
    // The fake library reports the same serial as the device on the mocked bus, so the chooser's
    // selection and the device that can be opened agree.
    fake_hackrf::set_serials({hackrf_serial});
    cfg.initial_dir = cfg.record_dir;
    cfg.load_wisdom = false;
    cfg.source = DataSource::HackRF;
    cfg.transp = DataTransp::Usb;
    cfg.filename.clear();
    // With auto start on, the enumeration awaited below would start acquisition and the tests
    // would no longer begin from the stopped state.
    cfg.auto_start = false;
    cfg.draw_spectrum = true;
    cfg.draw_hold_max = true;
    cfg.draw_glowmap = true;
    cfg.draw_stats = true;
    cfg.draw_fps = 30;
    cfg.width = 256;
    cfg.height = 64;
    // Tests that choose a second HackRF leave its serial in the settings; clearing it keeps a
    // device that has since been unplugged from being asked for again.
    cfg.hackrf.selector.clear();
    cfg.hackrf.center_freq = 2410e6;
    cfg.hackrf.sample_rate = 20e6;
    // These four values are what spin_boxes_follow_the_device_in_effect() expects to see for the
    // HackRF: 1.0, 5 ms (0.005 s), 300 ms (0.3 s) and 0.5.
    cfg.hackrf.overlap = 1.0f;
    cfg.hackrf.rise_time = 0.005f;
    cfg.hackrf.fade_time = 0.3f;
    cfg.hackrf.curve = 0.5f;
    model = std::make_unique<Model>();
    window = std::make_unique<MainWindow>(model.get());
    // Taken before anything is started, because a running Model changes the colours of this very
    // box.
    base = child<QComboBox>("source_box")->palette();
    wait_enumerated();
}

// Also runs after a test that gave up halfway, so the Model may still be running and is stopped
// first. The window goes before the Model it points to. The null check covers a Model that was
// never made.
void TestMainWindow::cleanup()
{
    if (model && model->running())
        model->stop();
    window.reset();
    model.reset();
}

void TestMainWindow::wait_enumerated()
{
    // The spy is created after the window, so this relies on the enumeration's signal coming
    // through the event loop, which has not run since the window was built. A signal emitted
    // during construction would be missed and the wait would time out.
    QSignalSpy source_changed(model.get(), &Model::source_changed);
    QVERIFY(source_changed.wait(10000));
    // Events sent before the netlink socket receives are lost, as on a real system.
    QTRY_VERIFY_WITH_TIMEOUT(model->monitor() && model->monitor()->receiving.load(), 10000);
}

// The duration goes into the header on its own and is not computed from the blocks: by default two
// blocks are announced as 10000 ms. The information line shows the header's figure, so tests can
// ask for any duration without writing much data.
QString TestMainWindow::write_recording(const QString& name, std::uint32_t duration_ms, int blocks)
{
    FileHeader header = test_recording::hackrf_header(2410e6, 20e6);
    header.set_duration_ms(duration_ms);
    std::vector<test_recording::Block> list;
    // Block i is stamped 1700000000000000 + i × 13107 and gets a tone argument of 300 + i × 10, so
    // no two blocks are alike. For the third block, i = 2, that is 1700000000026214 and 320.
    for (int i = 0; i < blocks; ++i)
        list.push_back({1700000000000000ull + std::uint64_t(i) * 13107, 2410000000ull});
    const QString path = dir.path() + QLatin1Char('/') + name;
    // QVERIFY returns from the function without a value, which does not compile in one that
    // returns a path, so a failed write ends the run with qFatal() instead.
    if (!test_recording::write(path, header, list, [](std::size_t i, unsigned char* bytes) {
            test_recording::hackrf_tone(bytes, 300 + int(i) * 10);
        }))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestMainWindow::select_file(const QString& path)
{
    // The name is set before the source, so that by the time the Model switches to the file source
    // it already knows which file to look at.
    model->set_filename(path);
    model->set_source(DataSource::File, DataTransp::File, false);
}

// --- control states -------------------------------------------------------

void TestMainWindow::update_state_data()
{
    // Names the steps update_state() takes to reach the state; the remaining columns are what the
    // controls must show once it is there.
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("can_start");
    QTest::addColumn<bool>("choosers");     // source, selector, file button
    QTest::addColumn<bool>("sample_rate");
    QTest::addColumn<bool>("pause");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("record");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("recording");

    // scenario                                                can_start choosers rate  pause paused record running recording
    QTest::newRow("stopped, HackRF attached") << "hackrf" << true << true << true << false << false << false << false << false;
    // No Pluto is on the mocked bus, so there is nothing to start, yet the choosers stay usable
    // for picking another source.
    QTest::newRow("stopped, no Pluto attached") << "pluto" << false << true << true << false << false << false << false << false;
    QTest::newRow("stopped, file without header") << "no-header" << false << true << false << false << false << false << false << false;
    QTest::newRow("stopped, readable file") << "file" << true << true << false << false << false << false << false << false;
    // can_start stays true while running because the same button and action also stop. The
    // choosers and the sample rate are locked until then.
    QTest::newRow("replaying") << "running" << true << false << false << true << false << false << true << false;
    QTest::newRow("replay paused") << "paused" << true << false << false << true << true << false << true << false;
    // Recording is offered for a device that runs and is not paused. A replay does not offer it,
    // and neither does a paused device in the next row.
    QTest::newRow("HackRF running") << "device-running" << true << false << false << true << false << true << true << false;
    QTest::newRow("HackRF paused") << "device-paused" << true << false << false << true << true << false << true << false;
    QTest::newRow("HackRF recording") << "device-recording" << true << false << false << true << false << true << true << true;
}

// Brings the window into the named scenario, then compares every control with the row. The
// scenario "hackrf" matches none of the branches: it is the state init() leaves behind.
void TestMainWindow::update_state()
{
    QFETCH(QString, scenario);
    QFETCH(bool, can_start);
    QFETCH(bool, choosers);
    QFETCH(bool, sample_rate);
    QFETCH(bool, pause);
    QFETCH(bool, paused);
    QFETCH(bool, record);
    QFETCH(bool, running);
    QFETCH(bool, recording);

    if (scenario.startsWith(QLatin1String("device-"))) {
        window->toggle_active();
        if (scenario == QLatin1String("device-paused"))
            child<QPushButton>("pause_button")->click();
        // Pressed and not released, because a recording lasts as long as the button is held. The
        // release never comes in this test; cleanup() stops the Model.
        if (scenario == QLatin1String("device-recording"))
            QTest::mousePress(child<QPushButton>("record_button"), Qt::LeftButton);
    } else if (scenario == QLatin1String("pluto")) {
        model->set_source(DataSource::Pluto, DataTransp::Usb, false);
    } else if (scenario == QLatin1String("no-header")) {
        QFile junk(dir.path() + QStringLiteral("/junk.iqs"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a recording");
        junk.close();
        // Must come before select_file(), which triggers the warning. Qt Test also fails the test
        // if an announced message does not appear, so this line checks that the file was rejected
        // aloud.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Not an IQ-samples file|Cannot read")));
        select_file(junk.fileName());
    } else if (scenario != QLatin1String("hackrf")) {
        // Shared by the scenarios "file", "running" and "paused", which go one step further each:
        // select the file, start it, pause it.
        select_file(write_recording(QStringLiteral("state.iqs")));
        if (scenario != QLatin1String("file"))
            window->toggle_active();
        if (scenario == QLatin1String("paused"))
            child<QPushButton>("pause_button")->click();
    }
    QCOMPARE(model->running(), running);

    QCOMPARE(child<QAction>("active_action")->isEnabled(), can_start);
    QCOMPARE(child<QAction>("active_action")->isChecked(), running);
    QCOMPARE(child<QPushButton>("flag_button")->isEnabled(), can_start);
    QCOMPARE(child<QPushButton>("flag_button")->isChecked(), running);
    QCOMPARE(child<QComboBox>("source_box")->isEnabled(), choosers);
    QCOMPARE(child<QComboBox>("selector_box")->isEnabled(), choosers);
    QCOMPARE(child<QPushButton>("file_button")->isEnabled(), choosers);
    QCOMPARE(child<QComboBox>("sample_rate_box")->isEnabled(), sample_rate);
    auto* pause_button = child<QPushButton>("pause_button");
    QCOMPARE(pause_button->isEnabled(), pause);
    QCOMPARE(pause_button->isChecked(), paused);
    QCOMPARE(pause_button->text(), paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    QCOMPARE(child<QPushButton>("record_button")->isEnabled(), record);
    QCOMPARE(child<QPushButton>("record_button")->isChecked(), recording);
    QCOMPARE(model->recording(), recording);

    // Exactly one of the two choosers is offered, the file button for a file and the device box
    // otherwise. isHidden() is used since the window is not shown in this test.
    const bool is_file = model->source() == DataSource::File;
    QCOMPARE(child<QComboBox>("selector_box")->isHidden(), is_file);
    QCOMPARE(child<QPushButton>("file_button")->isHidden(), !is_file);
}

void TestMainWindow::restyled_colours()
{
    // The expected colours are computed from the untouched palette instead of being written out,
    // so the test follows a change of the dark palette by itself.
    const QColor button = base.color(QPalette::Current, QPalette::Button);
    const QColor text = base.color(QPalette::Current, QPalette::ButtonText);
    auto* source_box = child<QComboBox>("source_box");

    select_file(write_recording(QStringLiteral("style.iqs")));
    // Selecting a file disables some controls but must not restyle them; the different look
    // belongs to the running state.
    QCOMPARE(source_box->palette().color(QPalette::Disabled, QPalette::Button), button);
    window->toggle_active();
    QVERIFY(model->running());
    // The casts give the list elements one common type; without them the braces would mix
    // QComboBox and QPushButton pointers and not compile.
    for (QWidget* control : {static_cast<QWidget*>(source_box), static_cast<QWidget*>(child<QComboBox>("sample_rate_box")),
                             static_cast<QWidget*>(child<QPushButton>("record_button"))}) {
        // All three groups are checked because a control locked while running is drawn with the
        // Disabled colours, and one in a window without focus with the Inactive ones.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            // lighter(120) multiplies the brightness by 1.2 and darker(150) divides it by 1.5, so
            // a button brightness of 50 becomes 60 and a text brightness of 240 becomes 160.
            QCOMPARE(control->palette().color(group, QPalette::Button), button.lighter(120));
            QCOMPARE(control->palette().color(group, QPalette::ButtonText), text.darker(150));
        }
        QVERIFY(control->autoFillBackground());
    }
    // Under the dark palette the disabled look is lighter with dimmer text.
    QVERIFY(button.lighter(120).value() > button.value());
    // Guards the loop above against passing for nothing: black text would come back from darker()
    // unchanged, and a control that was never restyled would then look right.
    QVERIFY(text.darker(150).value() < text.value());

    // The colours are compared straight after stop() with no waiting, so the controls have to be
    // restored before it returns.
    model->stop();
    QCOMPARE(source_box->palette().color(QPalette::Active, QPalette::Button), button);
    QCOMPARE(source_box->palette().color(QPalette::Active, QPalette::ButtonText), text);
}

// --- choosers -------------------------------------------------------------

void TestMainWindow::selector_texts_data()
{
    QTest::addColumn<DataSource>("source");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("text");
    // Only leading zeros are dropped; the ones further inside, as in a06063, stay.
    QTest::newRow("HackRF drops the zero padding") << DataSource::HackRF << QString::fromLatin1(hackrf_serial)
                                                   << QStringLiteral("a06063c8234e925f");
    QTest::newRow("HackRF all zeros but the end") << DataSource::HackRF << QStringLiteral("0001") << QStringLiteral("1");
    // Here the zeros belong to the shown serial. Shortened in the HackRF way it would read 1.
    QTest::newRow("RTL-SDR keeps its zeros") << DataSource::RtlSdr << QStringLiteral("00000001") << QStringLiteral("00000001");
    QTest::newRow("Pluto address") << DataSource::Pluto << QStringLiteral("192.168.2.1") << QStringLiteral("192.168.2.1");
}

void TestMainWindow::selector_texts()
{
    QFETCH(DataSource, source);
    QFETCH(QString, selector);
    QFETCH(QString, text);
    // selector_text() is static and works from its arguments alone, so neither the bus nor the
    // selected source affects these rows.
    QCOMPARE(MainWindow::selector_text(source, selector), text);
}

void TestMainWindow::selector_box_and_information_line_data()
{
    QTest::addColumn<DataSource>("source");
    // text is what the row shows and value what it stands for. They differ for the HackRF, whose
    // serial is shown shortened, and are the same for the RTL-SDR.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("info");
    QTest::newRow("HackRF") << DataSource::HackRF << QStringLiteral("a06063c8234e925f") << QString::fromLatin1(hackrf_serial)
                            << QStringLiteral("Устройство: <b>HackRF One</b>, производитель: <b>Great Scott Gadgets</b>");
    QTest::newRow("RTL-SDR") << DataSource::RtlSdr << QStringLiteral("00000001") << QStringLiteral("00000001")
                             << QStringLiteral("Устройство: <b>RTL2838UHIDIR</b>, производитель: <b>Realtek</b>");
}

void TestMainWindow::selector_box_and_information_line()
{
    QFETCH(DataSource, source);
    QFETCH(QString, text);
    QFETCH(QString, value);
    QFETCH(QString, info);
    model->set_source(source, DataTransp::Usb, true);
    auto* box = child<QComboBox>("selector_box");
    // The bus carries one device of each kind, so a second row would mean that the box also lists
    // devices of the other source.
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->itemText(0), text);
    QCOMPARE(box->currentIndex(), 0);
    // A QStandardItem is not a QObject, hence dynamic_cast for the item but qobject_cast for the
    // model. The full serial lives in the item's value, apart from the text it displays.
    auto* item = dynamic_cast<CustomStandardItem<QString>*>(qobject_cast<QStandardItemModel*>(box->model())->item(0));
    QVERIFY(item);
    QCOMPARE(item->value, value);  // the Model gets the full serial
    QCOMPARE(model->selector(), std::optional<QString>(value));
    QCOMPARE(child<QLabel>("info_label")->text(), info);
    QCOMPARE(child<QComboBox>("source_box")->currentText(), display_text(source, DataTransp::Usb));
}

void TestMainWindow::sample_rate_texts_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("text");
    // The text is in megahertz with one decimal, kept even when it is zero: 20e6 gives 20.0 and
    // not 20.
    QTest::newRow("20 MHz") << 20e6 << QStringLiteral("20.0 МГц");
    QTest::newRow("2.4 MHz") << 2.4e6 << QStringLiteral("2.4 МГц");
    QTest::newRow("3.2 MHz") << 3.2e6 << QStringLiteral("3.2 МГц");
}

void TestMainWindow::sample_rate_texts()
{
    QFETCH(double, rate);
    QFETCH(QString, text);
    QCOMPARE(MainWindow::sample_rate_text(rate), text);
}

void TestMainWindow::sample_rate_box_shows_rate_in_use_data()
{
    QTest::addColumn<DataSource>("source");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("listed rate") << DataSource::HackRF << 10e6
                                 << QStringList{"20.0 МГц", "10.0 МГц", "5.0 МГц"};
    // The list runs from the highest rate to the lowest, and a rate that is not among the usual
    // ones is inserted at its place: 8.0 lands between 10.0 and 5.0. The two rows below cover the
    // ends of the list.
    QTest::newRow("unlisted rate joins in order") << DataSource::HackRF << 8e6
                                                  << QStringList{"20.0 МГц", "10.0 МГц", "8.0 МГц", "5.0 МГц"};
    QTest::newRow("unlisted above all") << DataSource::RtlSdr << 3.5e6
                                        << QStringList{"3.5 МГц", "3.2 МГц", "2.4 МГц"};
    QTest::newRow("unlisted below all") << DataSource::RtlSdr << 1e6
                                        << QStringList{"3.2 МГц", "2.4 МГц", "1.0 МГц"};
}

// Whatever rate the settings run, the chooser shows it, never a neighbour.
void TestMainWindow::sample_rate_box_shows_rate_in_use()
{
    QFETCH(DataSource, source);
    QFETCH(double, rate);
    QFETCH(QStringList, items);
    // Taken as a reference to the base class, so the rate is written into the settings of the
    // device under test and can be read back from them at the end. The casts give both branches of
    // the conditional the same type.
    SDRConfig& settings = source == DataSource::HackRF ? static_cast<SDRConfig&>(config().hackrf)
                                                       : static_cast<SDRConfig&>(config().rtlsdr);
    settings.sample_rate = rate;
    // The rate is changed behind the window's back, so the box has to be filled anew here. For the
    // HackRF rows the source was already selected, which means that selecting it again must
    // refresh the box too.
    model->set_source(source, DataTransp::Usb, true);
    auto* box = child<QComboBox>("sample_rate_box");
    QStringList shown;
    for (int i = 0; i < box->count(); ++i)
        shown.append(box->itemText(i));
    QCOMPARE(shown, items);
    // Filling a combo box moves its current row, and a handler taking that for a choice by the
    // user would store the first rate listed. This check and the two after it would then fail.
    QCOMPARE(box->currentText(), MainWindow::sample_rate_text(rate));
    QCOMPARE(model->sample_rate(), std::optional<Frequency>(rate));
    QCOMPARE(double(settings.sample_rate), rate);  // showing it changed nothing
}

void TestMainWindow::sample_rate_box()
{
    // Starts on the lower of the two rates, so that choosing row 0 further down is a real change;
    // setting the row that is already current emits no signal.
    config().rtlsdr.sample_rate = 2.4e6;
    model->set_source(DataSource::RtlSdr, DataTransp::Usb, true);
    auto* box = child<QComboBox>("sample_rate_box");
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QStringLiteral("3.2 МГц"));
    QCOMPARE(box->itemText(1), QStringLiteral("2.4 МГц"));
    QCOMPARE(box->currentIndex(), 1);

    // Choosing a row hands its rate to the Model, which stores it for the device.
    box->setCurrentIndex(0);
    QCOMPARE(model->sample_rate(), std::optional<Frequency>(3.2e6));
    QCOMPARE(double(config().rtlsdr.sample_rate), 3.2e6);
    QCOMPARE(box->currentIndex(), 0);
}

void TestMainWindow::file_button_base_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");  // as the button draws it
    QTest::newRow("stops at the first dot") << "capture.2024.iqs" << "capture";
    QTest::newRow("plain recording") << "2024-01-01-10-00-00.iqs" << "2024-01-01-10-00-00";
    QTest::newRow("ampersand") << "a&b.iqs" << "a&b";
    QTest::newRow("two ampersands") << "&&x&.iqs" << "&&x&";
    QTest::newRow("no file") << "" << "Select File";
}

void TestMainWindow::file_button_base_name()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    // An empty name stands for no recording at all. init() has cleared the file name, so switching
    // the source alone is enough.
    if (name.isEmpty())
        model->set_source(DataSource::File, DataTransp::File, true);
    else
        select_file(write_recording(name));
    const QString label = child<QPushButton>("file_button")->text();
    // What a button draws: "&&" is one '&', a lone '&' underlines the next letter and makes it a shortcut.
    QString drawn;
    // Reads the label the way a button does. For the file a&b the label is a&&b: at i = 1 the
    // first '&' is skipped and the second one is appended, which gives a&b again. A lone '&' at
    // the very end draws nothing and ends the loop.
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] == QLatin1Char('&') && ++i == label.size())
            break;
        drawn.append(label[i]);
    }
    QCOMPARE(drawn, text);
    QVERIFY2(QKeySequence::mnemonic(label).isEmpty(), qPrintable(label));  // a file name makes no shortcut
}

void TestMainWindow::file_information_line()
{
    const QString path = write_recording(QStringLiteral("known.iqs"), 10000);
    select_file(path);
    QVERIFY(model->header());
    // Formatted in local time, like the line itself, so the test passes in any time zone.
    const QString date = QDateTime::fromMSecsSinceEpoch(1700000000000ll).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString size = QString::number(double(QFileInfo(path).size()) * 1e-6, 'f', 0);
    // 10.0 seconds comes from the header's 10000 ms, and the band from the centre of 2410 MHz with
    // half of the 20 MHz rate on either side, 2400 to 2420.
    QCOMPARE(child<QLabel>("info_label")->text(),
             QStringLiteral("Файл записан: <b>%1</b>, <b>10.0 сек</b>, <b>%2 Мбайт</b>, устройство: <b>HackRF</b> "
                            "<b>20.0МГц</b>, полоса: <b>2400.0 - 2420.0 МГц</b>")
                 .arg(date, size));

    // Going back to a device replaces the line with the device's.
    model->set_source(DataSource::HackRF, DataTransp::Usb, false);
    QVERIFY(child<QLabel>("info_label")->text().startsWith(QStringLiteral("Устройство: ")));
}

// --- status messages ------------------------------------------------------

void TestMainWindow::status_messages_colours_data()
{
    QTest::addColumn<StatusMessage>("status");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    QTest::newRow("info") << StatusMessage::Info << QColor(Qt::black) << QColor(Qt::yellow);
    QTest::newRow("error") << StatusMessage::Error << QColor(Qt::white) << QColor(Qt::red);
}

void TestMainWindow::status_messages_colours()
{
    QFETCH(StatusMessage, status);
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    window->show_status_message(QStringLiteral("<b>hello</b>"), status);
    const QList<QLabel*> shown = messages(*window);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0]->text(), QStringLiteral("<b>hello</b>"));
    // Messages are read as markup, so any text from outside has to be escaped before it is shown.
    // device_plug_messages() and record_error_keeps_running() check that.
    QCOMPARE(shown[0]->textFormat(), Qt::RichText);
    // A child widget does not paint the Window colour of its palette unless this is set; the
    // colours below would be right in the palette and invisible on screen.
    QVERIFY(shown[0]->autoFillBackground());
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        QCOMPARE(rgb(shown[0]->palette().color(group, QPalette::WindowText)), rgb(text));
        QCOMPARE(rgb(shown[0]->palette().color(group, QPalette::Window)), rgb(background));
    }
}

void TestMainWindow::status_messages_lifetimes()
{
    // isVisible() is true only when all the ancestors are shown as well, so unlike the tests that
    // count messages this one needs the window on screen.
    window->show();
    auto* info = child<QLabel>("info_label");
    QVERIFY(!info->text().isEmpty());
    QVERIFY(info->isVisible());

    window->show_status_message(QStringLiteral("first"), StatusMessage::Info);
    window->show_status_message(QStringLiteral("second"), StatusMessage::Info);
    QList<QLabel*> shown = messages(*window);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0]->text(), QStringLiteral("first"));
    QCOMPARE(shown[1]->text(), QStringLiteral("second"));
    // The information line gives way as soon as a message appears and comes back when the last one
    // has gone.
    QVERIFY(!info->isVisible());

    // Every message carries a timer of its own as a child, so one expiring does not shorten or
    // extend the life of another.
    QTimer* first = shown[0]->findChild<QTimer*>(QStringLiteral("message_timer"));
    QTimer* second = shown[1]->findChild<QTimer*>(QStringLiteral("message_timer"));
    QVERIFY(first && second);
    for (QTimer* timer : {first, second}) {
        QVERIFY(timer->isActive());
        QVERIFY(timer->isSingleShot());
        QCOMPARE(timer->interval(), MainWindow::message_lifetime_ms);
        QCOMPARE(timer->timerType(), Qt::CoarseTimer);
    }
    QCOMPARE(MainWindow::message_lifetime_ms, 5000);

    // Let the first one expire early: the line stays hidden while the second is on show.
    first->start(0);
    // Restarted with 0 ms, the timer fires on the next pass of the event loop instead of after
    // five seconds. The list is fetched again afterwards, because the expired label and its timer
    // may no longer exist.
    QTRY_COMPARE(messages(*window).size(), 1);
    QCOMPARE(messages(*window)[0]->text(), QStringLiteral("second"));
    QVERIFY(!info->isVisible());

    second->start(0);
    QTRY_COMPARE(messages(*window).size(), 0);
    QVERIFY(info->isVisible());
    QVERIFY(!info->text().isEmpty());  // hidden, never cleared
}

void TestMainWindow::status_message_real_lifetime()
{
    window->show();
    auto* info = child<QLabel>("info_label");
    QElapsedTimer shown;
    // The clock starts before the message is shown, so the measured time is never shorter than the
    // message's life and the lower bound cannot fail through the order of these two lines.
    shown.start();
    window->show_status_message(QStringLiteral("five seconds"), StatusMessage::Info);
    QCOMPARE(messages(*window).size(), 1);
    QVERIFY(!info->isVisible());
    // A lower bound only: a busy machine may take longer to deliver the timer, never less.
    // Coarse timers may fire up to 5 % early.
    QTRY_COMPARE_WITH_TIMEOUT(messages(*window).size(), 0, 30000);
    // 5000 × 95 / 100 is 4750 ms. The multiplication comes first, as 95 / 100 in integers would be
    // 0.
    QVERIFY2(shown.elapsed() >= MainWindow::message_lifetime_ms * 95 / 100,
             qPrintable(QStringLiteral("the message went after %1 ms").arg(shown.elapsed())));
    QVERIFY(info->isVisible());
}

void TestMainWindow::status_texts_keep_the_window_size_data()
{
    QTest::addColumn<int>("count");   // temporary messages shown at once
    QTest::addColumn<int>("words");   // words in each
    QTest::addColumn<bool>("device"); // a device with a 205-character product string is plugged and chosen
    QTest::newRow("three messages") << 3 << 12 << false;
    QTest::newRow("one very long message") << 1 << 80 << false;
    QTest::newRow("long USB product string") << 0 << 0 << true;
}

// However long the status texts, the window keeps its size; the texts are cut to fit.
void TestMainWindow::status_texts_keep_the_window_size()
{
    QFETCH(int, count);
    QFETCH(int, words);
    QFETCH(bool, device);
    // init() has already built the window, so this size has to be picked up when the window is
    // shown, which the check of the width below confirms.
    config().geometry = QRect(50, 50, 1000, 500);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->width(), 1000);

    // Collects the full texts in the order in which they appear, the same order messages()
    // returns, so that shown[i] can be held against texts[i]. In the device row the attach message
    // comes first and the information line last.
    QStringList texts;
    for (int i = 0; i < count; ++i) {
        QString text = QStringLiteral("Сообщение <b>%1</b>:").arg(i);
        for (int w = 0; w < words; ++w)
            text += QStringLiteral(" слово");
        texts.append(text);
        window->show_status_message(text, StatusMessage::Info);
    }
    std::string path;
    if (device) {
        FakeUsbDevice second = hackrf_device();
        second.name = "1-5";
        second.serial = "0000000000000000bbbb000011112222";
        // 11 characters and 194 more make 205. The long run has no spaces, so it cannot be wrapped
        // at a word boundary either.
        second.product = "HackRF One " + std::string(194, 'W');
        path = bus->plug(second);
        QTRY_COMPARE_WITH_TIMEOUT(messages(*window).size(), 1, 10000);
        texts.append(messages(*window)[0]->text());
        auto* box = child<QComboBox>("selector_box");
        QTRY_COMPARE(box->count(), 2);
        // The chooser is sorted by serial, so the new device, starting with b after the zeros,
        // follows the one starting with a and sits in row 1.
        box->setCurrentIndex(1);
        QVERIFY(child<QLabel>("info_label")->text().contains(QString::fromStdString(second.product)));
        texts.append(child<QLabel>("info_label")->text());
    }
    QTest::qWait(50);  // let the layouts settle
    QCOMPARE(window->width(), 1000);
    QCOMPARE(window->geometry(), window->normalGeometry());
    // A child that cannot shrink raises the window's minimum size, and the layout would then widen
    // the window. Checking the hint catches this even where the width has not changed yet.
    QVERIFY2(window->minimumSizeHint().width() <= 1000, qPrintable(QString::number(window->minimumSizeHint().width())));

    // The status bar may shrink further, with the window.
    window->resize(700, 500);
    QTest::qWait(50);
    QCOMPARE(window->width(), 700);
    // right() is the last pixel inside the label, x + width - 1, so for a label that ends flush
    // with the bar it is one less than the bar's width.
    for (QLabel* label : messages(*window))
        QVERIFY(label->geometry().right() < window->statusBar()->width());
    const QList<QLabel*> shown = messages(*window);
    QCOMPARE(shown.size(), count + (device ? 1 : 0));
    for (int i = 0; i < shown.size(); ++i)
        verify_cut(shown[i], texts[i]);

    if (device) {
        // The information line stays hidden while a message is on show, so the messages are made
        // to expire before the line itself can be examined.
        for (QLabel* label : messages(*window))
            label->findChild<QTimer*>(QStringLiteral("message_timer"))->start(0);
        QTRY_COMPARE(messages(*window).size(), 0);
        auto* info = child<QLabel>("info_label");
        QVERIFY(info->isVisible());
        QVERIFY(info->geometry().right() < window->statusBar()->width());
        verify_cut(info, texts.last());
        // Puts the bus back as the other tests expect it. Waiting for the detach message makes
        // sure that this window has taken the event in before the test goes on.
        bus->unplug(path);
        QTRY_COMPARE_WITH_TIMEOUT(messages(*window).size(), 1, 10000);
    }
    window->close();
    QCOMPARE(config().geometry.size(), QSize(700, 500));  // what the next start restores

    // A text that fits is drawn whole, with no tooltip.
    StatusLabel fits(QStringLiteral("Сохранено <b>1.0</b> сек"));
    // At exactly its preferred size the label has to show everything; 5 pixels less, further down,
    // must already cut the text.
    fits.resize(fits.sizeHint());
    QVERIFY(!fits.elided());
    QCOMPARE(fits.shown_text(), fits.text());
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), fits.mapToGlobal(QPoint(2, 2)));
    // The tooltip is worked out when it is asked for, so without sending this event an empty
    // toolTip() would prove nothing.
    QCoreApplication::sendEvent(&fits, &help);
    QVERIFY(fits.toolTip().isEmpty());
    fits.resize(fits.sizeHint().width() - 5, fits.height());
    QVERIFY(fits.elided());
}

// Takes the label's own text as the whole and shown_text() as what is drawn, and checks that the
// second is a true beginning of the first, ends in an ellipsis and fits the label. The label must
// already have its final size.
void TestMainWindow::verify_cut(QLabel* label, const QString& text)
{
    auto* status = qobject_cast<StatusLabel*>(label);
    QVERIFY(status);
    QCOMPARE(label->text(), text);  // the label keeps the whole text
    QVERIFY2(status->elided(), qPrintable(text));
    // Both texts go through a document so that they are compared without tags; cutting marked-up
    // text may close or move tags, which does not matter to the reader.
    QTextDocument whole, drawn;
    whole.setHtml(text);
    drawn.setHtml(status->shown_text());
    const QString start = drawn.toPlainText();
    QVERIFY2(start.endsWith(QChar(0x2026)), qPrintable(start));
    // chopped(1) takes the ellipsis off. What remains has to be a prefix of the whole text, so
    // words left out in the middle would be noticed.
    QVERIFY2(whole.toPlainText().startsWith(start.chopped(1)), qPrintable(start));
    QVERIFY(start.size() > 1);
    // Measured as the label draws it, with its font and no margin. The default margin of a
    // QTextDocument adds a few pixels on each side and would make a text that fits seem too wide.
    drawn.setDefaultFont(label->font());
    drawn.setDocumentMargin(0);
    QVERIFY(drawn.idealWidth() <= label->contentsRect().width());
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), label->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(label, &help);
    QCOMPARE(label->toolTip(), text);
    QTRY_VERIFY(QToolTip::isVisible());
    // Hidden again so that the next call does not find this tooltip still open and take it for its
    // own.
    QToolTip::hideText();
}

void TestMainWindow::failing_start_reports_error()
{
    // No test creates a file of this name, so opening it fails in the start itself, before any
    // worker can report something.
    const QString missing = dir.path() + QStringLiteral("/gone.iqs");
    config().filename = missing;
    model->set_filename(missing);
    model->set_source(DataSource::File, DataTransp::File, false);
    QVERIFY(!child<QPushButton>("flag_button")->isEnabled());

    const QString text = QStringLiteral("Файл не найден: ") + missing;
    // The path is escaped because the dot and other characters in it would act as pattern syntax.
    // The quotation marks around the text are those qDebug() puts around a QString.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^ERROR .*\"%1\"$")
                                                               .arg(QRegularExpression::escape(text))));
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("model error: \"%1\"").arg(text)));
    QTest::ignoreMessage(QtWarningMsg, "not running");
    // Called directly, since the button is disabled here and a click on it would do nothing.
    window->toggle_active();  // the start the first enumeration makes with auto start, whatever can_start says

    QVERIFY(!model->running());
    const QList<QLabel*> shown = messages(*window);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0]->text(), text);
    QCOMPARE(rgb(shown[0]->palette().color(QPalette::Window)), rgb(QColor(Qt::red)));
    QCOMPARE(rgb(shown[0]->palette().color(QPalette::WindowText)), rgb(QColor(Qt::white)));
    QVERIFY(!child<QPushButton>("pause_button")->isEnabled());
}

void TestMainWindow::worker_error_stops_and_reports()
{
    // A header that promises more blocks than the file holds: the replay fails on its worker thread.
    FileHeader header = test_recording::hackrf_header(2410e6, 20e6);
    // Five blocks are promised and two are written below. The header itself can be read, so the
    // file is accepted and started, and the error shows up only during the replay.
    header.set_block_count(5);
    const QString path = dir.path() + QStringLiteral("/short.iqs");
    QVERIFY(test_recording::write(path, header, {{1700000000000000ull, 2410000000ull}, {1700000000013107ull, 2410000000ull}},
                                  {}, false));
    select_file(path);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^model error: ")));
    // Created before the start, because the worker may fail at any moment after it and an earlier
    // stopped signal would be lost.
    QSignalSpy stopped(model.get(), &Model::stopped);
    window->toggle_active();
    QVERIFY(model->running());
    QVERIFY(stopped.wait(15000));
    QVERIFY(!model->running());
    const QList<QLabel*> shown = messages(*window);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(rgb(shown[0]->palette().color(QPalette::Window)), rgb(QColor(Qt::red)));
    QVERIFY(child<QPushButton>("flag_button")->isEnabled());  // the file can be started again
    QVERIFY(!child<QPushButton>("pause_button")->isEnabled());
    // Every image handed out has returned to its pool. This must hold after an error just as after
    // a normal stop, or buffers would leak with each failed replay.
    QCOMPARE(model->image_pool().available(), model->image_pool().allocated());
}

void TestMainWindow::out_of_memory_stops_with_one_message_data()
{
    // Pools that cannot get one more buffer, as under memory pressure: the display's
    // (GUI thread, draw timer) and the pipeline's (worker threads), alone and together.
    QTest::addColumn<QStringList>("pools");
    QTest::newRow("display image") << QStringList{"image"};
    QTest::newRow("display scratch") << QStringList{"scratch"};
    QTest::newRow("replay blocks") << QStringList{"block"};
    QTest::newRow("spectrum frames") << QStringList{"frame"};
    QTest::newRow("display and replay") << QStringList{"image", "block"};
    QTest::newRow("everything") << QStringList{"image", "scratch", "block", "frame"};
}

void TestMainWindow::out_of_memory_stops_with_one_message()
{
    QFETCH(QStringList, pools);
    // Applies one cap to the pools named in the row and leaves the others alone, so the same call
    // can take memory away at first and give it back later.
    const auto limit = [&](std::size_t count) {
        if (pools.contains("image"))
            model->image_pool().set_max_buffers(count);
        if (pools.contains("scratch"))
            model->scratch_pool().set_max_buffers(count);
        if (pools.contains("block"))
            model->block_pool().set_max_buffers(count);
        if (pools.contains("frame"))
            model->frame_pool().set_max_buffers(count);
    };
    select_file(write_recording(QStringLiteral("oom.iqs")));
    // The recording is selected before the caps are set, so that the shortage hits the running
    // replay and not the opening of the file.
    limit(0);
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^model error: ")));
    window->toggle_active();
    // The scratch buffer is first wanted once the heat task has had two jobs (slow under a sanitizer).
    QTRY_VERIFY_WITH_TIMEOUT(!model->running(), 60000);
    // Failures in the wake of the first (other threads, later draw ticks) add no message.
    QTest::qWait(300);
    const QList<QLabel*> shown = messages(*window);
    QCOMPARE(shown.size(), 1);
    // A QPointer becomes null when its label is deleted. The message may well expire before the
    // comparison at the end, and a plain pointer would then dangle.
    const QPointer<QLabel> first = shown[0];
    QVERIFY2(shown[0]->text().startsWith(QStringLiteral("Недостаточно памяти")), qPrintable(shown[0]->text()));
    QCOMPARE(rgb(shown[0]->palette().color(QPalette::Window)), rgb(QColor(Qt::red)));
    QVERIFY(child<QPushButton>("flag_button")->isEnabled());

    // With memory again the file plays.
    limit(std::numeric_limits<std::size_t>::max());
    // The same file is started again on the same Model, which shows that the failure left nothing
    // behind that blocks a new start.
    window->toggle_active();
    QVERIFY(model->running());
    // The pools that refused now get their buffers (the scratch one only after two heat jobs: not waited for).
    QTRY_VERIFY_WITH_TIMEOUT((!pools.contains("image") || model->image_pool().allocated() > 0)
                                 && (!pools.contains("block") || model->block_pool().allocated() > 0)
                                 && (!pools.contains("frame") || model->frame_pool().allocated() > 0),
                             20000);
    model->stop();
    // No second message (the first may have expired meanwhile on a slow machine).
    for (QLabel* label : messages(*window))
        QVERIFY(label == first);
}

void TestMainWindow::device_plug_messages()
{
    window->show();
    // The name and the serial have to differ from the device already plugged in; the product text
    // is changed to bring in characters that mean something in markup.
    FakeUsbDevice second = hackrf_device();
    second.name = "1-3";
    second.serial = "0000000000000000ffff000011112222";
    second.product = "HackRF <One>";  // descriptor text is shown escaped, never as markup
    const std::string path = bus->plug(second);
    QTRY_COMPARE_WITH_TIMEOUT(messages(*window).size(), 1, 10000);
    QLabel* attached = messages(*window)[0];
    QCOMPARE(attached->text(),
             QStringLiteral("Устройство подключено: <b>HackRF &lt;One&gt;</b>, производитель: <b>Great Scott Gadgets</b>"));
    QCOMPARE(rgb(attached->palette().color(QPalette::Window)), rgb(QColor(Qt::yellow)));
    // The chooser now offers both HackRFs, shortened, smallest serial first.
    auto* box = child<QComboBox>("selector_box");
    // After the dropped zeros the serials start with a and with f, which gives the order checked
    // below.
    QCOMPARE(box->count(), 2);
    QCOMPARE(box->itemText(0), QStringLiteral("a06063c8234e925f"));
    QCOMPARE(box->itemText(1), QStringLiteral("ffff000011112222"));
    // Choosing the second hands its full serial to the Model, which answers by rebuilding the box.
    box->setCurrentIndex(1);
    QCOMPARE(model->selector(), std::optional<QString>(QString::fromStdString(second.serial)));
    QCOMPARE(config().hackrf.selector, QString::fromStdString(second.serial));
    // The box is rebuilt in answer to the choice, so it must find the chosen row again; falling
    // back to row 0 would silently show the other device.
    QCOMPARE(box->currentIndex(), 1);
    QCOMPARE(box->count(), 2);

    bus->unplug(path);
    // The attach message is still on show, so the detach message is the second one.
    QTRY_COMPARE_WITH_TIMEOUT(messages(*window).size(), 2, 10000);
    QCOMPARE(messages(*window)[1]->text(),
             QStringLiteral("Устройство отключено: <b>HackRF &lt;One&gt;</b>, производитель: <b>Great Scott Gadgets</b>"));
    QTRY_COMPARE(box->count(), 1);
    // The selected device is the one that went, so the Model has to fall back to the HackRF that
    // is left.
    QCOMPARE(model->selector(), std::optional<QString>(QString::fromLatin1(hackrf_serial)));
}

void TestMainWindow::holding_record_saves_and_reports()
{
    window->toggle_active();
    QVERIFY(model->running());
    auto* record = child<QPushButton>("record_button");
    QTest::mousePress(record, Qt::LeftButton);
    QVERIFY(model->recording());
    QVERIFY(record->isChecked());
    // Waits for 20 transfers beyond those already counted, so that the recording holds data before
    // the button is released.
    QVERIFY(fake_hackrf::wait_transfers(fake_hackrf::transfers() + 20));
    // The spy is in place before the release, and the count is checked without waiting: the
    // recording is finished and reported before mouseRelease() returns.
    QSignalSpy stopped(model.get(), &Model::record_stopped);
    QTest::mouseRelease(record, Qt::LeftButton);
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!model->recording());
    QVERIFY(!record->isChecked());

    // The signal carries the length in seconds first and the path second. The expected message is
    // put together from both and from the size of the file on disk, in units of 10^6 bytes with
    // one decimal.
    const QString file = stopped[0][1].toString();
    QVERIFY(QFileInfo(file).isFile());
    const QList<QLabel*> shown = messages(*window);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0]->text(), QStringLiteral("Сохранено <b>%1</b> сек (<b>%2</b> МБайт) в файл %3")
                                   .arg(double(stopped[0][0].toFloat()), 0, 'f', 1)
                                   .arg(double(QFileInfo(file).size()) * 1e-6, 0, 'f', 1)
                                   .arg(file));
    QCOMPARE(rgb(shown[0]->palette().color(QPalette::Window)), rgb(QColor(Qt::yellow)));
    // Ending a recording leaves acquisition on.
    QVERIFY(model->running());
}

void TestMainWindow::record_error_keeps_running()
{
    window->toggle_active();
    QVERIFY(model->running());
    // The signal is emitted by the test itself, as filling up a disk is no option here. It covers
    // the window's reaction: a red message with the text escaped, and no stop.
    emit model->record_error(QStringLiteral("No space left on device <disk>"));
    QTRY_COMPARE(messages(*window).size(), 1);
    QCOMPARE(messages(*window)[0]->text(), QStringLiteral("No space left on device &lt;disk&gt;"));
    QCOMPARE(rgb(messages(*window)[0]->palette().color(QPalette::Window)), rgb(QColor(Qt::red)));
    QVERIFY(model->running());
}

void TestMainWindow::auto_start_on_attach()
{
    // Switched on after the first enumeration, which init() has waited for, so the start seen
    // below can come only from the plug.
    config().auto_start = true;
    QVERIFY(!model->running());
    FakeUsbDevice keyboard{"1-4", "046d", "c31c", "Logitech", "Keyboard", "", false};
    const std::string path = bus->plug(keyboard);  // any device: the reaction does not look at the kind
    QTRY_VERIFY_WITH_TIMEOUT(model->running(), 10000);
    // The attach message is alone, so the automatic start succeeded and reported no error.
    QCOMPARE(messages(*window).size(), 1);
    QVERIFY(messages(*window)[0]->text().startsWith(QStringLiteral("Устройство подключено: <b>Keyboard</b>")));
    // Stopped before the device is taken out; otherwise the last check could not tell a new start
    // from the old one still running.
    model->stop();
    bus->unplug(path);
    QTRY_COMPARE_WITH_TIMEOUT(messages(*window).size(), 2, 10000);
    QVERIFY(!model->running());  // no start on detach
}

// --- parameters, timers, display ------------------------------------------

void TestMainWindow::spin_boxes_load_and_clamp()
{
    // Written before the source is switched, since that is when the boxes load their values.
    config().rtlsdr.overlap = 0.25f;
    config().rtlsdr.rise_time = 0.2f;  // above the Rise box's 100 ms
    config().rtlsdr.fade_time = 0.5f;
    config().rtlsdr.curve = 0.75f;
    model->set_source(DataSource::RtlSdr, DataTransp::Usb, false);
    QCOMPARE(child<QDoubleSpinBox>("overlap_box")->value(), 0.25);
    // 0.2 s is 200 ms, which the box limits to 100. The limited value is then written back as 0.1
    // s, so the box and the settings agree.
    QCOMPARE(child<QSpinBox>("rise_box")->value(), 100);
    QCOMPARE(child<QSpinBox>("rise_box")->suffix(), QStringLiteral(" мс"));
    QCOMPARE(child<QSpinBox>("fade_box")->value(), 500);
    QCOMPARE(child<QDoubleSpinBox>("curve_box")->value(), 0.75);
    QCOMPARE(float(config().rtlsdr.rise_time), 0.1f);  // the clamped value went back

    // From here on the edit goes the other way, from the box in milliseconds to the settings in
    // seconds: 250 becomes 0.25.
    child<QSpinBox>("fade_box")->setValue(250);
    QCOMPARE(float(config().rtlsdr.fade_time), 0.25f);
    child<QDoubleSpinBox>("curve_box")->setValue(0.3);
    QCOMPARE(float(config().rtlsdr.curve), 0.3f);
    QCOMPARE(float(config().hackrf.curve), 0.5f);  // only the selected device's settings change
}

void TestMainWindow::spin_boxes_follow_the_device_in_effect_data()
{
    QTest::addColumn<bool>("rtlsdr_file");  // the file source starts on an RTL-SDR recording, else on none
    QTest::newRow("from no file") << false;
    QTest::newRow("from an RTL-SDR recording") << true;
}

// Choosing a file recorded by another device switches the settings the boxes show and write.
void TestMainWindow::spin_boxes_follow_the_device_in_effect()
{
    QFETCH(bool, rtlsdr_file);
    config().rtlsdr.overlap = 0.25f;
    config().rtlsdr.rise_time = 0.02f;
    config().rtlsdr.fade_time = 0.5f;
    config().rtlsdr.curve = 0.75f;
    auto* overlap = child<QDoubleSpinBox>("overlap_box");
    auto* rise = child<QSpinBox>("rise_box");
    auto* fade = child<QSpinBox>("fade_box");
    auto* curve = child<QDoubleSpinBox>("curve_box");
    // Puts the four boxes into one list for comparison. Rise and fade are in milliseconds, so 0.02
    // s of the settings appears as 20.
    const auto shown = [&] { return QList<double>{overlap->value(), double(rise->value()), double(fade->value()), curve->value()}; };
    const QList<double> rtlsdr_values{0.25, 20, 500, 0.75};
    const QList<double> hackrf_values{1.0, 5, 300, 0.5};

    model->set_source(DataSource::RtlSdr, DataTransp::Usb, false);
    QCOMPARE(shown(), rtlsdr_values);
    if (rtlsdr_file) {
        const QString path = dir.path() + QStringLiteral("/rtl.iqs");
        // The band from 98.4 to 101.6 MHz is the 3.2 MHz rate centred on 100 MHz, the frequency of
        // the single block.
        QVERIFY(test_recording::write(path, FileHeader::make(3200000, 98400000, 101600000, 1, 3, 262144, 1700000000000ll),
                                      {{1700000000000000ull, 100000000ull}}));
        model->set_filename(path);
    }
    model->set_source(DataSource::File, DataTransp::File, false);
    for (QAbstractSpinBox* box : {static_cast<QAbstractSpinBox*>(overlap), static_cast<QAbstractSpinBox*>(rise),
                                  static_cast<QAbstractSpinBox*>(fade), static_cast<QAbstractSpinBox*>(curve)})
        QCOMPARE(box->isEnabled(), rtlsdr_file);  // no recording: no device, nothing to set
    if (rtlsdr_file)
        QCOMPARE(shown(), rtlsdr_values);

    // Only the file name changes, not the source, so the boxes have to be reloaded on this path as
    // well and not just on a change of source.
    model->set_filename(write_recording(QStringLiteral("hackrf.iqs")));  // what the file button does
    // Compares addresses, not values: the Model must point at the HackRF settings themselves,
    // because what the boxes write goes there.
    QCOMPARE(model->settings(), static_cast<SDRConfig*>(&config().hackrf));
    QVERIFY(overlap->isEnabled());
    QCOMPARE(shown(), hackrf_values);
    // One step is 0.005, so 1.0 becomes 1.005. The checks that follow make sure that the step
    // reached the HackRF settings alone and that loading the boxes rewrote nothing in either
    // device's settings.
    overlap->stepUp();
    QCOMPARE(float(config().hackrf.overlap), 1.005f);
    QCOMPARE(float(config().rtlsdr.overlap), 0.25f);
    QCOMPARE(float(config().hackrf.rise_time), 0.005f);
    QCOMPARE(float(config().rtlsdr.rise_time), 0.02f);
}

// Loading clamps the glowmap parameters to the controls' ranges: the two must not drift apart.
void TestMainWindow::spin_boxes_offer_what_loading_accepts()
{
    auto* overlap = child<QDoubleSpinBox>("overlap_box");
    QCOMPARE(float(overlap->minimum()), SDRConfig::overlap_min);
    QCOMPARE(float(overlap->maximum()), SDRConfig::overlap_max);
    auto* curve = child<QDoubleSpinBox>("curve_box");
    QCOMPARE(float(curve->minimum()), SDRConfig::curve_min);
    QCOMPARE(float(curve->maximum()), SDRConfig::curve_max);
    auto* rise = child<QSpinBox>("rise_box");  // milliseconds; the settings hold seconds
    // The product is formed in double and rounded to float once, which gives the same float as the
    // limit written as a decimal constant: 100 × 0.001 becomes 0.1f.
    QCOMPARE(float(rise->minimum() * 0.001), SDRConfig::rise_min);
    QCOMPARE(float(rise->maximum() * 0.001), SDRConfig::rise_max);
    auto* fade = child<QSpinBox>("fade_box");
    QCOMPARE(float(fade->minimum() * 0.001), SDRConfig::fade_min);
    QCOMPARE(float(fade->maximum() * 0.001), SDRConfig::fade_max);
}

void TestMainWindow::draw_timer_period()
{
    auto* timer = child<QTimer>("draw_timer");
    QVERIFY(timer->isActive());
    // 30 frames a second give 1000 / 30 = 33.3, cut to whole milliseconds. The timer runs while
    // the Model is stopped too, unlike the statistics timer below.
    QCOMPARE(timer->interval(), 33);
    QCOMPARE(timer->timerType(), Qt::PreciseTimer);
    QVERIFY(!child<QTimer>("stat_timer")->isActive());
}

void TestMainWindow::replay_draws_and_stop_returns_buffers()
{
    config().draw_spectrum = true;
    // A short interval, set before the start; like the other fields init() leaves alone, it stays
    // in the settings afterwards.
    config().stat_interval = std::chrono::milliseconds(200);
    select_file(write_recording(QStringLiteral("replay.iqs"), 1000, 40));
    QSignalSpy calibrated(model.get(), &Model::calibrated);
    window->toggle_active();
    QVERIFY(model->running());
    QVERIFY(calibrated.wait(20000));  // sanitizer builds are slow
    QTRY_VERIFY(child<QTimer>("stat_timer")->isActive());
    // Frames are drawn: glowmap images and scratch buffers go round the pools.
    QTRY_VERIFY_WITH_TIMEOUT(model->image_pool().allocated() >= 1, 10000);
    QTRY_VERIFY(model->scratch_pool().allocated() >= 1);
    // Leaves time for about nine more draw ticks of 33 ms, so that buffers are in use when stop()
    // comes.
    QTest::qWait(300);

    model->stop();
    QVERIFY(!child<QTimer>("stat_timer")->isActive());
    // Available equal to allocated means that no buffer is still held by the graph, a task or a
    // queued event. It is checked right after stop(), so the return must not wait for the event
    // loop.
    QCOMPARE(model->image_pool().available(), model->image_pool().allocated());
    QCOMPARE(model->scratch_pool().available(), model->scratch_pool().allocated());
}

void TestMainWindow::display_toggles_flip_settings_data()
{
    QTest::addColumn<QString>("action");
    // An index into the flags array of display_toggles_flip_settings(); the two lists have to be
    // kept in the same order.
    QTest::addColumn<int>("field");
    QTest::newRow("Spectrum") << "spectrum_action" << 0;
    QTest::newRow("Hold Max") << "hold_max_action" << 1;
    QTest::newRow("Glowmap") << "glowmap_action" << 2;
    QTest::newRow("Information") << "info_action" << 3;
    QTest::newRow("Auto Start") << "auto_start_action" << 4;
}

void TestMainWindow::display_toggles_flip_settings()
{
    QFETCH(QString, action);
    QFETCH(int, field);
    Config& cfg = config();
    bool* flags[] = {&cfg.draw_spectrum, &cfg.draw_hold_max, &cfg.draw_glowmap, &cfg.draw_stats, &cfg.auto_start};
    auto* act = window->findChild<QAction*>(action);
    QVERIFY(act);
    QVERIFY(act->isCheckable());
    const bool before = *flags[field];
    QSignalSpy changed(&cfg, &Config::changed);
    act->trigger();
    QCOMPARE(*flags[field], !before);
    // One trigger makes one change signal. The second trigger puts the setting back, so the shared
    // settings leave this test as they entered it.
    QCOMPARE(changed.size(), 1);
    act->trigger();
    QCOMPARE(*flags[field], before);
}

void TestMainWindow::pause_button_does_nothing_while_stopped()
{
    QSignalSpy paused(model.get(), &Model::pause_started);
    // The slot is called directly because the button is disabled while stopped and a click would
    // not reach it.
    window->pause_button_clicked();
    QCOMPARE(paused.size(), 0);
    QVERIFY(!model->paused());
}

void TestMainWindow::keyboard_shortcuts()
{
    select_file(write_recording(QStringLiteral("keys.iqs")));
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key_F4);
    QVERIFY(model->running());
    const bool stats = config().draw_stats;
    QTest::keyClick(focus, Qt::Key_I);
    QCOMPARE(config().draw_stats, !stats);
    // The focus widget is asked for again: starting disables the choosers, and a disabled widget
    // loses the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    QVERIFY(!model->running());
}

void TestMainWindow::escape_closes_what_has_the_keyboard_data()
{
    QTest::addColumn<QString>("holder");
    QTest::newRow("chooser list") << "chooser";
    QTest::newRow("menu") << "menu";
    QTest::newRow("dialog") << "dialog";
}

// Escape closes an open list, menu or dialog; only with none of them open does it quit.
void TestMainWindow::escape_closes_what_has_the_keyboard()
{
    QFETCH(QString, holder);
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    std::unique_ptr<QDialog> dialog;
    QWidget* open = nullptr;
    if (holder == QLatin1String("chooser")) {
        auto* box = child<QComboBox>("source_box");
        box->setFocus();
        box->showPopup();
        // The list of a combo box opens in a window of its own, and that window, not the box, is
        // what Escape has to close.
        open = box->view()->window();
    } else if (holder == QLatin1String("menu")) {
        QMenu* menu = window->menuBar()->actions().first()->menu();
        menu->popup(window->mapToGlobal(QPoint(10, 30)));
        open = menu;
    } else {
        // Declared outside the branch and owned by this function, so the dialog outlives the
        // checks and is deleted before its parent window.
        dialog = std::make_unique<QDialog>(window.get());
        dialog->open();
        open = dialog.get();
    }
    QTRY_VERIFY(open->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(open));
    // The key goes to the native window and not to a widget, so it takes the same path through
    // popups and shortcuts as a key from the keyboard. The handle exists only once the window has
    // been shown.
    QWindow* target = open->windowHandle();
    QVERIFY(target);
    QVERIFY(!quits([&] { QTest::keyClick(target, Qt::Key_Escape); }));
    QTRY_VERIFY(!open->isVisible());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // The same key, now with nothing open, has to quit. This also shows that the check above did
    // not pass merely because Escape was not delivered.
    QVERIFY(quits([&] { QTest::keyClick(window->windowHandle(), Qt::Key_Escape); }));
}

void TestMainWindow::application_keys_whatever_has_focus_data()
{
    QTest::addColumn<QString>("focus");   // the control with the focus; "editor": a line edit being typed in
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("effect");  // info, waterfall, start, quit, record, autoscale, marker, unmark, typed or none

    for (const char* focus : {"overlap_box", "rise_box", "fade_box", "curve_box", "source_box", "flag_button"}) {
        QTest::addRow("I in %s", focus) << focus << int(Qt::Key_I) << "info";
        QTest::addRow("W in %s", focus) << focus << int(Qt::Key_W) << "waterfall";
        QTest::addRow("F4 in %s", focus) << focus << int(Qt::Key_F4) << "start";
        QTest::addRow("Escape in %s", focus) << focus << int(Qt::Key_Escape) << "quit";
        QTest::addRow("A in %s", focus) << focus << int(Qt::Key_A) << "autoscale";
    }
    // These rows run with a device started. The source chooser is left out because it is disabled
    // while running and could not take the focus.
    for (const char* focus : {"overlap_box", "curve_box", "flag_button"})
        QTest::addRow("R in %s", focus) << focus << int(Qt::Key_R) << "record";
    // Text entry keeps the letters and Escape; a spin box takes only digits, so it is no such editor.
    QTest::newRow("I typed in an editor") << "editor" << int(Qt::Key_I) << "typed";
    QTest::newRow("R typed in an editor") << "editor" << int(Qt::Key_R) << "typed";
    QTest::newRow("W typed in an editor") << "editor" << int(Qt::Key_W) << "typed";
    QTest::newRow("A typed in an editor") << "editor" << int(Qt::Key_A) << "typed";
    QTest::newRow("Escape in an editor") << "editor" << int(Qt::Key_Escape) << "none";
    // The markers' keys: P and N place marker 1, Delete removes it; Delete erases digits in a spin box.
    for (const char* focus : {"overlap_box", "source_box", "flag_button"}) {
        QTest::addRow("P in %s", focus) << focus << int(Qt::Key_P) << "marker";
        QTest::addRow("N in %s", focus) << focus << int(Qt::Key_N) << "marker";
    }
    // Delete depends on the focused control: where it has no use of its own it removes the marker,
    // while in a spin box or an editor it stays with the text.
    QTest::newRow("Delete in source_box") << "source_box" << int(Qt::Key_Delete) << "unmark";
    QTest::newRow("Delete in flag_button") << "flag_button" << int(Qt::Key_Delete) << "unmark";
    QTest::newRow("Delete in overlap_box") << "overlap_box" << int(Qt::Key_Delete) << "none";
    QTest::newRow("P typed in an editor") << "editor" << int(Qt::Key_P) << "typed";
    QTest::newRow("N typed in an editor") << "editor" << int(Qt::Key_N) << "typed";
    QTest::newRow("Delete in an editor") << "editor" << int(Qt::Key_Delete) << "none";
}

void TestMainWindow::application_keys_whatever_has_focus()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, effect);
    // Recording needs a running device, so these rows keep the HackRF set by init(). The others
    // use a recording, which F4 can start without hardware.
    const bool record = effect == QLatin1String("record");
    if (!record)
        select_file(write_recording(QStringLiteral("keys.iqs")));
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // Started before the focus is set, since the start itself disables controls and may move the
    // focus.
    if (record) {
        window->toggle_active();
        QVERIFY(model->running());
    }
    QLineEdit* editor = nullptr;
    QWidget* target = nullptr;
    if (focus == QLatin1String("editor")) {
        // The status bar takes ownership when the editor is added, so it goes away with the
        // window.
        editor = new QLineEdit(window.get());
        window->statusBar()->addPermanentWidget(editor);
        editor->show();
        target = editor;
    } else {
        target = window->findChild<QWidget*>(focus);
    }
    QVERIFY(target);
    target->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), target);
    QWindow* handle = window->windowHandle();

    if (record) {
        QSignalSpy started(model.get(), &Model::record_started);
        QSignalSpy stopped(model.get(), &Model::record_stopped);
        // Press and release are sent separately, because the recording starts with the one and
        // ends with the other. The count of starts is checked again at the end: letting go must
        // not start a second one.
        QTest::keyPress(handle, Qt::Key_R);
        QCOMPARE(started.size(), 1);
        QTest::keyRelease(handle, Qt::Key_R);
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 10000);
        QCOMPARE(started.size(), 1);
        return;
    }
    auto* graph = window->findChild<GraphWidget*>(QStringLiteral("graph"));
    QVERIFY(graph);
    // A flat trace at -80 with a single peak of -30 at point 700, so that the marker keys have
    // something to settle on although nothing is running.
    std::vector<float> trace(2048, -80.0f);
    trace[700] = -30.0f;
    graph->set_spectra(std::vector<float>(trace), std::vector<float>(trace));
    // Delete needs a marker to remove. It is placed through the marker layer directly, before the
    // counts are taken, so it does not count as an effect of the key.
    if (key == Qt::Key_Delete)
        graph->markers()->key_pressed(Qt::Key_P, false);
    const std::size_t markers = graph->markers()->set().markers().size();
    const bool stats = config().draw_stats;
    const bool waterfall = config().waterfall;
    const bool running = model->running();
    const bool quit = quits([&] { QTest::keyClick(handle, Qt::Key(key)); });
    const std::size_t markers_after = graph->markers()->set().markers().size();
    // Each comparison asks whether the effect happened exactly when the row names it. One row thus
    // checks its own effect and also that none of the others occurred. The counts are unsigned, so
    // the removal is written as an addition rather than a subtraction.
    QCOMPARE(markers_after == markers + 1, effect == QLatin1String("marker"));
    QCOMPARE(markers_after + 1 == markers, effect == QLatin1String("unmark"));
    QCOMPARE(quit, effect == QLatin1String("quit"));
    QCOMPARE(config().draw_stats != stats, effect == QLatin1String("info"));
    QCOMPARE(config().waterfall != waterfall, effect == QLatin1String("waterfall"));
    QCOMPARE(model->running() != running, effect == QLatin1String("start"));
    // Not running, so nothing to scale to: Autoscale says so.
    const QList<QLabel*> shown = messages(*window);
    QCOMPARE(!shown.isEmpty() && shown.last()->text().startsWith(QStringLiteral("Автомасштаб")),
             effect == QLatin1String("autoscale"));
    if (editor)
        QCOMPARE(editor->text(), effect == QLatin1String("typed") ? QString(QChar::fromLatin1(QTest::keyToAscii(Qt::Key(key))))
                                                                 : QString());
}

// Ctrl+S from a control in focus writes the window's graph as shown; the entries sit in the File menu before Exit.
void TestMainWindow::save_image_key()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* actions = window->findChild<MeasureActions*>();
    QVERIFY(actions);
    // Taken from the first menu by position. The test ties the order down: the image entry, the
    // export entry right after it, and Exit at the very end.
    const QList<QAction*> file = window->menuBar()->actions().first()->menu()->actions();
    const qsizetype at = file.indexOf(actions->save_image_action());
    QVERIFY(at >= 0);
    QCOMPARE(file.value(at + 1), actions->export_action());
    QCOMPARE(file.last(), window->findChild<QAction*>(QStringLiteral("exit_action")));
    QString proposed;
    const QString path = dir.filePath(QStringLiteral("window.png"));
    // Takes the place of the file dialog, which would block the test. It notes the proposed name
    // and answers with a fixed path in the temporary directory.
    actions->set_name_chooser([&](const QString&, const QString& proposal, const QString&) {
        proposed = proposal;
        return path;
    });
    QWidget* focus = window->findChild<QWidget*>(QStringLiteral("source_box"));
    focus->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), focus);
    const auto* graph = window->findChild<GraphWidget*>(QStringLiteral("graph"));
    QTest::keyClick(window->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(QFileInfo(proposed).absolutePath(), QFileInfo(config().record_dir).absoluteFilePath());
    // A QImage loaded from a file that is absent or unreadable is null, so the next check covers
    // both the writing and the format.
    const QImage saved(path);
    QVERIFY(!saved.isNull());
    // The graph as composed when the key came; its height may still change afterwards while
    // the window settles (the waterfall's share is placed late on a slow machine), so only
    // the width is compared here: test_measure_actions compares the pixels.
    QCOMPARE(saved.width(), graph->width());
    QCOMPARE(messages(*window).last()->text(), QStringLiteral("Изображение сохранено в файл %1").arg(path));
}

void TestMainWindow::close_stores_geometry()
{
    config().geometry = QRect(100, 100, 1000, 500);
    config().maximized = false;
    select_file(write_recording(QStringLiteral("close.iqs")));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->geometry().size(), QSize(1000, 500));
    // Made different from the stored size, so that finding 1100 × 600 in the settings proves they
    // were written on closing.
    window->resize(1100, 600);
    window->toggle_active();
    QVERIFY(model->running());
    window->close();
    QVERIFY(!model->running());  // closing stops acquisition
    QCOMPARE(config().geometry.size(), QSize(1100, 600));
    // Besides the size, the position is compared here, and with the geometry the window would have
    // when it is not maximized.
    QCOMPARE(config().geometry, window->normalGeometry());
    QCOMPARE(config().maximized, false);
}

void TestMainWindow::close_maximized_keeps_normal_geometry()
{
    config().geometry = QRect(120, 80, 1000, 520);
    config().maximized = true;
    // As start-up does it: the settings are there before the window is made.
    window.reset();
    // The Model outlives the first window and its monitor is still running, so the second window's
    // attempt to start it is answered with this warning.
    QTest::ignoreMessage(QtWarningMsg, "Monitor already running");
    window = std::make_unique<MainWindow>(model.get());
    window->showMaximized();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->isMaximized());
    window->close();
    QCOMPARE(config().maximized, true);
    // The stored rectangle must be the one to return to after maximizing. Saving the current
    // geometry instead would put the size of the screen here.
    QCOMPARE(config().geometry, QRect(120, 80, 1000, 520));
}

// --- colouring --------------------------------------------------------------

void TestMainWindow::colour_indices_match_formula_data()
{
    QTest::addColumn<float>("curve");
    // Small curves lift even subnormal heat to visible indices.
    for (float curve : {0.005f, 0.01f, 0.02f, 0.03f, 0.05f, 0.08f, 0.1f, 0.5f, 0.73f, 1.0f, 2.0f})
        QTest::addRow("%g", double(curve)) << curve;
}

void TestMainWindow::colour_indices_match_formula()
{
    QFETCH(float, curve);
    GlowColorizer colorizer;
    // Fixes the curve and the number of colours, 2048, for the calls below; indices then run from
    // 0 to 2047. The same two values are passed to reference_index(), the plain formula the fast
    // path is measured against.
    colorizer.prepare(curve, 2048);
    // The first entries are checked by position near the end of the index checks, so new special
    // values belong after them. They cover both ends of the range, values beyond it, and NaN,
    // infinity and tiny numbers.
    std::vector<float> heat = {0.0f, 1.0f, 1.5f, 0.25f, -0.5f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                               1e-30f, 0.999999f};
    // A fixed seed makes a failure repeatable. The range goes up to 1.1, so that some of the
    // values have to be limited to the last colour.
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> unit(0.0f, 1.1f);
    // 0x3f800000 is the bit pattern of 1.0f. Drawing patterns instead of values gives each power
    // of two the same share, where an even spread of values would hardly reach the small ones.
    std::uniform_int_distribution<std::uint32_t> bits(0, 0x3f800000u);
    for (int i = 0; i < 100000; ++i) {
        heat.push_back(unit(rng));
        heat.push_back(std::bit_cast<float>(bits(rng)));  // every magnitude down to denormals
    }
    // Subnormals: each power of two, its neighbours, and random patterns below the smallest normal.
    std::uniform_int_distribution<std::uint32_t> subnormal(1, 0x007fffffu);
    // Walks the 23 fraction bits. For b = 0 the patterns are 1, 0, 2 and 1, and the 0 is skipped
    // as it would be plain zero; for b = 22 the last one is 0x007fffff, the largest subnormal.
    for (int b = 0; b < 23; ++b)
        for (std::uint32_t pattern : {1u << b, (1u << b) - 1, (1u << b) + 1, (2u << b) - 1})
            if (pattern > 0)
                heat.push_back(std::bit_cast<float>(pattern));
    for (int i = 0; i < 20000; ++i)
        heat.push_back(std::bit_cast<float>(subnormal(rng)));
    std::vector<std::uint32_t> fast(heat.size());
    colorizer.indices(heat.data(), fast.data(), heat.size());
    for (std::size_t i = 0; i < heat.size(); ++i) {
        // Compared for equality with no tolerance: the fast path may differ from the formula in
        // speed, not by a single colour step.
        if (fast[i] != GlowColorizer::reference_index(heat[i], curve, 2048))
            QFAIL(qPrintable(QStringLiteral("heat %1: %2 instead of %3")
                                 .arg(double(heat[i]), 0, 'g', 9)
                                 .arg(fast[i])
                                 .arg(GlowColorizer::reference_index(heat[i], curve, 2048))));
    }
    // Zero, negative heat and NaN take the first colour, and 1.0 and anything above it the last
    // one, whatever the curve is.
    QCOMPARE(fast[0], 0u);
    QCOMPARE(fast[1], 2047u);
    QCOMPARE(fast[2], 2047u);
    QCOMPARE(fast[4], 0u);
    QCOMPARE(fast[5], 0u);
    // With this curve the formula can be followed by hand: the square root of 0.25 is 0.5. For
    // other curves this entry is checked against the reference alone.
    if (curve == 0.5f)
        QCOMPARE(fast[3], 1024u);  // trunc(0.5 × 2047 + 0.5)

    // The transpose puts cell (x, y) of the column-major map at row y, column x.
    const int w = 130, h = 70;  // not multiples of the tile
    // Both sizes leave a remainder at the edges, so partial tiles are covered; width and height
    // also differ, so mixing them up cannot go unnoticed.
    std::vector<std::uint32_t> columns(std::size_t(w) * h), rows(columns.size());
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            columns[std::size_t(x) * h + y] = std::uint32_t(x * 1000 + y);
    GlowColorizer::transpose(columns.data(), rows.data(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            QCOMPARE(rows[std::size_t(y) * w + x], std::uint32_t(x * 1000 + y));

    // The fused pass gives the same image as the three steps.
    std::vector<std::uint32_t> colors(2048);
    // Each index gets a different colour with full alpha. The largest product, 2047 × 2047 =
    // 4190209, stays within the lower 24 bits and leaves the alpha byte alone.
    for (std::size_t i = 0; i < colors.size(); ++i)
        colors[i] = 0xff000000u | std::uint32_t(i * 2047);
    std::vector<float> map(std::size_t(w) * h);
    for (float& v : map)
        v = unit(rng);
    std::vector<std::uint32_t> indices(map.size()), steps(map.size()), fused(map.size());
    // The reference goes step by step: heat to indices, column order to row order, then indices to
    // colours. The order is fixed, since each step reads what the one before it wrote.
    colorizer.indices(map.data(), indices.data(), map.size());
    GlowColorizer::transpose(indices.data(), rows.data(), w, h);
    GlowColorizer::colour(rows.data(), colors.data(), steps.data(), steps.size());
    // The indices buffer is handed over as work space. Its contents have served their purpose by
    // now, because steps is already complete.
    colorizer.paint(map.data(), w, h, colors.data(), indices.data(), fused.data());
    // Every pixel has to match; unlike QCOMPARE on single cells, a failure here does not say which
    // one differs.
    QVERIFY(fused == steps);
}

// Provides main() with an application object and runs the class above. The moc file has to be
// included below because a class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
