// Recording through the Model: its refusals, the R key, and (with the fake HackRF)
// a whole recording that replays to the same spectrum.

#include "app/config.h"
#include "core/file_header.h"
#include "engine/model.h"
#include "sources/recorder.h"
#include "log_capture.h"

#include <QDir>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// A short HackRF recording to replay as the file source.
QString make_recording(const QString& path, unsigned blocks)
{
    Recorder recorder;
    // Callers get the path that start() returns, so open that one rather than assume it equals the
    // argument.
    const QString used = recorder.start(
        path, FileHeader::make(2'000'000, 99'000'000, 101'000'000, 1, 1, 262144, 1'765'000'000'000));
    std::vector<unsigned char> data(262144);
    for (unsigned i = 0; i < blocks; ++i) {
        for (std::size_t j = 0; j < data.size(); ++j)
            data[j] = static_cast<unsigned char>(j * 13 + i);
        // A block holds 262144 / 2 = 131072 samples, which last 65536 µs at 2 MS/s, so the stamps
        // follow on without a gap.
        recorder.append(1'765'000'000'000'000ull + i * 65'536ull, 100'000'000, data.data(), data.size());
    }
    recorder.stop();
    return used;
}

// A bare QObject handles no keys, so sendEvent() gives true only if an event filter on the
// application took the event. Delivery is synchronous: what the filter does on the key is done on
// return.
bool send_r(bool press)
{
    QObject target;
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier, "r");
    return QCoreApplication::sendEvent(&target, &event);
}

}  // namespace

class TestModelRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void refusals_while_stopped();
    void file_source_is_never_recorded();

private:
    QTemporaryDir dir;
    QString record_dir;
    QStringList recordings() const { return QDir(record_dir).entryList(QDir::Files); }
};

// Runs once, before the tests. The configuration is shared by the whole process, so it is pointed
// at the temporary directory before a Model is made.
void TestModelRecording::initTestCase()
{
    QVERIFY(dir.isValid());
    record_dir = dir.filePath("record");
    QVERIFY(QDir().mkpath(record_dir));
    config().base_dir = dir.path();
    config().record_dir = record_dir;
}

// Runs before each test, so an empty record directory at the end speaks for that test alone.
void TestModelRecording::init()
{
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
    QCOMPARE(log.count(QtWarningMsg, "not running"), 2);

    // The R key is taken but does nothing while stopped.
    QVERIFY(send_r(true));
    QVERIFY(send_r(false));
    // Still the two warnings from the direct calls: the key adds none of its own.
    QCOMPARE(log.count(QtWarningMsg, "not running"), 2);

    QCOMPARE(started.count(), 0);
    QCOMPARE(stopped.count(), 0);
    QVERIFY(!model.recording());
    QVERIFY(recordings().isEmpty());
}

void TestModelRecording::file_source_is_never_recorded()
{
    // The replay file lies beside the record directory, not in it, so the final check for an empty
    // directory does not count it.
    const QString file = make_recording(dir.filePath("replay.iqs"), 4);
    Model model;
    model.set_filename(file);
    model.set_source(DataSource::File, DataTransp::File, true);
    QVERIFY(model.header());
    model.start(QSize(64, 32));
    QVERIFY(model.running());

    QSignalSpy started(&model, &Model::record_started);
    QSignalSpy stopped(&model, &Model::record_stopped);
    LogCapture log;

    model.start_recording();
    QCOMPARE(log.count(QtWarningMsg, "cannot record file source"), 1);
    QVERIFY(!log.contains(QtDebugMsg, "record start"));

    // The refused start left nothing to stop. As the model is running, the warning is not the "not
    // running" of a stopped one.
    model.stop_recording();
    QCOMPARE(log.count(QtWarningMsg, "not recording"), 1);

    // Holding R while replaying neither records nor reaches the window.
    QVERIFY(send_r(true));
    QVERIFY(send_r(false));
    QCOMPARE(log.count(QtWarningMsg, "cannot record file source"), 1);
    QCOMPARE(log.count(QtWarningMsg, "not recording"), 1);

    model.stop();
    QCOMPARE(started.count(), 0);
    QCOMPARE(stopped.count(), 0);
    QVERIFY(!model.recording());
    QVERIFY(recordings().isEmpty());
}

QTEST_MAIN(TestModelRecording)
#include "tst_model_recording.moc"
