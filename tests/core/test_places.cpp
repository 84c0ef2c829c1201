// Where the settings, wisdom and recordings go: beside a program in a directory of its own,
// in the user's standard places for an installed one or one that may not write its
// directory. The decision takes an injected writability probe, so it is checked the same as
// root (who may write a chmod'ed directory) and as a user; the real probe is checked apart.

#include "app/places.h"
#include "app/startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// Paths of a program or an AppImage go through startup::base_dir and then Places::choose, and the
// directories that come out are compared with the expected ones. initTestCase must run first: it
// points the XDG variables into the temporary home that the slots share, so the standard places
// have known paths there. The real writability probe and create() work on the disk instead, in
// temporary directories of their own.
class TestPlaces : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // Before anything asks QStandardPaths, which reads these once.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath("cache")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
        // The name becomes the last component of the standard places, as in config/glintwave,
        // which choose() expects below. Without it Qt would fall back on the name of the test
        // executable.
        QCoreApplication::setApplicationName(QStringLiteral("glintwave"));
    }

    void choose_data()
    {
        QTest::addColumn<QString>("appimage");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("beside");  // empty: the standard places
        const QStringList system{"/usr", "/usr/local"};
        QTest::newRow("build tree") << "" << "/work/glintwave/build/release/glintwave" << system << true
                                    << "/work/glintwave/build/release";
        // The running program sits in the mount, under /tmp, but the directory that counts is the
        // one holding the AppImage file: /home/u/Apps.
        QTest::newRow("beside the AppImage") << "/home/u/Apps/glintwave.AppImage" << "/tmp/.mount_gw/usr/bin/glintwave"
                                             << system << true << "/home/u/Apps";
        QTest::newRow("/usr") << "" << "/usr/bin/glintwave" << system << true << "";
        QTest::newRow("/usr/local") << "" << "/usr/local/bin/glintwave" << system << true << "";
        // Here the base directory is /usr, equal to the prefix and not below it, and still counts
        // as installed.
        QTest::newRow("the prefix itself") << "" << "/usr/glintwave" << system << true << "";
        QTest::newRow("deeper under /usr") << "" << "/usr/lib/glintwave/bin/glintwave" << system << true << "";
        // A plain string comparison would take /usrx/bin for a path under /usr; the prefix has to
        // end at a path separator.
        QTest::newRow("name only starts like /usr") << "" << "/usrx/bin/glintwave" << system << true << "/usrx/bin";
        // The mount path is under no listed prefix. The AppImage's own directory, /usr/local/bin,
        // is what sends the settings home.
        QTest::newRow("AppImage kept under /usr/local")
            << "/usr/local/bin/glintwave.AppImage" << "/tmp/.mount_gw/usr/bin/glintwave" << system << true << "";
        // /opt/glintwave/bin is outside both usual prefixes, so only the third entry of the list
        // makes this one installed.
        QTest::newRow("build's install prefix") << "" << "/opt/glintwave/bin/glintwave"
                                                << QStringList{"/usr", "/usr/local", "/opt/glintwave"} << true << "";
        // Every absolute path lies under /, so if it counted as a prefix no program could keep its
        // files beside it.
        QTest::newRow("a prefix of / is no prefix")
            << "" << "/home/u/gw/glintwave" << QStringList{"/usr", "/"} << true << "/home/u/gw";
        // No prefix matches in this row and the next, so the probe's false alone leads to the
        // standard places.
        QTest::newRow("not writable") << "" << "/home/u/readonly/glintwave" << system << false << "";
        QTest::newRow("not writable AppImage directory")
            << "/media/cd/glintwave.AppImage" << "/tmp/.mount_gw/usr/bin/glintwave" << system << false << "";
    }
    void choose()
    {
        QFETCH(QString, appimage);
        QFETCH(QString, program);
        QFETCH(QStringList, prefixes);
        QFETCH(bool, writable);
        QFETCH(QString, beside);
        // An empty appimage leaves the program's path to decide: /usr/bin/glintwave gives
        // /usr/bin.
        const QString dir = startup::base_dir(appimage, program);
        QStringList probed;
        // The probe answers with the row's value and notes each directory it is asked about, so
        // the test can tell what was probed as well as what was chosen.
        const Places places = Places::choose(dir, prefixes, [&](const QString& d) {
            probed.append(d);
            return writable;
        });
        if (!beside.isEmpty()) {
            QVERIFY(places.portable);
            QVERIFY(places.reason.isEmpty());
            QCOMPARE(places.settings_dir, beside);
            QCOMPARE(places.cache_dir, beside);
            QCOMPARE(places.data_dir, beside);
            QCOMPARE(places.record_dir(), beside + "/record");
            // A portable choice asks once, and about the base directory itself, not a parent or
            // the record directory.
            QCOMPARE(probed, QStringList{dir});
        } else {
            QVERIFY(!places.portable);
            // The wording differs between a prefix and an unwritable directory, but both must name
            // the directory that was turned down.
            QVERIFY2(places.reason.contains(dir), qPrintable(places.reason));
            QCOMPARE(places.settings_dir, home.filePath("config/glintwave"));
            QCOMPARE(places.cache_dir, home.filePath("cache/glintwave"));
            QCOMPARE(places.data_dir, home.filePath("data/glintwave"));
            QCOMPARE(places.record_dir(), home.filePath("data/glintwave/record"));
        }
    }

    // Under a prefix, the probe is not what decides: root may write /usr/bin, the settings still go home.
    void installed_reason_names_the_prefix()
    {
        // Both prefixes cover /usr/local/bin; the reason names /usr, the one listed first.
        const Places places = Places::choose("/usr/local/bin", {"/usr", "/usr/local"}, [](const QString&) { return true; });
        QCOMPARE(places.reason, QString("program directory /usr/local/bin is under the system prefix /usr"));
    }

    void system_prefixes_hold_usr_and_usr_local()
    {
        QStringList prefixes = Places::system_prefixes();
        QVERIFY(prefixes.contains("/usr"));
        QVERIFY(prefixes.contains("/usr/local"));
        // removeDuplicates() returns how many entries it took out, so 0 means that no prefix was
        // listed twice. It edits the list, which is why the list is not const.
        QCOMPARE(prefixes.removeDuplicates(), 0);
    }

    void real_probe_data()
    {
        QTest::addColumn<QString>("make");  // "dir", "read-only dir", "missing"
        QTest::addColumn<bool>("writable");
        QTest::newRow("own directory") << "dir" << true;
        QTest::newRow("chmod 0555") << "read-only dir" << false;
        QTest::newRow("missing") << "missing" << false;
    }
    void real_probe()
    {
        QFETCH(QString, make);
        QFETCH(bool, writable);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // A child of the temporary directory, because that one already exists and could not stand
        // for the missing case.
        const QString dir = tmp.filePath("d");
        if (make != "missing")
            QVERIFY(QDir().mkdir(dir));
        if (make == "read-only dir") {
            if (::geteuid() == 0)
                QSKIP("root may write a chmod'ed directory; a read-only mount is checked by test_e2e_window");
            QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup));
        }
        QCOMPARE(Places::writable(dir), writable);
        // Reached by all rows that get this far; for the missing one the call fails and its result
        // is ignored.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void create_makes_the_directories()
    {
        QTemporaryDir tmp;
        Places places;
        // The parent c does not exist yet either, so create() has to make the whole path.
        places.settings_dir = tmp.filePath("c/glintwave");
        places.cache_dir = tmp.filePath("k/glintwave");
        places.data_dir = tmp.filePath("d/glintwave");
        QCOMPARE(places.create(), QStringList());
        // record_dir() lies inside data_dir, so finding it proves that data_dir was made too.
        for (const QString& dir : {places.settings_dir, places.cache_dir, places.record_dir()})
            QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
        QCOMPARE(places.create(), QStringList());  // again: they exist
    }

    // A place that cannot be made (a file in its way: fails for root too) is named, the others are made.
    void create_names_what_it_cannot_make()
    {
        QTemporaryDir tmp;
        QFile blocker(tmp.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Places places;
        places.settings_dir = tmp.filePath("file/glintwave");
        places.cache_dir = tmp.filePath("cache");
        places.data_dir = tmp.filePath("data");
        const QStringList errors = places.create();
        // The list holds exactly one entry, so the cache and data places reported no error of
        // their own.
        QCOMPARE(errors, QStringList{"Не удалось создать каталог настроек: " + places.settings_dir});
        // The settings failure did not stop create() from going on to the recordings.
        QVERIFY(QFileInfo(places.record_dir()).isDir());
    }
};

// Runs with a QCoreApplication and no display. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestPlaces)
#include "test_places.moc"
