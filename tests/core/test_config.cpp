/*
 * Checks the settings object by way of real INI files: a test writes a file into a temporary
 * directory, loads it, compares fields, and often saves and loads again into a second object. The
 * second load shows that what was saved is valid and gives the same values, which one object alone
 * could not show. Expected warnings are announced before load(), because the message handler has
 * to know them when they arrive. Many tests are a pair, a _data function with the rows and a body
 * that runs once for each row.
 */
#include "app/config.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// The loaded value of one checked setting, by its INI key.
double value_of(const Config& c, const QString& key)
{
    // "hackrf/db_min" splits into the group "hackrf" and the name "db_min".
    const auto [group, name] = std::pair(key.section('/', 0, 0), key.section('/', 1));
    // Groups other than hackrf and pluto end up at rtlsdr, "app" and "view" included. Their keys
    // are therefore compared in full below before the bare names are; a new key outside the device
    // groups needs such a line of its own, or a name like "curve" would be read from the RTL-SDR
    // settings.
    const SDRConfig* d = group == "hackrf" ? static_cast<const SDRConfig*>(&c.hackrf)
                         : group == "pluto" ? static_cast<const SDRConfig*>(&c.pluto)
                                            : static_cast<const SDRConfig*>(&c.rtlsdr);
    // In milliseconds, while the file holds seconds: 0.5 in the file is 500 here.
    if (key == "app/tune_interval")
        return double(c.tune_interval.count());
    if (key == "app/pre_roll")
        return c.pre_roll;
    if (key == "view/hold_max_fade")
        return double(c.hold_max_fade.load());
    if (key == "view/waterfall_rate")
        return double(c.waterfall_rate);
    if (key == "view/waterfall_rows")
        return double(c.waterfall_rows);
    if (key == "view/waterfall_height")
        return double(c.waterfall_height);
    if (key == "spectrum/threads")
        return double(c.spectrum_threads);
    if (name == "sample_rate")
        return d->sample_rate;
    if (name == "center_freq")
        return d->center_freq;
    // Float fields are widened to double here, which is why the rows expect double(0.01f) and not
    // 0.01.
    if (name == "db_min")
        return double(d->db_min.load());
    if (name == "db_max")
        return double(d->db_max.load());
    if (name == "overlap")
        return double(d->overlap.load());
    if (name == "rise_time")
        return double(d->rise_time.load());
    if (name == "fade_time")
        return double(d->fade_time.load());
    if (name == "curve")
        return double(d->curve.load());
    // Aborts the run, so a mistyped key in a row cannot pass by comparing some other value.
    qFatal("no such key in the test: %s", qPrintable(key));
}

void write_ini(const QString& path, const QByteArray& text)
{
    QFile f(path);
    // QVERIFY() returns from the function it stands in, so this helper has to return void. The
    // failure is recorded for the test that called it.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}
}

class TestConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The directory lives as long as the test object, so the tests share this one path.
    QString ini() const { return dir.filePath("glintwave.ini"); }

private slots:
    // Runs before each test and each data row, so nothing saved by one row is read by the next.
    // For the first test it also guarantees that the file is missing.
    void init() { QFile::remove(ini()); }

    void missing_file_keeps_defaults_and_save_writes_every_key()
    {
        Config c;
        c.base_dir = dir.path();
        // Set up before load(), since a spy counts only signals sent after it was attached.
        QSignalSpy changed(&c, &Config::changed);
        c.load(ini());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(c.tune_interval.count(), 150);
        QCOMPARE(c.stat_interval.count(), 1000);
        QCOMPARE(c.source, DataSource::HackRF);
        QCOMPARE(c.transp, DataTransp::Usb);
        QCOMPARE(c.theme, QString("dark"));
        QCOMPARE(c.record_format, QString("iqs"));
        QCOMPARE(c.geometry, QRect(100, 100, 1000, 500));
        QCOMPARE(c.cmap, QString("turbo"));
        QCOMPARE(c.waterfall, true);
        QCOMPARE(c.waterfall_rate, 30.0f);
        QCOMPARE(c.waterfall_rows, 1024);
        QCOMPARE(c.pre_roll, 1.0);
        QCOMPARE(c.pluto.ips.size(), 2);
        QCOMPARE(c.rtlsdr.gain.load(), 420);
        QCOMPARE(c.rtlsdr.servers, QStringList{"127.0.0.1:1234"});
        QCOMPARE(c.hackrf.reference_rate, 20e6);
        // The default is asked from Config because it may differ between machines; the next line
        // pins the limits it must keep.
        QCOMPARE(c.spectrum_threads, Config::default_spectrum_threads());
        QVERIFY(c.spectrum_threads >= 1 && c.spectrum_threads <= 8);

        c.save();
        QSettings s(ini(), QSettings::IniFormat);
        // The number of keys expected in each group of the saved file. A setting that is added or
        // dropped needs its count changed here; the failure message lists the keys found.
        const QMap<QString, int> keys{{"hackrf", 13}, {"pluto", 13}, {"rtlsdr", 14}, {"app", 9},
                                      {"view", 13},   {"spectrum", 5}, {"glowmap", 3}};
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            s.beginGroup(it.key());
            QVERIFY2(s.childKeys().size() == it.value(), qPrintable(it.key() + ": " + s.childKeys().join(',')));
            s.endGroup();
        }
        // Durations are saved as seconds with three decimals, so 150 ms reads "0.150" and 10 ms
        // "0.010".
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
        // 0.0004 s is 0.4 ms and rounds down to 0, while 0.0005 s in the next row is 0.5 ms and
        // rounds up to 1.
        QTest::newRow("0.0004 rounds to 0") << QByteArray("0.0004") << 0 << "0.000";
        QTest::newRow("0.0005 rounds away from 0") << QByteArray("0.0005") << 1 << "0.001";
        QTest::newRow("not a number") << QByteArray("soon") << 0 << "0.000";
        // 1e30 s is far beyond what a millisecond count can hold. It has to come out as 0, the
        // same as text, and not as the result of an overflowing conversion.
        QTest::newRow("absurdly large") << QByteArray("1e30") << 0 << "0.000";
    }
    void durations()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, ms);
        QFETCH(QString, saved);
        // The averaging time takes 0 ("latest frame"), so every conversion shows unchanged.
        write_ini(ini(), "[spectrum]\naverage=" + stored + "\n");
        Config c;
        c.base_dir = dir.path();
        c.load(ini());
        QCOMPARE(int(c.average.load().count()), ms);
        // Saving normalises the text: a stored "1" comes back as "1.000", and "soon" as "0.000".
        c.save();
        QCOMPARE(QSettings(ini(), QSettings::IniFormat).value("spectrum/average").toString(), saved);
    }

    void fft_size_is_forced()
    {
        write_ini(ini(), "[spectrum]\nfft_size=4096\n");
        Config c;
        // Announced before load(). An announced message that never comes fails the test, so this
        // line also proves that the warning is given.
        QTest::ignoreMessage(QtWarningMsg, "fft_size mismatch, expected: 2048");
        c.load(ini());
        QCOMPARE(c.fft_size.load(), 2048);
    }

    void wrong_kinds_convert_without_crashing()
    {
        // Text where numbers, an enum, a flag and a rectangle belong, plus a key and a group that
        // do not exist.
        write_ini(ini(), "[glowmap]\nwidth=wide\ncmap=nosuch\n[app]\nsource=x\nauto_start=maybe\n"
                         "[view]\ngeometry=oops\ndraw_fps=fast\n[rtlsdr]\ngain=loud\nunknown_key=1\n"
                         "[nosuchgroup]\na=b\n");
        Config c;
        c.load(ini());
        // Unreadable text becomes 0 here and not the default; this setting is not among the
        // range-checked ones below.
        QCOMPARE(c.width, 0);
        QCOMPARE(c.cmap, QString("nosuch"));  // checked when the colour map is loaded
        // An unknown source name gives File, whereas a missing key gives HackRF as in the first
        // test.
        QCOMPARE(c.source, DataSource::File);
        QCOMPARE(c.draw_fps, 0.0f);
        QCOMPARE(c.rtlsdr.gain.load(), 0);
        // The glowmap group is present but has no height, so the default stays: defaults apply key
        // by key.
        QCOMPARE(c.height, 300);
    }

    void device_groups_round_trip()
    {
        // Covers values that are easily damaged on the way: a long selector with leading zeros
        // that must stay text, lists with blanks after the commas, a server address full of
        // colons, and a centre with a fraction.
        write_ini(ini(), "[hackrf]\nselector=0000000000000000a06063c8234e925f\nlna_gain=16\namp=false\n"
                         "overlap=0.0154\nsample_rates=20000000, 8000000, 5000000\n"
                         "[rtlsdr]\ngain=496\ncenter_freq=100000000.9\nservers=pi.local:1234, [::1]:1235\n");
        Config c;
        c.base_dir = dir.path();
        c.load(ini());
        QCOMPARE(c.hackrf.selector, QString("0000000000000000a06063c8234e925f"));
        QCOMPARE(c.hackrf.lna_gain.load(), 16);
        QCOMPARE(c.hackrf.amp.load(), false);
        QCOMPARE(c.hackrf.sample_rates, QStringList({"20000000", "8000000", "5000000"}));
        QCOMPARE(c.rtlsdr.gain.load(), 496);
        // The .9 must survive, so the centre may not pass through an integer on loading, nor on
        // saving, as the second load checks.
        QCOMPARE(c.rtlsdr.center_freq.load(), 100000000.9);
        QCOMPARE(c.rtlsdr.servers, QStringList({"pi.local:1234", "[::1]:1235"}));
        // No pluto group: every Pluto field keeps its default.
        QCOMPARE(c.pluto.db_min.load(), -120.0f);
        QCOMPARE(c.pluto.gain_mode, QString("manual"));
        c.save();

        Config again;
        again.base_dir = dir.path();
        again.load(ini());
        // 0.0154 was stored and 0.015 comes back, because saving keeps three decimals. The
        // rounding shows only in the second object.
        QCOMPARE(again.hackrf.overlap.load(), 0.015f);
        QCOMPARE(again.hackrf.sample_rates, c.hackrf.sample_rates);
        QCOMPARE(again.rtlsdr.center_freq.load(), 100000000.9);
        // The first file had no pluto group, so this list now comes from what save() wrote out of
        // the defaults.
        QCOMPARE(again.pluto.ips, c.pluto.ips);
        QCOMPARE(again.rtlsdr.servers, c.rtlsdr.servers);
        QCOMPARE(again.geometry, c.geometry);
    }

    // Numbers that would freeze or exhaust the program downstream: each is refused with a
    // warning naming it (or clamped to the range the controls offer), and what is saved
    // loads again without a word.
    void numbers_are_checked_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("loaded");
        QTest::addColumn<QString>("warning");  // empty: none
        // %1 is the value as it stood in the file: the warning must quote "1e300" or "-5e6" and
        // not a number formatted anew. The limits and the replacement are written out as plain
        // whole numbers.
        const QString rate = "invalid setting hackrf/sample_rate=%1 (allowed 2000000 to 20000000) using 20000000";
        QTest::newRow("rate 1e300") << QByteArray("[hackrf]\nsample_rate=1e300") << "hackrf/sample_rate" << 20e6
                                    << rate.arg("1e300");
        QTest::newRow("rate inf") << QByteArray("[hackrf]\nsample_rate=inf") << "hackrf/sample_rate" << 20e6
                                  << rate.arg("inf");
        QTest::newRow("rate 1e17") << QByteArray("[hackrf]\nsample_rate=1e17") << "hackrf/sample_rate" << 20e6
                                   << rate.arg("1e17");
        // NaN compares false with both limits, so a check of the form "below the minimum or above
        // the maximum" would let it through.
        QTest::newRow("rate nan") << QByteArray("[hackrf]\nsample_rate=nan") << "hackrf/sample_rate" << 20e6
                                  << rate.arg("nan");
        QTest::newRow("rate 0") << QByteArray("[hackrf]\nsample_rate=0") << "hackrf/sample_rate" << 20e6 << rate.arg("0");
        QTest::newRow("rate negative") << QByteArray("[hackrf]\nsample_rate=-5e6") << "hackrf/sample_rate" << 20e6
                                       << rate.arg("-5e6");
        QTest::newRow("rate text") << QByteArray("[hackrf]\nsample_rate=fast") << "hackrf/sample_rate" << 20e6
                                   << rate.arg("fast");
        // QSettings splits an unquoted value at its commas and returns a list. The setting is
        // refused as a whole, not read as 8e6, and the warning joins the parts with ", ", which
        // adds a blank the file did not have.
        QTest::newRow("rate list") << QByteArray("[hackrf]\nsample_rate=8e6,9e6") << "hackrf/sample_rate" << 20e6
                                   << rate.arg("8e6, 9e6");
        QTest::newRow("rate 8 MHz") << QByteArray("[hackrf]\nsample_rate=8e6") << "hackrf/sample_rate" << 8e6 << "";
        QTest::newRow("Pluto rate 61.44 MHz") << QByteArray("[pluto]\nsample_rate=61440000") << "pluto/sample_rate"
                                              << 61.44e6 << "";
        // The replacement is the default, 50 MHz, and not the nearer limit of 61.44 MHz.
        QTest::newRow("Pluto rate 70 MHz")
            << QByteArray("[pluto]\nsample_rate=70e6") << "pluto/sample_rate" << 50e6
            << "invalid setting pluto/sample_rate=70e6 (allowed 520834 to 61440000) using 50000000";
        // The same 20 MHz is accepted for the HackRF: each device has its own range.
        QTest::newRow("RTL-SDR rate 20 MHz")
            << QByteArray("[rtlsdr]\nsample_rate=20e6") << "rtlsdr/sample_rate" << 3.2e6
            << "invalid setting rtlsdr/sample_rate=20e6 (allowed 225001 to 3200000) using 3200000";

        QTest::newRow("centre 1e17")
            << QByteArray("[hackrf]\ncenter_freq=1e17") << "hackrf/center_freq" << 2410e6
            << "invalid setting hackrf/center_freq=1e17 (allowed 1000000 to 7200000000) using 2410000000";
        // The upper limit itself is allowed. 7.2e9 is also more than 32 bits can hold, so the row
        // would fail if the centre were narrowed on its way.
        QTest::newRow("centre top of the range") << QByteArray("[hackrf]\ncenter_freq=7.2e9") << "hackrf/center_freq"
                                                 << 7.2e9 << "";
        QTest::newRow("Pluto centre below its range")
            << QByteArray("[pluto]\ncenter_freq=30e6") << "pluto/center_freq" << 2410e6
            << "invalid setting pluto/center_freq=30e6 (allowed 70000000 to 6000000000) using 2410000000";
        QTest::newRow("RTL-SDR centre above its range")
            << QByteArray("[rtlsdr]\ncenter_freq=2.4e9") << "rtlsdr/center_freq" << 100e6
            << "invalid setting rtlsdr/center_freq=2.4e9 (allowed 24000000 to 1766000000) using 100000000";

        // The three-argument arg() fills the places in one pass, so a percent sign in a value
        // would not be taken for a place.
        const QString level = "invalid setting hackrf/%1=%2 (allowed -300 to 100) using %3";
        // 1e40 is finite as a double but beyond the largest float, about 3.4e38, and the field
        // compared is widened from float.
        QTest::newRow("db_max 1e40") << QByteArray("[hackrf]\ndb_max=1e40") << "hackrf/db_max" << -10.0
                                     << level.arg("db_max", "1e40", "-10");
        QTest::newRow("db_max 3e8") << QByteArray("[hackrf]\ndb_max=3e8") << "hackrf/db_max" << -10.0
                                    << level.arg("db_max", "3e8", "-10");
        QTest::newRow("db_min -1e9") << QByteArray("[hackrf]\ndb_min=-1e9") << "hackrf/db_min" << -100.0
                                     << level.arg("db_min", "-1e9", "-100");
        QTest::newRow("db_min nan") << QByteArray("[hackrf]\ndb_min=nan") << "hackrf/db_min" << -100.0
                                    << level.arg("db_min", "nan", "-100");
        // Each level is within -300 to 100, but the pair is reversed. Both go back to their
        // defaults together, with one warning that names both.
        QTest::newRow("levels the wrong way round")
            << QByteArray("[hackrf]\ndb_min=-5\ndb_max=-50") << "hackrf/db_min" << -100.0
            << "invalid setting hackrf/db_min=-5 hackrf/db_max=-50 (db_min below db_max) using -100 and -10";
        // Equal levels are refused too: db_min has to be strictly below db_max, or the range
        // between them would be empty.
        QTest::newRow("equal levels") << QByteArray("[rtlsdr]\ndb_min=0\ndb_max=0") << "rtlsdr/db_max" << 20.0
                                      << "invalid setting rtlsdr/db_min=0 rtlsdr/db_max=0 (db_min below db_max) using -60 "
                                         "and 20";
        QTest::newRow("widest levels") << QByteArray("[hackrf]\ndb_min=-300\ndb_max=100") << "hackrf/db_max" << 100.0
                                       << "";

        // These settings are clamped: a number outside the range goes to the nearer limit, so
        // overlap 0 gives 0.01 and 99 gives 5. NaN, infinity and text have no nearer limit to go
        // to and give the default, 1 for overlap.
        const QString clamp = "invalid setting hackrf/%1=%2 (allowed %3) using %4";
        // 0.01f widened to double is about 0.0099999998, too far from 0.01 even for the tolerance
        // QCOMPARE() allows between doubles.
        QTest::newRow("overlap 0") << QByteArray("[hackrf]\noverlap=0") << "hackrf/overlap" << double(0.01f)
                                   << clamp.arg("overlap", "0", "0.01 to 5", "0.01");
        QTest::newRow("overlap -1") << QByteArray("[hackrf]\noverlap=-1") << "hackrf/overlap" << double(0.01f)
                                    << clamp.arg("overlap", "-1", "0.01 to 5", "0.01");
        QTest::newRow("overlap 99") << QByteArray("[hackrf]\noverlap=99") << "hackrf/overlap" << 5.0
                                    << clamp.arg("overlap", "99", "0.01 to 5", "5");
        QTest::newRow("overlap nan") << QByteArray("[hackrf]\noverlap=nan") << "hackrf/overlap" << 1.0
                                     << clamp.arg("overlap", "nan", "0.01 to 5", "1");
        QTest::newRow("rise 0") << QByteArray("[hackrf]\nrise_time=0") << "hackrf/rise_time" << double(0.001f)
                                << clamp.arg("rise_time", "0", "0.001 to 0.1", "0.001");
        QTest::newRow("fade 1e9") << QByteArray("[hackrf]\nfade_time=1e9") << "hackrf/fade_time" << 1.0
                                  << clamp.arg("fade_time", "1e9", "0.01 to 1", "1");
        QTest::newRow("curve 0") << QByteArray("[hackrf]\ncurve=0") << "hackrf/curve" << double(0.1f)
                                 << clamp.arg("curve", "0", "0.1 to 1", "0.1");
        // Infinity is not clamped to the upper limit of 1; it gives the default 0.5, as NaN would.
        QTest::newRow("curve inf") << QByteArray("[hackrf]\ncurve=inf") << "hackrf/curve" << 0.5
                                   << clamp.arg("curve", "inf", "0.1 to 1", "0.5");
        QTest::newRow("Pluto fade text") << QByteArray("[pluto]\nfade_time=slow") << "pluto/fade_time" << double(0.3f)
                                         << "invalid setting pluto/fade_time=slow (allowed 0.01 to 1) using 0.3";

        // There is no upper limit, and 0 itself is refused. The warning gives the default in
        // seconds, 0.150, while the loaded column holds 150 milliseconds.
        const QString tune = "invalid setting app/tune_interval=%1 (allowed above 0) using 0.150";
        QTest::newRow("tune_interval -3") << QByteArray("[app]\ntune_interval=-3") << "app/tune_interval" << 150.0
                                          << tune.arg("-3");
        QTest::newRow("tune_interval 0") << QByteArray("[app]\ntune_interval=0") << "app/tune_interval" << 150.0
                                         << tune.arg("0");
        QTest::newRow("tune_interval text") << QByteArray("[app]\ntune_interval=soon") << "app/tune_interval" << 150.0
                                            << tune.arg("soon");
        QTest::newRow("tune_interval 0.5") << QByteArray("[app]\ntune_interval=0.5") << "app/tune_interval" << 500.0
                                           << "";

        // Built at run time from the same function that load() is expected to fall back to, so the
        // row does not depend on the processor count.
        const QString threads = "invalid setting spectrum/threads=%1 (allowed whole numbers 1 to 64) using "
                                + QString::number(Config::default_spectrum_threads());
        const double auto_threads = Config::default_spectrum_threads();
        QTest::newRow("threads 1") << QByteArray("[spectrum]\nthreads=1") << "spectrum/threads" << 1.0 << "";
        QTest::newRow("threads 12") << QByteArray("[spectrum]\nthreads=12") << "spectrum/threads" << 12.0 << "";
        QTest::newRow("threads 0") << QByteArray("[spectrum]\nthreads=0") << "spectrum/threads" << auto_threads
                                   << threads.arg("0");
        QTest::newRow("threads 65") << QByteArray("[spectrum]\nthreads=65") << "spectrum/threads" << auto_threads
                                    << threads.arg("65");
        // Within 1 to 64 but not whole: it is refused and gives the default, neither rounded to 3
        // nor cut to 2.
        QTest::newRow("threads 2.5") << QByteArray("[spectrum]\nthreads=2.5") << "spectrum/threads" << auto_threads
                                     << threads.arg("2.5");
        QTest::newRow("threads text") << QByteArray("[spectrum]\nthreads=many") << "spectrum/threads" << auto_threads
                                      << threads.arg("many");

        const QString fade = "invalid setting view/hold_max_fade=%1 (allowed 0 to 1000) using 1";
        QTest::newRow("hold_max_fade nan") << QByteArray("[view]\nhold_max_fade=nan") << "view/hold_max_fade" << 1.0
                                           << fade.arg("nan");
        // Falls back to the default 1 and not to the limit 0, unlike the clamped device settings
        // above.
        QTest::newRow("hold_max_fade -2") << QByteArray("[view]\nhold_max_fade=-2") << "view/hold_max_fade" << 1.0
                                          << fade.arg("-2");
        QTest::newRow("hold_max_fade 3") << QByteArray("[view]\nhold_max_fade=3") << "view/hold_max_fade" << 3.0 << "";

        QTest::newRow("waterfall_rate 0") << QByteArray("[view]\nwaterfall_rate=0") << "view/waterfall_rate" << 30.0
                                          << "invalid setting view/waterfall_rate=0 (allowed 1 to 1000) using 30";
        QTest::newRow("waterfall_rate 1000") << QByteArray("[view]\nwaterfall_rate=1000") << "view/waterfall_rate"
                                             << 1000.0 << "";
        // 1e9 is a whole number and readable, so it is the range that refuses it and not the
        // notation.
        QTest::newRow("waterfall_rows huge") << QByteArray("[view]\nwaterfall_rows=1e9") << "view/waterfall_rows"
                                             << 1024.0
                                             << "invalid setting view/waterfall_rows=1e9 (allowed 16 to 65536) using 1024";
        QTest::newRow("waterfall_rows 4096") << QByteArray("[view]\nwaterfall_rows=4096") << "view/waterfall_rows"
                                             << 4096.0 << "";
        // 0 is inside the allowed range, so it must load without a warning and must not be
        // mistaken for an unset value.
        QTest::newRow("pre_roll off") << QByteArray("[app]\npre_roll=0") << "app/pre_roll" << 0.0 << "";
        QTest::newRow("pre_roll 0.5") << QByteArray("[app]\npre_roll=0.5") << "app/pre_roll" << 0.5 << "";
        QTest::newRow("pre_roll negative") << QByteArray("[app]\npre_roll=-1") << "app/pre_roll" << 1.0
                                           << "invalid setting app/pre_roll=-1 (allowed 0 to 60) using 1";
        QTest::newRow("pre_roll an hour") << QByteArray("[app]\npre_roll=3600") << "app/pre_roll" << 1.0
                                          << "invalid setting app/pre_roll=3600 (allowed 0 to 60) using 1";
        // The default is 0, the same as the lower limit.
        QTest::newRow("waterfall_height -5") << QByteArray("[view]\nwaterfall_height=-5") << "view/waterfall_height"
                                             << 0.0
                                             << "invalid setting view/waterfall_height=-5 (allowed 0 to 16384) using 0";
    }
    void numbers_are_checked()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, key);
        QFETCH(double, loaded);
        QFETCH(QString, warning);
        // QFETCH() above declares a local named `ini` that hides the method, hence this->.
        write_ini(this->ini(), ini + "\n");
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        // Covers both loads: the one announced message is let through, any further "invalid
        // setting" fails the row. For rows without a warning that means none at all, and for the
        // others that the second load finds a corrected file.
        QTest::failOnWarning(QRegularExpression("invalid setting"));
        Config c;
        c.base_dir = dir.path();
        c.load(this->ini());
        QCOMPARE(value_of(c, key), loaded);
        c.save();

        // A fresh object starts from the defaults, so a value other than the default can have come
        // only from the saved file.
        Config again;
        again.base_dir = dir.path();
        again.load(this->ini());
        QCOMPARE(value_of(again, key), loaded);
    }

    // An unusable entry leaves the list of offered rates; nothing usable left gives the defaults.
    void rate_lists_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QStringList>("rates");
        QTest::addColumn<QString>("warning");
        const QString hackrf = "invalid setting hackrf/sample_rates=%1 (allowed 2000000 to 20000000) using %2";
        // The entries that remain keep their order, and the warning shows the list before and
        // after.
        QTest::newRow("one bogus entry") << QByteArray("[hackrf]\nsample_rates=20000000, bogus, 5000000")
                                         << QStringList{"20000000", "5000000"}
                                         << hackrf.arg("20000000, bogus, 5000000", "20000000, 5000000");
        QTest::newRow("absurd entries") << QByteArray("[hackrf]\nsample_rates=1e300, inf, nan, 0, 8000000")
                                        << QStringList{"8000000"} << hackrf.arg("1e300, inf, nan, 0, 8000000", "8000000");
        // With no entry left the list would be empty, so the default rates take its place.
        QTest::newRow("nothing usable") << QByteArray("[hackrf]\nsample_rates=1e300, -1")
                                        << QStringList{"20000000", "10000000", "5000000"}
                                        << hackrf.arg("1e300, -1", "20000000, 10000000, 5000000");
        // A key that is present but empty is not treated as missing: it gives the defaults too,
        // but with a warning.
        QTest::newRow("empty") << QByteArray("[hackrf]\nsample_rates=") << QStringList{"20000000", "10000000", "5000000"}
                               << hackrf.arg("", "20000000, 10000000, 5000000");
        QTest::newRow("one rate") << QByteArray("[hackrf]\nsample_rates=8000000") << QStringList{"8000000"} << "";
        // 61440000 is the upper limit and stays; only the entry above it goes.
        QTest::newRow("Pluto above its range")
            << QByteArray("[pluto]\nsample_rates=61440000, 70000000") << QStringList{"61440000"}
            << "invalid setting pluto/sample_rates=61440000, 70000000 (allowed 520834 to 61440000) using 61440000";
    }
    void rate_lists()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QStringList, rates);
        QFETCH(QString, warning);
        write_ini(this->ini(), ini + "\n");
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QTest::failOnWarning(QRegularExpression("invalid setting"));
        Config c;
        c.base_dir = dir.path();
        c.load(this->ini());
        // The row's own text tells which device it is about, so no extra column is needed; the
        // second load below chooses in the same way.
        const QStringList& loaded = ini.startsWith("[pluto]") ? c.pluto.sample_rates : c.hackrf.sample_rates;
        QCOMPARE(loaded, rates);
        c.save();
        Config again;
        again.load(this->ini());
        QCOMPARE(ini.startsWith("[pluto]") ? again.pluto.sample_rates : again.hackrf.sample_rates, rates);
    }

    void relative_filename_data()
    {
        QTest::addColumn<QString>("stored");
        // Empty means that the stored name is expected back as it is, as for an absolute path or
        // no name.
        QTest::addColumn<QString>("path");  // below the settings directory
        QTest::newRow("plain name") << "demo.iqs" << "/demo.iqs";
        QTest::newRow("subdirectory") << "record/demo.iqs" << "/record/demo.iqs";
        // "./record/../demo.iqs" has to be reduced to "/demo.iqs" below the settings directory, so
        // the result is compared in its shortest form.
        QTest::newRow("dot segments") << "./record/../demo.iqs" << "/demo.iqs";
        QTest::newRow("absolute") << "/srv/iq/demo.iqs" << "";
        QTest::newRow("empty") << "" << "";
    }
    void relative_filename()
    {
        QFETCH(QString, stored);
        QFETCH(QString, path);
        {
            // The inner block matters: QSettings writes its changes out when it is destroyed, so
            // the file is complete before load() reads it. Going through QSettings also leaves any
            // escaping to it.
            QSettings s(ini(), QSettings::IniFormat);
            s.setValue("app/filename", stored);
        }
        QTemporaryDir elsewhere;
        const QString cwd = QDir::currentPath();
        // Moves to an unrelated directory, so that a name resolved against the current directory
        // instead of the settings directory gives a wrong path.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        Config c;
        c.base_dir = dir.path();
        c.load(ini());
        const QString resolved = c.file_path();
        // Restored before the comparisons, because a failing QCOMPARE() returns at once and would
        // leave later tests in a directory that is deleted with `elsewhere`.
        QDir::setCurrent(cwd);
        QCOMPARE(resolved, path.isEmpty() ? stored : dir.path() + path);
        // file_path() works out the full path without changing the setting. The relative name is
        // what gets saved again, so it still fits after the directory has moved.
        QCOMPARE(c.filename, stored);
        c.save();
        QCOMPARE(QSettings(ini(), QSettings::IniFormat).value("app/filename").toString(), stored);
    }

    // Installed, the settings, the wisdom and record/ are three directories; a relative
    // recording name still means the same file beside record/. Unset ones fall back to base_dir.
    void places_data()
    {
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("wisdom");
        QTest::addColumn<QString>("file");
        // Both directories are empty, so the wisdom file and the recording land below base_dir,
        // "/p".
        QTest::newRow("portable") << "" << "" << "/p/fftw_wisdom.txt" << "/p/record/a.iqs";
        QTest::newRow("standard places") << "/h/.cache/glintwave" << "/h/.local/share/glintwave"
                                         << "/h/.cache/glintwave/fftw_wisdom.txt" << "/h/.local/share/glintwave/record/a.iqs";
    }
    void places()
    {
        QFETCH(QString, cache);
        QFETCH(QString, data);
        QFETCH(QString, wisdom);
        QFETCH(QString, file);
        // Nothing is loaded or saved here; the paths are only put together, so the directories
        // need not exist.
        Config c;
        c.base_dir = "/p";
        c.cache_dir = cache;
        c.data_dir = data;
        c.filename = "record/a.iqs";
        // The settings file stays below base_dir in both rows, whatever the other two directories
        // are.
        QCOMPARE(c.settings_path(), QString("/p/glintwave.ini"));
        QCOMPARE(c.wisdom_path(), wisdom);
        QCOMPARE(c.file_path(), file);
    }

    // scripts/run writes its demo settings through scripts/demo-settings: whatever the clone's
    // path holds, the recording's path must read back whole.
    void demo_settings_script_data()
    {
        QTest::addColumn<QString>("recording");
        QTest::newRow("plain") << "/home/u/glintwave/build/release/record/demo-2410MHz.iqs";
        // Unquoted, the comma would make QSettings return a list instead of one path.
        QTest::newRow("comma") << "/home/u/a,b/record/demo-2410MHz.iqs";
        // Unquoted, QSettings takes a semicolon as the start of a comment, and the path would end
        // at "/home/u/a".
        QTest::newRow("semicolon") << "/home/u/a;b/record/demo-2410MHz.iqs";
        QTest::newRow("both and blanks") << "/home/u/my clone, v2; old /demo.iqs";
        QTest::newRow("quote and backslash") << "/home/u/\"q\" \\x/demo.iqs";
        // $HOME and the backticks would be expanded if the script let the shell evaluate the path
        // a second time.
        QTest::newRow("hash, equals, percent, dollar") << "/home/u/#1=a%20$HOME`x`/demo.iqs";
        QTest::newRow("Cyrillic") << "/home/u/записи/demo.iqs";
        // A raw newline would end the INI entry after "two", so it has to be stored as an escape.
        QTest::newRow("newline") << "/home/u/two\nlines/demo.iqs";
    }
    void demo_settings_script()
    {
        QFETCH(QString, recording);
        QProcess script;
        // Passes the script's output on to the test's own, where its error text can be seen when a
        // check below fails.
        script.setProcessChannelMode(QProcess::ForwardedChannels);
        // The arguments go to bash as a list, without a shell parsing them first, so the script
        // receives the path exactly as the row has it. GLINTWAVE_SOURCE_DIR must be a string
        // literal, since it is joined to the text after it.
        script.start("bash", {GLINTWAVE_SOURCE_DIR "/scripts/demo-settings", ini(), recording});
        // False after 30 seconds, and also when bash could not be started.
        QVERIFY(script.waitForFinished(30000));
        // Asked before the exit code, which means something only after a normal exit.
        QCOMPARE(script.exitStatus(), QProcess::NormalExit);
        QCOMPARE(script.exitCode(), 0);
        Config c;
        c.base_dir = dir.path();
        c.load(ini());
        QCOMPARE(c.filename, recording);
        // The defaults are HackRF and Usb, as the first test shows, so File in both places proves
        // that the script wrote these keys.
        QCOMPARE(c.source, DataSource::File);
        QCOMPARE(c.transp, DataTransp::File);
        QCOMPARE(c.auto_start, true);
    }

    void unwritable_directory_does_not_crash()
    {
        Config c;
        // Ordinary directories cannot be created under /proc, not even by root, so saving has to
        // fail whoever runs the test.
        c.base_dir = "/proc/nonexistent-glintwave";
        c.load(c.settings_path());
        c.save();
        // The default width is still there, so the failed load and save left the object usable.
        QCOMPARE(c.width, 2048);
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
