/*
 * Checks the playback of SigMF recordings against signals whose content is known. A numpy script
 * writes a tone with a given rate, centre and capture times; the tests then read the pair of files
 * back through ReplayFile, PlayTask or SigmfFile and measure the samples they get. Broken
 * recordings are built by hand from JSON text and zero-filled data, and must be refused with a
 * particular message both on opening and on the replay thread. Log lines the tests expect are
 * declared before the call that emits them.
 */
#include "core/exception.h"
#include "sources/play_clock.h"
#include "sources/play_task.h"
#include "tests/support/step_clock.h"
#include "sources/replay_file.h"
#include "sources/sigmf_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// One block as the replay callback received it, with its own copy of the bytes so that it outlives
// the buffer pool.
struct Delivered
{
    Band band;
    unsigned long timestamp;
    std::vector<unsigned char> bytes;
};

// Replays `path` through PlayTask until `blocks` have arrived; the error text if it threw.
QString replay(const QString& path, std::size_t blocks, std::vector<Delivered>& out)
{
    // A buffer holds 262144 bytes, which is 131072 samples of 8-bit I/Q or 65536 of 16-bit. The
    // pool, clock and task live only as long as this call, so nothing left in `out` may refer to
    // them.
    BufferPool<unsigned char> pool{262144};
    StepClock clock;
    PlayTask task(path, &pool, clock);
    QString error;
    std::thread thread([&] {
        try {
            // Runs on the replay thread. Playback loops at the end of the file, so it is the stop
            // request at the wanted count that ends a good recording; a refused one ends by its
            // exception.
            task.run([&](const Band& band, const unsigned long& ts, Vector<unsigned char>&& block) {
                out.push_back({band, ts, std::vector<unsigned char>(block.data(), block.data() + block.size())});
                if (out.size() == blocks)
                    task.request_stop();
            });
        } catch (const std::exception& e) {
            // An exception leaving a std::thread function would terminate the process, so it is
            // turned into text here for the caller to compare.
            error = QString::fromUtf8(e.what());
        }
    });
    // After the join the caller can read `out` and `error` without a lock.
    thread.join();
    return error;
}

// The sample at `i` of a block in the pipeline's format, full scale 1.
std::complex<double> sample(const std::vector<unsigned char>& bytes, const QString& datatype, std::size_t i)
{
    // Divided by 127, so 127 gives exactly 1.0 and -128 slightly more than -1.
    if (datatype == QLatin1String("ci8"))
        return {double(static_cast<signed char>(bytes[2 * i])) / 127, double(static_cast<signed char>(bytes[2 * i + 1])) / 127};
    // Unsigned samples have their zero at 127.5, between two codes. The nearest to silence is
    // therefore 127 or 128, about 0.004 off on each axis, which still passes the 0.01 limit of the
    // tests.
    if (datatype == QLatin1String("cu8"))
        return {(double(bytes[2 * i]) - 127.5) / 127, (double(bytes[2 * i + 1]) - 127.5) / 127};
    // Every other datatype is read as 16-bit, cf32_le included, because its blocks arrive already
    // converted. memcpy is used since the byte vector is not an array of int16 objects.
    std::int16_t re, im;
    std::memcpy(&re, &bytes[4 * i], 2);
    std::memcpy(&im, &bytes[4 * i + 2], 2);
    return {double(re) / 32767, double(im) / 32767};
}

// Amplitude of the tone at `hz` over the first `n` samples: the single DFT bin.
double tone_amplitude(const std::vector<unsigned char>& bytes, const QString& datatype, std::size_t n, double hz,
                      double rate)
{
    // Turning each sample back by the phase of the tone makes all its terms point one way, so a
    // tone of amplitude 0.5 sums to 0.5 * n. The absolute value drops the starting phase, so a
    // block may begin anywhere in the recording. Other frequencies cancel out fully only when `n`
    // spans whole periods.
    std::complex<double> sum;
    for (std::size_t i = 0; i < n; ++i)
        sum += sample(bytes, datatype, i) * std::polar(1.0, -2 * M_PI * hz * double(i) / rate);
    return std::abs(sum) / double(n);
}

// Writes BASE.sigmf-meta/-data with numpy; returns how many samples the writer counts as clipped.
int write_with_numpy(const QString& base, const QString& datatype, double rate, qint64 samples, double tone_hz,
                     double amplitude, const QString& captures)
{
    QProcess python;
    // The arguments are positional, so their order must match what the script reads. 17
    // significant digits carry a double through text without loss.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(GLINTWAVE_SOURCE_DIR "/tests/sources/test_sigmf_writer.py"), base, datatype,
                  QString::number(rate, 'g', 17), QString::number(samples), QString::number(tone_hz, 'g', 17),
                  QString::number(amplitude, 'g', 17), captures});
    // A script that cannot start, runs over two minutes or exits with an error gives -1. No caller
    // accepts that value, so the test fails there instead of going on with absent files.
    if (!python.waitForFinished(120000) || python.exitCode() != 0) {
        qWarning().noquote() << "numpy writer failed (needs python3-numpy):" << python.readAllStandardError();
        return -1;
    }
    return python.readAllStandardOutput().trimmed().toInt();
}

// QVERIFY and QCOMPARE return from the function they stand in, so this must return void. A failure
// here marks the test as failed but does not stop the caller.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}
}

// The test functions share `dir`, which is removed with the object. Each picks its own base name
// in it (tone-, loud, bad-, cut), so one test does not read files of another.
class TestSigmfFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Each row pairs a stored datatype with the device whose block format it is replayed in.
    // ci16_le and cf32_le both map to Pluto, since floats are converted to 16-bit samples.
    void replays_tone_and_labels_blocks_data()
    {
        QTest::addColumn<QString>("datatype");
        QTest::addColumn<double>("rate");
        QTest::addColumn<bool>("dated");       // captures carry core:datetime
        QTest::addColumn<bool>("choose_data"); // the .sigmf-data is the file chosen
        QTest::addColumn<int>("device");       // whose sample format the blocks take
        QTest::newRow("ci8") << "ci8" << 2e6 << true << false << int(DataSource::HackRF);
        QTest::newRow("cu8") << "cu8" << 1e6 << true << false << int(DataSource::RtlSdr);
        QTest::newRow("ci16_le") << "ci16_le" << 4e6 << true << true << int(DataSource::Pluto);
        QTest::newRow("cf32_le") << "cf32_le" << 4e6 << true << false << int(DataSource::Pluto);
        QTest::newRow("cu8 without time") << "cu8" << 1e6 << false << false << int(DataSource::RtlSdr);
    }
    void replays_tone_and_labels_blocks()
    {
        QFETCH(QString, datatype);
        QFETCH(double, rate);
        QFETCH(bool, dated);
        QFETCH(bool, choose_data);
        QFETCH(int, device);
        // Samples that fit a 262144-byte block: 2 bytes each for the 8-bit types, 4 for the
        // others. cf32_le counts with the latter because its size after conversion is what
        // matters.
        const qint64 per_block = datatype.endsWith(QLatin1String("8")) ? 131072 : 65536;
        // Two whole blocks and a quarter of a third; the second capture retunes at the second block.
        const qint64 samples = 2 * per_block + per_block / 4;
        // The period is exactly 16 samples, which divides both a full block and the quarter block,
        // so the DFT sums below run over whole periods.
        const double tone = rate / 16;
        const QString base = dir.filePath(QStringLiteral("tone-") + QString(QTest::currentDataTag()).replace(' ', '-'));
        const QString captures =
            dated ? QStringLiteral("[[0, 100000000, \"2027-01-02T10:00:00Z\"], [%1, 101500000, \"2027-01-02T10:00:05.250Z\"]]")
                        .arg(per_block)
                  : QStringLiteral("[[0, 100000000, null], [%1, 101500000, null]]").arg(per_block);
        // At half of full scale no sample may clip, hence the 0.
        QCOMPARE(write_with_numpy(base, datatype, rate, samples, tone, 0.5, captures), 0);

        const QString path = base + (choose_data ? QStringLiteral(".sigmf-data") : QStringLiteral(".sigmf-meta"));
        const auto file = ReplayFile::open(path);
        const FileHeader& header = file->header();
        // The partly filled third block counts as a block.
        QCOMPARE(file->block_count(), std::uint64_t(3));
        // The stored size is that of the data file alone, whichever of the two files was chosen.
        QCOMPARE(ReplayFile::stored_size(path), QFileInfo(base + ".sigmf-data").size());
        QCOMPARE(header.sample_rate(), std::uint32_t(rate));
        // The header takes its centre from the first capture; the retune shows only in the blocks.
        QCOMPARE(header.center(), 100e6);
        QCOMPARE(header.span(), rate);
        QCOMPARE(int(header.source()), device);
        // Computed from the samples really present, not from whole blocks: cu8 has 294912 samples
        // at 1 MHz, so 294.912 ms rounds to 295.
        QCOMPARE(header.duration_ms(), std::uint32_t(std::llround(double(samples) * 1000 / rate)));
        if (dated)
            QCOMPARE(header.recorded_at(), QDateTime::fromString("2027-01-02T10:00:00Z", Qt::ISODate).toMSecsSinceEpoch());

        std::vector<Delivered> got;
        // One block more than the file has, so that the wrap to the start is seen too.
        QCOMPARE(replay(path, 4, got), QString());
        QCOMPARE(got.size(), std::size_t(4));  // the loop starts over after the third block
        // For example 131072 samples at 2 MHz last 65536 us.
        const double period_us = double(per_block) * 1e6 / rate;
        // Block times are in microseconds since the epoch, or count from 0 if the captures carry
        // no datetime.
        const std::uint64_t t0 = dated ? std::uint64_t(QDateTime::fromString("2027-01-02T10:00:00Z", Qt::ISODate)
                                                           .toMSecsSinceEpoch()) * 1000
                                       : 0;
        // A dated second capture sets the time itself, 5.25 s after the first even though the
        // block before it is far shorter. Without dates the time simply runs on by one block.
        const std::uint64_t t1 = dated ? t0 + 5'250'000 : t0 + std::uint64_t(period_us);
        // The third block has no capture of its own, so it continues from the second by one block
        // period. The fourth is the first again, and its time goes back to t0.
        const std::uint64_t expected_times[] = {t0, t1, t1 + std::uint64_t(std::llround(period_us)), t0};
        const double expected_centres[] = {100e6, 101.5e6, 101.5e6, 100e6};
        for (std::size_t b = 0; b < got.size(); ++b) {
            QCOMPARE(got[b].band.center, expected_centres[b]);
            QCOMPARE(got[b].band.span, rate);
            QCOMPARE(std::uint64_t(got[b].timestamp), expected_times[b]);
            // Only a quarter of the third block holds samples. Averaged over the whole block, the
            // tone would measure 0.125 instead of 0.5.
            const std::size_t valid = b == 2 ? std::size_t(per_block / 4) : std::size_t(per_block);
            const double amplitude = tone_amplitude(got[b].bytes, datatype, valid, tone, rate);
            QVERIFY2(std::abs(amplitude - 0.5) < 0.01, qPrintable(QStringLiteral("block %1: tone %2").arg(b).arg(amplitude)));
            QVERIFY(tone_amplitude(got[b].bytes, datatype, valid, -tone, rate) < 0.01);
        }
        // The rest of the last block is silence.
        QVERIFY(std::abs(sample(got[2].bytes, datatype, std::size_t(per_block) - 1)) < 0.01);
    }

    void clips_float_samples_and_counts_them()
    {
        // 65536 samples fill exactly one converted block, so a single read_block makes up the
        // whole pass. The amplitude of 1.2 drives the peaks beyond full scale.
        const QString base = dir.filePath(QStringLiteral("loud"));
        const int clipped = write_with_numpy(base, QStringLiteral("cf32_le"), 4e6, 65536, 4e6 / 7, 1.2,
                                             QStringLiteral("[[0, 433000000, null]]"));
        // Some samples must clip and some must not, or the count would not tell a per-sample check
        // from one that takes all or none. This also catches the -1 of a failed writer.
        QVERIFY(clipped > 0 && clipped < 65536);
        SigmfFile file(base + QStringLiteral(".sigmf-meta"));
        std::vector<unsigned char> block(262144);
        BlockHeader head;
        QString error, what;
        QVERIFY(file.rewind(error));
        QVERIFY(file.read_block(head, block.data(), block.size(), error, what));
        // Must come before pass_done(), which reports the count. An expected message that does not
        // appear fails the test, so this checks the text as well as silencing it.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("SigMF cf32 samples clipped to full scale in one "
                                                                     "pass: %1 of 65536").arg(clipped)));
        file.pass_done();
        QCOMPARE(file.clipped_last_pass(), std::uint64_t(clipped));
        double peak = 0;
        for (std::size_t i = 0; i < 65536; ++i)
            peak = std::max({peak, std::abs(sample(block, QStringLiteral("ci16_le"), i).real()),
                             std::abs(sample(block, QStringLiteral("ci16_le"), i).imag())});
        // Exactly 1.0 means that clipping stops at 32767 on both sides: a sample of -32768 would
        // read as 1.00003, and the comparison would fail.
        QCOMPARE(peak, 1.0);
    }

    // Most rows spoil one thing in otherwise good metadata, so the message shows which check
    // refused it. The messages are matched as substrings and may leave out a variable ending, such
    // as the position of a JSON error.
    void refuses_bad_recordings_data()
    {
        QTest::addColumn<QByteArray>("meta");
        QTest::addColumn<int>("data_bytes");  // -1: no data file
        QTest::addColumn<QString>("message");
        // `captures` goes inside the array brackets, so an empty string gives an empty array. Rows
        // that need a section absent or of another type build their JSON themselves.
        const auto meta = [](const char* global, const char* captures) {
            return QByteArray("{\"global\": {") + global + "}, \"captures\": [" + captures + "], \"annotations\": []}";
        };
        // With ci16_le the usual 4096 data bytes are 1024 samples, the number that the messages
        // about short data quote.
        const char* good_global = "\"core:datatype\": \"ci16_le\", \"core:sample_rate\": 1e6, \"core:version\": \"1.0.0\"";
        const char* good_capture = "{\"core:sample_start\": 0, \"core:frequency\": 1e8}";
        QTest::newRow("not JSON") << QByteArray("{\"global\": {") << 4096 << "ошибка JSON (позиция";
        QTest::newRow("JSON array") << QByteArray("[1, 2]") << 4096 << "верхний уровень JSON не объект";
        QTest::newRow("no global") << QByteArray("{\"captures\": []}") << 4096 << "нет раздела global";
        QTest::newRow("no datatype") << meta("\"core:sample_rate\": 1e6, \"core:version\": \"1.0.0\"", good_capture)
                                     << 4096 << "нет поля core:datatype";
        QTest::newRow("datatype ri16_le") << meta("\"core:datatype\": \"ri16_le\", \"core:sample_rate\": 1e6, "
                                                  "\"core:version\": \"1.0.0\"", good_capture)
                                          << 4096 << "тип данных ri16_le не поддерживается";
        QTest::newRow("datatype cf64_le") << meta("\"core:datatype\": \"cf64_le\", \"core:sample_rate\": 1e6, "
                                                  "\"core:version\": \"1.0.0\"", good_capture)
                                          << 4096 << "тип данных cf64_le не поддерживается";
        QTest::newRow("no version") << meta("\"core:datatype\": \"ci8\", \"core:sample_rate\": 1e6", good_capture)
                                    << 4096 << "нет поля core:version";
        QTest::newRow("no sample rate") << meta("\"core:datatype\": \"ci8\", \"core:version\": \"1.0.0\"", good_capture)
                                        << 4096 << "нет поля core:sample_rate";
        // A number in quotes is treated like an absent field, not converted.
        QTest::newRow("rate as text") << meta("\"core:datatype\": \"ci8\", \"core:sample_rate\": \"1e6\", "
                                              "\"core:version\": \"1.0.0\"", good_capture)
                                      << 4096 << "нет поля core:sample_rate";
        QTest::newRow("rate 0") << meta("\"core:datatype\": \"ci8\", \"core:sample_rate\": 0, \"core:version\": \"1.0.0\"",
                                        good_capture)
                                << 4096 << "неверная частота дискретизации 0";
        QTest::newRow("rate negative") << meta("\"core:datatype\": \"ci8\", \"core:sample_rate\": -2e6, "
                                               "\"core:version\": \"1.0.0\"", good_capture)
                                       << 4096 << "неверная частота дискретизации -2e+06";
        QTest::newRow("two channels") << meta("\"core:datatype\": \"ci8\", \"core:sample_rate\": 1e6, "
                                              "\"core:version\": \"1.0.0\", \"core:num_channels\": 2", good_capture)
                                      << 4096 << "поддерживается только 1 канал";
        QTest::newRow("no captures") << QByteArray("{\"global\": {") + good_global + "}}" << 4096 << "нет раздела captures";
        QTest::newRow("empty captures") << meta(good_global, "") << 4096 << "раздел captures пуст";
        // Messages number the captures from 1, so the first array element is "захват 1".
        QTest::newRow("capture without start") << meta(good_global, "{\"core:frequency\": 1e8}") << 4096
                                               << "захват 1: нет или неверно поле core:sample_start";
        QTest::newRow("negative start") << meta(good_global, "{\"core:sample_start\": -1, \"core:frequency\": 1e8}")
                                        << 4096 << "захват 1: нет или неверно поле core:sample_start";
        // Both starts lie within the 1024 samples, so only their order can cause the refusal.
        QTest::newRow("captures out of order")
            << meta(good_global, "{\"core:sample_start\": 100, \"core:frequency\": 1e8}, "
                                 "{\"core:sample_start\": 50, \"core:frequency\": 1e8}")
            << 4096 << "захваты не упорядочены по core:sample_start";
        QTest::newRow("no frequency") << meta(good_global, "{\"core:sample_start\": 0}") << 4096
                                      << "захват 1: нет или неверно поле core:frequency";
        QTest::newRow("bad datetime")
            << meta(good_global, "{\"core:sample_start\": 0, \"core:frequency\": 1e8, \"core:datetime\": \"yesterday\"}")
            << 4096 << "захват 1: неверное поле core:datetime";
        QTest::newRow("annotations an object") << QByteArray("{\"global\": {") + good_global + "}, \"captures\": [" +
                                                      good_capture + "], \"annotations\": {}}"
                                               << 4096 << "раздел annotations не массив";
        QTest::newRow("no data file") << meta(good_global, good_capture) << -1 << "нет файла данных";
        // Samples run from 0 to 1023, so a capture starting at 1024 is the first position past the
        // end and is already refused.
        QTest::newRow("data shorter than captures")
            << meta(good_global, "{\"core:sample_start\": 0, \"core:frequency\": 1e8}, "
                                 "{\"core:sample_start\": 1024, \"core:frequency\": 2e8}")
            << 4096 << "файл данных короче, чем указано в метаданных: 1024 отсчётов, захват с отсчёта 1024";
        // Robustness: values no writer should produce.
        QTest::newRow("huge sample_start") << meta(good_global, "{\"core:sample_start\": 1e300, \"core:frequency\": 1e8}")
                                           << 4096 << "захват 1: нет или неверно поле core:sample_start";
        // 2^52 is still accepted as a sample number and must be printed in full. It is refused
        // later, by the comparison with the data length, unlike 1e300, which is rejected as a
        // field value.
        QTest::newRow("sample_start 2^52")
            << meta(good_global, "{\"core:sample_start\": 4503599627370496, \"core:frequency\": 1e8}") << 4096
            << "файл данных короче, чем указано в метаданных: 1024 отсчётов, захват с отсчёта 4503599627370496";
        QTest::newRow("frequency 1e300") << meta(good_global, "{\"core:sample_start\": 0, \"core:frequency\": 1e300}")
                                         << 4096 << "захват 1: нет или неверно поле core:frequency";
        QTest::newRow("rate 1e300") << meta("\"core:datatype\": \"ci8\", \"core:sample_rate\": 1e300, "
                                            "\"core:version\": \"1.0.0\"", good_capture)
                                    << 4096 << "неверная частота дискретизации 1e+300";
    }
    void refuses_bad_recordings()
    {
        QFETCH(QByteArray, meta);
        QFETCH(int, data_bytes);
        QFETCH(QString, message);
        // Row names contain spaces, which become dashes in the file name. The "bad-" prefix is
        // what the expected log lines below look for.
        const QString base = dir.filePath(QStringLiteral("bad-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        write_file(base + ".sigmf-meta", meta);
        if (data_bytes >= 0)
            write_file(base + ".sigmf-data", QByteArray(data_bytes, '\0'));
        // One call covers one message, so the replay further down needs its own.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SigMF file refused: .*bad-")));
        try {
            ReplayFile::open(base + ".sigmf-meta");
            // Reached only if the open succeeds, as a refusal leaves the try block by the
            // exception.
            QFAIL("opened");
        } catch (const RecordException& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Неверный файл SigMF: ")), qPrintable(e.message()));
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        // The replay thread refuses the same way rather than crash.
        std::vector<Delivered> got;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^SigMF file refused: .*bad-")));
        // Starts from the name of the data file, even in the row where none exists, and expects
        // the same reason. Asking for one block keeps the test from looping forever if a bad file
        // were accepted.
        QVERIFY(replay(base + ".sigmf-data", 1, got).contains(message));
        QVERIFY(got.empty());
    }

    void chooser_offers_either_file_of_a_pair()
    {
        // value(0) gives an empty string if no filter mentions SigMF, so the checks below fail
        // rather than index an empty list.
        const QString sigmf = ReplayFile::name_filters().filter(QStringLiteral("SigMF")).value(0);
        // The patterns in the brackets, as the file dialog takes them.
        const QStringList patterns =
            QDir::nameFiltersFromString(QRegularExpression(QStringLiteral("\\((.*)\\)")).match(sigmf).captured(1));
        QVERIFY(QDir::match(patterns, QStringLiteral("a b.sigmf-meta")));
        QVERIFY(QDir::match(patterns, QStringLiteral("a b.sigmf-data")));
        QVERIFY(!QDir::match(patterns, QStringLiteral("a b.iqs")));
        // The suffix is recognised regardless of case.
        QVERIFY(ReplayFile::is_sigmf(QStringLiteral("/x/A.SIGMF-DATA")));
        QCOMPARE(SigmfFile::meta_path(QStringLiteral("/x/a.sigmf-data")), QStringLiteral("/x/a.sigmf-meta"));
        QCOMPARE(SigmfFile::data_path(QStringLiteral("/x/a.sigmf-meta")), QStringLiteral("/x/a.sigmf-data"));
    }

    void survives_cut_files()
    {
        // Data that ends within a sample keeps its whole samples.
        const QString base = dir.filePath(QStringLiteral("cut"));
        QCOMPARE(write_with_numpy(base, QStringLiteral("ci16_le"), 1e6, 1000, 1e5, 0.5,
                                  QStringLiteral("[[0, 100000000, null]]")), 0);
        QFile data(base + ".sigmf-data");
        // 1000 samples of 4 bytes are 4000 bytes. One byte less leaves 999 whole samples, 3996
        // bytes, and a rest of 3 bytes that is reported and dropped.
        QVERIFY(data.resize(3999));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SigMF data ends within a sample, the last 3 bytes"));
        SigmfFile cut(base + ".sigmf-meta");
        QCOMPARE(cut.sample_count(), std::uint64_t(999));
        QCOMPARE(cut.block_count(), std::uint64_t(1));

        // Metadata cut at every length: a refusal each time, never a crash.
        QFile meta(base + ".sigmf-meta");
        QVERIFY(meta.open(QIODevice::ReadOnly));
        const QByteArray whole = meta.readAll();
        meta.close();
        // The loop relies on this: with the last character being the closing brace, every shorter
        // prefix is incomplete JSON. After a trailing newline, the prefix without it would be a
        // complete document and would open.
        QVERIFY(whole.endsWith('}'));
        // Starts with an empty file and stops one byte short of the whole.
        for (qsizetype n = 0; n < whole.size(); ++n) {
            write_file(base + ".sigmf-meta", whole.left(n));
            // Each attempt logs its own refusal, so the expectation is renewed on every pass.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^SigMF file refused:"));
            QVERIFY_THROWS_EXCEPTION(RecordException, SigmfFile(base + ".sigmf-meta"));
        }
    }
};

// Runs the tests under a QCoreApplication, with no display needed. The .moc include that follows
// is required because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestSigmfFile)
#include "test_sigmf_file.moc"
