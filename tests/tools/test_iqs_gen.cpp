// iqs-gen run as a program: file layout and header, block stamps, the signals
// it draws (seen through a DFT of the decoded samples) in every sample format,
// determinism, and refusals.

#include "core/file_header.h"
#include "sources/iq_file.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace {

using Complex = std::complex<double>;
// Bytes one block takes in the file: its block header plus 262144 bytes of samples. The size
// checks below use 128 + blocks * stride, so they hold only for this block size, which layout()
// also checks in the header.
constexpr std::int64_t stride = FileHeader::block_header_size + 262144;
// Not a whole second, so a start time cut to seconds would show up in the header date and in the
// block stamps.
constexpr qint64 start_ms = 1'765'000'000'123;

// Result of one finished run. A code of -1 means the program crashed or did not end in time, so
// tests that expect an orderly refusal ask for a code above 0.
struct Run
{
    int code = -1;
    QString out, err;
};

// Runs the program to its end and collects both output streams afterwards. After a timeout the
// result keeps code -1 and empty texts, and the QProcess destructor kills the process that is
// still running.
Run run_gen(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(IQS_GEN_PATH), args);
    Run r;
    if (!p.waitForFinished(120000))
        return r;
    // exitCode() has a meaning only after a normal exit, so a crash is mapped to -1 here.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A file read back into memory. heads[i] and blocks[i] belong to the same block; both lists can be
// shorter than the header's block count if the file ends early, while size is the length on disk
// whatever the header says.
struct Recording
{
    FileHeader header;
    std::vector<BlockHeader> heads;
    std::vector<QByteArray> blocks;
    qint64 size = 0;
};

// Reads a whole file, so it suits the short ones made here. The loop reads straight on after
// read_header(), and so relies on that call leaving the file open and positioned at the first
// block header.
Recording load(const QString& path)
{
    Recording r;
    QFile file(path);
    read_header(r.header, file);  // the program's own reader must accept it
    r.size = file.size();
    for (std::uint32_t i = 0; i < r.header.block_count(); ++i) {
        const QByteArray head = file.read(FileHeader::block_header_size);
        const QByteArray data = file.read(r.header.block_size());
        // A block cut short is dropped together with its header, which keeps the two lists equally
        // long. Tests notice it by comparing the list length with the expected number of blocks.
        if (head.size() != qsizetype(FileHeader::block_header_size) || data.size() != qsizetype(r.header.block_size()))
            break;
        r.heads.push_back(parse_block_header(reinterpret_cast<const unsigned char*>(head.constData())));
        r.blocks.push_back(data);
    }
    return r;
}

// Samples as fractions of full scale, decoded as each receiver delivers them.
std::vector<Complex> decode(const FileHeader& h, const QByteArray& block)
{
    // Unsigned bytes matter here: the 16-bit branch joins them with shifts, and a negative low
    // byte would spread its sign over the high one.
    const auto* b = reinterpret_cast<const unsigned char*>(block.constData());
    std::vector<Complex> z;
    if (h.source() == 2) {
        for (qsizetype i = 0; i + 4 <= block.size(); i += 4) {
            // Low byte first. The cast to 16 bits restores the sign: bytes 00 C0 join to 49152,
            // become -16384 and decode to -0.5.
            const auto re = static_cast<std::int16_t>(b[i] | b[i + 1] << 8);
            const auto im = static_cast<std::int16_t>(b[i + 2] | b[i + 3] << 8);
            z.emplace_back(re / 32768.0, im / 32768.0);
        }
    } else if (h.source() == 3) {
        // Unsigned bytes with the zero level between 127 and 128: 0 gives -0.996 and 255 gives
        // +0.996, while no single byte decodes to exactly 0.
        for (qsizetype i = 0; i + 2 <= block.size(); i += 2)
            z.emplace_back((b[i] - 127.5) / 128.0, (b[i + 1] - 127.5) / 128.0);
    } else {
        // Signed bytes: the cast turns 200 into -56, which decodes to -0.4375. A block of 262144
        // bytes gives 131072 samples here and in the branch above, but 65536 in the 16-bit one.
        for (qsizetype i = 0; i + 2 <= block.size(); i += 2)
            z.emplace_back(static_cast<signed char>(b[i]) / 128.0, static_cast<signed char>(b[i + 1]) / 128.0);
    }
    return z;
}

// Power per bin of an n-point transform (n a power of two), normalised so a
// full-scale complex sine on a bin reads 1.
std::vector<double> power_spectrum(const std::vector<Complex>& z, std::size_t first, std::size_t n)
{
    // The transform works in place on this copy, so z can be used again for other windows. The
    // caller must make sure that first + n does not exceed z.size().
    std::vector<Complex> a(z.begin() + first, z.begin() + first + n);
    // Puts the samples into bit-reversed order, as the in-place passes below need. j counts along
    // with i but carries from the top bit downwards: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7 while i
    // runs 1 to 7.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Each pair is met twice, once from either side; swapping only when i < j keeps the second
        // meeting from undoing the first.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 points into transforms of len points,
    // until one transform of n points is left. wk steps through the powers of w, so it must
    // restart at 1 for every group.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const Complex w = std::polar(1.0, -2 * std::numbers::pi / len);
        for (std::size_t i = 0; i < n; i += len) {
            Complex wk = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    // A sine of amplitude A exactly on a bin adds up to n * A there, so dividing the squared
    // magnitude by n * n leaves A squared. No window function is applied: a tone between two bins
    // spreads into its neighbours.
    std::vector<double> p(n);
    for (std::size_t k = 0; k < n; ++k)
        p[k] = std::norm(a[k]) / double(n * n);
    return p;
}

// Mean power of count samples in dB, where 0 dB is a complex sine at full scale. Samples that are
// all zero give minus infinity, and the range must lie inside z.
double mean_power_db(const std::vector<Complex>& z, std::size_t first, std::size_t count)
{
    double sum = 0;
    for (std::size_t i = first; i < first + count; ++i)
        sum += std::norm(z[i]);
    return 10 * std::log10(sum / count);
}

// Frequency (Hz from the centre) of the strongest bin of a 2048-point transform.
double dominant_offset(const std::vector<Complex>& z, std::size_t first, double rate)
{
    // At 20 MS/s a bin is 9765.625 Hz wide, so a steady tone is found to within about half of
    // that. The 10 kHz tolerances of the callers follow from this width.
    const std::size_t n = 2048;
    const std::vector<double> p = power_spectrum(z, first, n);
    std::size_t best = 0;
    for (std::size_t k = 1; k < n; ++k)
        if (p[k] > p[best])
            best = k;
    // The upper half of the bins stands for negative frequencies: bin 1843 becomes -205, which is
    // about -2.002 MHz at 20 MS/s. The subtraction is done in double, as an unsigned one would
    // wrap.
    const double bin = best < n / 2 ? double(best) : double(best) - n;
    return bin * rate / n;
}

// Turns the header's source number back into the name the -d option takes; anything but 2 and 3
// counts as hackrf.
QString device_name(int source)
{
    return source == 2 ? QStringLiteral("pluto") : source == 3 ? QStringLiteral("rtlsdr") : QStringLiteral("hackrf");
}

} // namespace

// Each test runs the program as a separate process and examines the file it leaves in a shared
// temporary directory. Data rows of one test reuse one file name, so their runs pass -f; without
// it an existing file is refused.
class TestIqsGen : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object is destroyed.
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    // A failure here makes Qt Test skip all the other tests, which could not write their files.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Size, header fields and block stamps, as the recorder would have written them.
    void layout_data()
    {
        // Rows that leave out the centre or the rate also pin down the defaults, such as 2410 MHz
        // and 20 MS/s for the hackrf and 100 MHz for the rtlsdr.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("source");
        QTest::addColumn<double>("center");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("blocks");
        // 20,000,000 samples at 131072 per block are 152.6 blocks, so 153 are written.
        QTest::newRow("hackrf, 1 s at 20 MS/s") << QStringList{"--duration", "1"} << 1 << 2410e6 << 20e6 << 153;
        QTest::newRow("pluto 10 MS/s") << QStringList{"-d", "pluto", "-c", "915M", "-r", "10M", "-n", "3"} << 2
                                       << 915e6 << 10e6 << 3;
        // Band edges 98799999.5 and 101200000.5 round away from zero.
        QTest::newRow("rtlsdr odd rate") << QStringList{"--device=rtlsdr", "--center=100M", "--rate=2400001",
                                                        "--blocks=4"}
                                         << 3 << 100e6 << 2400001.0 << 4;
        // 0.1 s at 2.4 MS/s is 240000 samples, or 1.83 blocks, rounded up to 2.
        QTest::newRow("duration rounds up to whole blocks")
            << QStringList{"-d", "rtlsdr", "-r", "2.4M", "-t", "0.1"} << 3 << 100e6 << 2.4e6 << 2;
        QTest::newRow("demo") << QStringList{"--demo", "--blocks", "2"} << 1 << 2410e6 << 20e6 << 2;
    }
    void layout()
    {
        QFETCH(QStringList, args);
        QFETCH(int, source);
        QFETCH(double, center);
        QFETCH(double, rate);
        QFETCH(int, blocks);
        const QString file = path(QStringLiteral("layout.iqs"));
        // The fixed start time makes the header date and every block stamp predictable. With -q
        // the program must print nothing to standard output, which is checked two lines on.
        const Run r = run_gen(args + QStringList{"--start-ms", QString::number(start_ms), "-q", "-f", file});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.isEmpty());

        const Recording rec = load(file);
        const FileHeader& h = rec.header;
        // The header length is written out as 128 instead of FileHeader::size, so a changed
        // constant cannot hide a changed file format.
        QCOMPARE(rec.size, 128 + blocks * stride);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(h.data()), 10), QByteArray("IQ-SAMPLEs"));
        QCOMPARE(h.version_major(), 1);
        QCOMPARE(h.version_minor(), 1);
        QCOMPARE(h.sample_rate(), std::uint32_t(rate));
        QCOMPARE(h.freq_low(), std::uint64_t(std::llround(center - rate / 2)));
        QCOMPARE(h.freq_high(), std::uint64_t(std::llround(center + rate / 2)));
        QCOMPARE(h.channels(), 1);
        QCOMPARE(h.freq_mode(), 1);
        QCOMPARE(h.data_type(), source == 2 ? 2 : 1);
        QCOMPARE(h.source(), source);
        QCOMPARE(h.block_size(), 262144u);
        QCOMPARE(h.block_count(), std::uint32_t(blocks));
        QCOMPARE(h.recorded_at(), start_ms);
        // 262144 bytes hold 65536 samples of two 16-bit values or 131072 samples of two 8-bit
        // values.
        const double samples_per_block = source == 2 ? 65536 : 131072;
        // The duration counts whole blocks and is rounded down: 153 blocks at 20 MS/s are 20054016
        // samples, or 1002.7 ms, stored as 1002 and not as the 1000 ms asked for.
        QCOMPARE(h.duration_ms(), std::uint32_t(std::floor(blocks * samples_per_block * 1000 / rate)));
        // The rest of the header must be zero, not leftover memory.
        for (std::size_t i = 56; i < FileHeader::size; ++i)
            QCOMPARE(h.data()[i], 0);

        // Comes before the loop because QCOMPARE leaves the function on failure, which keeps the
        // indexing below in range.
        QCOMPARE(int(rec.heads.size()), blocks);
        for (int n = 0; n < blocks; ++n) {
            // Each stamp is rounded from the start of the file, so rounding errors do not add up.
            // At 20 MS/s a block lasts 6553.6 us: blocks 1 and 2 start at 6554 and 13107 us,
            // whereas adding a rounded 6554 twice would give 13108.
            QCOMPARE(rec.heads[n].timestamp_us,
                     std::uint64_t(start_ms * 1000 + std::llround(n * samples_per_block * 1e6 / rate)));
            QCOMPARE(rec.heads[n].center_freq, std::uint64_t(std::llround(center)));
        }
    }

    // A tone on bin k of a 2048-point transform lands there at its level, in
    // every sample format; for the RTL-SDR this also checks the 127.5 centre.
    void tone_data()
    {
        QTest::addColumn<int>("source");
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("bin");
        QTest::addColumn<double>("level");
        QTest::newRow("hackrf +100") << 1 << 20e6 << 100 << -10.0;
        QTest::newRow("hackrf -700") << 1 << 20e6 << -700 << -20.0;
        QTest::newRow("pluto +333") << 2 << 50e6 << 333 << -30.0;
        QTest::newRow("pluto -1000") << 2 << 10e6 << -1000 << -6.0;
        QTest::newRow("rtlsdr +64") << 3 << 3.2e6 << 64 << -10.0;
        QTest::newRow("rtlsdr -512") << 3 << 2.4e6 << -512 << -15.0;
    }
    void tone()
    {
        QFETCH(int, source);
        QFETCH(double, rate);
        QFETCH(int, bin);
        QFETCH(double, level);
        // An exact multiple of the bin width puts all of the tone's power into one bin. Bin 100 at
        // 20 MS/s is 976562.5 Hz, and the six decimals passed on the command line keep that
        // fraction.
        const double offset = bin * rate / 2048;
        const QString file = path(QStringLiteral("tone.iqs"));
        // A noise floor of -60 dB in all is shared by 2048 bins, which leaves about -93 dB in
        // each, far below the limits checked further down.
        const Run r = run_gen({"-d", device_name(source), "-r", QString::number(rate, 'f', 0), "-n", "2", "--noise",
                               "-60", "--tone", QStringLiteral("%1:%2").arg(offset, 0, 'f', 6).arg(level), "-q",
                               "-f", file});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const Recording rec = load(file);
        QCOMPARE(int(rec.blocks.size()), 2);
        // The second block, at an odd frame start: the carrier runs on across blocks.
        const std::vector<Complex> z = decode(rec.header, rec.blocks[1]);
        const std::vector<double> p = power_spectrum(z, 1000, 2048);
        // Negative offsets sit at the top of the spectrum: bin -700 is found at index 1348.
        const std::size_t expected = bin < 0 ? std::size_t(2048 + bin) : std::size_t(bin);
        std::size_t best = 0;
        for (std::size_t k = 1; k < p.size(); ++k)
            if (p[k] > p[best])
                best = k;
        QCOMPARE(best, expected);
        QVERIFY2(std::abs(10 * std::log10(p[best]) - level) < 0.5, qPrintable(QString::number(10 * std::log10(p[best]))));
        // Nothing else comes close: no image, no spurs, and no DC from a
        // mis-centred format (half a step of 8 bits would read -48 dBFS).
        QVERIFY2(10 * std::log10(p[0]) < -65, qPrintable(QString::number(10 * std::log10(p[0]))));
        // The limit moves with the tone's level, so for a tone at -30 dB every other bin must stay
        // below -55 dB.
        for (std::size_t k = 0; k < p.size(); ++k)
            if (k != best)
                QVERIFY2(10 * std::log10(p[k]) < level - 25, qPrintable(QStringLiteral("bin %1").arg(k)));
    }

    // The noise floor's level, and a noise band's width and level.
    void noise()
    {
        const QString file = path(QStringLiteral("noise.iqs"));
        const Run r = run_gen({"-d", "pluto", "-r", "20M", "-n", "1", "--noise", "-30", "-q", "-f", file});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const std::vector<Complex> z = decode(load(file).header, load(file).blocks[0]);
        // Averaging 65536 samples leaves a random error of only some hundredths of a dB for
        // Gaussian noise, so 0.2 dB is a wide margin. The samples are already decoded when the
        // next run overwrites the file.
        QVERIFY(std::abs(mean_power_db(z, 0, z.size()) - -30) < 0.2);

        // A 2 MHz band at +4 MHz, -20 dBFS in all, over a floor far below it.
        const Run b = run_gen({"-r", "20M", "-n", "1", "--noise", "off", "--tone", "4M:-20:2M", "-q", "-f", file});
        QVERIFY2(b.code == 0, qPrintable(b.err));
        const std::vector<Complex> w = decode(load(file).header, load(file).blocks[0]);
        QVERIFY(std::abs(mean_power_db(w, 0, w.size()) - -20) < 0.5);
        // Sum over the 64 transforms that fit into the block. It is never divided by 64, because
        // only ratios of band powers are compared. A single spectrum of noise would scatter too
        // much from bin to bin.
        std::vector<double> avg(2048, 0.0);
        for (std::size_t f = 0; f + 2048 <= w.size(); f += 2048) {
            const std::vector<double> p = power_spectrum(w, f, 2048);
            for (std::size_t k = 0; k < 2048; ++k)
                avg[k] += p[k];
        }
        // Sums the bins from lo up to but not including hi, so bands that touch do not share a
        // bin. Bin -1024 is at -10 MHz and bin 1023 just below +10 MHz, so the total takes in all
        // 2048 bins.
        auto band_power = [&](double lo, double hi) {  // offsets in Hz
            double sum = 0;
            for (int k = -1024; k < 1024; ++k) {
                const double f = k * 20e6 / 2048;
                if (f >= lo && f < hi)
                    sum += avg[k < 0 ? k + 2048 : k];
            }
            return sum;
        };
        const double total = band_power(-10e6, 10e6);
        // The band should fill 3 to 5 MHz. A quarter of the power may fall outside for soft edges,
        // but the ranges starting 2 MHz away from the band may hold less than 1 percent each.
        QVERIFY(band_power(3e6, 5e6) > 0.75 * total);
        QVERIFY(band_power(-10e6, 1e6) < 0.01 * total);
        QVERIFY(band_power(7e6, 10e6) < 0.01 * total);
    }

    // Bursts switch at their times, hoppers stay on their channels, chirps sweep.
    void schedules_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("window");   // samples examined at a time, 20 MS/s
        QTest::addColumn<QList<double>>("expected");  // per window: offset in Hz, or NaN for silence
        // Silence needs a marker that is not a number, since 0 Hz is a valid offset in the chirp
        // row. NaN never equals itself, hence the isnan() test in schedules().
        const double off = std::nan("");
        // 1 ms on, 2 ms off: windows of 0.5 ms.
        QTest::newRow("burst") << "--burst" << "2M:-10:1:2" << 10000
                               << QList<double>{2e6, 2e6, off, off, off, off, 2e6, 2e6, off, off, off, off, 2e6};
        // Sweep from -5 MHz to +5 MHz in 4 ms, windows 1 ms apart start at -5, -2.5, 0, +2.5, then again.
        QTest::newRow("chirp") << "--chirp" << "-5M:5M:-10:4" << 20000
                               << QList<double>{-5e6, -2.5e6, 0, 2.5e6, -5e6, -2.5e6};
    }
    void schedules()
    {
        QFETCH(QString, option);
        QFETCH(QString, value);
        QFETCH(int, window);
        QFETCH(QList<double>, expected);
        const QString file = path(QStringLiteral("schedule.iqs"));
        const Run r = run_gen({"-r", "20M", "-n", "2", "--noise", "-50", option, value, "-q", "-f", file});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const Recording rec = load(file);
        std::vector<Complex> z = decode(rec.header, rec.blocks[0]);
        const std::vector<Complex> z1 = decode(rec.header, rec.blocks[1]);
        // Joins the blocks into one run of samples, so that windows are counted from the start of
        // the recording.
        z.insert(z.end(), z1.begin(), z1.end());
        for (int i = 0; i < expected.size(); ++i) {
            const std::size_t first = std::size_t(i) * window;
            // Only the first 2048 samples of a window are measured, about 0.1 ms at 20 MS/s, so a
            // switch at the wrong time by up to most of a window can go unseen.
            const double power = mean_power_db(z, first, 2048);
            if (std::isnan(expected[i])) {
                // The floor is at -50 dB, so silence leaves 5 dB of room, while a signal at -10 dB
                // is far above the limit.
                QVERIFY2(power < -45, qPrintable(QStringLiteral("window %1: %2 dB").arg(i).arg(power)));
            } else {
                QVERIFY2(std::abs(power - -10) < 1, qPrintable(QStringLiteral("window %1: %2 dB").arg(i).arg(power)));
                // Over the 2048 samples of a window the chirp moves up by 256 kHz.
                const double sweep = option == "--chirp" ? 256e3 : 0;
                const double at = dominant_offset(z, first, 20e6);
                // The slack of 10 kHz on either side is just over one bin.
                QVERIFY2(at > expected[i] - 10e3 && at < expected[i] + sweep + 10e3,
                         qPrintable(QStringLiteral("window %1: %2 Hz").arg(i).arg(at)));
            }
        }
    }

    // Checks that each hop sits on a channel and that the hops spread over the channels, without
    // fixing their order, which is up to the program.
    void hopper()
    {
        // 1 MHz channels from -3 MHz to +3 MHz, 0.5 ms per hop.
        const QString file = path(QStringLiteral("hopper.iqs"));
        const Run r = run_gen({"-r", "20M", "-n", "2", "--noise", "-50", "--hopper", "-3M:3M:-10:0.5:1M", "-q",
                               "-f", file});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const Recording rec = load(file);
        std::vector<Complex> z = decode(rec.header, rec.blocks[0]);
        const std::vector<Complex> z1 = decode(rec.header, rec.blocks[1]);
        z.insert(z.end(), z1.begin(), z1.end());
        QSet<int> channels;
        // Two blocks hold 262144 samples, so 26 whole hops of 10000 samples are examined and the
        // cut-off last one is left out.
        for (std::size_t hop = 0; (hop + 1) * 10000 <= z.size(); ++hop) {
            // Looks at samples 4000 to 6047 of the hop, near its middle and well away from the
            // change of channel at either end.
            const double at = dominant_offset(z, hop * 10000 + 4000, 20e6);
            const double channel = std::round(at / 1e6);
            QVERIFY2(std::abs(at - channel * 1e6) < 10e3 && std::abs(channel) <= 3,
                     qPrintable(QStringLiteral("hop %1 at %2 Hz").arg(hop).arg(at)));
            channels.insert(int(channel));
        }
        // There are seven channels. Asking for five of them in 26 hops catches a hopper that
        // stands still or swings between a few, yet allows a sequence that misses some.
        QVERIFY2(channels.size() >= 5, qPrintable(QString::number(channels.size())));
    }

    // Equal options give equal files, whatever the thread count; the seed matters.
    void deterministic()
    {
        // The start time is fixed so that the header date and block stamps are the same in every
        // run. The list ends with -f because the file name is added right after it.
        const QStringList common{"--demo", "-n", "6", "--start-ms", "1000", "-q", "-f"};
        auto bytes = [&](const QStringList& extra) {
            const QString file = path(QStringLiteral("det.iqs"));
            const Run r = run_gen(extra + common + QStringList{file});
            if (r.code != 0)
                qWarning() << r.err;
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray one = bytes({"--threads", "1"});
        // Checked first, because bytes() returns an empty array when the file cannot be opened,
        // and two empty arrays would compare equal.
        QCOMPARE(one.size(), 128 + 6 * stride);
        QVERIFY(one == bytes({"--threads", "4"}));
        // Naming seed 1 must change nothing against the runs without a seed, so this also fixes
        // the default seed.
        QVERIFY(one == bytes({"--threads", "3", "--seed", "1"}));
        QVERIFY(one != bytes({"--seed", "2"}));
    }

    // An existing file must survive a run without --force unchanged, and the error must tell the
    // user about that option.
    void refuses_to_overwrite()
    {
        const QString file = path(QStringLiteral("keep.iqs"));
        {
            // The inner scope closes the file, which flushes the text to disk before the program
            // looks at it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("precious");
        }
        const Run r = run_gen({"-n", "1", file});
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains("already exists") && r.err.contains("--force"), qPrintable(r.err));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("precious"));
        f.close();

        const Run forced = run_gen({"-n", "1", "-q", "--force", file});
        QVERIFY2(forced.code == 0, qPrintable(forced.err));
        // The full length of a one-block recording shows that the old content was replaced.
        QCOMPARE(QFileInfo(file).size(), 128 + stride);
    }

    // message is a piece of text the error must contain, so each row proves that its own mistake
    // was reported and not some other one.
    void bad_arguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--colour", "red"} << "Unknown option";
        QTest::newRow("no output") << QStringList{"-n", "1"} << "no output file";
        QTest::newRow("two outputs") << QStringList{"-o", "x.iqs", "y.iqs"} << "not both";
        QTest::newRow("device") << QStringList{"-d", "usrp"} << "hackrf, pluto or rtlsdr";
        QTest::newRow("centre not a number") << QStringList{"-c", "2.4GHz"} << "not a number";
        QTest::newRow("centre out of range") << QStringList{"-d", "rtlsdr", "-c", "2.4G"} << "tunes from";
        // The lower band edge would be 5 MHz - 10 MHz = -5 MHz.
        QTest::newRow("band below 0 Hz") << QStringList{"-c", "5M", "-r", "20M"} << "below 0 Hz";
        QTest::newRow("rate 0") << QStringList{"-r", "0"} << "--rate";
        QTest::newRow("blocks 0") << QStringList{"-n", "0"} << "--blocks";
        QTest::newRow("negative duration") << QStringList{"-t", "-1"} << "--duration";
        QTest::newRow("duration and blocks") << QStringList{"-t", "1", "-n", "2"} << "not both";
        QTest::newRow("tone without level") << QStringList{"--tone", "1M"} << "OFFSET_HZ:LEVEL_DBFS";
        // At the default 20 MS/s the band reaches 10 MHz to either side of the centre.
        QTest::newRow("tone outside band") << QStringList{"--tone", "11M:-10"} << "outside the band";
        QTest::newRow("tone level text") << QStringList{"--tone", "1M:loud"} << "LEVEL";
        QTest::newRow("burst without on time") << QStringList{"--burst", "1M:-10:0:5"} << "ON_MS";
        QTest::newRow("hopper upside down") << QStringList{"--hopper", "5M:-5M:-10:1"} << "HIGH";
        QTest::newRow("chirp period") << QStringList{"--chirp", "-1M:1M:-10:0"} << "PERIOD_MS";
        QTest::newRow("band too narrow") << QStringList{"--tone", "0:-10:1"} << "WIDTH";
        QTest::newRow("demo with device") << QStringList{"--demo", "-d", "pluto"} << "--demo";
        QTest::newRow("seed") << QStringList{"--seed", "abc"} << "--seed";
    }
    void bad_arguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const QString file = path(QStringLiteral("bad.iqs"));
        QStringList full = args;
        // A valid output name is added so that the missing file is not the error reported, except
        // in the row about exactly that and in rows that bring their own -o. Comparing with a
        // QByteArray compares the text of the tag, not pointers.
        if (!args.contains("-o") && QTest::currentDataTag() != QByteArray("no output"))
            full << file;
        const Run r = run_gen(full);
        // Above 0 and not merely different from 0: a crash or a timeout gives -1 and must not pass
        // as a refusal.
        QVERIFY(r.code > 0);
        QVERIFY2(r.err.startsWith("iqs-gen: ") && r.err.contains(message), qPrintable(r.err));
        QVERIFY(!QFile::exists(file));
    }

    // Missing parent directories are not created; the run ends with code 1.
    void write_failure_leaves_nothing()
    {
        const Run r = run_gen({"-n", "1", path(QStringLiteral("no/such/dir/x.iqs"))});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("cannot create"), qPrintable(r.err));
    }

    // Uses QProcess directly, since run_gen() only returns once the program has ended. An hour at
    // 20 MS/s would be about 144 GB, so the run cannot finish before the signal arrives.
    void interrupted_run_leaves_nothing()
    {
        const QString file = path(QStringLiteral("interrupted.iqs"));
        QProcess p;
        p.start(QStringLiteral(IQS_GEN_PATH), {"--demo", "-t", "3600", "--threads", "1", file});
        QVERIFY(p.waitForStarted());
        // Waits until the file is longer than its header, so the signal arrives while blocks are
        // being written. A new QFileInfo for each try avoids a cached size.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 128, 20000);
        p.terminate();  // SIGTERM, like Ctrl-C's SIGINT
        QVERIFY(p.waitForFinished(20000));
        // A process killed by an unhandled SIGTERM would be reported as a crash, so a normal exit
        // shows that the program caught the signal and cleaned up itself.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains("interrupted"));
        QVERIFY(!QFile::exists(file));
    }

    // Asking for help is no error: the text goes to standard output and the code is 0.
    void help()
    {
        const Run r = run_gen({"--help"});
        QCOMPARE(r.code, 0);
        for (const char* option : {"--device", "--center", "--rate", "--duration", "--blocks", "--noise", "--tone",
                                   "--burst", "--hopper", "--chirp", "--demo", "--seed", "--force"})
            QVERIFY2(r.out.contains(QLatin1String(option)), option);
    }
};

// A core application is enough for QProcess, so these tests need no display.
QTEST_GUILESS_MAIN(TestIqsGen)
#include "test_iqs_gen.moc"
