/*
 * Checks the startup helpers: reading the CPU model, finding the base directory, reporting a
 * failed start and choosing the palette. Paths, theme names and the desktop flag are passed in as
 * arguments, so most cases do not depend on the machine. The failure test runs a modal message box
 * and relies on a timer to close it.
 */
#include "app/startup.h"

#include <QApplication>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

class TestStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void cpu_model_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("model");
        QTest::newRow("plain") << QByteArray("processor\t: 0\nvendor_id\t: X\nmodel name\t: Fast CPU @ 3GHz\n")
                               << "Fast CPU @ 3GHz";
        // The model is the text after the last colon, trimmed: "Vendor: Model: Z9 " gives "Z9".
        QTest::newRow("extra colons") << QByteArray("processor : 0\nmodel name : Vendor: Model: Z9 \n") << "Z9";
        // The search starts at the second line, so a match on the first one is not seen.
        QTest::newRow("first line is skipped") << QByteArray("model name : first\nflags : x\n") << "Unknown";
        QTest::newRow("no model line") << QByteArray("processor : 0\nflags : fpu\n") << "Unknown";
        QTest::newRow("case matters") << QByteArray("processor : 0\nModel Name : no\n") << "Unknown";
    }
    void cpu_model()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, model);
        const QString path = dir.filePath("cpuinfo");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        // Closing flushes the text, which cpu_model() then reads through its own path.
        f.close();
        QCOMPARE(startup::cpu_model(path), model);
        QCOMPARE(startup::cpu_model(dir.filePath("missing")), QString("Unknown"));
    }

    void base_dir_data()
    {
        QTest::addColumn<QString>("appimage");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("dir");
        QTest::newRow("appimage wins") << "/opt/x/app.AppImage" << "/tmp/.mount_x/usr/bin/glintwave" << "/opt/x";
        QTest::newRow("empty appimage counts as unset") << "" << "/usr/local/bin/glintwave" << "/usr/local/bin";
        // The directory is returned cleaned: "/opt/gw/./bin/../bin" becomes "/opt/gw/bin".
        QTest::newRow("unclean path") << "" << "/opt/gw/./bin/../bin/glintwave" << "/opt/gw/bin";
    }
    void base_dir()
    {
        QFETCH(QString, appimage);
        QFETCH(QString, program);
        QFETCH(QString, dir);
        QCOMPARE(startup::base_dir(appimage, program), dir);
    }

    void offscreen_is_not_interactive() { QVERIFY(!startup::interactive()); }

    // A desktop start that fails shows why in a message box and returns once it is closed.
    void start_failure_is_shown_data()
    {
        QTest::addColumn<bool>("ask_user");
        QTest::newRow("desktop") << true;
        QTest::newRow("no display") << false;
    }
    void start_failure_is_shown()
    {
        QFETCH(bool, ask_user);
        const QString reason = "cmap \"Turbo\" not found; available: gnuplot2, hot, inferno, jet, magma, turbo, viridis";
        QString shown;
        QTimer closer;
        // The box blocks report_start_failure() in its own event loop, where this timer still
        // fires. It notes the text and accepts the box; without it the desktop row would wait
        // forever.
        connect(&closer, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    shown = box->text();
                    box->accept();
                }
        });
        closer.start(20);
        // The log line wraps the reason in quotes, so the quotes around Turbo are expected with a
        // backslash before them.
        QTest::ignoreMessage(QtCriticalMsg, qPrintable("ERROR cannot start: \"" + QString(reason).replace('"', "\\\"") + "\""));
        const QString text = startup::report_start_failure(reason, ask_user);
        QCOMPARE(text, "glintwave cannot start:\n" + reason);
        // Without a desktop no box may appear and shown stays empty, but the text is returned in
        // both cases.
        QCOMPARE(shown, ask_user ? text : QString());
    }

    void palette_by_theme()
    {
        // Fixes the style, so that the standard palette compared below does not depend on the
        // desktop.
        QApplication::setStyle(QStyleFactory::create("fusion"));
        const QPalette dark = startup::theme_palette("dark");
        QCOMPARE(dark.color(QPalette::Window), QColor(42, 42, 42));
        QCOMPARE(dark.color(QPalette::WindowText), QColor(255, 255, 255));
        // The fourth number is alpha, so Dark and Mid are mostly transparent.
        QCOMPARE(dark.color(QPalette::Dark), QColor(37, 37, 37, 37));
        QCOMPARE(dark.color(QPalette::Mid), QColor(47, 47, 47, 47));
        QCOMPARE(dark.color(QPalette::Light), QColor(52, 52, 52));
        // Theme names are case-sensitive: "Dark" is not "dark" and gets the style's standard
        // palette.
        const QPalette other = startup::theme_palette("Dark");
        QCOMPARE(other, QApplication::style()->standardPalette());
    }
};

// Creates a full QApplication, which the message box, style and palette need.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
