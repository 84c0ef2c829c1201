// The application-wide R key filter: R events become signals and never reach their
// target; every other event passes.

#include "ui/key_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

namespace {

// Records the key events that reach it.
class Target : public QObject
{
public:
    QList<int> keys;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)
            keys.append(static_cast<QKeyEvent*>(e)->key());
        return QObject::event(e);
    }
};

}  // namespace

class TestKeyFilter : public QObject
{
    Q_OBJECT

private slots:
    void r_key_becomes_a_signal_data();
    void r_key_becomes_a_signal();
    void other_events_pass_data();
    void other_events_pass();
};

void TestKeyFilter::r_key_becomes_a_signal_data()
{
    QTest::addColumn<bool>("press");
    QTest::addColumn<bool>("auto_repeat");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");

    for (bool press : {true, false})
        for (bool repeat : {false, true}) {
            const char* kind = press ? "press" : "release";
            const char* rep = repeat ? ", auto-repeat" : "";
            QTest::addRow("r %s%s", kind, rep) << press << repeat << int(Qt::NoModifier) << "r";
            QTest::addRow("Shift+R %s%s", kind, rep) << press << repeat << int(Qt::ShiftModifier) << "R";
        }
    QTest::newRow("Ctrl+R press") << true << false << int(Qt::ControlModifier) << "\x12";
}

void TestKeyFilter::r_key_becomes_a_signal()
{
    QFETCH(bool, press);
    QFETCH(bool, auto_repeat);
    QFETCH(int, modifiers);
    QFETCH(QString, text);

    KeyFilter filter;
    Target target;
    qApp->installEventFilter(&filter);
    QSignalSpy pressed(&filter, &KeyFilter::key_pressed);
    QSignalSpy released(&filter, &KeyFilter::key_released);

    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_R,
                    Qt::KeyboardModifiers(modifiers), text, auto_repeat);
    const bool consumed = QCoreApplication::sendEvent(&target, &event);
    qApp->removeEventFilter(&filter);

    QVERIFY(consumed);
    QVERIFY(target.keys.isEmpty());
    QSignalSpy& fired = press ? pressed : released;
    QCOMPARE((press ? released : pressed).count(), 0);
    QCOMPARE(fired.count(), 1);
    QCOMPARE(fired.at(0).at(0).value<Qt::Key>(), Qt::Key_R);
    QCOMPARE(fired.at(0).at(1).toBool(), auto_repeat);
}

void TestKeyFilter::other_events_pass_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("key");

    QTest::newRow("T press") << int(QEvent::KeyPress) << int(Qt::Key_T);
    QTest::newRow("Escape press") << int(QEvent::KeyPress) << int(Qt::Key_Escape);
    QTest::newRow("F4 release") << int(QEvent::KeyRelease) << int(Qt::Key_F4);
    QTest::newRow("shortcut override for R") << int(QEvent::ShortcutOverride) << int(Qt::Key_R);
}

void TestKeyFilter::other_events_pass()
{
    QFETCH(int, type);
    QFETCH(int, key);

    KeyFilter filter;
    Target target;
    qApp->installEventFilter(&filter);
    QSignalSpy pressed(&filter, &KeyFilter::key_pressed);
    QSignalSpy released(&filter, &KeyFilter::key_released);

    QKeyEvent event(QEvent::Type(type), key, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &event);
    qApp->removeEventFilter(&filter);

    QCOMPARE(pressed.count(), 0);
    QCOMPARE(released.count(), 0);
    if (type != QEvent::ShortcutOverride)
        QCOMPARE(target.keys, QList<int>{key});
}

QTEST_MAIN(TestKeyFilter)
#include "test_key_filter.moc"
