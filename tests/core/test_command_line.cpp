// The program's arguments: one recording (relative to the current directory), help and
// version on stdout, a usage error for anything else.

#include "app/command_line.h"

#include <QCoreApplication>
#include <QTest>

// Lets the enum be a column type for addColumn() and QFETCH().
Q_DECLARE_METATYPE(CommandLine::Action)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before the rows; the --version row expects both values in its text.
        QCoreApplication::setApplicationName(QStringLiteral("glintwave"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    }

    void parse_data()
    {
        using A = CommandLine::Action;
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<A>("action");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("text");  // some of the printed text
        QTest::newRow("nothing") << QStringList{} << A::Run << "" << 0 << "";
        QTest::newRow("relative to the current directory")
            << QStringList{"demo.iqs"} << A::Run << "/home/u/work/demo.iqs" << 0 << "";
        // From /home/u/work, ".." leads to /home/u and "./" drops out, so the expected path has no
        // dot segments left.
        QTest::newRow("up and down") << QStringList{"../rec/./a.sigmf-meta"} << A::Run << "/home/u/rec/a.sigmf-meta" << 0
                                     << "";
        QTest::newRow("absolute") << QStringList{"/srv/iq/b.sigmf-data"} << A::Run << "/srv/iq/b.sigmf-data" << 0 << "";
        QTest::newRow("Cyrillic and blanks") << QStringList{"записи/в эфире.iqs"} << A::Run
                                             << "/home/u/work/записи/в эфире.iqs" << 0 << "";
        // After "--" a leading dash no longer marks an option, so the name is resolved like any
        // other file.
        QTest::newRow("name like an option after --")
            << QStringList{"--", "-odd.iqs"} << A::Run << "/home/u/work/-odd.iqs" << 0 << "";
        // An empty name has to stay empty; joined to the current directory it would name the
        // directory itself.
        QTest::newRow("empty name") << QStringList{""} << A::Run << "" << 0 << "";
        QTest::newRow("-h") << QStringList{"-h"} << A::Print << "" << 0 << "[file]";
        QTest::newRow("--help") << QStringList{"--help"} << A::Print << "" << 0 << ".sigmf-meta";
        QTest::newRow("--version") << QStringList{"--version"} << A::Print << "" << 0 << "glintwave 1.2.3\n";
        // The file name after the bad option is dropped as well: a failed parse leaves `file`
        // empty.
        QTest::newRow("unknown option") << QStringList{"--bogus", "a.iqs"} << A::Fail << "" << 2
                                        << "glintwave: Unknown option 'bogus'.\nTry 'glintwave --help'.";
        QTest::newRow("two files") << QStringList{"a.iqs", "b.iqs"} << A::Fail << "" << 2
                                   << "glintwave: one recording at a time, not 2";
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(CommandLine::Action, action);
        QFETCH(QString, file);
        QFETCH(int, exit_code);
        QFETCH(QString, text);
        // The first element stands for the program's path, as in argv. It is not counted as a
        // recording, hence "not 2" in the row with two files.
        const CommandLine line = CommandLine::parse(QStringList{"/usr/bin/glintwave"} + args, "/home/u/work");
        QCOMPARE(line.action, action);
        QCOMPARE(line.file, file);
        QCOMPARE(line.exit_code, exit_code);
        // An empty expected text is contained in anything, so this checks nothing for the Run
        // rows; the comparison below covers them by demanding no text at all.
        QVERIFY2(line.text.contains(text), qPrintable(line.text));
        QCOMPARE(line.text.isEmpty(), action == CommandLine::Action::Run);
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
