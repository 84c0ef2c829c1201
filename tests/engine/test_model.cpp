/*
 * Drives a Model through choosing a source, tuning, starting, stopping and refusing bad requests,
 * and checks its return values, its signals and the settings it writes back. The settings are one
 * object shared by the whole process, so they are reset before each test and again for each data
 * row. Recordings written to a temporary directory stand in for a device wherever a test needs a
 * header or a real run. Signal spies are usually attached after the first source choice, so that
 * they count just the step under test.
 */
#include "app/config.h"
#include "core/exception.h"
#include "dsp/heat_task.h"
#include "engine/glowmap_size.h"
#include "engine/model.h"
#include "support/test_recording.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <typeinfo>

// Lets a data table hold callables: QTest columns and QFETCH need a type known to Qt's meta-type
// system.
Q_DECLARE_METATYPE(std::function<void(Model&)>)

class TestModel : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Restores just the fields listed here. A test that changes another one, such as cmap or the
    // list of sample rates, has to put it back itself.
    static void reset_settings()
    {
        Config& c = config();
        c.hackrf.center_freq = 2410e6;
        c.hackrf.sample_rate = 20e6;
        c.hackrf.selector.clear();
        c.filename.clear();
        c.source = DataSource::HackRF;
        c.transp = DataTransp::Usb;
        c.load_wisdom = false;
        c.tune_interval = std::chrono::milliseconds(150);
    }

private slots:
    // Runs once, before the first init(). The two directories set here are not touched by
    // reset_settings(), so they hold for the whole run.
    void initTestCase()
    {
        register_meta_types();
        config().base_dir = dir.path();
        config().record_dir = dir.path();
    }
    // QTest calls this before each test function and each data row, so a frequency or filename
    // stored by one row can't leak into the next.
    void init() { reset_settings(); }

    // A centre outside the range is clamped to its nearer end: 5e5 becomes 1e6 and 8e9 becomes
    // 7.2e9. A zero means "keep the present value", so 100e6 with span 0 moves the centre and
    // leaves the span at 20e6.
    void tune_data()
    {
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("span");
        QTest::addColumn<double>("expected_center");
        QTest::addColumn<bool>("emits");
        QTest::newRow("below the range") << 5e5 << 2e7 << 1e6 << true;
        QTest::newRow("above the range") << 8e9 << 2e7 << 7.2e9 << true;
        QTest::newRow("centre only") << 100e6 << 0.0 << 100e6 << true;
        QTest::newRow("zero changes nothing") << 0.0 << 0.0 << 2410e6 << false;
        QTest::newRow("same band") << 2410e6 << 2e7 << 2410e6 << false;
    }
    void tune()
    {
        QFETCH(double, center);
        QFETCH(double, span);
        QFETCH(double, expected_center);
        QFETCH(bool, emits);
        Model model;
        model.set_source(DataSource::HackRF, DataTransp::Usb, true);
        // The band comes from the settings that init() wrote; it is the starting point for the
        // expected values in the table.
        QCOMPARE(model.band(), (Band{2410e6, 20e6}));
        QSignalSpy changed(&model, &Model::band_changed);
        const Band band = model.tune(center, span);
        QCOMPARE(band.center, expected_center);
        QCOMPARE(band.span, 20e6);
        // The signal reports a real change of band, not a call: tuning to 2410e6 and 2e7 again
        // stays silent.
        QCOMPARE(changed.count(), emits ? 1 : 0);
        QCOMPARE(config().hackrf.center_freq.load(), expected_center);
    }

    void tune_without_profile_changes_nothing()
    {
        // The file is never created, so choosing it leaves the model without a header. Tuning then
        // has no device limits to work with and yields a default Band.
        config().filename = dir.filePath("absent.iqs");
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        QVERIFY(!model.header());
        QSignalSpy changed(&model, &Model::band_changed);
        QCOMPARE(model.tune(100e6, 2e6), Band{});
        QCOMPARE(changed.count(), 0);
        QVERIFY(!model.sample_rate());
    }

    void refusals_data()
    {
        QTest::addColumn<std::function<void(Model&)>>("call");
        QTest::addColumn<QString>("warning");
        QTest::newRow("stop") << std::function<void(Model&)>([](Model& m) { m.stop(); }) << "not running";
        QTest::newRow("pause") << std::function<void(Model&)>([](Model& m) { m.pause(); }) << "not running";
        QTest::newRow("resume") << std::function<void(Model&)>([](Model& m) { m.resume(); }) << "not running";
        QTest::newRow("record") << std::function<void(Model&)>([](Model& m) { m.start_recording(); }) << "not running";
        QTest::newRow("stop record") << std::function<void(Model&)>([](Model& m) { m.stop_recording(); })
                                     << "not running";
        QTest::newRow("stop monitor") << std::function<void(Model&)>([](Model& m) { m.stop_monitor(); })
                                      << "Monitor not running";
    }
    void refusals()
    {
        QFETCH(std::function<void(Model&)>, call);
        QFETCH(QString, warning);
        Model model;
        QSignalSpy stopped(&model, &Model::stopped);
        QSignalSpy paused(&model, &Model::pause_started);
        // Has to be registered before the call. It also acts as a check, because QTest fails a
        // test whose expected message never arrives. The "stop monitor" row needs the same text
        // twice, once for the call and once for the destructor.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        call(model);
        QCOMPARE(stopped.count(), 0);
        QCOMPARE(paused.count(), 0);
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");  // from the destructor
    }

    void set_source_signals_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("emitted");
        QTest::newRow("same pair without force") << false << 0;
        QTest::newRow("same pair with force") << true << 1;
    }
    void set_source_signals()
    {
        QFETCH(bool, force);
        QFETCH(int, emitted);
        Model model;
        // Forced so that the model takes the pair whatever it held before; the spies come later
        // and miss these signals.
        model.set_source(DataSource::HackRF, DataTransp::Usb, true);
        QSignalSpy source(&model, &Model::source_changed);
        QSignalSpy selector(&model, &Model::selector_changed);
        QSignalSpy rate(&model, &Model::sample_rate_changed);
        model.set_source(DataSource::HackRF, DataTransp::Usb, force);
        // Without force, a repeat of the current pair is dropped before any of the three signals;
        // with force, each goes out once.
        QCOMPARE(source.count(), emitted);
        QCOMPARE(selector.count(), emitted);
        QCOMPARE(rate.count(), emitted);
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    void device_choices_follow_the_settings()
    {
        config().hackrf.sample_rates = {"20000000", "fast", "5000000"};
        Model model;
        QSignalSpy config_changed(&config(), &Config::changed);
        model.set_source(DataSource::HackRF, DataTransp::Usb, true);
        // The entry "fast" is not a number and is skipped; the others keep their order.
        QCOMPARE(model.sample_rates(), (QList<double>{20e6, 5e6}));
        QCOMPARE(model.sample_rate(), std::optional<Frequency>(20e6));
        QVERIFY(model.selectors().isEmpty());  // no monitor: nothing attached

        QSignalSpy rate(&model, &Model::sample_rate_changed);
        QSignalSpy band(&model, &Model::band_changed);
        // For this device the sample rate is also the width of the band, so going from 20e6 to 5e6
        // gives one rate signal and one band signal.
        model.set_sample_rate(5e6);
        QCOMPARE(rate.count(), 1);
        QCOMPARE(config().hackrf.sample_rate.load(), 5e6);
        QCOMPARE(band.count(), 1);
        QCOMPARE(model.band().span, 5e6);

        QSignalSpy selector(&model, &Model::selector_changed);
        model.set_selector("0000000000000000a06063c8234e925f");
        // Choosing the same selector again is not a change, hence a single signal below.
        model.set_selector("0000000000000000a06063c8234e925f");
        QCOMPARE(selector.count(), 1);
        QCOMPARE(config().hackrf.selector, QString("0000000000000000a06063c8234e925f"));
        // The rate and the selector each change the settings; a lower bound leaves room for
        // further notifications.
        QVERIFY(config_changed.count() >= 2);
        // reset_settings() doesn't restore this list, so the bad entry would stay for the tests
        // that follow.
        config().hackrf.sample_rates = {"20000000", "10000000", "5000000"};
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    void file_choice_reads_the_header()
    {
        // The second dot matters: the selector expected below is "capture", the name up to the
        // first dot, not "capture.2024".
        const QString path = dir.filePath("capture.2024.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(100e6, 10e6), {{1, 100000000}}));
        Model model;
        // init() cleared the filename, so no recording is open yet and the signals counted below
        // come from set_filename alone.
        model.set_source(DataSource::File, DataTransp::File, true);
        QSignalSpy file(&model, &Model::filename_changed);
        QSignalSpy band(&model, &Model::band_changed);
        model.set_filename(path);
        QCOMPARE(file.count(), 1);
        QVERIFY(model.header());
        QCOMPARE(model.profile()->name, QString("HackRF"));
        // A recording offers one rate, the one in its header, in place of the list from the
        // settings.
        QCOMPARE(model.sample_rates(), QList<double>{10e6});
        QCOMPARE(model.band(), (Band{100e6, 10e6}));
        QCOMPARE(band.count(), 1);
        QCOMPARE(model.selectors(), QList<QString>{"capture"});
        QCOMPARE(config().filename, path);
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    // A colour map the program does not have: a warning, the turbo map, and the setting as it was.
    void unknown_colour_map_falls_back()
    {
        // Names are matched with their case, so "Turbo" is unknown although "turbo" exists.
        config().cmap = "Turbo";
        QTest::ignoreMessage(QtWarningMsg, "cmap \"Turbo\" not found; available: gnuplot2, hot, inferno, jet, magma, turbo, viridis; using turbo");
        Model model;
        QCOMPARE(model.color_map().size(), 2048);
        QCOMPARE(config().cmap, QString("Turbo"));
        // Puts back a known name, since reset_settings() leaves cmap alone and later models would
        // print the warning again.
        config().cmap = "turbo";
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    // A relative filename in the settings names a recording beside the settings file,
    // whatever the current directory; the setting keeps its relative text.
    void relative_filename_is_beside_the_settings()
    {
        QVERIFY(QDir(dir.path()).mkpath("record"));
        const QString path = dir.filePath("record/relative.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(100e6, 10e6), {{1, 100000000}}));
        QTemporaryDir elsewhere;
        const QString cwd = QDir::currentPath();
        // From this empty directory, a lookup relative to the current directory would find
        // nothing.
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        config().filename = "record/relative.iqs";
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        // Restored ahead of the checks: a failing one returns at once, and later tests would be
        // left in a directory that is deleted with this function.
        QDir::setCurrent(cwd);
        QCOMPARE(model.filename(), path);
        QVERIFY(model.header());
        QCOMPARE(model.band(), (Band{100e6, 10e6}));
        // The resolved path is kept in the model only.
        QCOMPARE(config().filename, QString("record/relative.iqs"));
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    // Source and transport are plain integers so that a row can hold a value such as 9, which
    // start() doesn't support. header_source is written into the recording's header, so 0 there
    // yields a readable file from an unknown device.
    void failing_starts_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<int>("transp");
        QTest::addColumn<int>("header_source");  // -1: no file at all
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing file") << 0 << 3 << -1 << "file" << "Файл не найден: ";
        QTest::newRow("unknown recording device") << 0 << 3 << 0 << "glintwave" << "неизвестным устройством";
        QTest::newRow("unsupported transport") << 2 << 3 << 1 << "invalid" << "Unsupported data transport";
        QTest::newRow("unsupported source") << 9 << 1 << 1 << "runtime" << "Unsupported source type";
    }
    void failing_starts()
    {
        QFETCH(int, source);
        QFETCH(int, transp);
        QFETCH(int, header_source);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        const QString path = dir.filePath("start.iqs");
        // The rows share this path and the directory outlives them, so a recording left by an
        // earlier row would hide the missing-file case.
        QFile::remove(path);
        if (header_source >= 0) {
            FileHeader h = test_recording::hackrf_header();
            h.set_source(std::uint8_t(header_source));
            QVERIFY(test_recording::write(path, h, {{1, 1}}));
        }
        config().filename = path;
        Model model;
        model.set_source(DataSource(source), DataTransp(transp), true);
        QSignalSpy started(&model, &Model::started);
        // The kind column names the handler a row must reach; an error of another type lands in a
        // different handler and fails the comparison there.
        try {
            model.start(QSize(2048, 300));
            QFAIL("started");
        } catch (const FileNotFoundException& e) {
            QCOMPARE(kind, QString("file"));
            QVERIFY(e.message().contains(path));
            QVERIFY(e.message().startsWith(text));
        } catch (const Exception& e) {
            QCOMPARE(kind, QString("glintwave"));
            QVERIFY2(e.message().contains(text), qPrintable(e.message()));
        } catch (const std::invalid_argument& e) {
            QCOMPARE(kind, QString("invalid"));
            QCOMPARE(QString(e.what()), text);
        } catch (const std::runtime_error& e) {
            QCOMPARE(kind, QString("runtime"));
            QCOMPARE(QString(e.what()), text);
        }
        // A failed start leaves nothing half-built: no run, no replay, no source task and no
        // started signal.
        QVERIFY(!model.running());
        QVERIFY(!model.replay());
        QCOMPARE(started.count(), 0);
        QVERIFY(!model.source_task());
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    void inconsistent_header_is_the_start_error()
    {
        const QString path = dir.filePath("rate0.iqs");
        FileHeader h = test_recording::hackrf_header();
        h.set_sample_rate(0);
        QVERIFY(test_recording::write(path, h, {{1, 2410000000}}));
        config().filename = path;
        const QString text = QStringLiteral("Неверный заголовок файла: частота дискретизации 0");
        Model model;
        // The expected text is quoted because QDebug prints a QString in quotes. Each registration
        // covers one message, so the choice here and the start below need one apiece.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("\"%1\"").arg(text)));
        model.set_source(DataSource::File, DataTransp::File, true);
        // Refused when chosen: nothing to show or start from ...
        QVERIFY(!model.header());
        QVERIFY(!model.profile());
        QVERIFY(!model.sample_rate());
        // ... and starting anyway says why.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("\"%1\"").arg(text)));
        try {
            model.start(QSize(2048, 300));
            QFAIL("started");
        } catch (const Exception& e) {
            QCOMPARE(e.message(), text);
        }
        QVERIFY(!model.running());
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    // The heat task's first job asks for a calibration tune_interval later; a run
    // stopped before it comes must not be calibrated afterwards, nor the next run twice.
    void calibration_belongs_to_its_run_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("nothing while stopped") << false;
        QTest::newRow("next run calibrated once") << true;
    }
    void calibration_belongs_to_its_run()
    {
        QFETCH(bool, restart);
        const QString path = dir.filePath("calibrate.iqs");
        QVERIFY(test_recording::write(path, test_recording::hackrf_header(),
                                      {{1700000000000000ull, 2410000000ull}, {1700000000013107ull, 2410000000ull}}));
        config().filename = path;
        config().tune_interval = std::chrono::milliseconds(50);
        Model model;
        model.set_source(DataSource::File, DataTransp::File, true);
        QSignalSpy calibrated(&model, &Model::calibrated);
        model.start(QSize(64, 16));
        // One finished block means that the first job has run and asked for its calibration.
        QTRY_VERIFY_WITH_TIMEOUT(model.heat_task()->blocks_done.count() >= 1, 20000);
        model.stop();  // joined: the first job's request is queued to this thread by now
        // Compared before the event loop runs again, so the queued request can't have been
        // delivered since the stop.
        QCOMPARE(calibrated.count(), 0);
        // The new run begins while the old run's request is still queued, which is the case where
        // a stale one could be taken for its own.
        if (restart)
            model.start(QSize(64, 16));
        QTest::qWait(500);  // ten tune intervals: a stale calibration has fired by now
        if (restart) {
            QTRY_VERIFY_WITH_TIMEOUT(calibrated.count() >= 1, 20000);
            // A second wait after the first calibration gives a duplicate time to show up; the
            // count must still be 1.
            QTest::qWait(500);
            model.stop();
        }
        QCOMPARE(calibrated.count(), restart ? 1 : 0);
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    // Sizes outside 64..16384 x 16..4096 are refused before anything is allocated; the
    // cell count never overflows (2000000000 x 2 once gave a pool of -294967296).
    void glowmap_sizes_are_bounded_data()
    {
        // The rows stand on both sides of each limit: 63 and 64 wide, 16384 and 16385 wide, 15 and
        // 16 high, 4096 and 4097 high.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("valid");
        QTest::newRow("2000000000 x 2") << QSize(2000000000, 2) << false;
        QTest::newRow("70000 x 70000") << QSize(70000, 70000) << false;
        QTest::newRow("63 wide") << QSize(63, 300) << false;
        QTest::newRow("15 high") << QSize(2048, 15) << false;
        QTest::newRow("16385 wide") << QSize(16385, 300) << false;
        QTest::newRow("4097 high") << QSize(2048, 4097) << false;
        QTest::newRow("0 x 0") << QSize(0, 0) << false;
        QTest::newRow("negative") << QSize(-1, 300) << false;
        QTest::newRow("smallest") << QSize(64, 16) << true;
        QTest::newRow("largest") << QSize(16384, 4096) << true;
    }
    void glowmap_sizes_are_bounded()
    {
        QFETCH(QSize, size);
        QFETCH(bool, valid);
        QCOMPARE(GlowmapSize::valid(size), valid);
        // The width is widened before multiplying, so 70000 x 70000 gives 4900000000 instead of
        // wrapping at 32 bits. The count must be right even for sizes that are refused.
        QCOMPARE(GlowmapSize::cells(size), std::int64_t(size.width()) * size.height());
        // Accepted sizes end here; the rest goes on to show that start() refuses the others.
        if (valid)
            return;
        Model model;
        // A start with no source chosen throws std::bad_cast, so one is set to make the size the
        // reason for the failure.
        model.set_source(DataSource::HackRF, DataTransp::Usb, true);
        QSignalSpy started(&model, &Model::started);
        try {
            model.start(size);
            QFAIL("started");
        } catch (const Exception& e) {
            QCOMPARE(e.message(), QString("Неверный размер glowmap: %1 x %2").arg(size.width()).arg(size.height()));
        }
        QVERIFY(!model.running());
        QCOMPARE(started.count(), 0);
        // An untouched pool shows that the size was checked before any image was allocated.
        QCOMPARE(model.image_pool().size(), 0);
        QCOMPARE(model.image_pool().allocated(), std::size_t(0));
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }

    void start_without_settings_is_a_bad_cast()
    {
        Model model;  // nothing selected yet: no settings object
        // Reaching the empty handler is the check: a normal return hits QFAIL, and an exception of
        // another type escapes and fails the test.
        try {
            model.start(QSize(2048, 300));
            QFAIL("started");
        } catch (const std::bad_cast&) {
        }
        QVERIFY(!model.running());
        QTest::ignoreMessage(QtWarningMsg, "Monitor not running");
    }
};

// Creates the application object, whose event processing the timed waits and queued requests above
// rely on.
QTEST_MAIN(TestModel)
#include "test_model.moc"
