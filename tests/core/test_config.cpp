#include "app/config.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
void write_ini(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
}

class TestConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString ini() const { return dir.filePath("glintwave.ini"); }

private slots:
    void init() { QFile::remove(ini()); }

    void missing_file_keeps_defaults_and_save_writes_every_key()
    {
        Config c;
        c.base_dir = dir.path();
        QSignalSpy changed(&c, &Config::changed);
        c.load(ini());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c.tune_interval.count(), 150);
        QCOMPARE(c.stat_interval.count(), 1000);
        QCOMPARE(c.source, DataSource::HackRF);
        QCOMPARE(c.transp, DataTransp::Usb);
        QCOMPARE(c.theme, QString("dark"));
        QCOMPARE(c.geometry, QRect(100, 100, 1000, 500));
        QCOMPARE(c.cmap, QString("turbo"));
        QCOMPARE(c.pluto.ips.size(), 2);
        QCOMPARE(c.rtlsdr.gain.load(), 420);
        QCOMPARE(c.hackrf.reference_rate, 20e6);

        c.save();
        QSettings s(ini(), QSettings::IniFormat);
        const QMap<QString, int> keys{{"hackrf", 13}, {"pluto", 13}, {"rtlsdr", 13}, {"app", 7},
                                      {"view", 9},    {"spectrum", 4}, {"glowmap", 3}};
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            s.beginGroup(it.key());
            QVERIFY2(s.childKeys().size() == it.value(), qPrintable(it.key() + ": " + s.childKeys().join(',')));
            s.endGroup();
        }
        QCOMPARE(s.value("app/tune_interval").toString(), QString("0.150"));
        QCOMPARE(s.value("spectrum/average").toString(), QString("0.010"));
        QCOMPARE(s.value("hackrf/rise_time").toString(), QString("0.005"));
    }

    void durations_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("saved");
        QTest::newRow("0.15") << QByteArray("0.15") << 150 << "0.150";
        QTest::newRow("1") << QByteArray("1") << 1000 << "1.000";
        QTest::newRow("0.0004 rounds to 0") << QByteArray("0.0004") << 0 << "0.000";
        QTest::newRow("0.0005 rounds away from 0") << QByteArray("0.0005") << 1 << "0.001";
        QTest::newRow("not a number") << QByteArray("soon") << 0 << "0.000";
        QTest::newRow("absurdly large") << QByteArray("1e30") << 0 << "0.000";
    }
    void durations()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, ms);
        QFETCH(QString, saved);
        write_ini(ini(), "[app]\ntune_interval=" + stored + "\n");
        Config c;
        c.base_dir = dir.path();
        c.load(ini());
        QCOMPARE(int(c.tune_interval.count()), ms);
        c.save();
        QCOMPARE(QSettings(ini(), QSettings::IniFormat).value("app/tune_interval").toString(), saved);
    }

    void fft_size_is_forced()
    {
        write_ini(ini(), "[spectrum]\nfft_size=4096\n");
        Config c;
        QTest::ignoreMessage(QtWarningMsg, "fft_size mismatch, expected: 2048");
        c.load(ini());
        QCOMPARE(c.fft_size.load(), 2048);
    }

    void wrong_kinds_convert_without_crashing()
    {
        write_ini(ini(), "[glowmap]\nwidth=wide\ncmap=nosuch\n[app]\nsource=x\nauto_start=maybe\n"
                         "[view]\ngeometry=oops\ndraw_fps=fast\n[rtlsdr]\ngain=loud\nunknown_key=1\n"
                         "[nosuchgroup]\na=b\n");
        Config c;
        c.load(ini());
        QCOMPARE(c.width, 0);
        QCOMPARE(c.cmap, QString("nosuch"));  // checked when the colour map is loaded
        QCOMPARE(c.source, DataSource::File);
        QCOMPARE(c.draw_fps, 0.0f);
        QCOMPARE(c.rtlsdr.gain.load(), 0);
        QCOMPARE(c.height, 300);
    }

    void device_groups_round_trip()
    {
        write_ini(ini(), "[hackrf]\nselector=0000000000000000a06063c8234e925f\nlna_gain=16\namp=false\n"
                         "overlap=0.0054\nsample_rates=20000000, bogus, 5000000\n"
                         "[rtlsdr]\ngain=496\ncenter_freq=100000000.9\n");
        Config c;
        c.base_dir = dir.path();
        c.load(ini());
        QCOMPARE(c.hackrf.selector, QString("0000000000000000a06063c8234e925f"));
        QCOMPARE(c.hackrf.lna_gain.load(), 16);
        QCOMPARE(c.hackrf.amp.load(), false);
        QCOMPARE(c.hackrf.sample_rates, QStringList({"20000000", "bogus", "5000000"}));
        QCOMPARE(c.rtlsdr.gain.load(), 496);
        QCOMPARE(c.rtlsdr.center_freq.load(), 100000000.9);
        // No pluto group: every Pluto field keeps its default.
        QCOMPARE(c.pluto.db_min.load(), -120.0f);
        QCOMPARE(c.pluto.gain_mode, QString("manual"));
        c.save();

        Config again;
        again.base_dir = dir.path();
        again.load(ini());
        QCOMPARE(again.hackrf.overlap.load(), 0.005f);
        QCOMPARE(again.hackrf.sample_rates, c.hackrf.sample_rates);
        QCOMPARE(again.rtlsdr.center_freq.load(), 100000000.9);
        QCOMPARE(again.pluto.ips, c.pluto.ips);
        QCOMPARE(again.geometry, c.geometry);
    }

    void unwritable_directory_does_not_crash()
    {
        Config c;
        c.base_dir = "/proc/nonexistent-glintwave";
        c.load(c.settings_path());
        c.save();
        QCOMPARE(c.width, 2048);
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
