// Recording through the Model: its refusals, the R key, and (with the fake HackRF)
// a whole recording that replays to the same spectrum.

#include "app/config.h"
#include "core/exception.h"
#include "core/file_header.h"
#include "dsp/spec_task.h"
#include "engine/model.h"
#include "fakes/fake_hackrf.h"
#include "sources/iq_file.h"
#include "sources/recorder.h"
#include "file_size_limit.h"
#include "log_capture.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Bytes of one block in a file: a 16-byte head and its data. With the 128-byte file header, a file
// of 10 blocks has 128 + 10 * 262160 = 2621728 bytes.
constexpr std::int64_t stride = 16 + 262144;

// A short HackRF recording to replay as the file source.
QString make_recording(const QString& path, unsigned blocks)
{
    // Goes through the real Recorder, so the file has the same layout as one recorded from a
    // device. The name returned is the one start() reports, not the one asked for.
    Recorder recorder;
    const QString used = recorder.start(
        path, FileHeader::make(2'000'000, 99'000'000, 101'000'000, 1, 1, 262144, 1'765'000'000'000));
    std::vector<unsigned char> data(262144);
    for (unsigned i = 0; i < blocks; ++i) {
        // The cast wraps at 256, and i shifts the pattern so that neighbouring blocks differ: j =
        // 20 in block 1 gives 261, stored as 5.
        for (std::size_t j = 0; j < data.size(); ++j)
            data[j] = static_cast<unsigned char>(j * 13 + i);
        // Blocks follow without a gap: 262144 bytes are 131072 two-byte samples, which last 65536
        // µs at 2 MHz. Times here are in microseconds, in the header in milliseconds.
        recorder.append(1'765'000'000'000'000ull + i * 65'536ull, 100'000'000, data.data(), data.size());
    }
    recorder.stop();
    return used;
}

// The bare QObject does not handle key events, so true means that an event filter on the
// application consumed the event.
bool send_r(bool press, bool auto_repeat = false)
{
    QObject target;
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier, "r", auto_repeat);
    return QCoreApplication::sendEvent(&target, &event);
}

// What read_recording() finds in a file. The sample data is not kept, only the head of each block.
struct Recording
{
    FileHeader header;
    std::vector<BlockHeader> heads;
    std::int64_t size = 0;
    // True if bytes follow the last block that the header counts, as after a block written in
    // part.
    bool trailing = false;
};

// Takes the number of blocks from the header and reads exactly that many, so a count higher than
// what is on disk throws, and a lower one shows up as trailing.
Recording read_recording(const QString& path)
{
    Recording r;
    QFile file(path);
    read_header(r.header, file);
    std::vector<unsigned char> data(262144);
    for (std::uint32_t i = 0; i < r.header.block_count(); ++i) {
        BlockHeader head;
        QString error;
        bool header_failed = false;
        if (!read_block(file, r.header, head, data.data(), data.size(), error, header_failed))
            throw Exception(QStringLiteral("block %1: %2").arg(i).arg(error));
        r.heads.push_back(head);
    }
    r.trailing = !file.atEnd();
    r.size = file.size();
    return r;
}

// The averaged spectrum the running Model shows next, after letting `settle_ms` pass.
std::vector<float> next_spectrum(Model& model, int settle_ms)
{
    // Gives back an empty vector if nothing arrives within 10 seconds; callers compare the size
    // before they index into it.
    std::vector<float> avg, hold;
    QTest::qWait(settle_ms);
    QElapsedTimer timer;
    timer.start();
    model.spec_task()->take_outputs(avg, hold);  // drop what piled up while settling
    // The dropped spectrum has to go from here too, or the loop below would end at once with old
    // data.
    avg.clear();
    while (avg.empty() && timer.elapsed() < 10000) {
        // Waiting this way keeps the event loop running, so the Model can go on working in this
        // thread.
        QTest::qWait(5);
        model.spec_task()->take_outputs(avg, hold);
    }
    return avg;
}

// The first of equal maxima wins. The spectrum must not be empty when the result is used as an
// index.
std::size_t peak_bin(const std::vector<float>& spectrum)
{
    return std::size_t(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
}

// Takes a copy because nth_element() reorders it. For an even count this is the upper of the two
// middle values: index 1024 of 2048.
float median(std::vector<float> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

}  // namespace

// The tests share one temporary directory, the global configuration and the fake device, and each
// builds its own Model. init() puts the shared parts back before each test, so the order of the
// tests does not matter.
class TestModelRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void refusals_while_stopped();
    void file_source_is_never_recorded();
    void device_recording_replays_to_same_spectrum();
    void stop_while_recording_finalises_first();
    void r_key_held_records_once_data();
    void r_key_held_records_once();
    void unopenable_record_dir_reports_error();
    void full_disk_ends_recording();
    void full_disk_before_the_first_block_keeps_nothing();

private:
    QTemporaryDir dir;
    QString record_dir;
    // Lists the directory afresh on each call, so it shows what is really on disk and not what the
    // Model reports.
    QStringList recordings() const { return QDir(record_dir).entryList(QDir::Files); }
};

void TestModelRecording::initTestCase()
{
    QVERIFY(dir.isValid());
    record_dir = dir.filePath("record");
    QVERIFY(QDir().mkpath(record_dir));
    // config() is global and read by the code under test, so it must point into the temporary
    // directory before a test makes a Model.
    config().base_dir = dir.path();
    config().record_dir = record_dir;
}

void TestModelRecording::init()
{
    fake_hackrf::reset();
    // One test points this at a directory that does not exist and may leave early on a failure, so
    // it is set again each time.
    config().record_dir = record_dir;
    for (const QString& name : recordings())
        QFile::remove(QDir(record_dir).filePath(name));
}

void TestModelRecording::refusals_while_stopped()
{
    Model model;
    QSignalSpy started(&model, &Model::record_started);
    QSignalSpy stopped(&model, &Model::record_stopped);
    LogCapture log;

    model.start_recording();
    model.stop_recording();
    // One warning from the start and one from the stop.
    QCOMPARE(log.count(QtWarningMsg, "not running"), 2);

    // The R key is taken but does nothing while stopped.
    QVERIFY(send_r(true));
    QVERIFY(send_r(false));
    // Still the same two: the key, unlike the direct calls, is turned away without a warning.
    QCOMPARE(log.count(QtWarningMsg, "not running"), 2);

    QCOMPARE(started.count(), 0);
    QCOMPARE(stopped.count(), 0);
    QVERIFY(!model.recording());
    QVERIFY(recordings().isEmpty());
}

void TestModelRecording::file_source_is_never_recorded()
{
    // Placed beside the record directory, not in it, so the check for an empty directory at the
    // end is not disturbed.
    const QString file = make_recording(dir.filePath("replay.iqs"), 4);
    Model model;
    model.set_filename(file);
    model.set_source(DataSource::File, DataTransp::File, true);
    // A header means that the file was opened and read, without which the replay could not start.
    QVERIFY(model.header());
    model.start(QSize(64, 32));
    QVERIFY(model.running());

    QSignalSpy started(&model, &Model::record_started);
    QSignalSpy stopped(&model, &Model::record_stopped);
    LogCapture log;

    model.start_recording();
    QCOMPARE(log.count(QtWarningMsg, "cannot record file source"), 1);
    // The refusal must come before any recording is begun, so the debug message of a start may not
    // appear either.
    QVERIFY(!log.contains(QtDebugMsg, "record start"));

    model.stop_recording();
    QCOMPARE(log.count(QtWarningMsg, "not recording"), 1);

    // Holding R while replaying neither records nor reaches the window.
    QVERIFY(send_r(true));
    QVERIFY(send_r(false));
    // Both counts are unchanged, so the key led to neither a second refused start nor a second
    // refused stop.
    QCOMPARE(log.count(QtWarningMsg, "cannot record file source"), 1);
    QCOMPARE(log.count(QtWarningMsg, "not recording"), 1);

    model.stop();
    QCOMPARE(started.count(), 0);
    QCOMPARE(stopped.count(), 0);
    QVERIFY(!model.recording());
    QVERIFY(recordings().isEmpty());
}

namespace {

// A running HackRF source on the fake, its tone centred on an FFT bin.
void start_hackrf(Model& model)
{
    model.set_source(DataSource::HackRF, DataTransp::Usb, true);
    // The rate is dereferenced on the next line. A failing check leaves only this helper, so
    // callers must ask currentTestFailed() before they go on.
    QVERIFY(model.sample_rate());
    // Bins of a 2048-point FFT are rate / 2048 apart, so this is the exact centre of the hundredth
    // from the middle and the tone does not smear over its neighbours. At 2048000 Hz it would be
    // 100000 Hz.
    fake_hackrf::set_tone(*model.sample_rate() / 2048 * 100, 60);
    model.start(QSize(64, 32));
    QVERIFY(model.running());
    // Returns once samples are flowing, so a recording started next has something to write.
    QVERIFY(fake_hackrf::wait_transfers(3));
}

}  // namespace

void TestModelRecording::device_recording_replays_to_same_spectrum()
{
    Model model;
    start_hackrf(model);
    if (QTest::currentTestFailed())
        return;
    const std::vector<float> live = next_spectrum(model, 100);
    // Also catches the empty result of a timeout before peak_bin() and the indexing below use it.
    QCOMPARE(live.size(), std::size_t(2048));
    // Band and rate are read while the device is still the source, because the Model is switched
    // to the file later on.
    const Band band = model.band();
    const double rate = *model.sample_rate();

    QSignalSpy started(&model, &Model::record_started);
    QSignalSpy stopped(&model, &Model::record_stopped);
    model.start_recording();
    // Read after the start, so it is an upper bound for the time stored in the header.
    const qint64 wall_after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(started.count(), 1);
    QVERIFY(model.recording());
    // Waits for the file header and ten whole blocks. More may be written before the stop takes
    // effect, hence n >= 10 below.
    QTRY_VERIFY_WITH_TIMEOUT(model.recorder().progress().bytes >= std::uint64_t(128 + 10 * stride), 10000);
    model.stop_recording();
    QVERIFY(!model.recording());
    QCOMPARE(stopped.count(), 1);

    const float duration = stopped.at(0).at(0).toFloat();
    const QString path = stopped.at(0).at(1).toString();
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(record_dir).absoluteFilePath());
    // Date and time down to the second, with an optional number behind them.
    QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d(-\d+)?\.iqs$)").match(QFileInfo(path).fileName()).hasMatch(),
             qPrintable(path));

    const Recording r = read_recording(path);
    const std::uint32_t n = r.header.block_count();
    QVERIFY(n >= 10);
    // Exact, so neither a missing nor a half-written block goes unnoticed.
    QCOMPARE(r.size, std::int64_t(128 + n * stride));
    QVERIFY(!r.trailing);
    QCOMPARE(r.header.sample_rate(), std::uint32_t(rate));
    // The band is held in floating point and the header in whole hertz, so both sides have to be
    // rounded the same way.
    QCOMPARE(r.header.freq_low(), std::uint64_t(std::llround(band.center - band.span / 2)));
    QCOMPARE(r.header.freq_high(), std::uint64_t(std::llround(band.center + band.span / 2)));
    QCOMPARE(r.header.source(), 1);
    QCOMPARE(r.header.data_type(), 1);
    QCOMPARE(r.header.block_size(), 262144u);
    // With pre-roll the file starts before the press: its start and length are its blocks'.
    QCOMPARE(r.header.recorded_at(), std::int64_t(r.heads[0].timestamp_us / 1000));
    QVERIFY(r.header.recorded_at() <= wall_after);
    // Measured from the start of the first block to the start of the last, so the last block's own
    // length is not in it. Ten blocks 65536 µs apart give 589824 / 1000 = 589 ms.
    QCOMPARE(r.header.duration_ms(), std::uint32_t((r.heads[n - 1].timestamp_us - r.heads[0].timestamp_us) / 1000));
    // The signal carries seconds; the same expression in float makes the values comparable.
    QCOMPARE(duration, float(r.header.duration_ms()) * 0.001f);
    for (std::uint32_t i = 0; i < n; ++i) {
        QCOMPARE(r.heads[i].center_freq, std::uint64_t(std::llround(band.center)));
        // Strictly rising: two blocks with the same timestamp would fail.
        if (i > 0)
            QVERIFY(r.heads[i].timestamp_us > r.heads[i - 1].timestamp_us);
    }

    // The recording, replayed, looks like the air it was taken from.
    model.stop();
    model.set_filename(path);
    model.set_source(DataSource::File, DataTransp::File, true);
    QVERIFY(model.header());
    model.start(QSize(64, 32));
    const std::vector<float> replayed = next_spectrum(model, 100);
    model.stop();
    QCOMPARE(replayed.size(), live.size());
    QCOMPARE(peak_bin(replayed), peak_bin(live));
    // Both levels are read at the live peak's bin. The tone must agree within 0.5 dB, while the
    // noise floor below gets a wider margin of 3 dB.
    QVERIFY2(std::abs(replayed[peak_bin(live)] - live[peak_bin(live)]) < 0.5f,
             qPrintable(QStringLiteral("peak %1 dB live, %2 dB replayed").arg(live[peak_bin(live)]).arg(replayed[peak_bin(live)])));
    QVERIFY2(std::abs(median(replayed) - median(live)) < 3.0f,
             qPrintable(QStringLiteral("floor %1 dB live, %2 dB replayed").arg(median(live)).arg(median(replayed))));
}

void TestModelRecording::stop_while_recording_finalises_first()
{
    Model model;
    start_hackrf(model);
    if (QTest::currentTestFailed())
        return;
    // Both signals write into one list, because separate spies would count them but not show which
    // came first.
    QStringList order;
    QString path;
    connect(&model, &Model::record_stopped, this, [&](float, const QString& filename) {
        order << "record_stopped";
        path = filename;
    });
    connect(&model, &Model::stopped, this, [&] { order << "stopped"; });

    model.start_recording();
    QVERIFY(model.recording());
    QTRY_VERIFY_WITH_TIMEOUT(model.recorder().progress().bytes >= std::uint64_t(128 + 3 * stride), 10000);
    // Called with the recording still on, so this one call has to close the file before it reports
    // the end of the run.
    model.stop();

    QCOMPARE(order, (QStringList{"record_stopped", "stopped"}));
    QVERIFY(!model.recording());
    const Recording r = read_recording(path);
    QVERIFY(r.header.block_count() >= 3);
    // The header's count and the real size must agree, which shows that the file was completed and
    // not just dropped.
    QCOMPARE(r.size, std::int64_t(128 + r.header.block_count() * stride));

    // Letting go of R afterwards changes nothing.
    LogCapture log;
    // The recording was ended without the key, so this release has nothing to end, but it is still
    // consumed.
    QVERIFY(send_r(false));
    QCOMPARE(order.size(), 2);
    QVERIFY(log.lines().isEmpty());
}

void TestModelRecording::r_key_held_records_once_data()
{
    QTest::addColumn<bool>("marked");
    QTest::newRow("repeats marked as such") << true;
    // What Qt reports when the repeat's release and press do not reach it together.
    QTest::newRow("repeats unmarked") << false;
}

void TestModelRecording::r_key_held_records_once()
{
    QFETCH(bool, marked);
    Model model;
    start_hackrf(model);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy started(&model, &Model::record_started);
    QSignalSpy stopped(&model, &Model::record_stopped);

    QVERIFY(send_r(true));
    // The press acts at once; only a release has to wait for its grace time.
    QCOMPARE(started.count(), 1);
    QVERIFY(model.recording());
    // The key held down repeats; none of that starts or ends anything.
    for (int i = 0; i < 3; ++i) {
        // Release and press go out back to back, so in the unmarked row each release is taken back
        // by the press behind it before its grace time can run out.
        QVERIFY(send_r(false, marked));
        QVERIFY(send_r(true, marked));
        QTest::qWait(10);
    }
    QCOMPARE(started.count(), 1);
    QCOMPARE(stopped.count(), 0);
    QVERIFY(model.recording());

    // Unmarked in both rows, as the real end of a hold is, and with no press after it.
    QVERIFY(send_r(false));
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 10000);  // once no repeat follows within the grace time
    QCOMPARE(started.count(), 1);
    QVERIFY(!model.recording());
    model.stop();

    // A second file would mean that a repeat had started another recording, even if the signals
    // did not show it.
    QCOMPARE(recordings().size(), 1);
    const Recording r = read_recording(stopped.at(0).at(1).toString());
    QVERIFY(r.header.block_count() >= 1);
    QCOMPARE(r.size, std::int64_t(128 + r.header.block_count() * stride));
}

void TestModelRecording::unopenable_record_dir_reports_error()
{
    Model model;
    start_hackrf(model);
    if (QTest::currentTestFailed())
        return;
    // This directory is never created, so the recorder cannot open a file in it.
    config().record_dir = dir.filePath("gone");
    QSignalSpy started(&model, &Model::record_started);
    QSignalSpy errors(&model, &Model::record_error);

    model.start_recording();
    QCOMPARE(started.count(), 0);
    QCOMPARE(errors.count(), 1);
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());
    QVERIFY(!model.recording());
    // A failed recording must not take the reception down with it.
    QVERIFY(model.running());

    // The next attempt, with the directory back, records normally.
    config().record_dir = record_dir;
    // Works on the same Model, which shows that the failed attempt left nothing behind that blocks
    // a new one.
    model.start_recording();
    QCOMPARE(started.count(), 1);
    model.stop();
}

void TestModelRecording::full_disk_ends_recording()
{
    Model model;
    start_hackrf(model);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy stopped(&model, &Model::record_stopped);
    QSignalSpy errors(&model, &Model::record_error);

    model.start_recording();
    QVERIFY(model.recording());
    {
        // Room for three more blocks and 100 bytes of a fourth, so the disk gets full in the
        // middle of a block and not neatly between two.
        FileSizeLimit limit(rlim_t(model.recorder().progress().bytes + 3 * stride + 100));
        QVERIFY(limit.ok);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    }
    QVERIFY(!model.recording());
    QVERIFY(model.running());
    // Unlike the case with no block saved, record_stopped comes along with the error, because
    // there is a file worth naming.
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());

    const Recording r = read_recording(stopped.at(0).at(1).toString());
    QVERIFY(r.header.block_count() >= 3);
    // A whole number of blocks: the part of the block that did not fit is gone from the file and
    // is not counted in the header.
    QCOMPARE(r.size, std::int64_t(128 + r.header.block_count() * stride));
    QVERIFY(!r.trailing);
    QCOMPARE(stopped.at(0).at(0).toFloat(), float(r.header.duration_ms()) * 0.001f);
    model.stop();
    // Ending the run later does not report the same failure again.
    QCOMPARE(errors.count(), 1);
}

void TestModelRecording::full_disk_before_the_first_block_keeps_nothing()
{
    Model model;
    start_hackrf(model);
    if (QTest::currentTestFailed())
        return;
    QSignalSpy started(&model, &Model::record_started);
    QSignalSpy stopped(&model, &Model::record_stopped);
    QSignalSpy errors(&model, &Model::record_error);
    {
        // Room for the header only, as on a disk that is already full.
        FileSizeLimit limit{rlim_t(FileHeader::size)};
        QVERIFY(limit.ok);
        model.start_recording();
        // The header still fits, so the start succeeds and is announced; the failure comes with
        // the first block.
        QCOMPARE(started.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 10000);
    }
    QVERIFY(!model.recording());
    QVERIFY(model.running());
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());
    // Nothing was saved, so nothing says so: the error alone tells what happened.
    QCOMPARE(stopped.count(), 0);
    // The file that held just a header must be gone as well. On failure the message lists what was
    // left.
    QVERIFY2(recordings().isEmpty(), qPrintable(recordings().join(", ")));

    // The next recording, with room again, is an ordinary one.
    model.start_recording();
    QVERIFY(model.recording());
    // One whole block is enough here to make the recording worth keeping.
    QTRY_VERIFY_WITH_TIMEOUT(model.recorder().progress().bytes >= std::uint64_t(128 + stride), 10000);
    model.stop_recording();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(recordings().size(), 1);
    model.stop();
    // Still the one error from the full disk, so the second recording ran without any.
    QCOMPARE(errors.count(), 1);
}

QTEST_MAIN(TestModelRecording)
#include "test_model_recording.moc"
