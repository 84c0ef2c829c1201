// The application-wide key filter: R events become one press and one release per
// physical hold whatever the auto-repeat does (run against an injected clock), I,
// W, A, F4, Escape, Ctrl+S, P, N and Delete are taken from the focus control and from the
// shortcuts, and every other event passes.

#include "ui/key_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Records the key events that reach it.
class Target : public QObject
{
public:
    // Presses and releases in order of arrival, not told apart. Empty means that the filter let no
    // key event through.
    QList<int> keys;

protected:
    // QObject::event() returns false for key events, so a true result from sendEvent() in these
    // tests comes from the filter. A ShortcutOverride is another event type and is not recorded.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)
            keys.append(static_cast<QKeyEvent*>(e)->key());
        return QObject::event(e);
    }
};

}  // namespace

// Each test that sends events installs a KeyFilter on the application, sends to a Target directly,
// and then compares the filter's signals with what got through to the Target. sendEvent() delivers
// before it returns, so no event loop is needed except where the real timer is tested.
class TestKeyFilter : public QObject
{
    Q_OBJECT

private slots:
    void r_key_becomes_a_signal_data();
    void r_key_becomes_a_signal();
    void one_hold_is_one_press_and_release_data();
    void one_hold_is_one_press_and_release();
    void grace_timer_settles_the_release();
    void application_keys_are_taken_data();
    void application_keys_are_taken();
    void other_events_pass_data();
    void other_events_pass();
};

// Both auto-repeat states run with and without Shift, because R is to be known by its key, not by
// its text or modifiers.
void TestKeyFilter::r_key_becomes_a_signal_data()
{
    QTest::addColumn<bool>("auto_repeat");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");

    for (bool repeat : {false, true}) {
        const char* rep = repeat ? ", auto-repeat" : "";
        QTest::addRow("r press%s", rep) << repeat << int(Qt::NoModifier) << "r";
        QTest::addRow("Shift+R press%s", rep) << repeat << int(Qt::ShiftModifier) << "R";
    }
    // Ctrl+R brings a control character as its text instead of a letter, so a filter that went by
    // the text would miss it.
    QTest::newRow("Ctrl+R press") << false << int(Qt::ControlModifier) << "\x12";
}

// A press is taken and reported at once; its release, once its grace time is over.
void TestKeyFilter::r_key_becomes_a_signal()
{
    QFETCH(bool, auto_repeat);
    QFETCH(int, modifiers);
    QFETCH(QString, text);

    // The lambda holds this variable by reference, so time moves for the filter only when the test
    // adds to it.
    std::chrono::milliseconds now = 1000ms;
    KeyFilter filter(nullptr, [&now] { return now; });
    Target target;
    qApp->installEventFilter(&filter);
    QSignalSpy pressed(&filter, &KeyFilter::key_pressed);
    QSignalSpy released(&filter, &KeyFilter::key_released);

    QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::KeyboardModifiers(modifiers), text, auto_repeat);
    const bool press_consumed = QCoreApplication::sendEvent(&target, &press);
    // Sent unmarked in the auto-repeat rows too, so there it is a plain release that follows a
    // repeat with no first press.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_R, Qt::KeyboardModifiers(modifiers), text, false);
    const bool release_consumed = QCoreApplication::sendEvent(&target, &release);
    // Counted before the clock moves; this separates a release reported straight away from one
    // reported by settle().
    const int released_at_once = int(released.count());
    // Exactly the grace time is enough. Calling settle() directly does the work of the timer
    // without waiting for it.
    now += KeyFilter::repeat_grace;
    filter.settle();
    qApp->removeEventFilter(&filter);

    QVERIFY(press_consumed);
    QVERIFY(release_consumed);
    QVERIFY(target.keys.isEmpty());
    QCOMPARE(pressed.count(), 1);
    // Argument 0 of the signal is the key, argument 1 the auto-repeat flag.
    QCOMPARE(pressed.at(0).at(0).value<Qt::Key>(), Qt::Key_R);
    QCOMPARE(pressed.at(0).at(1).toBool(), auto_repeat);
    QCOMPARE(released_at_once, 0);
    // A repeat with no press before it holds nothing: its release ends nothing.
    QCOMPARE(released.count(), auto_repeat ? 0 : 1);
    // The auto-repeat rows report no release, so reading entry 0 there would run past the end of
    // the spy.
    if (!auto_repeat) {
        QCOMPARE(released.at(0).at(0).value<Qt::Key>(), Qt::Key_R);
        QCOMPARE(released.at(0).at(1).toBool(), false);
    }
}

void TestKeyFilter::one_hold_is_one_press_and_release_data()
{
    // events: p press, a press marked auto-repeat, r release, q release marked auto-repeat,
    // +N the clock moves on N ms and the grace timer fires.
    // reported: P a press to act on, R a release to act on (repeats left out).
    QTest::addColumn<QString>("events");
    // Expected letters in order; an empty string means that nothing to act on may be reported.
    QTest::addColumn<QString>("reported");
    QTest::newRow("tap") << "p r +200" << "PR";
    // Together with the row above this fixes the grace time at 200 ms: after 199 the release is
    // still open.
    QTest::newRow("release counts only after the grace") << "p r +199" << "P";
    QTest::newRow("held, Qt marks the repeats") << "p +660 qa +40 qa +40 qa r +200" << "PR";
    // Each unmarked release is followed by a press 1 ms later, which takes it back, so the hold
    // goes on until the last one.
    QTest::newRow("held, repeats unmarked") << "p +660 r +1 p +40 r +1 p +40 r +200" << "PR";
    // Gaps of 150 and 199 ms both stay under 200, so both presses continue the hold.
    QTest::newRow("held, release and press apart") << "p +660 r +150 p +40 r +199 p r +200" << "PR";
    // The grace time runs from a release to the next press, here 0 ms, so 500 ms between repeats
    // does no harm.
    QTest::newRow("held, slow repeat rate") << "p +660 r p +500 r p +500 r +200" << "PR";
    QTest::newRow("held, marks mixed") << "p +660 qa +40 r +5 p +40 qa r +200" << "PR";
    QTest::newRow("two taps") << "p r +200 p r +200" << "PRPR";
    // A tap 100 ms after a release looks the same as an unmarked repeat, so quick double taps
    // count as one hold.
    QTest::newRow("second tap within the grace joins the first") << "p r +100 p r +200" << "PR";
    // 50 ms late still ends the hold at the first firing.
    QTest::newRow("grace timer a little late") << "p r +250" << "PR";
    // At 400 ms the timer is so late that a press may be waiting unread behind it, so the release
    // stays open for another round.
    QTest::newRow("late timer: input gets one more grace") << "p r +400" << "P";
    // The press that was waiting takes the release back, and the hold ends with the second
    // release.
    QTest::newRow("late timer: repeat press queued behind it") << "p r +400 p r +200" << "PR";
    QTest::newRow("late timer, then a real release") << "p r +400 +200" << "PR";
    // The second firing is just as late as the first, yet it ends the hold; otherwise a slow
    // program could put off the release without end.
    QTest::newRow("late timer twice: the extra grace comes once") << "p r +400 +400" << "PR";
    QTest::newRow("release with nothing held") << "r +200" << "";
    QTest::newRow("repeats with nothing held") << "a q a q +200" << "";
}

void TestKeyFilter::one_hold_is_one_press_and_release()
{
    QFETCH(QString, events);
    QFETCH(QString, reported);

    std::chrono::milliseconds now = 1000ms;
    KeyFilter filter(nullptr, [&now] { return now; });
    // Signals flagged as repeats are left out, so the string holds just the starts and ends of
    // holds.
    QString seen;
    connect(&filter, &KeyFilter::key_pressed, this, [&seen](Qt::Key, bool repeat) {
        if (!repeat)
            seen += QLatin1Char('P');
    });
    connect(&filter, &KeyFilter::key_released, this, [&seen](Qt::Key, bool repeat) {
        if (!repeat)
            seen += QLatin1Char('R');
    });
    Target target;
    qApp->installEventFilter(&filter);
    // A "+N" step moves the clock in one jump and then settles once. Letters within one step, as
    // in "qa", are sent with no time between them.
    for (const QString& step : events.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (step.startsWith(QLatin1Char('+'))) {
            now += std::chrono::milliseconds(step.mid(1).toInt());
            filter.settle();
            continue;
        }
        for (const QChar c : step) {
            const bool press = c == QLatin1Char('p') || c == QLatin1Char('a');
            const bool repeat = c == QLatin1Char('a') || c == QLatin1Char('q');
            QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier, "r", repeat);
            // Consumed in each case, even a release or repeat with nothing held, so R does not
            // reach the focus control.
            QVERIFY(QCoreApplication::sendEvent(&target, &event));
        }
    }
    qApp->removeEventFilter(&filter);
    QCOMPARE(seen, reported);
    QVERIFY(target.keys.isEmpty());
}

// The real timer ends a release once the grace time has passed on the clock, not before.
void TestKeyFilter::grace_timer_settles_the_release()
{
    // The injected clock decides when the grace time is over, while the real timer only decides
    // when the filter looks at it. The test moves the two apart.
    std::chrono::milliseconds now = 1000ms;
    KeyFilter filter(nullptr, [&now] { return now; });
    QSignalSpy released(&filter, &KeyFilter::key_released);
    Target target;
    qApp->installEventFilter(&filter);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier, "r");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier, "r");
    QCoreApplication::sendEvent(&target, &press);
    QCoreApplication::sendEvent(&target, &release);
    // The open release is kept in the filter object, so it survives the removal; from here on only
    // the filter's own timer can end it.
    qApp->removeEventFilter(&filter);
    QVERIFY(filter.release_pending());
    // The clock stands still: however often the timer fires, the release waits.
    QTest::qWait(int(KeyFilter::repeat_grace.count()) * 2);
    QCOMPARE(released.count(), 0);
    QVERIFY(filter.release_pending());
    // The clock now stands exactly one grace time after the release, so the next firing has to
    // report it.
    now += KeyFilter::repeat_grace;
    // Runs the event loop until the signal comes; the 10 seconds are only an upper limit for a
    // slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(released.count(), 1, 10000);
    QVERIFY(!filter.release_pending());
}

// Modifiers are carried as int and turned back into flags by the test.
void TestKeyFilter::application_keys_are_taken_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    for (const int key : {int(Qt::Key_I), int(Qt::Key_W), int(Qt::Key_A), int(Qt::Key_F4), int(Qt::Key_Escape),
                          int(Qt::Key_P), int(Qt::Key_N), int(Qt::Key_Delete)})
        QTest::addRow("%s", qPrintable(QKeySequence(key).toString())) << key << int(Qt::NoModifier);
    // A keypad key counts as the plain key; Ctrl+S comes as a chord, never as a plain S.
    QTest::newRow("keypad A") << int(Qt::Key_A) << int(Qt::KeypadModifier);
    QTest::newRow("Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier);
}

// Their shortcut check is answered here, so the press comes here next, whatever has the focus.
void TestKeyFilter::application_keys_are_taken()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // Decides which signal the row expects: chord_pressed with Ctrl, key_pressed without.
    const bool chord = mods.testFlag(Qt::ControlModifier);
    // No injected clock here, since nothing in this test waits for a grace time.
    KeyFilter filter;
    Target target;
    qApp->installEventFilter(&filter);
    QSignalSpy pressed(&filter, &KeyFilter::key_pressed);
    QSignalSpy chords(&filter, &KeyFilter::chord_pressed);

    // Qt sends this event ahead of a press to ask whether the focus control wants the key itself.
    // Accepting it keeps a shortcut from firing, and the key then comes as an ordinary press.
    QKeyEvent check(QEvent::ShortcutOverride, key, mods);
    // Events start out accepted, so without this the isAccepted() check would pass even if the
    // filter did nothing.
    check.ignore();
    const bool checked = QCoreApplication::sendEvent(&target, &check);
    QKeyEvent press(QEvent::KeyPress, key, mods);
    const bool pressed_consumed = QCoreApplication::sendEvent(&target, &press);
    // A repeat is taken and reported as well, flagged so that the receiver can leave it out.
    QKeyEvent repeat(QEvent::KeyPress, key, mods, QString(), true);
    QCoreApplication::sendEvent(&target, &repeat);
    QKeyEvent release(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(&target, &release);
    qApp->removeEventFilter(&filter);

    QVERIFY(checked);
    QVERIFY(check.isAccepted());
    QVERIFY(pressed_consumed);
    QSignalSpy& reported = chord ? chords : pressed;
    // The signal for the other kind must stay silent, or one key press could be acted on twice.
    QCOMPARE((chord ? pressed : chords).count(), 0);
    QCOMPARE(reported.count(), 2);
    if (chord)
        QCOMPARE(reported.at(0).at(0).value<QKeyCombination>(), QKeyCombination(Qt::ControlModifier, Qt::Key(key)));
    else
        QCOMPARE(reported.at(0).at(0).value<Qt::Key>(), Qt::Key(key));
    QCOMPARE(reported.at(0).at(1).toBool(), false);
    QCOMPARE(reported.at(1).at(1).toBool(), true);
    QCOMPARE(target.keys, QList<int>{key});  // the release acts on nothing and passes
}

// Near misses of the taken keys: the same key with another modifier, a release instead of a press,
// or a plain S without Ctrl. A filter that compared only the key would fail here.
void TestKeyFilter::other_events_pass_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");

    QTest::newRow("T press") << int(QEvent::KeyPress) << int(Qt::Key_T) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+I press") << int(QEvent::KeyPress) << int(Qt::Key_I) << int(Qt::ControlModifier);
    QTest::newRow("Shift+Escape press") << int(QEvent::KeyPress) << int(Qt::Key_Escape) << int(Qt::ShiftModifier);
    QTest::newRow("F4 release") << int(QEvent::KeyRelease) << int(Qt::Key_F4) << int(Qt::NoModifier);
    // R itself is taken as a press, but its shortcut check is left unanswered.
    QTest::newRow("shortcut check for R") << int(QEvent::ShortcutOverride) << int(Qt::Key_R) << int(Qt::NoModifier);
    QTest::newRow("shortcut check for Alt+F4") << int(QEvent::ShortcutOverride) << int(Qt::Key_F4) << int(Qt::AltModifier);
    QTest::newRow("S press") << int(QEvent::KeyPress) << int(Qt::Key_S) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+Shift+S press") << int(QEvent::KeyPress) << int(Qt::Key_S)
                                        << int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+A press") << int(QEvent::KeyPress) << int(Qt::Key_A) << int(Qt::ControlModifier);
    QTest::newRow("Ctrl+S release") << int(QEvent::KeyRelease) << int(Qt::Key_S) << int(Qt::ControlModifier);
    QTest::newRow("Shift+P press") << int(QEvent::KeyPress) << int(Qt::Key_P) << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+N press") << int(QEvent::KeyPress) << int(Qt::Key_N) << int(Qt::ControlModifier);
    QTest::newRow("Shift+Delete press") << int(QEvent::KeyPress) << int(Qt::Key_Delete) << int(Qt::ShiftModifier);
}

void TestKeyFilter::other_events_pass()
{
    QFETCH(int, type);
    QFETCH(int, key);
    QFETCH(int, modifiers);

    KeyFilter filter;
    Target target;
    qApp->installEventFilter(&filter);
    QSignalSpy pressed(&filter, &KeyFilter::key_pressed);
    QSignalSpy released(&filter, &KeyFilter::key_released);
    QSignalSpy chords(&filter, &KeyFilter::chord_pressed);

    QKeyEvent event(QEvent::Type(type), key, Qt::KeyboardModifiers(modifiers));
    // Cleared for the same reason as above: an accepted event at the end must mean that the filter
    // accepted it.
    event.ignore();
    QCoreApplication::sendEvent(&target, &event);
    qApp->removeEventFilter(&filter);

    QCOMPARE(pressed.count(), 0);
    QCOMPARE(released.count(), 0);
    QCOMPARE(chords.count(), 0);
    // The Target does not record shortcut checks, so for those the proof of passing is that they
    // are still unaccepted; key events must show up in its list.
    if (type == QEvent::ShortcutOverride)
        QVERIFY(!event.isAccepted());
    else
        QCOMPARE(target.keys, QList<int>{key});
}

// Creates the application object behind qApp, on which the tests install their filters.
QTEST_MAIN(TestKeyFilter)
#include "test_key_filter.moc"
