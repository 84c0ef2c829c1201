// The frequency field as the user works it, against a real Model on the
// HackRF profile (1 ... 7200 MHz): values typed and Enter, the wheel over a
// digit found on the rendered text, the application's keys while typing, and
// the band moved from elsewhere (the Model, the ruler, another source).

#include "ui/frequency_field.h"

#include "app/startup.h"
#include "fakes/fake_hackrf.h"
#include "sources/scan_task.h"
#include "tests/support/test_recording.h"
#include "tests/ui/ui_fixture.h"
#include "ui/ruler_widget.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

// The field's text for a centre written with plain spaces: "2410.000 000".
QString shown(const char* text)
{
    // The groups are parted by a thin space (U+2009), which is hard to tell from a plain one in
    // source; the tables use plain spaces and are converted here.
    return QString::fromUtf8(text).replace(QLatin1Char(' '), QChar(0x2009));
}

// The brightest grey of the rendered field: its text.
int brightest(QWidget* widget)
{
    // grab() renders the widget off screen with its current state, so an enabled and a disabled
    // field can be compared by their text's brightness.
    const QImage image = widget->grab().toImage();
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            most = std::max(most, qGray(image.pixel(x, y)));
    return most;
}

}  // namespace

// Each data row gets a new Model and window from init(), so no retune or half-typed text reaches
// the next one. The field is driven by synthetic keys, clicks and wheel events, and the outcome is
// read from the Model's band, the field's text and the signals both emit.
class TestFrequencyField : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void follows_retunes_from_elsewhere_data();
    void follows_retunes_from_elsewhere();
    void typing_data();
    void typing();
    void unfinished_edit();
    void keyboard_only_when_clicked();
    void wheel_data();
    void wheel();
    void disabled_where_the_ruler_refuses();
    void running_receiver_is_retuned();
    void application_keys_while_typing_data();
    void application_keys_while_typing();

private:
    // x in the field of the middle of character `index` of its text, read back
    // through the line edit's own hit test.
    int middle_of(int index);
    void wheel_at(int x, int delta);
    void show_window();

    // Shared by all the tests, for settings and recordings. Members are destroyed in reverse
    // order, so the window goes before the Model its field points to, and the directory last.
    QTemporaryDir dir;
    std::unique_ptr<Model> model;
    std::unique_ptr<QWidget> window;
    // The window owns this and the two buttons; the pointers dangle after window.reset() until
    // show_window() sets them again.
    FrequencyField* field = nullptr;
    QPushButton* before = nullptr;  // controls above and below, as in the column
    QPushButton* after = nullptr;
};

void TestFrequencyField::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs
    // without a directory.
    QVERIFY(dir.isValid());
    register_meta_types();
    // The program's dark theme, whose palette has no disabled shades of its own.
    QApplication::setStyle(QStringLiteral("fusion"));
    // With this palette a disabled field would look like an enabled one unless it dims its text
    // itself, which disabled_where_the_ruler_refuses measures.
    QApplication::setPalette(startup::dark_palette());
}

// Runs before each data row. Settings and the fake device are put back before the Model is built,
// and the band is checked at once, because the tables count on starting from 2410 MHz. The RTL-SDR
// centre of 100 MHz is what the row for another device expects to see.
void TestFrequencyField::init()
{
    ui_fixture::reset_hackrf_settings(dir.path());
    config().rtlsdr.center_freq = 100e6;
    config().rtlsdr.sample_rate = 2.4e6;
    fake_hackrf::reset();
    model = std::make_unique<Model>();
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    QCOMPARE(model->band(), (Band{2410e6, 20e6}));
    show_window();
}

// Separate from init() because one test builds the window again around a Model that has no source
// yet.
void TestFrequencyField::show_window()
{
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    // The children are created in the order before, field, after, which is also Qt's default Tab
    // order; keyboard_only_when_clicked depends on the field standing between the buttons.
    before = new QPushButton(QStringLiteral("before"), window.get());
    layout->addWidget(before);
    field = new FrequencyField(window.get(), model.get());
    // Large glyphs: the pointer lands well inside a narrow one (the point, the group gap).
    QFont font = field->font();
    font.setPixelSize(24);
    field->setFont(font);
    layout->addWidget(field);
    after = new QPushButton(QStringLiteral("after"), window.get());
    layout->addWidget(after);
    window->resize(320, 140);
    window->show();
    window->activateWindow();
    // Widgets report the keyboard focus only in an active window, so the focus checks would fail
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

// The window goes first, since its field still refers to the Model; a running Model is stopped
// before it is destroyed.
void TestFrequencyField::cleanup()
{
    window.reset();
    if (model && model->running())
        model->stop();
    model.reset();
}

// The hit test returns the gap between characters nearest to x, so its answer changes from index
// to index + 1 at the middle of character `index`. The first x that gives more than `index` is
// therefore that middle. An index beyond the text ends the whole run through qFatal.
int TestFrequencyField::middle_of(int index)
{
    field->repaint();  // what the user points at has been painted; the line edit places its text then
    const int y = field->height() / 2;
    for (int x = 0; x < field->width(); ++x)
        if (field->cursorPositionAt(QPoint(x, y)) > index)
            return x;
    qFatal("character %d of \"%s\" not found", index, qPrintable(field->text()));
}

// Sends a wheel event straight to the field; a delta of 120 is one notch of an ordinary wheel,
// positive away from the user. sendEvent returns after the event is handled, so callers can check
// the result at once.
void TestFrequencyField::wheel_at(int x, int delta)
{
    const QPointF pos(x, field->height() / 2.0);
    QWheelEvent event(pos, field->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(field, &event);
}

void TestFrequencyField::follows_retunes_from_elsewhere_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<double>("center");  // for Model::tune
    QTest::addColumn<QString>("text");

    QTest::newRow("Model::tune") << "tune" << 433.92e6 << shown("433.920 000");
    QTest::newRow("a drag's fraction of a hertz, below half") << "tune" << 2400000000.4 << shown("2400.000 000");
    // Exactly half a hertz can be held by a double at this size, so the row does test the
    // rounding, which goes up.
    QTest::newRow("a drag's fraction of a hertz, half") << "tune" << 2400000000.5 << shown("2400.000 001");
    QTest::newRow("Model::tune below the range") << "tune" << 0.2e6 << shown("1.000 000");
    QTest::newRow("Model::tune to the top") << "tune" << 7.2e9 << shown("7200.000 000");
    QTest::newRow("a click on the ruler's right end") << "ruler" << 0.0 << shown("7200.000 000");
    QTest::newRow("another device: its own centre") << "rtlsdr" << 0.0 << shown("100.000 000");
}

void TestFrequencyField::follows_retunes_from_elsewhere()
{
    QFETCH(QString, how);
    QFETCH(double, center);
    QFETCH(QString, text);
    QCOMPARE(field->text(), shown("2410.000 000"));

    if (how == QLatin1String("tune")) {
        model->tune(center, 0);
    } else if (how == QLatin1String("ruler")) {
        // A second view on the same Model, unconnected to the field: the field can learn of the
        // click only through the Model.
        RulerWidget ruler(nullptr, model.get());
        ruler.resize(800, ruler.height());
        ruler.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ruler));
        // Two pixels short of the right edge, yet the text must show the top of the range to the
        // hertz.
        QTest::mouseClick(&ruler, Qt::LeftButton, {}, QPoint(798, ruler.height() / 2));
    } else {
        model->set_source(DataSource::RtlSdr, DataTransp::Usb, false);
    }
    // Compared without waiting: the field has to follow within the call that moved the band.
    QCOMPARE(field->text(), text);
    QVERIFY(field->isEnabled());
}

// Three outcomes: an accepted value with no message, a number outside the range clamped to its
// nearer end with an Info message, and text that is no plain number refused with an Error, the
// centre staying at 2410 MHz.
void TestFrequencyField::typing_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("center");  // the band centre afterwards
    QTest::addColumn<int>("status");     // of the message: -1 none

    const int none = -1;
    const int info = int(StatusMessage::Info);
    const int error = int(StatusMessage::Error);
    QTest::newRow("whole MHz") << "2400" << 2400e6 << none;
    QTest::newRow("decimal point") << "433.92" << 433.92e6 << none;
    QTest::newRow("decimal comma") << "2400,5" << 2400.5e6 << none;
    // Spaces are ignored wherever they stand, so this reads as 868.0005 MHz.
    QTest::newRow("grouped, with the unit") << " 868.000 5 МГц" << 868.0005e6 << none;
    QTest::newRow("the field's own form, edited") << shown("2410.500 000") << 2410.5e6 << none;
    QTest::newRow("to the hertz") << "2410.000001" << 2410000001.0 << none;
    // 2410000000.4 Hz rounds to the present centre, so this row expects no retune either.
    QTest::newRow("below a hertz: rounded") << "2410.0000004" << 2410e6 << none;
    QTest::newRow("the centre again") << "2410" << 2410e6 << none;
    QTest::newRow("below the range: clamped") << "0.5" << 1e6 << info;
    QTest::newRow("zero: clamped") << "0" << 1e6 << info;
    QTest::newRow("negative: clamped") << "-100" << 1e6 << info;
    QTest::newRow("above the range: clamped") << "9000" << 7.2e9 << info;
    // Too large for a 64-bit integer, but still a number: it has to be clamped, neither wrapped
    // nor refused.
    QTest::newRow("far above: clamped") << "99999999999999999999" << 7.2e9 << info;
    QTest::newRow("letters") << "abc" << 2410e6 << error;
    QTest::newRow("letters after digits") << "2400x" << 2410e6 << error;
    QTest::newRow("empty") << "" << 2410e6 << error;
    QTest::newRow("blank") << "   " << 2410e6 << error;
    QTest::newRow("nan") << "nan" << 2410e6 << error;
    QTest::newRow("inf") << "inf" << 2410e6 << error;
    QTest::newRow("exponent") << "2.4e3" << 2410e6 << error;
    QTest::newRow("two points") << "2410.5.1" << 2410e6 << error;
    // The comma might mark thousands or decimals, so the entry is refused rather than guessed at.
    QTest::newRow("comma and point") << "2,410.5" << 2410e6 << error;
    QTest::newRow("markup") << "<b>1</b>" << 2410e6 << error;
}

void TestFrequencyField::typing()
{
    QFETCH(QString, typed);
    QFETCH(double, center);
    QFETCH(int, status);

    QSignalSpy band(model.get(), &Model::band_changed);
    QSignalSpy message(field, &FrequencyField::message);
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    // Clears the selected text with a real key press, which marks the field as modified even in
    // the row that then inserts nothing.
    QTest::keyClick(field, Qt::Key_Backspace);
    field->insert(typed);
    QVERIFY(field->isModified());
    QTest::keyClick(field, Qt::Key_Return);

    QCOMPARE(model->band().center, center);
    // One retune for one entry; none when the centre stays, whether the text was refused or named
    // the same frequency.
    QCOMPARE(band.count(), center == 2410e6 ? 0 : 1);
    // The typed text is gone in each case, a refused one too: the field shows the band's centre in
    // its own form.
    QCOMPARE(field->text(), FrequencyField::text_of(center));
    QCOMPARE(message.count(), status < 0 ? 0 : 1);
    // A refused entry keeps the keyboard for another try; the others give it back.
    QCOMPARE(field->hasFocus(), status == int(StatusMessage::Error));
    if (status >= 0) {
        QCOMPARE(message.at(0).at(1).value<StatusMessage>(), StatusMessage(status));
        const QString text = message.at(0).at(0).toString();
        // A refusal quotes what was typed, with its markup escaped so that the message cannot
        // render it; a clamp names the centre actually set.
        if (status == int(StatusMessage::Error))
            QVERIFY2(text.contains(typed.toHtmlEscaped()) && !text.contains(QLatin1String("<b>1</b>")),
                     qPrintable(text));
        else
            QVERIFY2(text.contains(FrequencyField::text_of(center)), qPrintable(text));
    }
}

void TestFrequencyField::unfinished_edit()
{
    field->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(field->hasFocus());
    field->selectAll();
    // Typing over the selection leaves just "24", an edit that has not been entered.
    QTest::keyClicks(field, "24");

    // A retune from elsewhere does not overwrite what is being typed ...
    model->tune(433.92e6, 0);
    QCOMPARE(field->text(), QStringLiteral("24"));
    // ... Escape drops it and shows the centre.
    QTest::keyClick(field, Qt::Key_Escape);
    // The centre shown is the one tuned during the edit, not the one from before it.
    QCOMPARE(field->text(), shown("433.920 000"));
    QCOMPARE(model->band().center, 433.92e6);

    QVERIFY(!field->hasFocus());

    // Leaving the field drops an edit too; only Enter retunes.
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(field, "9");
    // Moving the focus to the button stands for a click or Tab elsewhere; the added 9 must not
    // become a frequency.
    after->setFocus(Qt::TabFocusReason);
    QCOMPARE(field->text(), shown("433.920 000"));
    QCOMPARE(model->band().center, 433.92e6);

    // Enter on the shown centre keeps a drag's fraction of a hertz: no retune.
    model->tune(433920000.3, 0);
    field->setFocus(Qt::MouseFocusReason);
    // Created after the tune above, so that retune is not counted.
    QSignalSpy band(model.get(), &Model::band_changed);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(band.count(), 0);
    // QCOMPARE allows doubles a relative difference of 1e-12, here about 0.0004 Hz, so a centre
    // rounded to 433920000 would fail.
    QCOMPARE(model->band().center, 433920000.3);
    QVERIFY(!field->hasFocus());
}

void TestFrequencyField::keyboard_only_when_clicked()
{
    // Tab passes over the field ...
    before->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(before->hasFocus());
    // Sent to the window, not to a widget, so that Qt's own focus handling decides where Tab
    // leads.
    QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
    QVERIFY(after->hasFocus());
    // ... and so does the focus a start moves on from the chooser it disables:
    // in the field, R, I, W and Escape would no longer reach the application.
    before->setFocus(Qt::TabFocusReason);
    // Qt moves the focus on when the widget holding it is disabled, by the same chain that Tab
    // follows.
    before->setEnabled(false);
    QVERIFY(after->hasFocus());
    // A click takes it.
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(middle_of(5), field->height() / 2));
    QVERIFY(field->hasFocus());
}

void TestFrequencyField::wheel_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<QString>("where");  // a character of the start text, "left N" places before it, "unit"
    // Several deltas in a row go to the same x, as from a pointer that is not moved.
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<double>("center");

    const QList<int> up{120};
    const QList<int> down{-120};
    // "2410.000 000": 0 1000 MHz, 3 1 MHz, 4 the point, 5 100 kHz, 7 1 kHz, 8 the group gap, 11 1 Hz.
    QTest::newRow("100 kHz up") << 2410e6 << "5" << up << 2410.1e6;
    QTest::newRow("100 kHz down") << 2410e6 << "5" << down << 2409.9e6;
    QTest::newRow("1000 MHz up") << 2410e6 << "0" << up << 3410e6;
    QTest::newRow("10 MHz down") << 2410e6 << "2" << down << 2400e6;
    QTest::newRow("1 MHz up") << 2410e6 << "3" << up << 2411e6;
    QTest::newRow("10 kHz up") << 2410e6 << "6" << up << 2410.01e6;
    QTest::newRow("1 kHz down") << 2410e6 << "7" << down << 2409.999e6;
    QTest::newRow("100 Hz up") << 2410e6 << "9" << up << 2410.0001e6;
    QTest::newRow("1 Hz up") << 2410e6 << "11" << up << 2410000001.0;
    // The step is added to the whole number, not to the digit alone: 2419.95 + 0.1 = 2420.05, so
    // the 9 turns to 0 and carries.
    QTest::newRow("carry") << 2419.95e6 << "5" << up << 2420.05e6;
    QTest::newRow("carry through several digits") << 2499.9995e6 << "7" << up << 2500.0005e6;
    QTest::newRow("borrow") << 2410.05e6 << "5" << down << 2409.95e6;
    // Taking 1 Hz from 2000.000 000 changes all the digits, to 1999.999 999.
    QTest::newRow("borrow through several digits") << 2000e6 << "11" << down << 1999999999.0;
    // The number grows by a digit on the left; the next notch finds the 100 kHz digit where it was.
    QTest::newRow("carry into a new digit, twice") << 999.9e6 << "4" << QList<int>{120, 120} << 1000.1e6;
    QTest::newRow("two notches at once") << 2410e6 << "5" << QList<int>{240} << 2410.2e6;
    QTest::newRow("three notches down") << 2410e6 << "3" << QList<int>{-360} << 2407e6;
    // Parts add up until they make 120: 60 + 30 + 30 is one step of 100 kHz.
    QTest::newRow("fine wheel: a notch in parts") << 2410e6 << "5" << QList<int>{60, 30, 30} << 2410.1e6;
    QTest::newRow("fine wheel: half a notch") << 2410e6 << "5" << QList<int>{60} << 2410e6;
    // The parts are summed with their signs: 60 - 30 + 90 = 120, again one step.
    QTest::newRow("fine wheel: parts either way") << 2410e6 << "5" << QList<int>{60, -30, 90} << 2410.1e6;
    // 7199.95 + 0.1 = 7200.05 MHz, held at 7200.
    QTest::newRow("up to the top: clamped") << 7199.95e6 << "5" << up << 7.2e9;
    QTest::newRow("at the top") << 7.2e9 << "0" << up << 7.2e9;
    // Character 0 is the 1 MHz digit here; 1.05 - 1 = 0.05 MHz, held at 1 MHz.
    QTest::newRow("down to the bottom: clamped") << 1.05e6 << "0" << down << 1e6;
    QTest::newRow("at the bottom") << 1e6 << "2" << down << 1e6;
    QTest::newRow("room left: a leading zero") << 100e6 << "left 1" << up << 1100e6;
    // Two places left of the 2 in 24 is the 1000 MHz place, hence 1024 MHz.
    QTest::newRow("room left: two leading zeros") << 24e6 << "left 2" << up << 1024e6;
    // The place left of the 2 would be worth 10000 MHz, more than the device's range; the wheel
    // does nothing there, where a clamp would have jumped to 7200 MHz.
    QTest::newRow("room left: beyond the device") << 2410e6 << "left 1" << up << 2410e6;
    QTest::newRow("over the point") << 2410e6 << "4" << up << 2410e6;
    QTest::newRow("over the group gap") << 2410e6 << "8" << up << 2410e6;
    QTest::newRow("over the unit") << 2410e6 << "unit" << up << 2410e6;
    // The step starts from the whole hertz shown: the 0.4 Hz is dropped, and the result is
    // 2410100000 Hz, not 2410100000.4.
    QTest::newRow("from a drag's fraction of a hertz") << 2410000000.4 << "5" << up << 2410.1e6;
}

void TestFrequencyField::wheel()
{
    QFETCH(double, start);
    QFETCH(QString, where);
    QFETCH(QList<int>, deltas);
    QFETCH(double, center);

    model->tune(start, 0);
    QCOMPARE(model->band().center, start);
    int x = 0;
    if (where == QLatin1String("unit")) {
        // The unit stands at the field's right end; half the width of its last letter and 4 px
        // more from the edge land on it.
        x = field->width() - field->fontMetrics().horizontalAdvance(QStringLiteral("ц")) / 2 - 4;
    } else if (where.startsWith(QLatin1String("left "))) {
        // The distance between the middles of the first two characters is one digit's width; both
        // are digits in the rows that use this.
        const int digit = middle_of(1) - middle_of(0);
        x = middle_of(0) - where.mid(5).toInt() * digit;
        QVERIFY(x > 0);
    } else {
        x = middle_of(where.toInt());
    }
    // x is not worked out again between notches, so the text may shift under the pointer as it
    // would for a user.
    for (int delta : deltas)
        wheel_at(x, delta);
    QCOMPARE(model->band().center, center);
    QCOMPARE(field->text(), FrequencyField::text_of(center));
}

void TestFrequencyField::disabled_where_the_ruler_refuses()
{
    // A recording's band is its own.
    const QString path = dir.path() + QStringLiteral("/fm.iqs");
    QVERIFY(test_recording::write(path, test_recording::hackrf_header(433.92e6, 10e6),
                                  {{1700000000000000ull, 433920000ull}}));
    model->set_filename(path);
    // Measured while the live receiver still keeps the field enabled, as the reference for the
    // dimmed text.
    const int live = brightest(field);
    model->set_source(DataSource::File, DataTransp::File, false);
    QCOMPARE(field->text(), shown("433.920 000"));
    QVERIFY(!field->isEnabled());
    QVERIFY2(brightest(field) < live - 40, qPrintable(QStringLiteral("%1 %2").arg(brightest(field)).arg(live)));
    QSignalSpy band(model.get(), &Model::band_changed);
    // The event reaches the field directly although it is disabled, so the field has to leave the
    // band alone itself.
    wheel_at(middle_of(0), 120);
    QCOMPARE(band.count(), 0);

    model->set_source(DataSource::HackRF, DataTransp::Usb, false);
    QCOMPARE(field->text(), FrequencyField::text_of(model->band().center));
    QVERIFY(field->isEnabled());

    // Paused, the display would not follow a retune.
    model->start(QSize(64, 30));
    QVERIFY(model->running());
    QVERIFY(field->isEnabled());
    model->pause();
    QVERIFY(!field->isEnabled());
    // Drops the signals of the source change above, so that only the wheel over the paused field
    // is counted.
    band.clear();
    wheel_at(middle_of(0), 120);
    QCOMPARE(band.count(), 0);
    model->resume();
    QVERIFY(field->isEnabled());
    // Stopped is not paused: the next start uses the centre, so it may be changed.
    model->stop();
    QVERIFY(field->isEnabled());

    // A file that cannot be read names no device.
    model->set_source(DataSource::File, DataTransp::File, false);
    model->set_filename(dir.path() + QStringLiteral("/missing.iqs"));
    QVERIFY(!model->profile());
    QVERIFY(field->text().isEmpty());
    QVERIFY(!field->isEnabled());

    // Before the first source is chosen, the Model has no band yet.
    window.reset();
    // The configured source alone gives the Model no band; the field stays empty until set_source
    // is called.
    config().source = DataSource::HackRF;
    model = std::make_unique<Model>();
    show_window();
    QVERIFY(field->text().isEmpty());
    QVERIFY(!field->isEnabled());
    // The field already on screen has to wake up by itself, without being built again.
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    QCOMPARE(field->text(), FrequencyField::text_of(config().hackrf.center_freq));
    QVERIFY(field->isEnabled());
}

void TestFrequencyField::running_receiver_is_retuned()
{
    model->start(QSize(64, 30));
    QVERIFY(model->running());
    // Waits until the receiver delivers, so that the retune meets a running stream and not one
    // still starting.
    QVERIFY(fake_hackrf::wait_transfers(1));
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    QTest::keyClicks(field, "2450.5");
    QTest::keyClick(field, Qt::Key_Return);
    // The task takes the new centre at once, but the device call may follow later, so the next
    // check polls for up to 10 seconds and looks at the latest call.
    QCOMPARE(model->source_task()->center(), 2450.5e6);
    QTRY_COMPARE_WITH_TIMEOUT(fake_hackrf::calls_of("hackrf_set_freq").back().arg(0), 2450.5e6, 10000);
    // The new centre is kept in the settings too, not only in the running task.
    QCOMPARE(config().hackrf.center_freq.load(), 2450.5e6);
}

void TestFrequencyField::application_keys_while_typing_data()
{
    QTest::addColumn<QList<int>>("keys");  // after a click at the end of the text
    QTest::addColumn<QString>("text");     // the field's afterwards
    QTest::addColumn<QList<int>>("acted"); // the application's keys that acted

    const int five = Qt::Key_5;
    // The 5 begins an edit, and the letter then joins the text instead of acting. No Shift is
    // sent, so it arrives in lower case.
    QTest::newRow("I typed") << QList<int>{five, Qt::Key_I} << shown("2410.000 0005i") << QList<int>{};
    QTest::newRow("R typed") << QList<int>{five, Qt::Key_R} << shown("2410.000 0005r") << QList<int>{};
    QTest::newRow("W typed") << QList<int>{five, Qt::Key_W} << shown("2410.000 0005w") << QList<int>{};
    QTest::newRow("Escape drops the edit") << QList<int>{five, Qt::Key_Escape} << shown("2410.000 000")
                                           << QList<int>{};
    // F4 types nothing, so it acts for the application even in the middle of an edit, which stays
    // as it was.
    QTest::newRow("F4 is no text") << QList<int>{five, Qt::Key_F4} << shown("2410.000 0005")
                                   << QList<int>{Qt::Key_F4};
    QTest::newRow("after Escape, the application's") << QList<int>{five, Qt::Key_Escape, Qt::Key_I}
                                                     << shown("2410.000 000") << QList<int>{Qt::Key_I};
    // Backspace and 1 turn the last 0 into 1, Enter retunes by 1 Hz and gives the keyboard back,
    // so W and Escape act.
    QTest::newRow("after Enter, the application's")
        << QList<int>{Qt::Key_Backspace, Qt::Key_1, Qt::Key_Return, Qt::Key_W, Qt::Key_Escape}
        << shown("2410.000 001") << QList<int>{Qt::Key_W, Qt::Key_Escape};
    QTest::newRow("after a refused Enter, still the field's") << QList<int>{Qt::Key_X, Qt::Key_Return, Qt::Key_I}
                                                              << shown("2410.000 000i") << QList<int>{};
}

void TestFrequencyField::application_keys_while_typing()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, text);
    QFETCH(QList<int>, acted);

    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(middle_of(5), field->height() / 2));
    QTRY_COMPARE(QApplication::focusWidget(), field);
    // Listens before End is pressed, so End, Backspace, digits and Enter must not be reported as
    // the application's keys either.
    QSignalSpy pressed(&model->key_filter(), &KeyFilter::key_pressed);
    QWindow* handle = window->windowHandle();
    // The click put the cursor in the middle of the text; End moves it to where the expected texts
    // have their additions.
    QTest::keyClick(handle, Qt::Key_End);
    // Keys go to the window, and Qt hands each to whatever has the focus at that moment, which
    // Enter or Escape may change within a row.
    for (int key : keys)
        QTest::keyClick(handle, Qt::Key(key));
    QCOMPARE(field->text(), text);
    QList<int> keys_acted;
    for (const QList<QVariant>& signal : pressed)
        keys_acted << int(signal.at(0).value<Qt::Key>());
    QCOMPARE(keys_acted, acted);
}

QTEST_MAIN(TestFrequencyField)
#include "test_frequency_field.moc"
