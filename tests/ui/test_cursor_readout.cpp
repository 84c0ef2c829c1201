// The readout at the pointer and the power of a measured range, from known
// spectra and heat; the density against the heat task's own fold.

#include "ui/cursor_readout.h"

#include "dsp/bin_columns.h"
#include "dsp/channel_power.h"
#include "dsp/heat_task.h"
#include "sources/sdr_config.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr float neg_inf = -std::numeric_limits<float>::infinity();

// A 1000 × 500 plot at (8, 40), 2400 … 2420 MHz, −100 dB on its last row, −10 dB on its first.
PlotGeometry plot_geometry()
{
    PlotGeometry g;
    g.plot = QRectF(8, 40, 1000, 500);
    g.whole_area = QRectF(8, 0, 1000, 580);
    g.freq = FreqAxis{2400e6, 1000 / 20e6, 8, 8, 1008};
    g.db_floor = -100;
    g.y_origin = 539;
    g.y_scale = -499.0 / 90.0;
    return g;
}

double to_db(double power) { return 10 * std::log10(power); }

}  // namespace

class TestCursorReadout : public QObject
{
    Q_OBJECT

private slots:
    void values_at_pointer_data();
    void values_at_pointer();
    void density_follows_the_heat_model_data();
    void density_follows_the_heat_model();
    void channel_power_data();
    void channel_power();
    void range_lines();
};

void TestCursorReadout::values_at_pointer_data()
{
    QTest::addColumn<double>("bin_step");
    QTest::addColumn<bool>("with_hold");
    QTest::addColumn<bool>("with_heat");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QString>("text");

    // 2048 bins over 1000 columns: column 208 (x 200 … 201 from the plot's left) holds bins 410 and 411.
    const double dense = 1000.0 / 2048;
    QTest::newRow("all values") << dense << true << true << QPoint(208, 40 + 499 - 249)
                                << "-55.1 дБ  сред. -50.0 дБ  макс. -35.0 дБ  плотность 37 %";
    QTest::newRow("no hold-max, no glowmap") << dense << false << false << QPoint(208, 539)
                                             << "-100.0 дБ  сред. -50.0 дБ";
    // Bin 100 (column 56) is empty in both traces.
    QTest::newRow("empty bins") << dense << true << false << QPoint(56, 539) << "-100.0 дБ  сред. — дБ  макс. — дБ";
    // 4 px a bin (a zoomed band): column 808 has no bin of its own, the nearest is bin 200.
    QTest::newRow("bins sparser than columns") << 4.0 << true << false << QPoint(809, 40)
                                               << "-10.0 дБ  сред. -70.0 дБ  макс. -60.0 дБ";
}

void TestCursorReadout::values_at_pointer()
{
    QFETCH(double, bin_step);
    QFETCH(bool, with_hold);
    QFETCH(bool, with_heat);
    QFETCH(QPoint, pixel);
    QFETCH(QString, text);

    std::vector<float> average(2048, -90.0f), hold(2048, -80.0f);
    average[410] = -52.0f;
    average[411] = -50.0f;  // the column's highest
    hold[411] = -35.0f;
    average[200] = -70.0f;
    hold[200] = -60.0f;
    for (int k = 98; k <= 101; ++k)
        average[std::size_t(k)] = hold[std::size_t(k)] = neg_inf;

    // Heat 0.5 where the column of pixel x 208 meets row 150 of 300: q = 0.5 / 0.5 × R / F = 0.37.
    HeatCells heat;
    heat.width = 2048;
    heat.height = 300;
    heat.bins = 2048;
    heat.rise_frames = 37;
    heat.fade_frames = 100;
    heat.values.assign(std::size_t(heat.width) * std::size_t(heat.height), 0.0f);
    const QRect target(8, 40, 1000, 500);
    const int column = int((208 - 8 + 0.5) * 2048 / 1000);
    const int row = 299 - int((pixel.y() - 40 + 0.5) * 300 / 500);
    heat.values[std::size_t(column) * 300 + std::size_t(row)] = 0.5f;

    CursorReadout readout;
    const CursorReadout::Values values = readout.at(plot_geometry(), bin_step, pixel, &average,
                                                    with_hold ? &hold : nullptr, with_heat ? &heat : nullptr, target);
    QCOMPARE(CursorReadout::text(values), text);
    if (with_heat)
        QVERIFY(std::abs(*values.density - 0.37) < 1e-6);
}

void TestCursorReadout::density_follows_the_heat_model_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("hits");   // of the 64 frames of each job
    QTest::addColumn<bool>("both");  // with two bins a column: both bins hit, or only one
    QTest::addColumn<double>("density");

    QTest::newRow("every frame") << 2048 << 64 << false << 1.0;
    QTest::newRow("37.5 % of frames") << 2048 << 24 << false << 0.375;
    QTest::newRow("1 frame in 64") << 2048 << 1 << false << 1.0 / 64;
    QTest::newRow("two bins a column, both hit") << 1024 << 24 << true << 0.375;
    QTest::newRow("two bins a column, one hits") << 1024 << 24 << false << 0.1875;
}

void TestCursorReadout::density_follows_the_heat_model()
{
    QFETCH(int, width);
    QFETCH(int, hits);
    QFETCH(bool, both);
    QFETCH(double, density);

    // The heat task itself, with fixed rise and fade, folds jobs where bin 1000 (and 1001) hit
    // one cell in `hits` of every 64 frames, until the heat has settled.
    HackRFConfig settings(nullptr);
    settings.db_min = -100.0f;
    settings.db_max = -10.0f;
    constexpr int h = 30;
    constexpr int n = 2048;
    constexpr float rise = 20, fade = 300;
    HeatTask task(&settings, QSize(width, h));
    task.set_params(rise, fade);
    task.begin();
    BufferPool<float> pool(n);
    for (int j = 0; j < 200; ++j) {
        HeatJob job;
        for (int f = 0; f < 64; ++f) {
            SpectrumFrame frame = pool.acquire();
            std::fill(frame.begin(), frame.end(), neg_inf);
            if (f % 64 < hits) {
                frame[1000] = -55.0f;
                if (both)
                    frame[1001] = -55.0f;
            }
            job.frames.push_back(std::move(frame));
        }
        task.process(job);
    }
    BinColumns columns;
    columns.map(n, width);
    const int x = columns.column[1000];
    const int row = int((-55.0f + 100.0f) * float(h) / 90.0f);
    const float heat = task.heat_data()[std::size_t(x) * h + std::size_t(row)];
    const int bins = columns.next_bin[std::size_t(x) + 1] - columns.first_bin[std::size_t(x)];
    QCOMPARE(bins, width == n ? 1 : 2);
    const double measured = CursorReadout::density(heat, rise, fade, bins);
    QVERIFY2(std::abs(measured - density) < 1e-3 * density + 1e-4,
             qPrintable(QStringLiteral("heat %1 reads %2, expected %3").arg(heat).arg(measured).arg(density)));
}

void TestCursorReadout::channel_power_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("bins");
    QTest::addColumn<double>("expected_db");  // NaN: only the independent sum
    QTest::addColumn<int>("peak_bin");

    // 2048 bins over 2400 … 2420 MHz, 9765.625 Hz apart; the tone's peak in bin 1300.
    const double start = 2400e6, bin = 20e6 / 2048;
    // The tone's three Hann bins (1 + 2 × 0.25 of its peak power) over 41 bins of noise 50 dB down.
    QTest::newRow("tone and noise") << start + 1280 * bin << start + 1320 * bin << 41
                                    << to_db(1.5e-4 + 41 * 1e-9) << 1300;
    QTest::newRow("edges reversed") << start + 1320 * bin << start + 1280 * bin << 41
                                    << to_db(1.5e-4 + 41 * 1e-9) << 1300;
    QTest::newRow("noise only") << start + 100 * bin << start + 299.5 * bin << 200 << std::nan("") << -1;
    QTest::newRow("whole band and beyond") << start - 1e6 << start + 30e6 << 2048 << std::nan("") << 1300;
    QTest::newRow("between two bins") << start + 10.2 * bin << start + 10.8 * bin << 0 << std::nan("") << -1;
    QTest::newRow("beyond the band") << start + 21e6 << start + 22e6 << 0 << std::nan("") << -1;
}

void TestCursorReadout::channel_power()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(int, bins);
    QFETCH(double, expected_db);
    QFETCH(int, peak_bin);

    // Linear powers: exponentially distributed noise of mean 1e-9 (−90 dB), the tone of 1e-4 (−40 dB)
    // in bin 1300 with a quarter of it either side; the display's spectrum is their dB as floats.
    std::mt19937 random(11);
    std::exponential_distribution<double> noise(1e9);
    std::vector<double> linear(2048);
    for (double& p : linear)
        p = noise(random);
    linear[1299] += 0.25e-4;
    linear[1300] += 1e-4;
    linear[1301] += 0.25e-4;
    std::vector<float> levels(linear.size());
    for (std::size_t k = 0; k < levels.size(); ++k)
        levels[k] = float(to_db(linear[k]));
    levels[5] = neg_inf;  // an empty bin adds nothing

    const ChannelPower power = ChannelPower::measure(levels.data(), levels.size(), 2400e6, 20e6, from, to);
    QCOMPARE(int(power.bins), bins);
    if (bins == 0) {
        QVERIFY(CursorReadout::range_lines(power).isEmpty());
        return;
    }
    // The independent sum: the bins' linear powers as generated, those at or between the edges.
    const double lo = std::min(from, to), hi = std::max(from, to);
    double sum = 0;
    for (std::size_t k = 0; k < linear.size(); ++k) {
        const double f = 2400e6 + double(k) * 20e6 / 2048;
        if (f >= lo && f <= hi && k != 5)
            sum += linear[k];
    }
    QVERIFY2(std::abs(power.total_db - to_db(sum)) < 0.1, qPrintable(QString::number(power.total_db)));
    if (!std::isnan(expected_db))
        QVERIFY2(std::abs(power.total_db - expected_db) < 0.1,
                 qPrintable(QStringLiteral("%1 dB, expected %2").arg(power.total_db).arg(expected_db)));
    if (peak_bin >= 0) {
        QCOMPARE(power.peak_freq, 2400e6 + peak_bin * 20e6 / 2048);
        QCOMPARE(power.peak_db, levels[std::size_t(peak_bin)]);
    } else {
        QCOMPARE(power.peak_db, *std::max_element(levels.begin() + 100, levels.begin() + 300));
    }
}

void TestCursorReadout::range_lines()
{
    ChannelPower power;
    power.bins = 41;
    power.total_db = -38.24;
    power.peak_freq = 2412.6953125e6;
    power.peak_db = -40.0f;
    QCOMPARE(CursorReadout::range_lines(power),
             (QStringList{"мощность -38.2 дБ", "пик 2412.695 МГц  -40.0 дБ"}));
    power.total_db = -std::numeric_limits<double>::infinity();
    QCOMPARE(CursorReadout::range_lines(power).first(), QString("мощность — дБ"));
}

QTEST_GUILESS_MAIN(TestCursorReadout)
#include "test_cursor_readout.moc"
