/*
 * Checks how ColorMap parses text, loads the built-in maps and falls back when a name is unknown.
 * Qt Test pairs each slot with the slot of the same name ending in _data and runs it once per row,
 * fetching columns by name and type. Expected warnings are announced before the call that causes
 * them, because an announced message that never arrives fails the test.
 */
#include "core/exception.h"
#include "dsp/color_map.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTest>

class TestColorMap : public QObject
{
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("warning");
        QTest::newRow("extra blanks") << QByteArray("   12  34   56 255  ") << true << "";
        QTest::newRow("three numbers") << QByteArray("1 2 3") << false << "format";
        QTest::newRow("five numbers") << QByteArray("1 2 3 4 5") << false << "format";
        // Only blanks separate the numbers, so four numbers joined by tabs count as a format
        // error, not as a valid line.
        QTest::newRow("tabs") << QByteArray("1\t2\t3\t4") << false << "format";
        QTest::newRow("256") << QByteArray("256 0 0 255") << false << "values";
        QTest::newRow("negative") << QByteArray("0 -1 0 255") << false << "values";
        // The field count is right here, so the complaint is about the values.
        QTest::newRow("not a number") << QByteArray("0 x 0 255") << false << "values";
    }
    void lines()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(QString, warning);
        // The line under test sits between two valid ones, after an empty line that must add no
        // entry. A rejected line therefore leaves two colours and an accepted one three.
        QByteArray text = "0 0 0 0\n\n" + line + "\n255 255 255 255\n";
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly | QIODevice::Text);
        const QString trimmed = QString::fromLatin1(line).trimmed();
        // The warning quotes the line without its outer blanks and shows a tab as a backslash and
        // a t. The copy is needed because replace() changes the string it is called on.
        if (warning == "format")
            QTest::ignoreMessage(QtWarningMsg, qPrintable("Invalid line format, expected: R G B A: \"" +
                                                          QString(trimmed).replace('\t', "\\t") + "\""));
        else if (warning == "values")
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable("Invalid color values, expected: 0-255: \"" + trimmed + "\""));
        ColorMap map;
        map.parse(buffer);
        QCOMPARE(map.size(), valid ? 3 : 2);
        // Colours are packed as alpha, red, green, blue: 12, 34, 56, 255 are 0C, 22, 38 and FF in
        // hex, giving 0xFF0C2238.
        if (valid)
            QCOMPARE(map.colors()[1], 0xFF0C2238u);
        // Proves that parsing goes on after a bad line instead of stopping there.
        QCOMPARE(map.colors().back(), 0xFFFFFFFFu);
    }

    void shipped_maps_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("second");
        QTest::addColumn<quint32>("last");
        QTest::newRow("turbo") << "turbo" << quint32(0xFF30123B) << quint32(0xFF7A0402);
        QTest::newRow("jet") << "jet" << quint32(0xFF00007F) << quint32(0xFF7F0000);
        // Entry 1 is opaque black here, so it differs from the transparent entry 0 in its alpha
        // alone.
        QTest::newRow("gnuplot2") << "gnuplot2" << quint32(0xFF000000) << quint32(0xFFFFFFFF);
        // Maps whose top is bright: a steady carrier's hottest cell stands out on the dark background.
        QTest::newRow("inferno") << "inferno" << quint32(0xFF000003) << quint32(0xFFFCFEA4);
        QTest::newRow("viridis") << "viridis" << quint32(0xFF440154) << quint32(0xFFFDE724);
        QTest::newRow("magma") << "magma" << quint32(0xFF000003) << quint32(0xFFFBFCBF);
        QTest::newRow("hot") << "hot" << quint32(0xFF0A0000) << quint32(0xFFFFFFFF);
    }
    void shipped_maps()
    {
        QFETCH(QString, name);
        QFETCH(quint32, second);
        QFETCH(quint32, last);
        ColorMap map;
        map.load(name);
        QCOMPARE(map.size(), 2048);
        QCOMPARE(map.colors()[0], 0u);  // transparent: the grid shows where nothing was hit
        // Starts at 1 because entry 0 is the transparent one; entries 1 to 7 must all hold the
        // same lowest visible colour.
        for (int e = 1; e < 8; ++e)
            QCOMPARE(map.colors()[e], second);
        QCOMPARE(map.colors()[2047], last);
    }

    void built_in_maps()
    {
        // The order counts in this comparison. The same names are spelled out in the messages
        // expected below, so adding a map means changing those texts as well.
        QCOMPARE(ColorMap::available(), QStringList({"gnuplot2", "hot", "inferno", "jet", "magma", "turbo", "viridis"}));
    }

    // A setting naming no built-in map gives one warning naming it and the maps there
    // are, and the turbo map; only built-in names are opened.
    void settings_fall_back_to_turbo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("loaded");
        QTest::newRow("jet") << "jet" << "jet";
        QTest::newRow("gnuplot2") << "gnuplot2" << "gnuplot2";
        // Names are case-sensitive: "Turbo" is unknown, although the fallback then loads the map
        // it resembles.
        QTest::newRow("capitalised") << "Turbo" << "turbo";
        QTest::newRow("unknown") << "nosuch" << "turbo";
        QTest::newRow("empty") << "" << "turbo";
        QTest::newRow("other resource") << "../images/app_icon.png" << "turbo";
    }
    void settings_fall_back_to_turbo()
    {
        QFETCH(QString, name);
        QFETCH(QString, loaded);
        // The two names differ exactly in the rows that fall back, so this decides whether a
        // warning is expected.
        if (loaded != name)
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QString("cmap \"%1\" not found; available: gnuplot2, hot, inferno, jet, magma, turbo, viridis; using turbo")
                                                .arg(name)));
        // Any warning beyond the one announced above fails the row, which covers a repeated
        // warning and one for a valid name.
        QTest::failOnWarning(QRegularExpression("."));
        ColorMap map;
        map.load_setting(name);
        ColorMap expected;
        expected.load(loaded);
        QCOMPARE(map.size(), 2048);
        QVERIFY(map.colors() == expected.colors());
    }

    void fallback_that_fails_throws_naming_both_data()
    {
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing fallback")
            << "nosuch" << "cmap \"Turbo\" not found; available: gnuplot2, hot, inferno, jet, magma, turbo, viridis; the built-in \"nosuch\" is missing too";
    }
    void fallback_that_fails_throws_naming_both()
    {
        QFETCH(QString, fallback);
        QFETCH(QString, text);
        ColorMap map;
        try {
            map.load_setting("Turbo", fallback);
            // QFAIL leaves the slot, so the checks after it are reached only when the exception
            // was thrown.
            QFAIL("no exception");
        } catch (const Exception& e) {
            QCOMPARE(e.message(), text);
        }
        // The failed load must leave the map empty, not partly filled.
        QCOMPARE(map.size(), 0);
    }

    void missing_map_throws_with_file_error()
    {
        ColorMap map;
        try {
            // Unlike load_setting(), load() has no fallback and must throw. Only the presence of a
            // message is checked, not its wording.
            map.load("nosuch");
            QFAIL("no exception");
        } catch (const Exception& e) {
            QVERIFY(!e.message().isEmpty());
        }
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestColorMap)
#include "test_color_map.moc"
