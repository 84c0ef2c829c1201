// The markers' logic on synthetic spectra with known carriers: which bins are
// peaks, the walk of P and N, placement near a point, deltas to marker 1, and
// what a retune keeps.

#include "ui/marker_set.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int bins = 2048;
constexpr double start_freq = 2400e6;
constexpr double bin_hz = 20e6 / bins;
const float inf = std::numeric_limits<float>::infinity();

// A floor of -80 dB with a ±0.8 dB grain, and carriers whose lobes fall 40 dB within `width` bins.
QList<float> scene(const QList<QPointF>& carriers, double width = 12)
{
    QList<float> levels(bins);
    for (int k = 0; k < bins; ++k) {
        float v = -80.0f + float((k * 7919) % 5) * 0.4f - 0.8f;
        for (const QPointF& c : carriers) {
            const double d = (k - c.x()) / width;
            v = std::max(v, float(c.y() - 40 * d * d));
        }
        levels[k] = v;
    }
    return levels;
}

MarkerTrace trace_of(const QList<float>& levels, double start = start_freq)
{
    return MarkerTrace{levels.data(), std::size_t(levels.size()), start, bin_hz};
}

double freq_of(int bin, double start = start_freq)
{
    return start + bin * bin_hz;
}

QList<int> to_list(const std::vector<std::size_t>& v)
{
    QList<int> out;
    for (const std::size_t k : v)
        out << int(k);
    return out;
}

}  // namespace

class TestMarkerSet : public QObject
{
    Q_OBJECT

private slots:
    void bin_of_a_frequency_data();
    void bin_of_a_frequency();
    void peaks_data();
    void peaks();
    void peak_search_and_next_peak();
    void next_peak_skips_what_it_visited();
    void place_near_a_point_data();
    void place_near_a_point();
    void deltas_to_marker_one();
    void retune_data();
    void retune();
    void select_and_delete();
};

void TestMarkerSet::bin_of_a_frequency_data()
{
    QTest::addColumn<double>("freq");
    QTest::addColumn<int>("bin");  // -1: outside the band
    QTest::newRow("first bin") << start_freq << 0;
    QTest::newRow("under half a bin below") << start_freq - 0.49 * bin_hz << 0;
    QTest::newRow("over half a bin below") << start_freq - 0.51 * bin_hz << -1;
    QTest::newRow("between bins 10 and 11, nearer 11") << freq_of(10) + 0.6 * bin_hz << 11;
    QTest::newRow("last bin") << freq_of(bins - 1) << bins - 1;
    QTest::newRow("under half a bin above the last") << freq_of(bins - 1) + 0.49 * bin_hz << bins - 1;
    QTest::newRow("the band's upper edge") << start_freq + 20e6 << -1;
    QTest::newRow("nan") << double(std::nan("")) << -1;
}

void TestMarkerSet::bin_of_a_frequency()
{
    QFETCH(double, freq);
    QFETCH(int, bin);
    const MarkerTrace band{nullptr, bins, start_freq, bin_hz};
    const std::optional<std::size_t> found = band.bin_at(freq);
    QCOMPARE(found ? int(*found) : -1, bin);
}

void TestMarkerSet::peaks_data()
{
    QTest::addColumn<QList<float>>("levels");
    QTest::addColumn<QList<int>>("expected");  // highest first

    QTest::newRow("four carriers over the grain")
        << scene({{300, -30}, {1200, -45}, {1700, -60}, {900, -52}}) << QList<int>{300, 1200, 900, 1700};

    // A bump on a carrier's flank, 1.4 dB above the dip before it: within the carrier's lobe.
    QList<float> shoulder = scene({{500, -30}, {1500, -50}});
    QVERIFY(shoulder[504] < -34 && shoulder[503] > -33);
    shoulder[505] = -33;
    QTest::newRow("shoulder on a flank") << shoulder << QList<int>{500, 1500};

    // Two maxima 6 dB apart over the dip between them count as two; a little less, as one.
    QList<float> deep = scene({});
    QList<float> shallow = scene({});
    for (QList<float>* s : {&deep, &shallow}) {
        (*s)[1000] = -40;
        (*s)[1001] = -48;
        (*s)[1003] = -46;
    }
    deep[1002] = -52;
    shallow[1002] = -51.9f;
    QTest::newRow("dip of the excursion") << deep << QList<int>{1000, 1003};
    QTest::newRow("dip short of the excursion") << shallow << QList<int>{1000};

    QTest::newRow("equal carriers, by frequency") << scene({{1600, -40}, {400, -40}}) << QList<int>{400, 1600};

    QList<float> plateau = scene({{704.5, -10}});
    for (float& v : plateau)
        v = std::min(v, -20.0f);  // a clipped top: bins 699 … 710
    QTest::newRow("plateau: its middle") << plateau << QList<int>{704};

    QTest::newRow("carrier at the upper edge") << scene({{2047, -25}}) << QList<int>{2047};
    QTest::newRow("flat") << QList<float>(bins, -70.0f) << QList<int>{};

    QList<float> silent(bins, -inf);
    silent[1000] = -40;
    silent[999] = std::nanf("");
    silent[1500] = -90;
    QTest::newRow("silent bins and nan") << silent << QList<int>{1000, 1500};
}

void TestMarkerSet::peaks()
{
    QFETCH(QList<float>, levels);
    QFETCH(QList<int>, expected);
    QCOMPARE(to_list(MarkerSet::peaks(levels.data(), std::size_t(levels.size()), MarkerSet::peak_excursion)), expected);
}

void TestMarkerSet::peak_search_and_next_peak()
{
    const QList<float> levels = scene({{300, -30}, {1200, -45}, {1700, -60}, {900, -52}});
    const MarkerTrace trace = trace_of(levels);
    MarkerSet set;
    // N without marker 1 searches first.
    QCOMPARE(set.next_peak(trace), 1);
    QCOMPARE(set.markers().front().freq, freq_of(300));
    for (const int bin : {1200, 900, 1700}) {
        QCOMPARE(set.next_peak(trace), 1);
        QCOMPARE(set.markers().size(), std::size_t(1));
        QCOMPARE(set.markers().front().freq, freq_of(bin));
    }
    // Nothing lower is left: marker 1 stays.
    QCOMPARE(set.next_peak(trace), 0);
    QCOMPARE(set.markers().front().freq, freq_of(1700));
    // P starts again from the top.
    QCOMPARE(set.peak_search(trace), 1);
    QCOMPARE(set.markers().front().freq, freq_of(300));
    QCOMPARE(set.next_peak(trace), 1);
    QCOMPARE(set.markers().front().freq, freq_of(1200));

    // Moved by hand, marker 1 walks on from where it stands.
    QVERIFY(set.move(1, trace, freq_of(905)));
    QCOMPARE(set.next_peak(trace), 1);
    QCOMPARE(set.markers().front().freq, freq_of(1700));

    // With no trace nothing moves.
    QCOMPARE(set.peak_search(MarkerTrace{nullptr, bins, start_freq, bin_hz}), 0);
    QCOMPARE(set.markers().front().freq, freq_of(1700));
}

void TestMarkerSet::next_peak_skips_what_it_visited()
{
    // A burst at 300 ends while N walks: it is lower now, but was visited already.
    const QList<float> before = scene({{300, -30}, {1200, -45}, {1700, -60}, {900, -52}});
    const QList<float> after = scene({{300, -50}, {1200, -45}, {1700, -60}, {900, -52}});
    MarkerSet set;
    QCOMPARE(set.peak_search(trace_of(before)), 1);
    QCOMPARE(set.next_peak(trace_of(before)), 1);
    QCOMPARE(set.markers().front().freq, freq_of(1200));
    QCOMPARE(set.next_peak(trace_of(after)), 1);
    QCOMPARE(set.markers().front().freq, freq_of(900));
    // A carrier that rose above marker 1 meanwhile is not the next lower one.
    const QList<float> risen = scene({{300, -50}, {1200, -45}, {1700, -40}, {900, -52}});
    QCOMPARE(set.next_peak(trace_of(risen)), 0);
    QCOMPARE(set.markers().front().freq, freq_of(900));
}

void TestMarkerSet::place_near_a_point_data()
{
    QTest::addColumn<double>("at");          // bin of the click
    QTest::addColumn<double>("half_width");  // in bins
    QTest::addColumn<int>("bin");            // -1: nothing placed

    // ±10 px at 2048 bins over 1000 px: ±20.48 bins.
    QTest::newRow("on the carrier") << 300.0 << 20.48 << 300;
    QTest::newRow("beside it, within reach") << 318.0 << 20.48 << 300;
    QTest::newRow("beside it, out of reach: its flank") << 322.0 << 20.48 << 302;
    QTest::newRow("below the band's edge") << -15.0 << 20.48 << 1;  // the grain's highest within reach
    QTest::newRow("narrower than a bin") << 299.8 << 0.1 << 300;
    QTest::newRow("outside the band") << -30.0 << 0.1 << -1;
}

void TestMarkerSet::place_near_a_point()
{
    QFETCH(double, at);
    QFETCH(double, half_width);
    QFETCH(int, bin);
    const QList<float> levels = scene({{300, -30}});
    MarkerSet set;
    const int number = set.place(trace_of(levels), freq_of(0) + at * bin_hz, half_width * bin_hz);
    if (bin < 0) {
        QCOMPARE(number, 0);
        QVERIFY(set.empty());
        return;
    }
    QCOMPARE(number, 1);
    QCOMPARE(set.markers().front().freq, freq_of(bin));
}

void TestMarkerSet::deltas_to_marker_one()
{
    const QList<float> levels = scene({{300, -30}, {1200, -45}, {1700, -60}});
    const MarkerTrace trace = trace_of(levels);
    MarkerSet set;
    QCOMPARE(set.place(trace, freq_of(1200), 0), 1);
    QCOMPARE(set.place(trace, freq_of(300), 0), 2);
    QCOMPARE(set.place(trace, freq_of(1700), 0), 3);

    std::vector<MarkerSet::Reading> r = set.readings(trace);
    QCOMPARE(r.size(), std::size_t(3));
    QCOMPARE(r[0].number, 1);
    QCOMPARE(*r[0].level, -45.0f);
    QVERIFY(!r[0].delta_freq && !r[0].delta_level);
    QCOMPARE(r[1].number, 2);
    QCOMPARE(*r[1].delta_freq, freq_of(300) - freq_of(1200));
    QCOMPARE(*r[1].delta_level, 15.0f);
    QCOMPARE(*r[2].delta_freq, 500 * bin_hz);
    QCOMPARE(*r[2].delta_level, -15.0f);
    QVERIFY(r[2].selected && !r[0].selected && !r[1].selected);

    // Without a trace: frequencies and their deltas, no levels.
    r = set.readings(MarkerTrace{nullptr, bins, start_freq, bin_hz});
    QVERIFY(!r[1].level && !r[1].delta_level);
    QCOMPARE(*r[1].delta_freq, freq_of(300) - freq_of(1200));

    // Without marker 1: no deltas; a new marker takes number 1 again.
    QVERIFY(set.select(1));
    QVERIFY(set.remove_selected());
    r = set.readings(trace);
    QCOMPARE(r.size(), std::size_t(2));
    QVERIFY(!r[0].delta_freq && !r[1].delta_freq);
    QCOMPARE(set.place(trace, freq_of(1000), 0), 1);
    // A placement that finds a marker's bin selects that marker.
    QCOMPARE(set.place(trace, freq_of(300) + 3 * bin_hz, 5 * bin_hz), 2);
    QCOMPARE(set.markers().size(), std::size_t(3));
    QCOMPARE(set.selected(), 2);
}

void TestMarkerSet::retune_data()
{
    QTest::addColumn<double>("shift");     // of the band, Hz
    QTest::addColumn<double>("span");      // of the new band, Hz
    QTest::addColumn<QList<int>>("kept");  // numbers

    // Markers at 2402.93 (1), 2411.72 (2) and 2419.92 MHz (3).
    QTest::newRow("2 MHz up") << 2e6 << 20e6 << QList<int>{1, 2, 3};
    QTest::newRow("3 MHz up: 1 leaves") << 3e6 << 20e6 << QList<int>{2, 3};
    QTest::newRow("1 MHz down: 3 leaves") << -1e6 << 20e6 << QList<int>{1, 2};
    QTest::newRow("10 MHz around the centre: 2 stays") << 5e6 << 10e6 << QList<int>{2};
    QTest::newRow("far away") << 1e9 << 20e6 << QList<int>{};
}

void TestMarkerSet::retune()
{
    QFETCH(double, shift);
    QFETCH(double, span);
    QFETCH(QList<int>, kept);
    const QList<float> levels = scene({{300, -30}, {1200, -45}, {2040, -60}});
    MarkerSet set;
    for (const int bin : {300, 1200, 2040})
        QVERIFY(set.place(trace_of(levels), freq_of(bin), 0) > 0);

    // The new band's trace shows the same carriers at their frequencies.
    const double start = start_freq + shift;
    QList<float> moved(bins, -80.0f);
    for (int k = 0; k < bins; ++k) {
        const double old_bin = std::round((start + k * span / bins - start_freq) / bin_hz);
        if (old_bin >= 0 && old_bin < bins)
            moved[k] = levels[int(old_bin)];
    }
    const MarkerTrace trace{moved.data(), bins, start, span / bins};
    QCOMPARE(set.keep_within(trace), kept.size() != 3);
    QList<int> numbers;
    for (const MarkerSet::Reading& r : set.readings(trace)) {
        numbers << r.number;
        // The frequency stays; the level is the new trace's at it.
        const int bin = r.number == 1 ? 300 : r.number == 2 ? 1200 : 2040;
        QCOMPARE(r.freq, freq_of(bin));
        QVERIFY(r.level);
        QVERIFY2(std::abs(*r.level - levels[bin]) < 2.5f, qPrintable(QString::number(*r.level)));
    }
    QCOMPARE(numbers, kept);
    if (!kept.isEmpty())
        QVERIFY(set.selected() == kept.last());
}

void TestMarkerSet::select_and_delete()
{
    const QList<float> levels = scene({{300, -30}, {1200, -45}, {1700, -60}, {900, -52}});
    const MarkerTrace trace = trace_of(levels);
    MarkerSet set;
    for (const int bin : {300, 1200, 1700, 900})
        set.place(trace, freq_of(bin), 0);
    QCOMPARE(set.selected(), 4);
    // A fifth placement moves the selected marker.
    QCOMPARE(set.place(trace, freq_of(100), 0), 4);
    QCOMPARE(set.markers().size(), std::size_t(4));
    QCOMPARE(set.markers().back().freq, freq_of(100));

    const auto numbers = [&set] {
        QList<int> out;
        for (const MarkerSet::Marker& m : set.markers())
            out << m.number;
        return out;
    };
    // Delete takes the last placed, then the one before it.
    QVERIFY(set.remove_selected());
    QCOMPARE(numbers(), (QList<int>{1, 2, 3}));
    QCOMPARE(set.selected(), 3);
    // A clicked marker is the selected one until another is touched.
    QVERIFY(set.select(1));
    QVERIFY(!set.select(4));
    QCOMPARE(set.selected(), 1);
    QVERIFY(set.remove_selected());
    QCOMPARE(numbers(), (QList<int>{2, 3}));
    QCOMPARE(set.selected(), 3);
    QVERIFY(set.move(2, trace, freq_of(1300)));
    QCOMPARE(set.selected(), 2);
    QVERIFY(set.remove_selected());
    QVERIFY(set.remove_selected());
    QVERIFY(set.empty());
    QVERIFY(!set.remove_selected());
    QVERIFY(!set.selected());
}

QTEST_APPLESS_MAIN(TestMarkerSet)
#include "test_marker_set.moc"
