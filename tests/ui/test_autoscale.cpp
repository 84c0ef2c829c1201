// The level range Autoscale picks from known spectra: the floor from the
// averaged spectrum's 10th percentile, the top from the hold-max (or the
// average when hold-max is off), 10 dB either side, rounded outward.

#include "ui/autoscale.h"

#include <QtTest>

#include <limits>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(std::optional<autoscale::Range>)
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

constexpr std::size_t bins = 2048;
constexpr float inf = std::numeric_limits<float>::infinity();

// Noise from -82 to -78 dB, each level on a fifth of the bins.
std::vector<float> noise()
{
    std::vector<float> v(bins);
    for (std::size_t k = 0; k < bins; ++k)
        v[k] = -82.0f + float(k % 5);
    return v;
}

std::vector<float> with_tone(std::vector<float> v, float level)
{
    for (std::size_t k = 1000; k < 1010; ++k)
        v[k] = level;
    return v;
}

std::vector<float> raised(std::vector<float> v, float db)
{
    for (float& x : v)
        x += db;
    return v;
}

std::optional<autoscale::Range> range(float low, float high)
{
    return autoscale::Range{low, high};
}

}  // namespace

class TestAutoscale : public QObject
{
    Q_OBJECT

private slots:
    void range_of_known_spectra_data();
    void range_of_known_spectra();
};

void TestAutoscale::range_of_known_spectra_data()
{
    QTest::addColumn<std::vector<float>>("average");
    QTest::addColumn<std::vector<float>>("hold_max");  // empty: hold-max off
    QTest::addColumn<std::optional<autoscale::Range>>("expected");

    const std::vector<float> band = with_tone(noise(), -30.0f);
    // Floor -82 - 10 down to -100; hold-max top -27 + 10 up to -10.
    QTest::newRow("noise + tone") << band << raised(band, 3.0f) << range(-100, -10);
    // Without hold-max the average's own top counts: -30 + 10 = -20, already a multiple.
    QTest::newRow("hold-max off") << band << std::vector<float>() << range(-100, -20);
    QTest::newRow("flat") << std::vector<float>(bins, -55.0f) << std::vector<float>(bins, -55.0f) << range(-70, -40);
    QTest::newRow("flat at a multiple of 10") << std::vector<float>(bins, -60.0f) << std::vector<float>()
                                              << range(-70, -50);
    QTest::newRow("nothing shown") << std::vector<float>() << std::vector<float>() << std::optional<autoscale::Range>();
    QTest::newRow("only silent bins") << std::vector<float>(bins, -inf) << std::vector<float>(bins, -inf)
                                      << std::optional<autoscale::Range>();

    // A few silent bins take no part; the filter's roll-off on 5 % of the band stays
    // under the 10th percentile, so the floor is the noise's, not -120 dB.
    std::vector<float> edges = band;
    for (std::size_t k = 0; k < bins / 20; ++k)
        edges[k] = -120.0f;
    edges[bins / 2] = -inf;
    std::vector<float> edges_hold = raised(edges, 3.0f);
    edges_hold[7] = inf;  // not finite: no top either
    QTest::newRow("band edges and silent bins") << edges << edges_hold << range(-100, -10);

    // Only hold-max held: it gives the floor too.
    QTest::newRow("hold-max alone") << std::vector<float>() << raised(band, 3.0f) << range(-90, -10);
    // Levels beyond what the settings accept are held within -300 ... 100 dB, 10 dB apart at least.
    QTest::newRow("beyond the limits") << std::vector<float>(bins, -400.0f) << std::vector<float>(bins, 150.0f)
                                       << range(-300, 100);
    QTest::newRow("all above the top limit") << std::vector<float>(bins, 120.0f) << std::vector<float>()
                                             << range(90, 100);
}

void TestAutoscale::range_of_known_spectra()
{
    QFETCH(std::vector<float>, average);
    QFETCH(std::vector<float>, hold_max);
    QFETCH(std::optional<autoscale::Range>, expected);

    const std::optional<autoscale::Range> got = autoscale::range(average, hold_max);
    QCOMPARE(got.has_value(), expected.has_value());
    if (got) {
        QCOMPARE(got->db_min, expected->db_min);
        QCOMPARE(got->db_max, expected->db_max);
    }
}

QTEST_MAIN(TestAutoscale)
#include "test_autoscale.moc"
