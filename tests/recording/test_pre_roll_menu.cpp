// File → Pre-roll: the choices, the one checked, and that a choice becomes the setting.

#include "app/config.h"
#include "ui/pre_roll_menu.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

// Sets the pre-roll value in the shared config, builds the menu from it and reads the entries back
// as a user would see them, then triggers entries and checks that the setting follows. The rows
// supply starting values, and choices() runs once for each. The config is global to the process,
// so every run writes its own starting value before the menu is built and does not rely on what
// the run before left behind.
class TestPreRollMenu : public QObject
{
    Q_OBJECT

private slots:
    void choices_data();
    void choices();
};

void TestPreRollMenu::choices_data()
{
    QTest::addColumn<double>("setting");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("checked");
    // The order matters as well as the texts: choices() triggers entries by position, and an extra
    // value goes after these five, so index 3 is "2 s" in every row.
    const QStringList fixed{"Off", "0.5 s", "1 s", "2 s", "5 s"};
    QTest::newRow("default") << 1.0 << fixed << "1 s";
    QTest::newRow("off") << 0.0 << fixed << "Off";
    // A value from the settings file that is not offered still shows, checked.
    QTest::newRow("3 s from the file") << 3.0 << (fixed + QStringList{"3 s"}) << "3 s";
}

void TestPreRollMenu::choices()
{
    QFETCH(double, setting);
    QFETCH(QStringList, texts);
    QFETCH(QString, checked);
    config().pre_roll = setting;

    QMenu file;
    QAction* exit = file.addAction("Exit");
    auto* entry = new PreRollMenu(&file, exit);
    QCOMPARE(file.actions().size(), 2);
    QCOMPARE(file.actions().first()->menu(), entry->menu());  // before Exit
    QCOMPARE(entry->menu()->title(), QString("&Pre-roll"));

    QStringList shown, ticked;
    for (QAction* a : entry->menu()->actions()) {
        shown << a->text();
        if (a->isChecked())
            ticked << a->text();
    }
    QCOMPARE(shown, texts);
    QCOMPARE(ticked, QStringList{checked});

    // The spy is attached after the starting value was set, so it counts only what the menu does.
    // No row starts at 2 s, so the first trigger is a real change in each of them, and so is the
    // step from 2 s to off.
    QSignalSpy changed(&config(), &Config::changed);
    entry->menu()->actions().at(3)->trigger();  // 2 s
    QCOMPARE(config().pre_roll, 2.0);
    QCOMPARE(changed.count(), 1);
    QVERIFY(entry->menu()->actions().at(3)->isChecked());
    const QList<QAction*> actions = entry->menu()->actions();
    QCOMPARE(std::count_if(actions.begin(), actions.end(), [](QAction* a) { return a->isChecked(); }), 1);
    entry->menu()->actions().at(0)->trigger();  // off
    QCOMPARE(config().pre_roll, 0.0);
    QCOMPARE(changed.count(), 2);

    // Optional picture of the menu for a person to look at. The variable is a path prefix, not a
    // directory: "/tmp/menu-" gives "/tmp/menu-default.png" for the first row. The short wait lets
    // the event loop show the popup before it is grabbed.
    if (qEnvironmentVariableIsSet("PRE_ROLL_MENU_PNG")) {
        entry->menu()->popup(QPoint(0, 0));
        QTest::qWait(50);
        entry->menu()->grab().save(qEnvironmentVariable("PRE_ROLL_MENU_PNG") + QTest::currentDataTag() + ".png");
    }
}

QTEST_MAIN(TestPreRollMenu)
#include "test_pre_roll_menu.moc"
