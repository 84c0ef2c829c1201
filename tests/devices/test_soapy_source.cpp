// The SoapySDR source against the glintfake module, loaded by the real
// libSoapySDR (SOAPY_SDR_PLUGIN_PATH is set by the test's environment): the
// samples it delivers for each stream format, overflows, timeouts and
// failures, retunes and gains, the Model chain live and replayed, and the
// device catalog.

#include "device_test_support.h"
#include "fakes/soapy_fixture/soapy_server.h"

#include "app/config.h"
#include "core/file_header.h"
#include "monitor/soapy_catalog.h"
#include "monitor/source_list.h"
#include "sources/replay_file.h"
#include "sources/scan_soapy_task.h"
#include "sources/sdr_config.h"

#include <SoapySDR/Errors.hpp>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <spawn.h>

using namespace device_test;
using namespace soapy_fixture;

namespace {

// Both values suit the fixture as the catalog test finds it: 2e6 is one of its listed rates and
// 100e6 lies between its 24e6 and 1.7e9 limits, so neither is clamped or replaced.
constexpr double rate = 2e6;
constexpr double center = 100e6;
// The fixture's tone sits an eighth of the rate above the centre: this column of 2048.
constexpr int tone_bin = 1024 + 256;

// The index counts 16-bit values, not I/Q pairs: 0 is the first I, 1 the first Q, 2 the second I.
// The copy goes through memcpy because the block holds raw bytes. There is no bounds check, so the
// head must hold at least 2 * index + 2 bytes.
std::int16_t sample_at(const Block& b, int index)
{
    std::int16_t v = 0;
    std::memcpy(&v, b.head.data() + 2 * index, 2);
    return v;
}

}  // namespace

// Qt Test runs init() and cleanup() around each test function and each of its data rows. The tests
// that drive ScanSoapyTask directly share the pool and settings members; those that build a Model
// work through the global config() instead.
class TestSoapySource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void samples_reach_full_scale_data();
    void samples_reach_full_scale();
    void device_time_labels_blocks_data();
    void device_time_labels_blocks();
    void overflow_is_counted_as_drop();
    void timeout_is_retried();
    void failure_ends_run_data();
    void failure_ends_run();
    void retune_and_gains_reach_device();
    void convert_clips_data();
    void convert_clips();

    void model_tone_at_its_column_data();
    void model_tone_at_its_column();
    void model_records_and_replays_tone();
    void model_failure_is_one_message();

    void catalog_lists_device_ranges();
    void model_lists_devices_refresh_last();
    void rates_from_a_range_data();
    void rates_from_a_range();
    void settings_round_trip_data();
    void settings_round_trip();

    void remote_device_listed_streams_and_retunes();
    void quit_leaves_held_scan_data();
    void quit_leaves_held_scan();
    void exit_with_held_scan();

private:
    // Sized in bytes: 65536 I/Q pairs of two 16-bit values make 262144. Being a member, the pool
    // outlives the tasks and blocks that the tests hold as locals.
    BufferPool<unsigned char> pool{262144};
    SoapyConfig settings{nullptr};
};

// A skip here skips the whole class. Clearing the remotes keeps the scans that a Model starts away
// from any server named in the configuration; tests that need a remote pass or set it themselves.
void TestSoapySource::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("SOAPY_SDR_PLUGIN_PATH"))
        QSKIP("SOAPY_SDR_PLUGIN_PATH must name the glintfake module's directory");
    config().soapy.remotes.clear();
}

// The settings object is shared, so the rate and the LNA gain are put back before each row. The
// value 20 is what the full-scale test later looks for in the device log.
void TestSoapySource::init()
{
    settings.sample_rate = rate;
    settings.set_gain({QStringLiteral("LNA"), 20.0});
}

// The locals of the test function are gone by now, its task and received blocks included, so a
// buffer still out at this point was never given back.
void TestSoapySource::cleanup()
{
    QCOMPARE(pool.available(), pool.allocated());
}

// Each row must come out at the same 16-bit level. With a full scale of 2048 the half-amplitude
// tone is 1024 raw, which has to be multiplied by 16 to reach 16384.
void TestSoapySource::samples_reach_full_scale_data()
{
    QTest::addColumn<QString>("args");
    QTest::newRow("cs16 16-bit") << "driver=glintfake,format=CS16";
    QTest::newRow("cs16 12-bit full scale") << "driver=glintfake,format=CS16,fullscale=2048";
    QTest::newRow("cf32") << "driver=glintfake,format=CF32";
}

void TestSoapySource::samples_reach_full_scale()
{
    // The tone starts at phase 0 with amplitude 0.5 of the device's full scale: I = 16384, Q = 0.
    QFETCH(QString, args);
    CallLog calls;
    // Locals go in reverse order: the run first, then the block store it feeds, then the task, and
    // the call log last. Keep this order when adding to a test.
    ScanSoapyTask task(args, &pool, Band{center, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "soapy");
    QVERIFY2(blocks.wait(2), qPrintable(run.errors().join('\n')));
    task.request_stop();
    // The run must have ended before the log is read, since the closing calls checked below are
    // made on the way out.
    QVERIFY(run.finished(15000));
    QCOMPARE(run.errors(), QStringList());
    const Block first = blocks.all().front();
    // 65536 pairs at 4 bytes each, whatever the stream format: CF32 takes 8 bytes a pair in the
    // stream but is delivered as 16-bit values.
    QCOMPARE(first.size, 262144);
    QCOMPARE(first.band, (Band{center, rate}));
    // One count of slack covers the rounding of the float format, where 0.5 * 32767 = 16383.5
    // falls between two integers.
    QVERIFY2(std::abs(sample_at(first, 0) - 16384) <= 1, qPrintable(QString::number(sample_at(first, 0))));
    QCOMPARE(sample_at(first, 1), std::int16_t(0));
    QCOMPARE(task.drops(), 0);
    const QStringList lines = calls.lines();
    QVERIFY2(lines.contains("setSampleRate 2000000") && lines.contains("setFrequency 100000000") &&
                 lines.contains("setGain LNA 20"),
             qPrintable(lines.join('\n')));
    // The order is part of the check: the stream is stopped, then closed, and the device is
    // released last. The arguments name no serial, so GF1 is the fixture's own default.
    QCOMPARE(lines.mid(lines.size() - 3), (QStringList{"deactivateStream", "closeStream", "unmake serial=GF1"}));
}

// The result is unsigned long because QCOMPARE and the range check set it against block times of
// that type.
static unsigned long system_us()
{
    return static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void TestSoapySource::device_time_labels_blocks_data()
{
    QTest::addColumn<QString>("clock");
    // Set from GPS or the host: taken as it is. Counting from power-up: dated by the system clock.
    QTest::newRow("wall clock") << "wall";
    QTest::newRow("from power-up") << "boot";
}

void TestSoapySource::device_time_labels_blocks()
{
    QFETCH(QString, clock);
    ScanSoapyTask task("driver=glintfake,time=" + clock, &pool, Band{center, rate}, &settings);
    Blocks blocks;
    // Read before the run starts, with its partner read after the run has ended, so the first
    // block's time must fall between the two on either clock.
    const unsigned long before = system_us();
    TaskRun run(task, blocks.consumer(), "soapy");
    // Three blocks give two gaps, so an offset applied to the first block alone would show up as
    // unequal spacing.
    QVERIFY(blocks.wait(3));
    task.request_stop();
    QVERIFY(run.finished(15000));
    const unsigned long after = system_us();
    const std::vector<Block> all = blocks.all();
    QVERIFY2(all.at(0).time_us >= before && all.at(0).time_us <= after,
             qPrintable(QStringLiteral("first block at %1, run %2 … %3").arg(all.at(0).time_us).arg(before).arg(after)));
    // The device's own spacing: 65536 samples at 2 MS/s.
    QCOMPARE(all.at(1).time_us - all.at(0).time_us, 32'768UL);
    // Exact equality works because the spacing follows the sample count: 65536 / 2e6 s is 32768
    // µs. Labels taken from arrival times would jitter.
    QCOMPARE(all.at(2).time_us - all.at(1).time_us, 32'768UL);
}

// An overflow must not end the run or raise an error: three blocks still arrive and the error list
// stays empty.
void TestSoapySource::overflow_is_counted_as_drop()
{
    CallLog calls;
    ScanSoapyTask task("driver=glintfake,fault=overflow,every=3", &pool, Band{center, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "soapy");
    QVERIFY(blocks.wait(3));
    task.request_stop();
    QVERIFY(run.finished(15000));
    QCOMPARE(run.errors(), QStringList());
    QVERIFY(task.drops() > 0);
    // An upper bound, not equality: the task may not count more drops than the device reported,
    // but an overflow in the log need not have become a drop.
    QVERIFY(task.drops() <= calls.count("overflow"));
}

// A read that times out is neither an error nor lost data, so the blocks keep coming while both
// the error list and the drop count stay empty.
void TestSoapySource::timeout_is_retried()
{
    ScanSoapyTask task("driver=glintfake,fault=timeout,every=2", &pool, Band{center, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "soapy");
    QVERIFY(blocks.wait(3));
    task.request_stop();
    QVERIFY(run.finished(15000));
    QCOMPARE(run.errors(), QStringList());
    QCOMPARE(task.drops(), 0);
}

// The last calls show how far each failure got, and so what must be undone. A failed open leaves
// nothing to release, a failed activation needs the stream closed but not deactivated, and a
// failed read needs the full teardown. The library's own errToStr supplies the error text, so the
// rows follow the installed version's wording.
void TestSoapySource::failure_ends_run_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("last_calls");
    QTest::newRow("open") << "make" << "SoapySDR: не удалось открыть driver=glintfake,fault=make: glintfake: cannot open GF1"
                          << QStringList{"make serial=GF1"};
    QTest::newRow("activate") << "activate" << "SoapySDR: поток не запущен: " + QString(SoapySDR::errToStr(SOAPY_SDR_NOT_SUPPORTED))
                              << QStringList{"activateStream", "closeStream", "unmake serial=GF1"};
    QTest::newRow("read") << "fail" << "SoapySDR: ошибка чтения потока: " + QString(SoapySDR::errToStr(SOAPY_SDR_STREAM_ERROR))
                          << QStringList{"deactivateStream", "closeStream", "unmake serial=GF1"};
}

void TestSoapySource::failure_ends_run()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QStringList, last_calls);
    CallLog calls;
    ScanSoapyTask task("driver=glintfake,fault=" + fault, &pool, Band{center, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "soapy");
    // No stop is requested here: the failure itself has to end the run.
    QVERIFY(run.finished(15000));
    QCOMPARE(run.errors(), QStringList{message});
    const QStringList lines = calls.lines();
    QCOMPARE(lines.mid(lines.size() - last_calls.size()), last_calls);
    // When the open fails, exactly one attempt is allowed and there is nothing to unmake. In the
    // other rows each make must be matched by an unmake.
    QCOMPARE(lines.count("make serial=GF1"), fault == "make" ? 1 : lines.count("unmake serial=GF1"));
}

void TestSoapySource::retune_and_gains_reach_device()
{
    CallLog calls;
    ScanSoapyTask task("driver=glintfake", &pool, Band{center, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "soapy");
    // The first block proves that the device is open and streaming, so the requests below reach a
    // running stream and are not merged into its setup.
    QVERIFY(blocks.wait(1));
    task.retune_to(433.92e6);
    task.request_gains({{"LNA", 30.0}, {"VGA", 12.0}, {"MIXER", 3.0}});
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("setFrequency 433920000"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("setGain VGA 12"), 10000);
    // LNA stands before VGA in the request, so once VGA 12 is in the log this one is expected
    // there without another wait.
    QVERIFY(calls.lines().contains("setGain LNA 30"));
    // A gain the device does not have is refused, once, and never written.
    const QList<GainRefusal> refusals = wait_refusals(task);
    QCOMPARE(refusals.size(), 1);
    QCOMPARE(refusals.first().wanted.key, QStringLiteral("MIXER"));
    // Blocks after the retune carry the new centre.
    const int seen = blocks.size();
    QVERIFY(blocks.wait(seen + 2));
    QCOMPARE(blocks.all().back().band.center, 433.92e6);
    task.request_stop();
    QVERIFY(run.finished(15000));
    QCOMPARE(run.errors(), QStringList());
}

// The scale is 32767, not 32768, so 1.0 and -1.0 give symmetric results and 0.5 gives 16383.5,
// rounded to 16384. Values beyond full scale saturate: 1.5 would be about 49150 and stops at
// 32767, while -3.0 stops at -32768. Without the clip they would wrap to the wrong sign.
void TestSoapySource::convert_clips_data()
{
    QTest::addColumn<float>("in");
    QTest::addColumn<int>("out");
    QTest::newRow("full scale") << 1.0f << 32767;
    QTest::newRow("negative full scale") << -1.0f << -32767;
    QTest::newRow("half") << 0.5f << 16384;
    QTest::newRow("zero") << 0.0f << 0;
    QTest::newRow("over") << 1.5f << 32767;
    QTest::newRow("under") << -3.0f << -32768;
}

void TestSoapySource::convert_clips()
{
    QFETCH(float, in);
    QFETCH(int, out);
    // More than one vector's worth, so that VOLK's wide path and its tail both see the value.
    std::vector<float> src(67, in);
    std::vector<std::int16_t> dst(src.size());
    ScanSoapyTask::convert_cf32(src.data(), dst.data(), src.size());
    // 67 is 4 * 16 + 3, so a vector loop of 4, 8 or 16 floats leaves three over. Checking each
    // output catches a difference in rounding or clipping between the two paths.
    QVERIFY(std::all_of(dst.begin(), dst.end(), [&](std::int16_t v) { return v == out; }));
}

void TestSoapySource::model_tone_at_its_column_data()
{
    QTest::addColumn<QString>("args");
    QTest::newRow("cs16") << "driver=glintfake,format=CS16";
    QTest::newRow("cf32") << "driver=glintfake,format=CF32";
}

void TestSoapySource::model_tone_at_its_column()
{
    QFETCH(QString, args);
    CallLog calls;
    // The configuration is global and is set before the Model is built, so the Model starts from
    // these values and not from what an earlier test left.
    config().soapy.sample_rate = rate;
    config().soapy.center_freq = center;
    Model model;
    model.set_source(DataSource::Soapy, DataTransp::Usb, true);
    model.set_selector(args);
    QCOMPARE(model.selector(), std::optional<QString>(args));
    Errors errors(model);
    model.start(QSize(2048, 300));
    QVERIFY(model.running());
    QCOMPARE(wait_peak(model, tone_bin), tone_bin);
    model.tune(200e6, 0);
    // The fixture's tone keeps its distance from the centre, so its column is the same before and
    // after the retune. Without waiting for the device call, the peak check below could pass on
    // spectra from the old centre.
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("setFrequency 200000000"), 10000);
    QCOMPARE(wait_peak(model, tone_bin), tone_bin);
    model.stop();
    QCOMPARE(errors.texts, QStringList());
    // The device may be closed after stop() has returned, so the log is polled.
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("closeStream"), 10000);
    // The catalog opens the device too, on its own thread and maybe only after the
    // stream has gone: count once it is done, or its make can land between the two counts.
    QTRY_VERIFY_WITH_TIMEOUT(!model.soapy_catalog().scanning(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(calls.count("make serial=GF1"), calls.count("unmake serial=GF1"), 10000);
    QCOMPARE(model.block_pool().available(), model.block_pool().allocated());
}

void TestSoapySource::model_records_and_replays_tone()
{
    // Declared before the Models, so the directory outlives both the recording and the replay that
    // reads from it.
    QTemporaryDir record_dir;
    config().record_dir = record_dir.path();
    config().record_format = QStringLiteral("both");
    config().soapy.sample_rate = rate;
    config().soapy.center_freq = center;
    QString recording;
    {
        Model model;
        model.set_source(DataSource::Soapy, DataTransp::Usb, true);
        model.set_selector("driver=glintfake,format=CF32,serial=GF1");
        QSignalSpy stopped(&model, &Model::record_stopped);
        model.start(QSize(2048, 300));
        QCOMPARE(wait_peak(model, tone_bin), tone_bin);
        model.start_recording();
        QVERIFY(model.recording());
        // At 2 MS/s, 300 ms is about 600000 pairs, or some nine blocks, which is enough for the
        // replay to form a spectrum.
        QTest::qWait(300);
        model.stop_recording();
        // The signal must come exactly once for a recording. Its second argument is the path that
        // the rest of the test opens.
        QCOMPARE(stopped.size(), 1);
        recording = stopped.first().at(1).toString();
        model.stop();
    }
    // The format is put back for the tests that follow, as config() is shared by them all.
    config().record_format = QStringLiteral("iqs");
    const FileHeader header = ReplayFile::open(recording)->header();
    // The stored fields are compared as plain numbers, so renumbering them in the program would
    // fail here and not silently change how saved files are read.
    QCOMPARE(header.source(), 4u);
    QCOMPARE(header.data_type(), 2u);
    QCOMPARE(header.sample_rate(), 2000000u);
    QCOMPARE(header.center(), center);

    const QStringList metas = QDir(record_dir.path()).entryList({"*.sigmf-meta"});
    QCOMPARE(metas.size(), 1);
    QFile meta(record_dir.filePath(metas.first()));
    QVERIFY(meta.open(QIODevice::ReadOnly));
    const QString meta_text = QString::fromUtf8(meta.readAll());
    // The stream was CF32, yet the metadata says 16-bit integers: the recording takes the samples
    // after conversion.
    QVERIFY2(meta_text.contains("\"ci16_le\"") && meta_text.contains("driver=glintfake") && meta_text.contains("serial=GF1"),
             qPrintable(meta_text));

    Model replay;
    replay.set_source(DataSource::File, DataTransp::File, true);
    replay.set_filename(recording);
    // The band comes from the recording's header as soon as the file name is set, before the
    // replay starts.
    QCOMPARE(replay.band(), (Band{center, rate}));
    Errors errors(replay);
    replay.start(QSize(2048, 300));
    QCOMPARE(wait_peak(replay, tone_bin), tone_bin);
    replay.stop();
    QCOMPARE(errors.texts, QStringList());
}

void TestSoapySource::model_failure_is_one_message()
{
    CallLog calls;
    Model model;
    model.set_source(DataSource::Soapy, DataTransp::Usb, true);
    model.set_selector("driver=glintfake,fault=fail,every=5");
    Errors errors(model);
    model.start(QSize(2048, 300));
    QTRY_COMPARE_WITH_TIMEOUT(errors.texts.size(), 1, 15000);
    QCOMPARE(errors.texts.first(), "SoapySDR: ошибка чтения потока: " + QString(SoapySDR::errToStr(SOAPY_SDR_STREAM_ERROR)));
    model.stop();
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("closeStream"), 10000);
    // The wait keeps the event loop running, so a second message queued by the stop or the close
    // would be delivered and counted.
    QTest::qWait(50);
    QCOMPARE(errors.texts.size(), 1);
}

void TestSoapySource::catalog_lists_device_ranges()
{
    qputenv("GLINTFAKE_SERIALS", "GF1,GF2");
    const QList<SoapyDeviceInfo> devices = SoapyCatalog::scan({}, {});
    // Removed before the first check, so a failing comparison cannot leave two fake devices for
    // later tests.
    qunsetenv("GLINTFAKE_SERIALS");
    QList<SoapyDeviceInfo> fakes;
    // The scan asks each installed SoapySDR module, so real hardware on the machine may be listed
    // as well. The fakes are picked out by driver.
    for (const SoapyDeviceInfo& d : devices)
        if (d.args.contains("driver=glintfake"))
            fakes.append(d);
    QCOMPARE(fakes.size(), 2);
    QCOMPARE(fakes.at(0).args, QStringLiteral("driver=glintfake,serial=GF1"));
    QCOMPARE(fakes.at(0).label, QStringLiteral("Glint fake GF1"));
    QCOMPARE(fakes.at(1).label, QStringLiteral("Glint fake GF2"));
    QCOMPARE(fakes.at(0).error, QString());
    QCOMPARE(fakes.at(0).freq_min, 24e6);
    QCOMPARE(fakes.at(0).freq_max, 1.7e9);
    QCOMPARE(fakes.at(0).rates, (QList<double>{2e6, 1e6, 250e3}));
    QCOMPARE(fakes.at(0).gains.size(), 2);
    QCOMPARE(fakes.at(0).gains.at(1), (SoapyDeviceInfo::GainRange{"VGA", 0, 62, 2}));

    // Chosen, the device brings its range and rates; a rate it does not run gives way to the nearest.
    SoapyConfig chosen{nullptr};
    // Neither value suits the device. 2.4e6 is 0.4e6 away from 2e6 and 1.4e6 away from 1e6, so 2e6
    // wins; 5e9 is above the range and is pulled down to 1.7e9.
    chosen.sample_rate = 2.4e6;
    chosen.center_freq = 5e9;
    chosen.set_devices(fakes);
    QVERIFY(chosen.select_device(fakes.at(1).args));
    QCOMPARE(chosen.profile().freq_max, 1.7e9);
    QCOMPARE(chosen.center_freq.load(), 1.7e9);
    QCOMPARE(chosen.sample_rate.load(), 2e6);
    QCOMPARE(chosen.offered_rates(), (QList<double>{2e6, 1e6, 250e3}));
    QCOMPARE(SourceList::rebuild(DataSource::Soapy, DataTransp::Usb, {}, config().pluto, {}, &chosen, {}).selectors,
             (QStringList{fakes.at(0).args, fakes.at(1).args, SourceList::soapy_refresh}));
}

void TestSoapySource::model_lists_devices_refresh_last()
{
    config().soapy.selector = "driver=elsewhere,serial=X1";  // remembered, not attached
    config().soapy.sample_rate = 2.4e6;
    Model model;
    QSignalSpy selectors(&model, &Model::selector_changed);
    // Choosing the source starts the scan by itself. The spy is attached first so that it sees the
    // changes this causes.
    model.set_source(DataSource::Soapy, DataTransp::Usb, true);
    QVERIFY(model.soapy_catalog().scanning());  // off the GUI thread: the window stays live meanwhile
    QTRY_VERIFY_WITH_TIMEOUT(!model.soapy_catalog().scanning(), 15000);
    const QString fake = QStringLiteral("driver=glintfake,serial=GF1");
    // Attached devices come first, then the remembered one that was not found, then the refresh
    // entry. The list is compared whole, so the test expects no other SoapySDR device on the
    // machine.
    QCOMPARE(model.selectors(), (QList<QString>{fake, "driver=elsewhere,serial=X1", SourceList::soapy_refresh}));
    // Finding a device does not move the choice: the remembered selector stays until the user
    // picks another.
    QCOMPARE(model.selector(), std::optional<QString>("driver=elsewhere,serial=X1"));
    QCOMPARE(SourceList::selector_text(DataSource::Soapy, fake), QStringLiteral("Glint fake GF1"));
    QCOMPARE(SourceList::selector_text(DataSource::Soapy, SourceList::soapy_refresh), QStringLiteral("Refresh"));

    // Chosen, the device brings its range and rates; 2.4 MS/s it lacks gives way to 2 MS/s.
    model.set_selector(fake);
    QCOMPARE(model.selector(), std::optional<QString>(fake));
    QCOMPARE(config().soapy.selector, fake);
    QCOMPARE(model.profile()->freq_max, 1.7e9);
    QCOMPARE(model.sample_rates(), (QList<double>{2e6, 1e6, 250e3}));
    QCOMPARE(model.sample_rate(), std::optional<Frequency>(2e6));
    QCOMPARE(model.tune(5e9, 0).center, 1.7e9);  // tuning stops at the device's top

    // Refresh enumerates again and keeps the choice.
    model.set_selector(SourceList::soapy_refresh);
    // The refresh entry is an action and not a device. Selecting it starts a scan, but the
    // selector must still read as the fake, both during the scan and after it.
    QVERIFY(model.soapy_catalog().scanning());
    QCOMPARE(model.selector(), std::optional<QString>(fake));
    QTRY_VERIFY_WITH_TIMEOUT(!model.soapy_catalog().scanning(), 15000);
    QCOMPARE(model.selector(), std::optional<QString>(fake));
    QVERIFY(!selectors.isEmpty());
}

// Rates run downwards and both limits are inclusive. The top of the range is always offered, even
// when it is an odd value such as 7e6 or 48e3, and is not listed twice when it is a usual one such
// as 3.2e6. The bottom is not added: a range from 225e3 ends at 250e3.
void TestSoapySource::rates_from_a_range_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QList<double>>("rates");
    QTest::newRow("rtl-like") << 225e3 << 3.2e6 << QList<double>{3.2e6, 2.5e6, 2.4e6, 2.048e6, 2e6, 1e6, 500e3, 250e3};
    QTest::newRow("odd top") << 1e6 << 7e6 << QList<double>{7e6, 6e6, 5e6, 4e6, 3.2e6, 2.5e6, 2.4e6, 2.048e6, 2e6, 1e6};
    QTest::newRow("one rate") << 48e3 << 48e3 << QList<double>{48e3};
}

void TestSoapySource::rates_from_a_range()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QList<double>, rates);
    QCOMPARE(SoapyConfig::rates_in(min, max), rates);
}

// In the row with bad entries, the first has no number, the second no name and the third no equals
// sign. Each is dropped alone, so TIA=9 after them still counts.
void TestSoapySource::settings_round_trip_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");
    // As typed into the INI: unquoted, Qt reads the commas as a list.
    QTest::newRow("two gains") << "LNA=20,VGA=10" << "LNA=20,VGA=10";
    QTest::newRow("quoted") << "\"LNA=20,VGA=10\"" << "LNA=20,VGA=10";
    QTest::newRow("fractional, spaced") << " IF = 7.5 , RF=3" << "IF=7.5,RF=3";
    QTest::newRow("bad entries skipped") << "LNA=x,=4,VGA,TIA=9" << "TIA=9";
    QTest::newRow("one gain") << "LNA=20" << "LNA=20";
    QTest::newRow("none") << "" << "";
}

void TestSoapySource::settings_round_trip()
{
    QFETCH(QString, stored);
    QFETCH(QString, saved);
    QTemporaryDir dir;
    const QString path = dir.filePath("glintwave.ini");
    {
        QFile ini(path);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Written as raw text because QSettings would quote the commas itself, and the unquoted
        // form would go untested. The selector also holds commas and further equals signs, and
        // must still load as one string.
        ini.write(("[soapy]\nselector=driver=x,serial=y\ngains=" + stored + "\nremotes=10.0.0.2, sdr.lan:55132\n").toUtf8());
    }
    SoapyConfig loaded{nullptr};
    {
        QSettings s(path, QSettings::IniFormat);
        s.beginGroup("soapy");
        loaded.load(&s);
    }
    QCOMPARE(loaded.selector, QStringLiteral("driver=x,serial=y"));
    QCOMPARE(loaded.remotes, (QStringList{"10.0.0.2", "sdr.lan:55132"}));
    QCOMPARE(SoapyConfig::gains_text(loaded.gains()), saved);
    {
        // The inner scope matters: QSettings writes its changes out when destroyed, so the file is
        // complete before it is opened again below.
        QSettings s(path, QSettings::IniFormat);
        s.beginGroup("soapy");
        loaded.save(&s);
    }
    QSettings s(path, QSettings::IniFormat);
    // Read as one string on purpose: had the gains been saved as a list of two, toString() would
    // return an empty text.
    QCOMPARE(s.value("soapy/gains").toString(), saved);
}

void TestSoapySource::remote_device_listed_streams_and_retunes()
{
    if (QStandardPaths::findExecutable(QStringLiteral("SoapySDRServer")).isEmpty())
        QSKIP("SoapySDRServer is needed (Debian: soapyremote-server)");
    CallLog calls;
    // The server gets the same call log, so the device calls checked below are those made on its
    // side of the connection.
    RemoteServer server(calls);
    QVERIFY2(server.start(), "SoapySDRServer did not start");

    // Through the real remote client module: listed beside the local device, by the server's label.
    const QList<SoapyDeviceInfo> devices = SoapyCatalog::scan({server.address()}, {});
    // The plain driver key picks the client module on this side, while the prefixed one names the
    // driver on the server.
    const QString args = QStringLiteral("driver=remote,remote=tcp://%1,remote:driver=glintfake,serial=GF1").arg(server.address());
    const auto remote = std::find_if(devices.begin(), devices.end(), [&](const SoapyDeviceInfo& d) { return d.args == args; });
    QVERIFY2(remote != devices.end(), qPrintable(calls.lines().join('\n')));
    QCOMPARE(remote->label, QStringLiteral("Glint fake GF1"));
    QCOMPARE(remote->freq_max, 1.7e9);
    QCOMPARE(remote->rates, (QList<double>{2e6, 1e6, 250e3}));
    QVERIFY(std::any_of(devices.begin(), devices.end(),
                        [](const SoapyDeviceInfo& d) { return d.args == "driver=glintfake,serial=GF1"; }));

    ScanSoapyTask task(args, &pool, Band{center, rate}, &settings);
    Blocks blocks;
    TaskRun run(task, blocks.consumer(), "soapy");
    QVERIFY2(blocks.wait(2, 20000), qPrintable(run.errors().join('\n')));
    QVERIFY2(std::abs(sample_at(blocks.all().front(), 0) - 16384) <= 1,
             qPrintable(QString::number(sample_at(blocks.all().front(), 0))));
    task.retune_to(433.92e6);
    task.request_gains({{"VGA", 12.0}});
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("setFrequency 433920000"), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("setGain VGA 12"), 15000);
    task.request_stop();
    QVERIFY(run.finished(20000));
    QCOMPARE(run.errors(), QStringList());
    // The server released its device when the client did.
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("closeStream"), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(calls.count("make serial=GF1"), calls.count("unmake serial=GF1"), 15000);
}

void TestSoapySource::quit_leaves_held_scan_data()
{
    QTest::addColumn<bool>("remote");
    QTest::newRow("local module") << false;
    // The real remote module waits half a minute for a server that took the call.
    QTest::newRow("server that does not answer") << true;
}

void TestSoapySource::quit_leaves_held_scan()
{
    QFETCH(bool, remote);
    CallLog calls;
    QTemporaryDir dir;
    const QString hold = dir.filePath(QStringLiteral("hold"));
    // The file itself is the lock: the fixture stays inside its find call while the file exists,
    // and removing it lets the call go on. It is created before anything can scan.
    QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
    const QByteArray held = "find:" + QFile::encodeName(hold);
    std::unique_ptr<RemoteServer> server;
    if (remote) {
        if (QStandardPaths::findExecutable(QStringLiteral("SoapySDRServer")).isEmpty())
            QSKIP("SoapySDRServer is needed (Debian: soapyremote-server)");
        server = std::make_unique<RemoteServer>(calls);
        // The server process inherits the environment as it starts. The variable is removed right
        // after, or finds in this process would be held too.
        qputenv("GLINTFAKE_HOLD", held);  // the server's find only
        const bool started = server->start();
        qunsetenv("GLINTFAKE_HOLD");
        QVERIFY2(started, "SoapySDRServer did not start");
        config().soapy.remotes = QStringList{server->address()};
    } else {
        qputenv("GLINTFAKE_HOLD", held);
    }

    auto model = std::make_unique<Model>();
    model->set_source(DataSource::Soapy, DataTransp::Usb, true);
    // The module holds the find (the server's, for the remote row; local finds come and go).
    QTRY_VERIFY2_WITH_TIMEOUT(calls.lines().contains("holding find"), qPrintable(calls.lines().join('\n')), 30000);
    QVERIFY(model->soapy_catalog().scanning());
    // Destroying the Model stands for quitting the program. It happens on this thread while the
    // scan is known to be inside the module, so a destructor that waited for the scan would stall
    // here.
    model.reset();
    // Gone while the module still holds the call: quitting did not wait for it.
    QVERIFY2(!calls.lines().contains("found"), qPrintable(calls.lines().join('\n')));
    // The scan outlives its catalog, and this count is how it can still be followed once the Model
    // is gone.
    QCOMPARE(SoapyCatalog::scans_left(), 1);

    QVERIFY(QFile::remove(hold));
    QTRY_VERIFY_WITH_TIMEOUT(calls.lines().contains("found"), 70000);
    // The scan must be over before the environment and the remotes are put back, or it would run
    // on into the next test.
    QTRY_COMPARE_WITH_TIMEOUT(SoapyCatalog::scans_left(), 0, 70000);
    qunsetenv("GLINTFAKE_HOLD");
    config().soapy.remotes.clear();
}

// The test runs itself as a second process, because a clean exit can be judged only from outside.
// GLINT_EXIT_CHILD tells the two roles apart.
void TestSoapySource::exit_with_held_scan()
{
    // In the child: quit with the scan held in the module; the process must end at once, cleanly.
    if (qEnvironmentVariableIsSet("GLINT_EXIT_CHILD")) {
        auto model = std::make_unique<Model>();
        model->set_source(DataSource::Soapy, DataTransp::Usb, true);
        // The child has no CallLog of its own. It reads the parent's log file, whose path it
        // inherits in GLINTFAKE_LOG.
        const auto asked = [] {
            QFile log(qEnvironmentVariable("GLINTFAKE_LOG"));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("holding find\n");
        };
        QTRY_VERIFY_WITH_TIMEOUT(asked(), 15000);
        return;  // the Model goes here, then the test's exit
    }
    // Set up before the environment is copied below, so that the child's copy already names the
    // log.
    CallLog calls;
    QTemporaryDir dir;
    const QString hold = dir.filePath(QStringLiteral("hold"));
    QVERIFY(QFile(hold).open(QIODevice::WriteOnly));
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("GLINT_EXIT_CHILD=1");
    env.push_back("GLINTFAKE_HOLD=find:" + hold.toStdString());
    // These pointers reach into the strings of env, so the list must be complete first: a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    // posix_spawn finds the end of the environment by this null entry.
    envp.push_back(nullptr);
    // Through a shell that writes the child's exit status: something in this process reaps children.
    const QString status_path = dir.filePath(QStringLiteral("status"));
    std::string shell = "/bin/sh";
    // After -c and the script, the shell takes the next arguments as $0 and $1: here the test
    // program and the status file. Passed this way and quoted, paths with spaces stay whole. The
    // function name limits the child to this one test.
    std::string script = "\"$0\" exit_with_held_scan -silent; echo $? > \"$1\"";
    std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::string status_arg = status_path.toStdString();
    char dash_c[] = "-c";
    char* argv[] = {shell.data(), dash_c, script.data(), program.data(), status_arg.data(), nullptr};
    pid_t pid = -1;
    QCOMPARE(::posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    // The shell creates the file before echo fills it, so a missing file and an empty one both
    // mean that the child has not finished.
    const auto status = [&] {
        QFile f(status_path);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!status().isEmpty(), 120000);
    // The shell reports death by a signal as 128 plus its number, so a crash during exit, such as
    // 139 for a segmentation fault, fails here as well.
    QCOMPARE(status(), QStringLiteral("0"));  // a clean end, the test's own result coming through
    const QStringList lines = calls.lines();
    // Ended while the module still held the call (the hold lasts until the file goes, a minute at most).
    QVERIFY2(lines.contains("find") && !lines.contains("found"), qPrintable(lines.join('\n')));
    // The hold file is still there, so the child ended on its own and not because the call was
    // released.
    QVERIFY(QFile::exists(hold));
}

QTEST_MAIN(TestSoapySource)
#include "test_soapy_source.moc"
