// The files the display writes: the CSV of the spectra, read back row by row
// against the band's bin frequencies, and the proposed file names.

#include "ui/frame_export.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

// Drives the save and naming functions of frame_export with Qt's data-driven tests: a _data method
// fills a table, and its partner fetches the columns by name and runs once for each row. The save
// functions return a text that is empty on success and holds the reason on failure, so the tests
// compare it with an empty string or require it not to be empty. The tests share no state; those
// that write make their own temporary directory, which is removed with its files when the test
// ends. Declaring the vector type to Qt's meta-type system lets traces travel as table columns.
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// Gives bin k the level start + k × step, so that neighbouring rows differ. The smallest step
// written to a file, 0.001 dB, is ten times the 1e-4 dB tolerance of csv_rows: a column shifted by
// one bin fails there.
std::vector<float> ramp(std::size_t n, float start, float step)
{
    std::vector<float> v(n);
    for (std::size_t k = 0; k < n; ++k)
        v[k] = start + float(k) * step;
    return v;
}

}  // namespace

class TestFrameExport : public QObject
{
    Q_OBJECT

private slots:
    void csv_rows_data();
    void csv_rows();
    void refused_writes_leave_nothing();
    void default_name_data();
    void default_name();
};

void TestFrameExport::csv_rows_data()
{
    QTest::addColumn<Band>("band");
    QTest::addColumn<std::vector<float>>("average");
    QTest::addColumn<std::vector<float>>("hold_max");
    QTest::addColumn<bool>("hold_max_written");

    const Band hackrf{2410e6, 20e6};
    const std::vector<float> average = ramp(2048, -100.0f, 0.03125f);
    QTest::newRow("both traces") << hackrf << average << ramp(2048, -90.0f, 0.0078125f) << true;
    QTest::newRow("hold-max off") << hackrf << average << std::vector<float>() << false;
    // A hold-max of another length belongs to another run: left out, not misaligned.
    QTest::newRow("hold-max of another length") << hackrf << average << ramp(1024, -90.0f, 0.0f) << false;
    // A bin here is 2.4e6 / 2048 = 1171.875 Hz wide, so bin 1 lies at 98801171.875 Hz: the file
    // has to keep fractions of a hertz to pass.
    QTest::newRow("RTL-SDR band") << Band{100e6, 2.4e6} << average << ramp(2048, -60.0f, -0.001f) << true;
}

void TestFrameExport::csv_rows()
{
    QFETCH(Band, band);
    QFETCH(std::vector<float>, average);
    QFETCH(std::vector<float>, hold_max);
    QFETCH(bool, hold_max_written);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("spectrum.csv"));
    QCOMPARE(frame_export::save_spectrum(path, band, average, hold_max), QString());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Skipping empty parts drops what follows the last newline, which leaves the header and one
    // line for each bin.
    QCOMPARE(lines.size(), 1 + 2048);
    QCOMPARE(lines[0], QStringLiteral("frequency_hz,average_db,hold_max_db"));

    // For the 20 MHz band a bin is 9765.625 Hz and the last one lies at 2419990234.375 Hz, not at
    // 2420 MHz.
    const double bin = band.span / 2048;
    // First bin at the band's lower edge, the DC bin (1024) at the centre, the last a bin short of the top.
    const std::pair<int, double> checks[] = {
        {0, band.center - band.span / 2}, {1024, band.center}, {2047, band.center + band.span / 2 - bin}};
    for (const auto& [k, freq] : checks)
        QCOMPARE(lines[1 + k].section(QLatin1Char(','), 0, 0).toDouble(), freq);
    for (int k = 0; k < 2048; ++k) {
        const QStringList fields = lines[1 + k].split(QLatin1Char(','));
        // The third field is there even without a hold-max: such a line ends in a comma, and split
        // keeps the empty part after it.
        QCOMPARE(fields.size(), 3);
        QVERIFY2(std::abs(fields[0].toDouble() - (band.center - band.span / 2 + k * bin)) < 1e-3,
                 qPrintable(lines[1 + k]));
        QVERIFY2(std::abs(fields[1].toDouble() - double(average[std::size_t(k)])) < 1e-4, qPrintable(lines[1 + k]));
        if (hold_max_written)
            QVERIFY2(std::abs(fields[2].toDouble() - double(hold_max[std::size_t(k)])) < 1e-4,
                     qPrintable(lines[1 + k]));
        else
            QVERIFY2(fields[2].isEmpty(), qPrintable(lines[1 + k]));
    }
}

// Refused with the system's reason; nothing appears.
void TestFrameExport::refused_writes_leave_nothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The directory "missing" is never made, so the file cannot be created.
    const QString path = dir.filePath(QStringLiteral("missing/spectrum.csv"));
    const std::vector<float> average(2048, -50.0f);
    QVERIFY(!frame_export::save_spectrum(path, Band{2410e6, 20e6}, average, {}).isEmpty());
    QVERIFY(!QFile::exists(path));
    // A null image has nothing to encode; the directory itself is writable here.
    QVERIFY(!frame_export::save_png(QImage(), dir.filePath(QStringLiteral("empty.png"))).isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("empty.png"))));
}

void TestFrameExport::default_name_data()
{
    QTest::addColumn<double>("center");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("name");
    QTest::newRow("2.4 GHz image") << 2410e6 << ".png" << "glintwave-20270102-153000-2410.000MHz.png";
    QTest::newRow("433.92 MHz spectrum") << 433.92e6 << ".csv" << "glintwave-20270102-153000-433.920MHz.csv";
    // 100.0004 MHz at three decimals is 100.000.
    QTest::newRow("below a kHz rounded") << 100.0004e6 << ".png" << "glintwave-20270102-153000-100.000MHz.png";
}

void TestFrameExport::default_name()
{
    QFETCH(double, center);
    QFETCH(QString, suffix);
    QFETCH(QString, name);
    // A fixed time instead of the clock keeps the expected names the same on each run.
    const QDateTime when(QDate(2027, 1, 2), QTime(15, 30, 0));
    QCOMPARE(frame_export::default_name(when, center, suffix), name);
}

QTEST_MAIN(TestFrameExport)
#include "test_frame_export.moc"
