// The recording named on the command line: a file the replay can open becomes the file
// source and the remembered file; a missing or broken one is refused with the text the
// status bar shows, and no setting changes.

#include "app/config.h"
#include "app/start_file.h"
#include "core/device_profile.h"
#include "sources/sigmf_export.h"
#include "support/test_recording.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Recordings good and broken are made once in a shared temporary directory, and each is then named
// to StartFile as the command line would name it. For every row the static check() gives the text,
// and a StartFile built from the same path must agree with it before apply() is tried on a filled
// Config. An empty path is tested apart, as it is neither good nor an error.
class TestStartFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString iqs, sigmf_meta, sigmf_data;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        iqs = dir.filePath("tone.iqs");
        QVERIFY(test_recording::write(iqs, test_recording::hackrf_header(), {{0, 2410000000}, {1000, 2410000000}}));
        // The export works on a copy named pair, so its output is pair.sigmf-meta and
        // pair.sigmf-data.
        QFile::copy(iqs, dir.filePath("pair.iqs"));
        SigmfExport pair(dir.filePath("pair.iqs"));
        // step() does a part of the export per call and returns true when it is finished; both
        // files are looked for only after that.
        while (!pair.step(16)) {
        }
        sigmf_meta = pair.meta_path();
        sigmf_data = QDir(dir.path()).filePath("pair.sigmf-data");
        QVERIFY(QFile::exists(sigmf_meta) && QFile::exists(sigmf_data));
        QFile garbage(dir.filePath("garbage.iqs"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a recording");
        garbage.close();
        // The JSON stops after a key, so the file exists but cannot be parsed.
        QFile half(dir.filePath("half.sigmf-meta"));
        QVERIFY(half.open(QIODevice::WriteOnly));
        half.write("{\"global\": ");
        half.close();
    }

    void check_data()
    {
        QTest::addColumn<QString>("name");
        // A "?" accepts any text that is not empty, for errors whose wording is not fixed here.
        QTest::addColumn<QString>("error");  // the start of it; empty: good
        QTest::newRow(".iqs") << "tone.iqs" << "";
        QTest::newRow(".sigmf-meta") << "pair.sigmf-meta" << "";
        QTest::newRow(".sigmf-data") << "pair.sigmf-data" << "";
        QTest::newRow("missing") << "gone.iqs" << "Файл не найден: ";
        // The path is the temporary directory itself: it exists, but is refused with the same text
        // as a missing file.
        QTest::newRow("a directory") << "." << "Файл не найден: ";
        QTest::newRow("not a recording") << "garbage.iqs" << "?";
        QTest::newRow("cut SigMF metadata") << "half.sigmf-meta" << "?";
    }
    void check()
    {
        QFETCH(QString, name);
        QFETCH(QString, error);
        // Turns the "." row into the plain directory path, the form expected at the end of the
        // error text.
        const QString path = QDir::cleanPath(dir.filePath(name));
        const QString text = StartFile::check(path);
        if (error.isEmpty()) {
            QVERIFY2(text.isEmpty(), qPrintable(text));
        } else if (error == "?") {
            QVERIFY(!text.isEmpty());
        } else {
            QCOMPARE(text, error + path);
        }

        Config cfg;
        // These values differ from what a good file sets, so both a change and the lack of one
        // show up below.
        cfg.source = DataSource::HackRF;
        cfg.transp = DataTransp::Usb;
        cfg.filename = "record/old.iqs";
        cfg.initial_dir = "/srv/old";
        const StartFile start(path);
        QCOMPARE(start.good(), error.isEmpty());
        QCOMPARE(start.error(), text);
        // Called for refused files too: apply() itself has to leave the settings alone then.
        start.apply(cfg);
        if (start.good()) {
            QCOMPARE(cfg.source, DataSource::File);
            QCOMPARE(cfg.transp, DataTransp::File);
            QCOMPARE(cfg.filename, path);
            QCOMPARE(cfg.initial_dir, dir.path());
        } else {
            QCOMPARE(cfg.source, DataSource::HackRF);
            QCOMPARE(cfg.transp, DataTransp::Usb);
            QCOMPARE(cfg.filename, QString("record/old.iqs"));
            QCOMPARE(cfg.initial_dir, QString("/srv/old"));
        }
    }

    void no_file_changes_nothing()
    {
        Config cfg;
        cfg.filename = "record/old.iqs";
        // Braces, because with parentheses this line would declare a function.
        const StartFile none{QString()};
        // Not good, yet with no error text: good() alone does not tell a refused file from none
        // given.
        QVERIFY(!none.good());
        QVERIFY(none.error().isEmpty());
        none.apply(cfg);
        QCOMPARE(cfg.filename, QString("record/old.iqs"));
    }
};

QTEST_GUILESS_MAIN(TestStartFile)
#include "test_start_file.moc"
