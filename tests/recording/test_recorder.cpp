// The recorder on its own: file layout, name clashes, open and write failures, and
// blocks racing with stop.

#include "core/exception.h"
#include "core/file_header.h"
#include "sources/iq_file.h"
#include "sources/recorder.h"
#include "file_size_limit.h"
#include "log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Writes recordings with numbered block contents into a temporary directory, then reads them back
// and compares header, timestamps and every byte. The helpers make the input predictable:
// block_bytes() can be called again with the same arguments to get what a block should hold, and
// replay() goes through the reading code the program uses. Failures are provoked for real, with
// paths that cannot be opened and a limit on file size, and the file left behind is checked as
// closely as after a good run. One test appends from a second thread while the first one stops the
// recorder.
constexpr std::size_t block = 262144;
// Distance from one block to the next in the file: 16 bytes of block header and 262144 of data,
// 262160 together. After the 128-byte file header, block n starts at 128 + n * stride.
constexpr std::int64_t stride = FileHeader::block_header_size + block;
// Milliseconds, while block timestamps are microseconds. The odd 123 at the end lets a test tell
// this value from one taken from the first block.
constexpr std::int64_t recorded_at = 1'765'000'000'123;

// The argument before the source follows it: 2 for source 2, otherwise 1. Two headers built with
// different sources can so be told apart after a replay.
FileHeader test_header(std::uint8_t source = 1)
{
    return FileHeader::make(20'000'000, 90'000'000, 110'000'000, source == 2 ? 2 : 1, source, block, recorded_at);
}

// Distinct bytes per block and position, so a misplaced or stale block shows.
std::vector<unsigned char> block_bytes(unsigned index, unsigned salt = 0)
{
    // The term j >> 8 is needed because j * 7 alone repeats every 256 bytes, and data shifted by
    // 256 would look right. With it the pattern repeats only after 65536 bytes. For index 1 and
    // salt 0, byte 0 is 31 and byte 256 is 32.
    std::vector<unsigned char> bytes(block);
    for (std::size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<unsigned char>(j * 7 + index * 31 + salt * 101 + (j >> 8));
    return bytes;
}

struct Replayed
{
    FileHeader header;
    std::vector<BlockHeader> heads;
    std::vector<std::vector<unsigned char>> blocks;
    // True means the file is longer than its header says, for instance when part of a failed block
    // was left at the end.
    bool trailing = false;  // bytes after the counted blocks
};

// Reads a recording back through the program's own reader.
Replayed replay(const QString& path)
{
    // Header and blocks are read through the same QFile, so the position moves on from one read to
    // the next and atEnd() after the loop shows whether anything follows the last counted block. A
    // block that cannot be read throws, which ends the test instead of returning a short result.
    Replayed r;
    QFile file(path);
    read_header(r.header, file);
    for (std::uint32_t i = 0; i < r.header.block_count(); ++i) {
        BlockHeader head;
        std::vector<unsigned char> data(block);
        QString error;
        bool header_failed = false;
        if (!read_block(file, r.header, head, data.data(), data.size(), error, header_failed))
            throw Exception(QStringLiteral("block %1: %2").arg(i).arg(error));
        r.heads.push_back(head);
        r.blocks.push_back(std::move(data));
    }
    r.trailing = !file.atEnd();
    return r;
}

// Takes the raw header bytes without going through read_header(), to look at a file whose
// recording is still running. If the file cannot be opened, the header comes back as constructed,
// so callers should also check the file by other means.
FileHeader header_on_disk(const QString& path)
{
    FileHeader h;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        file.read(reinterpret_cast<char*>(h.data()), FileHeader::size);
    return h;
}

}  // namespace

class TestRecorder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void ten_blocks_round_trip();
    void name_clash_keeps_every_file_data();
    void name_clash_keeps_every_file();
    void start_while_active_keeps_the_file();
    void unopenable_path_data();
    void unopenable_path();
    void header_write_failure_leaves_no_file();
    void full_disk_data();
    void full_disk();
    void append_racing_stop();
    void destruction_finalises();

private:
    // Held by pointer so that init() can put a new directory in its place; replacing it removes
    // the old one with its files.
    std::unique_ptr<QTemporaryDir> dir;
    QString path_in_dir(const QString& name) const { return dir->filePath(name); }
};

// Qt Test calls this before every test function and every data row. Tests can therefore reuse a
// name such as "full.iqs" without meeting a file from an earlier row, which would change the name
// the recorder picks.
void TestRecorder::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestRecorder::ten_blocks_round_trip()
{
    const QString path = path_in_dir("2026-12-18-10-00-00.iqs");
    Recorder recorder;
    LogCapture log;

    QCOMPARE(recorder.start(path, test_header()), path);
    QVERIFY(log.contains(QtDebugMsg, "start recording"));
    QVERIFY(recorder.active());
    QCOMPARE(recorder.filename(), path);

    for (unsigned i = 0; i < 10; ++i) {
        const auto bytes = block_bytes(i);
        // Blocks are 50 ms and 1 kHz apart, so both fields of each block header differ from block
        // to block and a swap or repeat shows in the comparison below.
        recorder.append(1'765'000'000'000'000ull + i * 50'000ull, 100'000'000ull + i * 1'000ull, bytes.data(), bytes.size());
    }

    // Progress is the file as it stands; the header on disk is only rewritten at the end.
    const auto progress = recorder.progress();
    // 128 + 10 * 262160 = 2621728 bytes. The size on disk has to agree while the recording is
    // still open, so appended blocks may not linger in a buffer of the recorder.
    QCOMPARE(progress.bytes, std::uint64_t(128 + 10 * stride));
    QCOMPARE(QFileInfo(path).size(), std::int64_t(128 + 10 * stride));
    QCOMPARE(header_on_disk(path).block_count(), 0u);
    QVERIFY(progress.seconds > 0);

    const float duration = recorder.stop();
    QVERIFY(log.contains(QtDebugMsg, "stop recording"));
    QVERIFY(!recorder.active());
    QCOMPARE(recorder.progress().seconds, duration);
    QCOMPARE(progress.seconds, duration);  // nothing was appended between the two

    QCOMPARE(QFileInfo(path).size(), std::int64_t(128 + 10 * stride));
    const Replayed r = replay(path);
    QVERIFY(r.header.magic_ok());
    QCOMPARE(r.header.version_major(), 1);
    QCOMPARE(r.header.version_minor(), 1);
    QCOMPARE(r.header.sample_rate(), 20'000'000u);
    QCOMPARE(r.header.freq_low(), 90'000'000ull);
    QCOMPARE(r.header.freq_high(), 110'000'000ull);
    QCOMPARE(r.header.channels(), 1);
    QCOMPARE(r.header.freq_mode(), 1);
    QCOMPARE(r.header.data_type(), 1);
    QCOMPARE(r.header.source(), 1);
    QCOMPARE(r.header.block_size(), std::uint32_t(block));
    QCOMPARE(r.header.block_count(), 10u);
    // The file starts with its first block (the time given to start() is only a stand-in).
    QCOMPARE(r.header.recorded_at(), std::int64_t(1'765'000'000'000));
    // Header bytes from 56 up to its end are unused and must be zero.
    for (std::size_t i = 56; i < FileHeader::size; ++i)
        QCOMPARE(r.header.data()[i], 0);

    // The duration runs from the first block's timestamp to the tenth's.
    QCOMPARE(r.header.duration_ms(), 450u);
    // Ten blocks have nine gaps of 50 ms, which makes 450 ms; the length of the last block itself
    // is not counted.
    QCOMPARE(duration, 0.45f);

    QVERIFY(!r.trailing);
    QCOMPARE(r.blocks.size(), std::size_t(10));
    for (unsigned i = 0; i < 10; ++i) {
        QCOMPARE(r.heads[i].timestamp_us, 1'765'000'000'000'000ull + i * 50'000ull);
        QCOMPARE(r.heads[i].center_freq, 100'000'000ull + i * 1'000ull);
        QVERIFY2(r.blocks[i] == block_bytes(i), qPrintable(QStringLiteral("block %1 differs").arg(i)));
    }
}

void TestRecorder::name_clash_keeps_every_file_data()
{
    QTest::addColumn<QString>("name");
    // A null string means no such file, which is why the tests below ask isNull().
    QTest::addColumn<QString>("foreign");  // content of a file already at the path, if any
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("three recordings in one second")
        << "2026-12-18-10-00-00.iqs" << QString()
        << QStringList{"2026-12-18-10-00-00.iqs", "2026-12-18-10-00-00-1.iqs", "2026-12-18-10-00-00-2.iqs"};
    // The taken name belongs to a file the recorder did not write, so even the first recording
    // moves on to "-1".
    QTest::newRow("a foreign file holds the name")
        << "2026-12-18-10-00-00.iqs" << "not a recording"
        << QStringList{"2026-12-18-10-00-00-1.iqs", "2026-12-18-10-00-00-2.iqs"};
    // Without an extension the number goes at the very end instead of before the dot.
    QTest::newRow("name without extension")
        << "take" << QString() << QStringList{"take", "take-1"};
}

void TestRecorder::name_clash_keeps_every_file()
{
    QFETCH(QString, name);
    QFETCH(QString, foreign);
    QFETCH(QStringList, expected);

    const QString path = path_in_dir(name);
    if (!foreign.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(foreign.toUtf8());
    }

    Recorder recorder;
    // Recording k gets k + 1 blocks, salted with k and stamped k. The third one, for example,
    // holds three blocks stamped 2, so a file overwritten or continued by another recording has
    // the wrong count, stamps or bytes.
    for (int k = 0; k < expected.size(); ++k) {
        QCOMPARE(recorder.start(path, test_header()), path_in_dir(expected[k]));
        for (int i = 0; i <= k; ++i) {
            const auto bytes = block_bytes(i, k);
            recorder.append(k, i, bytes.data(), bytes.size());
        }
        recorder.stop();
        QCOMPARE(recorder.filename(), path_in_dir(expected[k]));
    }

    // Every recording still holds its own blocks; the foreign file is untouched.
    for (int k = 0; k < expected.size(); ++k) {
        const Replayed r = replay(path_in_dir(expected[k]));
        QCOMPARE(r.header.block_count(), std::uint32_t(k + 1));
        QVERIFY(!r.trailing);
        for (int i = 0; i <= k; ++i) {
            QCOMPARE(r.heads[i].timestamp_us, std::uint64_t(k));
            QVERIFY(r.blocks[i] == block_bytes(i, k));
        }
    }
    if (!foreign.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(f.readAll()), foreign);
    }
}

void TestRecorder::start_while_active_keeps_the_file()
{
    const QString path = path_in_dir("a.iqs");
    Recorder recorder;
    LogCapture log;
    QCOMPARE(recorder.start(path, test_header()), path);
    const auto bytes = block_bytes(0);
    recorder.append(1, 2, bytes.data(), bytes.size());

    // The second start() returns the path already in use and drops both its own path and its
    // header. The header here has source 2, so the source 1 found in the replay proves that the
    // first one was kept.
    QCOMPARE(recorder.start(path_in_dir("b.iqs"), test_header(2)), path);
    QVERIFY(log.contains(QtDebugMsg, "already recording"));
    QVERIFY(!QFileInfo::exists(path_in_dir("b.iqs")));

    recorder.append(3, 4, bytes.data(), bytes.size());
    recorder.stop();
    const Replayed r = replay(path);
    QCOMPARE(r.header.source(), 1);
    QCOMPARE(r.header.block_count(), 2u);
}

void TestRecorder::unopenable_path_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("needs_permissions");

    QTest::newRow("directory missing") << "missing/dir/x.iqs" << false;
    QTest::newRow("parent is a file") << "plain/x.iqs" << false;
    QTest::newRow("directory not writable") << "locked/x.iqs" << true;
}

void TestRecorder::unopenable_path()
{
    QFETCH(QString, relative);
    QFETCH(bool, needs_permissions);
    // Root is not bound by the permission bits, so the open would succeed and there would be no
    // failure to test.
    if (needs_permissions && geteuid() == 0)
        QSKIP("root writes into read-only directories");

    {
        QFile plain(path_in_dir("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir->path()).mkdir("locked"));
    // The owner may list and enter the directory but not create files in it.
    QVERIFY(QFile::setPermissions(path_in_dir("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

    const QString path = path_in_dir(relative);
    // The expected text comes from a plain QFile failing on the same path, so the test holds
    // whatever the system's wording or language. It also proves that the path really cannot be
    // opened before the recorder is tried.
    QFile probe(path);
    QVERIFY(!probe.open(QIODevice::ReadWrite | QIODevice::NewOnly));
    const QString expected = probe.errorString();

    Recorder recorder;
    LogCapture log;
    QString message;
    try {
        recorder.start(path, test_header());
    } catch (const Exception& e) {
        message = e.message();
    }
    QCOMPARE(message, expected);
    QVERIFY(!message.isEmpty());
    QVERIFY(!recorder.active());
    // A start() that throws is reported by the exception alone; failed() is for a recording that
    // had begun and then broke off.
    QVERIFY(!recorder.failed());

    // Nothing is half-open: blocks are refused, stop has nothing to finish.
    const auto bytes = block_bytes(0);
    recorder.append(1, 2, bytes.data(), bytes.size());
    // The count is exact: one message from the refused append() and a second one from stop().
    QCOMPARE(log.count(QtDebugMsg, "not recording"), 1);
    recorder.stop();
    QCOMPARE(log.count(QtDebugMsg, "not recording"), 2);

    // And the recorder still works for a good path.
    QCOMPARE(recorder.start(path_in_dir("ok.iqs"), test_header()), path_in_dir("ok.iqs"));
    recorder.stop();
    QFile::setPermissions(path_in_dir("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestRecorder::header_write_failure_leaves_no_file()
{
    const QString path = path_in_dir("x.iqs");
    Recorder recorder;
    QString message;
    {
        // 64 bytes is less than the 128-byte header, so the file can be created but its header
        // cannot be written in full. start() has to throw and also take away the file it has just
        // made.
        FileSizeLimit limit(64);
        QVERIFY(limit.ok);
        try {
            recorder.start(path, test_header());
        } catch (const Exception& e) {
            message = e.message();
        }
    }
    QVERIFY(!message.isEmpty());
    QVERIFY(!recorder.active());
    QVERIFY(!QFileInfo::exists(path));
}

void TestRecorder::full_disk_data()
{
    // The limit stands in for a full disk: a write that would pass it fails or comes up short.
    QTest::addColumn<std::int64_t>("room");  // bytes the file may grow to
    QTest::addColumn<unsigned>("fitting");   // blocks written before the failing one

    // Three blocks fit; the fourth fails at its block header or inside its data.
    QTest::newRow("at a block boundary") << std::int64_t(128 + 3 * stride) << 3u;
    // Room for 9 of the 16 bytes of the fourth block header. The next row has room for that whole
    // header and 1000 bytes of data, so a partial write has to be undone in either place.
    QTest::newRow("inside the block header") << std::int64_t(128 + 3 * stride + 9) << 3u;
    QTest::newRow("inside the block data") << std::int64_t(128 + 3 * stride + 16 + 1000) << 3u;
    // A disk already full: the header fits, the first block does not; nothing is kept.
    QTest::newRow("first block header") << std::int64_t(128) << 0u;
    QTest::newRow("first block data") << std::int64_t(128 + 16 + 1000) << 0u;
}

void TestRecorder::full_disk()
{
    QFETCH(std::int64_t, room);
    QFETCH(unsigned, fitting);
    const QString path = path_in_dir("full.iqs");
    Recorder recorder;
    LogCapture log;
    QCOMPARE(recorder.start(path, test_header()), path);
    {
        // The limit applies only inside this scope, so the checks and the next recording below run
        // without it.
        FileSizeLimit limit(static_cast<rlim_t>(room));
        QVERIFY(limit.ok);
        for (unsigned i = 0; i < fitting; ++i) {
            const auto bytes = block_bytes(i);
            recorder.append(i, i, bytes.data(), bytes.size());
            // Checked after each block, so a failure that comes too early is caught at the block
            // that caused it.
            QVERIFY(!recorder.failed());
        }
        const auto bytes = block_bytes(fitting);
        recorder.append(fitting, fitting, bytes.data(), bytes.size());
    }
    // The recorder ended the recording by itself and says why.
    QVERIFY(recorder.failed());
    QVERIFY(!recorder.active());
    QVERIFY(!recorder.error_text().isEmpty());
    QVERIFY(log.starts_with(QtCriticalMsg, "record write failed:"));

    // A later block is refused, and stop has nothing left to do.
    const auto bytes = block_bytes(fitting + 1);
    recorder.append(fitting + 1, fitting + 1, bytes.data(), bytes.size());
    QVERIFY(log.contains(QtDebugMsg, "not recording"));
    const float duration = recorder.stop();
    QVERIFY(recorder.failed());  // still visible until the next start

    if (fitting == 0) {
        // A recording without a single block is no recording: its file is gone.
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QCOMPARE(duration, 0.0f);
        QCOMPARE(recorder.progress().bytes, std::uint64_t(0));
    } else {
        // The file holds exactly the blocks its header claims.
        QCOMPARE(QFileInfo(path).size(), std::int64_t(128 + fitting * stride));
        const Replayed r = replay(path);
        QCOMPARE(r.header.block_count(), fitting);
        QVERIFY(!r.trailing);
        QCOMPARE(duration, float(r.header.duration_ms()) * 0.001f);
        for (unsigned i = 0; i < fitting; ++i)
            QVERIFY(r.blocks[i] == block_bytes(i));
        // Progress counts what was kept, not what was attempted.
        QCOMPARE(recorder.progress().bytes, std::uint64_t(128 + fitting * stride));
    }

    // The next recording starts clean.
    recorder.start(path_in_dir("next.iqs"), test_header());
    // A new start() clears both the failure flag and its text, so an old error is not shown
    // against a new recording.
    QVERIFY(!recorder.failed());
    QVERIFY(recorder.error_text().isEmpty());
    recorder.stop();
}

void TestRecorder::append_racing_stop()
{
    const QString path = path_in_dir("race.iqs");
    Recorder recorder;
    LogCapture log;
    recorder.start(path, test_header());

    std::atomic_bool done{false};
    std::atomic_int appended{0};
    std::thread writer([&] {
        const auto bytes = block_bytes(0);
        for (unsigned i = 0; !done.load(); ++i) {
            // The timestamp is the block's number, which lets the replay prove that the file holds
            // an unbroken run from 0. The counter goes up after append() returns, whether the
            // block was written or refused.
            recorder.append(i, 100, bytes.data(), bytes.size());
            appended.fetch_add(1);
        }
    });

    // Stop while blocks keep arriving; the statistics read meanwhile, as the GUI does.
    while (recorder.progress().bytes < std::uint64_t(128 + 3 * stride))
        std::this_thread::yield();
    recorder.stop();
    const int at_stop = appended.load();
    // Keeps the writer going after the stop so that some blocks are certain to arrive too late.
    while (appended.load() < at_stop + 3)
        std::this_thread::yield();
    done = true;
    writer.join();

    // Two rather than three: an append() that got in before the stop may be counted only after
    // at_stop was read. The other two began after stop() had returned and must be refused.
    QVERIFY(log.count(QtDebugMsg, "not recording") >= 2);
    const Replayed r = replay(path);
    QVERIFY(r.header.block_count() >= 3);
    QVERIFY(!r.trailing);
    // A block is in the file whole and counted in the header, or it is not there at all; one
    // caught halfway by the stop would break this equality.
    QCOMPARE(QFileInfo(path).size(), std::int64_t(128 + r.header.block_count() * stride));
    for (std::uint32_t i = 0; i < r.header.block_count(); ++i)
        QCOMPARE(r.heads[i].timestamp_us, std::uint64_t(i));
}

void TestRecorder::destruction_finalises()
{
    const QString path = path_in_dir("left.iqs");
    {
        // No stop() here on purpose: leaving the scope has to write the final header. The count on
        // disk stays 0 while a recording runs, so reading 2 below shows that the destructor
        // finished the file.
        Recorder recorder;
        recorder.start(path, test_header());
        const auto bytes = block_bytes(0);
        recorder.append(0, 0, bytes.data(), bytes.size());
        recorder.append(1, 0, bytes.data(), bytes.size());
    }
    const Replayed r = replay(path);
    QCOMPARE(r.header.block_count(), 2u);
    QVERIFY(!r.trailing);
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "test_recorder.moc"
