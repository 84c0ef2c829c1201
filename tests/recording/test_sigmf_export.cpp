// Converting an .iqs recording to a SigMF pair: captures per tuning at the right sample
// starts, the same samples, and cancelled, failed or refused conversions leave no files.

#include "core/file_header.h"
#include "core/types.h"
#include "sources/recorder.h"
#include "sources/sigmf_export.h"
#include "ui/sigmf_export_action.h"
#include "file_size_limit.h"
#include "sigmf_check.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <vector>

namespace {

// Drives SigmfExport directly with step(), and SigmfExportAction through the event loop, then
// inspects the files left in a temporary directory. make_recording builds the input from
// block_bytes, so a test can generate the same samples again and compare them with the output.
// Both routes share only that directory, which is replaced before each test, so files_in sees
// nothing from an earlier one.
constexpr std::size_t block = 262144;
constexpr std::uint64_t epoch_us = 1'765'000'000'000'000ull;

std::vector<unsigned char> block_bytes(unsigned index)
{
    std::vector<unsigned char> bytes(block);
    // The index adds 37 per block, so block 1 starts with 37 and a swapped block shows up. The
    // shifted term adds one every 512 bytes, which keeps the 256-byte cycle from running
    // unchanged: in block 0, byte 0 is 0 and byte 512 is 1.
    for (std::size_t j = 0; j < bytes.size(); ++j)
        bytes[j] = static_cast<unsigned char>(j * 13 + index * 37 + (j >> 9));
    return bytes;
}

// An .iqs recording of `count` HackRF blocks, retuned at the block indices given.
QString make_recording(const QString& path, unsigned count, const std::vector<unsigned>& retunes = {})
{
    Recorder recorder;
    // The header takes the start time in milliseconds, the blocks take theirs in microseconds;
    // both constants give the same instant.
    recorder.start(path, FileHeader::make(2'000'000, 99'000'000, 101'000'000, 1, 1, block, 1'765'000'000'000));
    std::uint64_t center = 100'000'000;
    for (unsigned i = 0; i < count; ++i) {
        // The centre moves before the append, so a listed block is already on the new frequency:
        // {3, 5} puts blocks 0-2 at 100 MHz, 3-4 at 110 MHz and 5-6 at 120 MHz.
        if (std::find(retunes.begin(), retunes.end(), i) != retunes.end())
            center += 10'000'000;
        const auto bytes = block_bytes(i);
        recorder.append(epoch_us + i * 1000ull, center, bytes.data(), bytes.size());
    }
    recorder.stop();
    return path;
}

// Hidden files are listed too, so a leftover under a dotted name also fails the comparisons.
QStringList files_in(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
}

}  // namespace

class TestSigmfExport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row; the assignment deletes the
    // previous directory with its files.
    void init() { dir = std::make_unique<QTemporaryDir>(); QVERIFY(dir->isValid()); }
    void two_retunes_give_three_captures();
    void refused_input_data();
    void refused_input();
    void failed_write_leaves_nothing();
    void action_converts_in_slices();
    void cancel_leaves_nothing();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void TestSigmfExport::two_retunes_give_three_captures()
{
    const QString iqs = make_recording(dir->filePath("rec.iqs"), 7, {3, 5});
    SigmfExport conversion(iqs);
    QCOMPARE(conversion.total_blocks(), 7u);
    while (!conversion.step(2)) {
    }
    const QString meta = dir->filePath("rec.sigmf-meta"), data = dir->filePath("rec.sigmf-data");
    QCOMPARE(sigmf_fault(meta, data), QString());
    QFile f(meta);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonArray captures = QJsonDocument::fromJson(f.readAll()).object()["captures"].toArray();
    QCOMPARE(captures.size(), 3);
    const qint64 per_block = block / 2;
    QCOMPARE(qint64(captures[0].toObject()["core:sample_start"].toDouble()), 0);
    QCOMPARE(qint64(captures[1].toObject()["core:sample_start"].toDouble()), 3 * per_block);
    QCOMPARE(qint64(captures[2].toObject()["core:sample_start"].toDouble()), 5 * per_block);
    QCOMPARE(captures[2].toObject()["core:frequency"].toDouble(), 120e6);
    QFile d(data);
    QVERIFY(d.open(QIODevice::ReadOnly));
    for (unsigned i = 0; i < 7; ++i) {
        const auto bytes = block_bytes(i);
        QVERIFY2(d.read(qint64(block)) == QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(block)),
                 qPrintable(QString("block %1").arg(i)));
    }
}

void TestSigmfExport::refused_input_data()
{
    QTest::addColumn<QByteArray>("contents");  // of rec.iqs; empty: a real recording
    QTest::addColumn<QString>("existing");     // a file already there
    QTest::newRow("not a recording") << QByteArray("hello") << QString();
    // Empty contents normally ask for a real recording; refused_input treats the name other.iqs as
    // the exception and creates no rec.iqs.
    QTest::newRow("missing") << QByteArray() << QString("other.iqs");
    QTest::newRow("pair exists") << QByteArray() << QString("rec.sigmf-meta");
}

void TestSigmfExport::refused_input()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, existing);
    const QString iqs = dir->filePath("rec.iqs");
    if (!contents.isEmpty()) {
        QFile f(iqs);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
    } else if (existing != "other.iqs") {
        make_recording(iqs, 2);
    }
    if (!existing.isEmpty()) {
        QFile f(dir->filePath(existing));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // Taken after the setup, so the later comparison catches both files added and files removed by
    // the refused export.
    const QStringList before = files_in(*dir);
    QWidget window;
    SigmfExportAction action(&window, dir->path());
    QSignalSpy finished(&action, &SigmfExportAction::finished);
    QVERIFY(!action.export_file(iqs));
    // No event loop runs in between, so a refusal must emit finished from within export_file, with
    // the reason as second argument.
    QCOMPARE(finished.size(), 1);
    QVERIFY(!finished[0][1].toString().isEmpty());
    QCOMPARE(files_in(*dir), before);
    QVERIFY(action.action()->isEnabled());
}

void TestSigmfExport::failed_write_leaves_nothing()
{
    const QString iqs = make_recording(dir->filePath("rec.iqs"), 4);
    SigmfExport conversion(iqs);
    bool threw = false;
    {
        // Set only after the recording exists, because its four blocks are larger than the limit.
        // The data file has no block headers, so two blocks fit in the 524388 bytes and the third
        // fails.
        FileSizeLimit limit(2 * block + 100);
        QVERIFY(limit.ok);
        try {
            while (!conversion.step(1)) {
            }
        } catch (const std::exception&) {
            threw = true;
        }
    }
    QVERIFY(threw);
    // The conversion object is still alive here, so the clean-up has to happen when step() throws
    // and cannot wait for the destructor.
    QCOMPARE(files_in(*dir), QStringList{"rec.iqs"});
}

void TestSigmfExport::action_converts_in_slices()
{
    const QString iqs = make_recording(dir->filePath("rec.iqs"), 20);
    QWidget window;
    SigmfExportAction action(&window, dir->path());
    QSignalSpy finished(&action, &SigmfExportAction::finished);
    QVERIFY(action.export_file(iqs));
    QVERIFY(!action.action()->isEnabled());  // one conversion at a time
    QVERIFY(finished.isEmpty());             // the work happens in later event-loop turns
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(finished[0][0].toString(), dir->filePath("rec.sigmf-meta"));
    QCOMPARE(sigmf_fault(dir->filePath("rec.sigmf-meta"), dir->filePath("rec.sigmf-data")), QString());
    // The size is that of the samples alone, 20 * 262144 = 5242880 bytes, without the headers of
    // the .iqs file.
    QCOMPARE(QFileInfo(dir->filePath("rec.sigmf-data")).size(), qint64(20 * block));
    QVERIFY(action.action()->isEnabled());
}

void TestSigmfExport::cancel_leaves_nothing()
{
    const QString iqs = make_recording(dir->filePath("rec.iqs"), 20);
    QWidget window;
    SigmfExportAction action(&window, dir->path());
    QSignalSpy finished(&action, &SigmfExportAction::finished);
    QVERIFY(action.export_file(iqs));
    QCoreApplication::processEvents();  // maybe a slice done: the cancel then cuts a part-made pair
    QVERIFY(action.progress());
    // The conversion may already have finished in that one pass, and then there is nothing left to
    // cancel.
    if (finished.isEmpty()) {
        auto* cancel = action.progress()->findChild<QPushButton*>();
        QVERIFY(cancel);
        cancel->click();
    }
    // Checked without another event-loop turn, so the click itself must end the conversion and
    // emit finished exactly once.
    QCOMPARE(finished.size(), 1);
    if (finished[0][1].toString() == "cancelled")
        QCOMPARE(files_in(*dir), QStringList{"rec.iqs"});
    QVERIFY(!action.busy());
}

// The action needs a QWidget as parent, which requires a QApplication.
QTEST_MAIN(TestSigmfExport)
#include "test_sigmf_export.moc"
