// Recordings written as SigMF pairs through the recorder: the metadata obeys the format's
// rules, the data is exactly the device's bytes (the same as in the .iqs file of the same
// recording), one capture per tuning, and name clashes, a killed program and a full disk
// leave a readable pair.

#include "core/file_header.h"
#include "core/types.h"
#include "sources/iq_file.h"
#include "sources/recorder.h"
#include "file_size_limit.h"
#include "log_capture.h"
#include "sigmf_check.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// Feeds generated blocks to a Recorder and reads back what it wrote, so the expected bytes are
// known without a device. header_for picks the sample format through the source, block_bytes makes
// the payload, and meta_of, contents and iqs_samples load the results for comparison. Each test
// runs start, append and stop in that order; some look at the files before stop, or make an append
// fail under a file size limit. sigmf_fault returns an empty string for a pair that obeys the
// rules.
constexpr std::size_t block = 262144;  // a block size the .iqs reader accepts
constexpr std::uint64_t epoch_us = 1'765'000'000'000'000ull;  // 2025-12-06T05:46:40Z

FileHeader header_for(DataSource source)
{
    // HackRF and RTL-SDR share type 1 although one has signed and the other unsigned samples, so
    // only the source value in the header can lead to ci8 or cu8.
    const std::uint8_t type = source == DataSource::Pluto ? 2 : 1;
    return FileHeader::make(2'000'000, 99'000'000, 101'000'000, type, std::uint8_t(source), block, 1'765'000'000'000);
}

std::vector<unsigned char> block_bytes(unsigned index)
{
    std::vector<unsigned char> bytes(block);
    // The shifted term adds one every 256 bytes, so no two neighbouring 256-byte runs are equal:
    // in block 0, byte 0 is 0 and byte 256 is 1. Block 1 starts with 31, so blocks in the wrong
    // order differ as well.
    for (std::size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<unsigned char>(j * 7 + index * 31 + (j >> 8));
    return bytes;
}

QJsonObject meta_of(const QString& path)
{
    // A file that can't be opened or parsed gives an empty object, so the callers' checks see
    // missing keys and not an error.
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The samples of an .iqs recording without its headers.
QByteArray iqs_samples(const QString& path)
{
    QFile file(path);
    FileHeader header;
    read_header(header, file);
    QByteArray out;
    std::vector<unsigned char> data(header.block_size());
    for (std::uint32_t i = 0; i < header.block_count(); ++i) {
        BlockHeader head;
        QString error;
        bool header_failed = false;
        // One unreadable block empties the whole result, so a comparison with the expected samples
        // fails instead of passing on a part.
        if (!read_block(file, header, head, data.data(), data.size(), error, header_failed))
            return {};
        out.append(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    }
    return out;
}

}  // namespace

class TestSigmfWriter : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each data row too, so the fixed file names used below never meet files from an
    // earlier row.
    void init() { dir = std::make_unique<QTemporaryDir>(); QVERIFY(dir->isValid()); }
    void round_trip_data();
    void round_trip();
    void sigmf_alone_makes_no_iqs();
    void name_clash_moves_the_pair_on_data();
    void name_clash_moves_the_pair_on();
    void killed_program_leaves_a_readable_pair();
    void full_disk_data();
    void full_disk();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestSigmfWriter::round_trip_data()
{
    QTest::addColumn<DataSource>("source");
    QTest::addColumn<QString>("datatype");
    QTest::addColumn<int>("sample_bytes");
    QTest::newRow("HackRF") << DataSource::HackRF << "ci8" << 2;
    QTest::newRow("RTL-SDR") << DataSource::RtlSdr << "cu8" << 2;
    QTest::newRow("Pluto") << DataSource::Pluto << "ci16_le" << 4;
}

void TestSigmfWriter::round_trip()
{
    QFETCH(DataSource, source);
    QFETCH(QString, datatype);
    QFETCH(int, sample_bytes);
    const QString path = dir->filePath("2026-12-18-10-00-00.iqs");
    const QString base = dir->filePath("2026-12-18-10-00-00");
    Recorder recorder;
    // With the name free, start returns the requested path unchanged; the last argument is the
    // text expected later in core:hw.
    QCOMPARE(recorder.start(path, header_for(source), RecordFormat::Both, "HackRF serial 0000abcd"), path);
    // Two retunes: blocks 0-1 at 100 MHz, 2-4 at 433 MHz, 5 back at 100 MHz.
    const std::uint64_t centers[] = {100'000'000, 100'000'000, 433'000'000, 433'000'000, 433'000'000, 100'000'000};
    for (unsigned i = 0; i < 6; ++i) {
        const auto bytes = block_bytes(i);
        QVERIFY(recorder.append(epoch_us + i * 250'000ull, centers[i], bytes.data(), bytes.size()));
    }
    recorder.stop();

    const QString meta = SigmfWriter::meta_path(base), data = SigmfWriter::data_path(base);
    QCOMPARE(sigmf_fault(meta, data), QString());
    const QByteArray samples = contents(data);
    QCOMPARE(samples.size(), qsizetype(6 * block));
    QVERIFY(samples == iqs_samples(path));

    const QJsonObject root = meta_of(meta);
    const QJsonObject global = root["global"].toObject();
    QCOMPARE(global["core:datatype"].toString(), datatype);
    QCOMPARE(global["core:sample_rate"].toDouble(), 2'000'000.0);
    QCOMPARE(global["core:recorder"].toString(), QString("glintwave 0.9.5"));
    QCOMPARE(global["core:hw"].toString(), QString("HackRF serial 0000abcd"));
    const QJsonArray captures = root["captures"].toArray();
    QCOMPARE(captures.size(), 3);
    // Captures start at sample numbers, not bytes. A block is 131072 samples at 2 bytes each,
    // giving starts 0, 262144 and 655360; at the Pluto's 4 bytes it is 65536, giving 0, 131072 and
    // 327680.
    const qint64 per_block = qint64(block) / sample_bytes;
    const qint64 starts[] = {0, 2 * per_block, 5 * per_block};
    // The return to 100 MHz opens a third capture; it does not rejoin the first.
    const double freqs[] = {100e6, 433e6, 100e6};
    // Blocks are 250 ms apart, so the captures opened by blocks 2 and 5 begin 500 ms and 1250 ms
    // after the first.
    const char* times[] = {"2025-12-06T05:46:40.000Z", "2025-12-06T05:46:40.500Z", "2025-12-06T05:46:41.250Z"};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject c = captures[i].toObject();
        QCOMPARE(qint64(c["core:sample_start"].toDouble()), starts[i]);
        QCOMPARE(c["core:frequency"].toDouble(), freqs[i]);
        QCOMPARE(c["core:datetime"].toString(), QString(times[i]));
    }
}

void TestSigmfWriter::sigmf_alone_makes_no_iqs()
{
    Recorder recorder;
    const QString base = dir->filePath("only");
    // The name passed in still ends in .iqs, but without an .iqs file start returns the path of
    // the metadata.
    QCOMPARE(recorder.start(base + ".iqs", header_for(DataSource::HackRF), RecordFormat::Sigmf),
             SigmfWriter::meta_path(base));
    const auto bytes = block_bytes(0);
    QVERIFY(recorder.append(epoch_us, 100'000'000, bytes.data(), bytes.size()));
    recorder.stop();
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList({"only.sigmf-data", "only.sigmf-meta"}));
    QCOMPARE(sigmf_fault(SigmfWriter::meta_path(base), SigmfWriter::data_path(base)), QString());
    // start got no hardware text here, and the key must then be absent, not empty.
    QVERIFY(!meta_of(SigmfWriter::meta_path(base))["global"].toObject().contains("core:hw"));
    // One file is written, so the block counts once; the value must survive stop.
    QCOMPARE(recorder.progress().bytes, std::uint64_t(block));
}

void TestSigmfWriter::name_clash_moves_the_pair_on_data()
{
    QTest::addColumn<QString>("existing");
    QTest::newRow("an .iqs file") << "rec.iqs";
    QTest::newRow("a metadata file") << "rec.sigmf-meta";
    QTest::newRow("a data file") << "rec.sigmf-data";
}

void TestSigmfWriter::name_clash_moves_the_pair_on()
{
    QFETCH(QString, existing);
    {
        // The inner scope closes the file, so its text is on disk before the recorder looks for a
        // free name.
        QFile f(dir->filePath(existing));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    Recorder recorder;
    // One taken name out of the three is enough to move all of them to rec-1, so the files of a
    // recording keep a common base name.
    QCOMPARE(recorder.start(dir->filePath("rec.iqs"), header_for(DataSource::HackRF), RecordFormat::Both),
             dir->filePath("rec-1.iqs"));
    // Stopping without a single block keeps the new files, unlike a first block that fails in
    // full_disk.
    recorder.stop();
    QCOMPARE(contents(dir->filePath(existing)), QByteArray("keep me"));
    QStringList expected{existing, "rec-1.iqs", "rec-1.sigmf-data", "rec-1.sigmf-meta"};
    // entryList sorts by name, and the place of the existing file depends on the row.
    expected.sort();
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), expected);
}

void TestSigmfWriter::killed_program_leaves_a_readable_pair()
{
    // The files as they stand while recording are what a killed program leaves behind.
    Recorder recorder;
    const QString base = dir->filePath("live");
    recorder.start(base + ".iqs", header_for(DataSource::RtlSdr), RecordFormat::Sigmf);
    const QString meta = SigmfWriter::meta_path(base), data = SigmfWriter::data_path(base);
    // Checked before any block arrives: start alone must already leave valid metadata, with an
    // empty list of captures.
    QCOMPARE(sigmf_fault(meta, data), QString());
    QCOMPARE(meta_of(meta)["captures"].toArray().size(), 0);
    for (unsigned i = 0; i < 3; ++i) {
        const auto bytes = block_bytes(i);
        QVERIFY(recorder.append(epoch_us, 100'000'000, bytes.data(), bytes.size()));
    }
    // Read before stop, so the metadata on disk has to be brought up to date while appending.
    // Three blocks on one frequency make one capture.
    QCOMPARE(sigmf_fault(meta, data), QString());
    QCOMPARE(meta_of(meta)["captures"].toArray().size(), 1);
    recorder.stop();
}

void TestSigmfWriter::full_disk_data()
{
    QTest::addColumn<RecordFormat>("format");
    QTest::addColumn<std::int64_t>("room");  // bytes a file may grow to (the metadata always fits)
    QTest::addColumn<unsigned>("fitting");   // blocks written before the failing one
    QTest::newRow("SigMF, at a block boundary") << RecordFormat::Sigmf << std::int64_t(3 * block) << 3u;
    // The fourth block can get 1001 bytes onto the disk before it fails, and that remainder must
    // not stay in the data file.
    QTest::newRow("SigMF, inside a block") << RecordFormat::Sigmf << std::int64_t(3 * block + 1001) << 3u;
    QTest::newRow("SigMF, first block") << RecordFormat::Sigmf << std::int64_t(1001) << 0u;
    // The .iqs file carries headers on top of the samples, 128 bytes once and 16 per block. After
    // two blocks it has 5 bytes left, while the data file still has 165.
    QTest::newRow("both, .iqs fills first")
        << RecordFormat::Both << std::int64_t(128 + 2 * (16 + block) + 5) << 2u;
    QTest::newRow("both, first block") << RecordFormat::Both << std::int64_t(1001) << 0u;
}

void TestSigmfWriter::full_disk()
{
    QFETCH(RecordFormat, format);
    QFETCH(std::int64_t, room);
    QFETCH(unsigned, fitting);
    const QString base = dir->filePath("full");
    Recorder recorder;
    LogCapture log;
    // Started before the limit applies, so the files already exist and the failure falls on an
    // append.
    recorder.start(base + ".iqs", header_for(DataSource::HackRF), format);
    {
        FileSizeLimit limit(static_cast<rlim_t>(room));
        QVERIFY(limit.ok);
        // Runs one block past the fitting ones: with fitting = 3, blocks 0 to 2 return true and
        // block 3 returns false.
        for (unsigned i = 0; i <= fitting; ++i) {
            const auto bytes = block_bytes(i);
            QCOMPARE(recorder.append(epoch_us, 100'000'000, bytes.data(), bytes.size()), i < fitting);
        }
    }
    // The failing append ends the recording by itself; the stop that follows must not disturb that
    // state.
    QVERIFY(recorder.failed());
    QVERIFY(!recorder.active());
    recorder.stop();
    const QString meta = SigmfWriter::meta_path(base), data = SigmfWriter::data_path(base);
    // With no complete block there is nothing worth keeping, so the recorder removes its files,
    // hidden ones included.
    if (fitting == 0) {
        QVERIFY(recorder.discarded());
        QVERIFY(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        return;
    }
    QCOMPARE(sigmf_fault(meta, data), QString());
    // Only whole blocks count: three give 786432 bytes, even in the row whose limit allows 787433.
    QCOMPARE(QFileInfo(data).size(), std::int64_t(fitting * block));
    QByteArray expected;
    for (unsigned i = 0; i < fitting; ++i) {
        const auto bytes = block_bytes(i);
        expected.append(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    QVERIFY(contents(data) == expected);
    QCOMPARE(meta_of(meta)["captures"].toArray().size(), 1);
    // Both outputs must end after the same block, whichever of them ran out of room.
    if (writes_iqs(format))
        QVERIFY(iqs_samples(base + ".iqs") == expected);
}

// No widgets are used, so the test runs with a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(TestSigmfWriter)
#include "test_sigmf_writer.moc"
