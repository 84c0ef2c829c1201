// Markers on the spectrum display as the user handles them: double-clicks and
// P/N on a synthetic spectrum handed to the GraphWidget, the triangles and
// labels read back from the frame, Delete, a click that selects, a drag along
// the trace, retunes, and the pan and range measurement beside them.

#include "tests/ui/ui_fixture.h"
#include "ui/graph_widget.h"
#include "ui/marker_layer.h"

#include <QCursor>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

using ui_fixture::rgb;

namespace {

const QColor background(20, 20, 20);
// lighter(300) triples the brightness, so the background's 20, 20, 20 gives 60, 60, 60 here.
// init() finds the plot's rows by this colour, so it has to stay the colour the dotted frame is
// drawn in.
const QRgb frame_rgb = rgb(background.lighter(300));
const QRgb yellow_rgb = rgb(QColor(Qt::yellow));

// Width 1016 leaves a plot of 1000 pixels from x = 8: 2048 bins, 20000 Hz per pixel at 20 MHz.
constexpr int widget_width = 1016;
constexpr int widget_height = 600;
constexpr int bins = 2048;
constexpr double start_freq = 2400e6;
// This is 9765.625 Hz, which a double holds exactly, as it does the multiples used here. That is
// what lets the tests compare lists of marker frequencies for equality without a tolerance.
constexpr double bin_hz = 20e6 / bins;

// Bins lie 1000 / 2048 = 0.488 pixels apart, so one pixel covers 2.048 bins. Bin 300 falls at x =
// 154.48. The argument is a double because retuned carriers land between bins.
double x_of_bin(double k)
{
    return 8 + k * 1000.0 / bins;
}

double freq_of(int bin, double start = start_freq)
{
    return start + bin * bin_hz;
}

// A floor of -80 dB with a ±0.8 dB grain; carriers fall 40 dB within `width` bins.
std::vector<float> scene(const QList<QPointF>& carriers, double width = 4, float floor = -80)
{
    std::vector<float> levels(bins);
    for (int k = 0; k < bins; ++k) {
        // The grain depends on k alone, so a second call with the same arguments returns the same
        // levels. The tests rely on this when they rebuild a trace to learn the level under a
        // marker.
        float v = floor + float((k * 7919) % 5) * 0.4f - 0.8f;
        for (const QPointF& c : carriers) {
            // A parabola in dB: with width 4, a -30 dB carrier at bin 300 is at -70 four bins away
            // and would be at -92.5 five bins away, where the floor takes over. A carrier placed
            // outside the bins does no harm.
            const double d = (k - c.x()) / width;
            v = std::max(v, float(c.y() - 40 * d * d));
        }
        levels[std::size_t(k)] = v;
    }
    return levels;
}

// Hold-max carriers; the average lies 25 dB under them, with one carrier of its own at 600.
const QList<QPointF> hold_carriers{{300, -30}, {1200, -45}, {900, -52}, {1700, -60}};
const QList<QPointF> average_carriers{{300, -55}, {1200, -70}, {600, -50}};

}  // namespace

// Each test function, and each data row of it, runs between init() and cleanup() on a fresh Model
// and GraphWidget. A test puts traces up with show_scene(), acts through simulated mouse and keys,
// then checks both the marker set and the pixels. The expected pixel positions come from `plot`,
// which init() measures on the drawn frame.
class TestMarkerLayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void double_click_snaps_to_a_peak_data();
    void double_click_snaps_to_a_peak();
    void keys_walk_the_peaks_data();
    void keys_walk_the_peaks();
    void label_texts_data();
    void label_texts();
    void labels_drawn_apart();
    void retune_keeps_or_drops_data();
    void retune_keeps_or_drops();
    void click_selects_and_delete_removes();
    void drag_moves_along_the_trace();
    void pan_and_range_beside_markers_data();
    void pan_and_range_beside_markers();
    void frame_redrawn_with_markers();

private:
    // The conversion gives one known pixel format, so that pixels can be compared with the QRgb
    // constants above.
    QImage shot() { return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
    // Called before a frame is examined, so that the pointer does not rest on the widget while the
    // frame is drawn.
    void point_away() { QCursor::setPos(widget->mapToGlobal(QPoint(-500, -500))); }
    // The row of `level` on the plot, from the dotted frame: db_min on its last row, db_max on its first.
    double row_of(double level);
    QPoint tip_of(int bin, float level);
    // Whether the frame shows a marker triangle standing at `tip`; filled: the selected one.
    static bool triangle_at(const QImage& image, QPoint tip, bool filled);
    QList<double> marker_freqs() const;
    void show_scene(bool hold_max = true, bool average = true);
    void double_click(QPoint p) { QTest::mouseDClick(widget.get(), Qt::LeftButton, {}, p); }

    QTemporaryDir dir;
    std::unique_ptr<Model> model;
    std::unique_ptr<GraphWidget> widget;
    // Left and right are fixed at x = 8 and 1008, while top and bottom are rows read from the
    // frame. row_of() and tip_of() are meaningless before init() has set it.
    QRect plot;
};

void TestMarkerLayer::initTestCase()
{
    QVERIFY(dir.isValid());
    register_meta_types();
}

void TestMarkerLayer::init()
{
    // Tests change the configuration, for example which traces are drawn, so it is reset before
    // each one to keep them independent of their order.
    ui_fixture::reset_hackrf_settings(dir.path());
    config().draw_glowmap = false;
    config().draw_stats = false;
    model = std::make_unique<Model>();
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    // The band must be 2400 to 2420 MHz, because start_freq and bin_hz are built on it. With
    // another band the expected frequencies and columns would all be off.
    QCOMPARE(model->band(), (Band{2410e6, 20e6}));
    widget = std::make_unique<GraphWidget>(nullptr, model.get());
    widget->resize(widget_width, widget_height);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    widget->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(widget.get()));
    point_away();
    // The plot's first and last rows: the dotted frame's.
    const QImage image = shot();
    QList<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        int n = 0;
        for (int x = 8; x <= 1008; ++x)
            n += rgb(image.pixel(x, y)) == frame_rgb;
        // The frame's lines are dotted, so a row never has to match across its full 1001 columns.
        // More than 200 hits still tells such a line from a few stray pixels or the sides of the
        // frame.
        if (n > 200)
            rows << y;
    }
    QVERIFY(rows.size() >= 2);
    // A QRect built from two points includes both corners, so bottom() returns the last frame row
    // itself. row_of() counts on that.
    plot = QRect(QPoint(8, rows.first()), QPoint(1008, rows.last()));
}

void TestMarkerLayer::cleanup()
{
    // The widget was given a plain pointer to the model, so it has to be destroyed first.
    widget.reset();
    model.reset();
}

// The scale runs from -100 dB to -10 dB, 90 dB in all. With frame rows 40 and 560, last_row is
// 559, and -30 dB gives 559 - 70 / 90 * 519 = 155.3.
double TestMarkerLayer::row_of(double level)
{
    const double last_row = plot.bottom() - 1;
    return last_row - (level + 100) / 90 * (last_row - plot.top());
}

QPoint TestMarkerLayer::tip_of(int bin, float level)
{
    // Both coordinates are rounded, not cut off, which keeps the error within the slack that
    // triangle_at() allows: bin 300 at 154.48 gives column 154.
    return QPoint(int(std::lround(x_of_bin(bin))), int(std::lround(row_of(double(level)))));
}

// Probes a few pixels instead of comparing a whole shape. The tip must lie at least 15 rows below
// the image's top and 5 columns from its sides, or the probes would read outside the image.
bool TestMarkerLayer::triangle_at(const QImage& image, QPoint tip, bool filled)
{
    // The triangle is 12 pixels wide at the top, 10 high, its point one pixel over the tip;
    // the tip is known to a pixel or two (the scale's rounding).
    const auto yellow = [&](int x, int y) {
        // One column of slack to each side absorbs the rounding of the marker's x. The rows get
        // their slack from the loop below.
        for (int dx = -1; dx <= 1; ++dx)
            if (rgb(image.pixel(x + dx, y)) == yellow_rgb)
                return true;
        return false;
    };
    for (int y = tip.y() - 2; y <= tip.y() + 2; ++y) {
        // The top edge is expected 11 rows above the tip. There the triangle reaches about 6
        // pixels to each side, so columns 4 away are covered. Two rows higher they must be free of
        // yellow, which rules out a taller yellow shape such as a vertical line.
        const bool top_edge = yellow(tip.x() - 4, y - 11) && yellow(tip.x() + 4, y - 11) &&
                              !yellow(tip.x() - 4, y - 13) && !yellow(tip.x() + 4, y - 13);
        // This pixel lies well inside the outline, so it is yellow only when the triangle is
        // filled. Comparing it with `filled` means a hollow marker does not pass for the selected
        // one, nor the reverse.
        const bool inside = rgb(image.pixel(tip.x(), y - 7)) == yellow_rgb;
        if (top_edge && inside == filled)
            return true;
    }
    return false;
}

// The frequencies come in the set's own order. The tests expect that to be the order of placing,
// not of frequency.
QList<double> TestMarkerLayer::marker_freqs() const
{
    QList<double> out;
    for (const MarkerSet::Marker& m : widget->markers()->set().markers())
        out << m.freq;
    return out;
}

void TestMarkerLayer::show_scene(bool hold_max, bool average)
{
    config().draw_hold_max = hold_max;
    config().draw_spectrum = average;
    // The average comes first and the hold-max second. The average's floor is lowered to -95 dB so
    // that the two traces stay apart between carriers as well.
    widget->set_spectra(scene(average_carriers, 4, -95), scene(hold_carriers));
    widget->set_dirty();
}

void TestMarkerLayer::double_click_snaps_to_a_peak_data()
{
    QTest::addColumn<bool>("hold_max");  // shown; the average is shown when it is not
    QTest::addColumn<double>("at");      // x of the click, in bins
    QTest::addColumn<int>("y");          // of the click; 0: the plot's middle
    QTest::addColumn<int>("bin");        // of the marker; -1: none, -2: none on a carrier

    // ±10 px reach ±20.48 bins.
    QTest::newRow("on a carrier") << true << 300.0 << 0 << 300;
    // 16.4 bins are 8.0 pixels, and the 18.4 bins of the next row are 9.0, both just inside the
    // reach.
    QTest::newRow("8 px beside it") << true << 300.0 - 16.4 << 0 << 300;
    QTest::newRow("9 px beside the other side, under the trace") << true << 1200.0 + 18.4 << 400 << 1200;
    // 27 bins are 13.2 pixels. The reach from bin 327 ends near 306.5, while the carrier has sunk
    // into the floor by bin 305, so the marker lands on some grain peak.
    QTest::newRow("13 px beside it: the floor") << true << 300.0 + 27 << 0 << -2;
    // Bin 600 has a carrier in the average alone, so a marker that snapped to it would show that
    // the hidden trace had been searched.
    QTest::newRow("hold-max in view, not the average's carrier") << true << 600.0 << 0 << -2;
    QTest::newRow("the average without hold-max") << false << 600.0 + 10 << 0 << 600;
    QTest::newRow("in the label strip above") << true << 300.0 << 5 << -1;
}

void TestMarkerLayer::double_click_snaps_to_a_peak()
{
    QFETCH(bool, hold_max);
    QFETCH(double, at);
    QFETCH(int, y);
    QFETCH(int, bin);
    // Exactly one trace is shown in each row, so the expected level can come from that trace
    // alone.
    show_scene(hold_max, !hold_max);
    // The spy is set up before the click, to show that placing a marker leaves the band as it was.
    QSignalSpy band(model.get(), &Model::band_changed);
    double_click(QPoint(int(std::lround(x_of_bin(at))), y ? y : plot.center().y()));
    QCOMPARE(band.count(), 0);
    point_away();
    const QImage image = shot();
    const QList<double> freqs = marker_freqs();
    if (bin == -1) {
        QVERIFY(freqs.isEmpty());
        return;
    }
    QCOMPARE(freqs.size(), 1);
    // This is freq_of() inverted, rounded to the nearest bin.
    const int found = int(std::lround((freqs[0] - start_freq) / bin_hz));
    if (bin == -2) {
        const std::vector<float> trace = scene(hold_max ? hold_carriers : average_carriers, 4, hold_max ? -80 : -95);
        // With its grain the floor reaches at most -79.2 dB in the hold-max and -94.2 dB in the
        // average. The limits sit just above, so a marker on a carrier's slope fails here.
        QVERIFY2(trace[std::size_t(found)] < (hold_max ? -78 : -93), qPrintable(QString::number(found)));
        return;
    }
    QCOMPARE(found, bin);
    const std::vector<float> trace = scene(hold_max ? hold_carriers : average_carriers, 4, hold_max ? -80 : -95);
    // The marker just placed is the selected one, hence the filled triangle.
    QVERIFY2(triangle_at(image, tip_of(bin, trace[std::size_t(bin)]), true), "no marker drawn on the carrier");
}

void TestMarkerLayer::keys_walk_the_peaks_data()
{
    QTest::addColumn<QString>("keys");  // P, N, D(elete)
    QTest::addColumn<int>("bin");       // marker 1's; -1: none

    // The hold-max carriers from highest to lowest are 300, 1200, 900 and 1700. The rows walk them
    // by level, not by frequency.
    QTest::newRow("P: the highest") << "P" << 300;
    QTest::newRow("P N") << "PN" << 1200;
    QTest::newRow("P N N") << "PNN" << 900;
    QTest::newRow("P N N N") << "PNNN" << 1700;
    QTest::newRow("past the last peak it stays") << "PNNNNN" << 1700;
    QTest::newRow("N first searches") << "N" << 300;
    QTest::newRow("P after N starts again") << "PNNP" << 300;
    QTest::newRow("Delete") << "PND" << -1;
    QTest::newRow("N after Delete searches") << "PNDN" << 300;
}

void TestMarkerLayer::keys_walk_the_peaks()
{
    QFETCH(QString, keys);
    QFETCH(int, bin);
    show_scene();
    // A letter other than P or N is sent as Delete.
    for (const QChar c : keys)
        QTest::keyClick(widget.get(), c == 'P' ? Qt::Key_P : c == 'N' ? Qt::Key_N : Qt::Key_Delete);
    const QList<double> freqs = marker_freqs();
    if (bin < 0) {
        QVERIFY(freqs.isEmpty());
        // In the row that ends here, N had moved the marker to bin 1200 before Delete, so that is
        // where a leftover triangle would stand.
        QVERIFY(!triangle_at(shot(), tip_of(1200, -45), true));
        return;
    }
    // The keys must move one marker and not add another at each press.
    QCOMPARE(freqs.size(), 1);
    QCOMPARE(freqs[0], freq_of(bin));
    float level = 0;
    for (const QPointF& c : hold_carriers)
        if (int(c.x()) == bin)
            level = float(c.y());
    QVERIFY2(triangle_at(shot(), tip_of(bin, level), true), "marker 1 not drawn on its peak");
}

void TestMarkerLayer::label_texts_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<double>("freq");
    QTest::addColumn<float>("level");        // nan: none
    QTest::addColumn<double>("delta_freq");  // nan: none
    QTest::addColumn<float>("delta_level");  // nan: none
    QTest::addColumn<QString>("text");
    // NaN stands for an absent value because the columns hold plain numbers. label_texts() has to
    // detect it with isnan(), since NaN is unequal even to itself.
    const float none = std::nanf("");
    const double no_freq = std::nan("");

    QTest::newRow("marker 1") << 1 << 2402.6953125e6 << -30.26f << no_freq << none << "1  2402.695 МГц  -30.3 дБ";
    QTest::newRow("marker 2, to marker 1") << 2 << 2411.71875e6 << -45.04f << 8.7890625e6 << -14.78f
                                           << "2  2411.719 МГц  -45.0 дБ\nΔ +8.789 МГц  -14.8 дБ";
    // A difference of 0.04 dB rounds to zero and still carries its plus sign.
    QTest::newRow("below marker 1") << 3 << 2400.5e6 << -70.0f << -1.0e6 << 0.04f
                                    << "3  2400.500 МГц  -70.0 дБ\nΔ -1.000 МГц  +0.0 дБ";
    // Here the level is present but minus infinity, while the level difference is absent. Both
    // must come out as a dash.
    QTest::newRow("silent bin") << 4 << 2405e6 << -std::numeric_limits<float>::infinity() << 2.5e6 << none
                                << "4  2405.000 МГц  — дБ\nΔ +2.500 МГц  — дБ";
}

void TestMarkerLayer::label_texts()
{
    QFETCH(int, number);
    QFETCH(double, freq);
    QFETCH(float, level);
    QFETCH(double, delta_freq);
    QFETCH(float, delta_level);
    QFETCH(QString, text);
    // Fields whose column holds NaN are not assigned, so label_text() meets them as a default
    // Reading leaves them.
    MarkerSet::Reading r;
    r.number = number;
    r.freq = freq;
    if (!std::isnan(level))
        r.level = level;
    if (!std::isnan(delta_freq))
        r.delta_freq = delta_freq;
    if (!std::isnan(delta_level))
        r.delta_level = delta_level;
    QCOMPARE(MarkerLayer::label_text(r), text);
}

// Labels of markers close together, near the top and at the plot's edges: apart,
// inside the plot, and everything drawn noted by the measuring pass.
void TestMarkerLayer::labels_drawn_apart()
{
    struct Case
    {
        const char* name;
        QList<int> bins;
        QList<QPointF> carriers;
    };
    // The cases crowd the labels sideways, against the top and against both sides. Thirty bins are
    // 14.6 pixels, and bins 0 and 2047 stand at x = 8 and 1007.5.
    const QList<Case> cases{
        {"four carriers 15 px apart", {1000, 1030, 1060, 1090}, {{1000, -40}, {1030, -42}, {1060, -41}, {1090, -44}}},
        {"at the top of the scale", {400, 425, 450}, {{400, -10}, {425, -12}, {450, -5}}},
        {"at the plot's edges", {0, 2047, 40}, {{0, -30}, {2047, -30}, {40, -50}}},
    };
    // The same scale as row_of() gives, written out by hand: -100 dB on row 559 and 519 rows for
    // 90 dB, so that -10 dB falls on row 40, the plot's top. Sideways, 1000 pixels cover 20 MHz
    // from x = 8.
    const PlotGeometry g{QRectF(8, 0, 1000, 600),
                         QRectF(8, 0, 1000, 40),
                         QRectF(8, 560, 1000, 40),
                         QRectF(8, 40, 1000, 520),
                         FreqAxis{start_freq, 1000 / 20e6, 8, 8, 1008},
                         -100,
                         -519.0 / 90,
                         559};
    for (const Case& c : cases) {
        // The layer's callback returns the address of this vector, so it must be declared before
        // the layer and outlive it.
        const std::vector<float> trace = scene(c.carriers);
        MarkerLayer layer(
            nullptr, model.get(), [&trace] { return &trace; }, background);
        for (const int bin : c.bins)
            QVERIFY2(layer.double_click(QPointF(x_of_bin(bin), 300), g), c.name);
        // Each double-click must have added its own marker, even where the next carrier is close
        // by.
        QCOMPARE(int(layer.set().markers().size()), int(c.bins.size()));

        QImage before(widget_width, widget_height, QImage::Format_ARGB32_Premultiplied);
        before.fill(background);
        QImage image = before.copy();
        // The measuring pass needs a painter, but its pixels are not looked at, so a single pixel
        // is enough.
        QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
        QRegion drawn;
        std::vector<QRectF> measured_labels, labels;
        {
            QPainter measuring(&scratch);
            // This pass fills `drawn`, which is later held against what the second pass paints.
            // Both get the same geometry and image rectangle, or the comparison would mean
            // nothing.
            layer.paint(LayerPass{measuring, g, true, drawn, image.rect(), measured_labels});
            QPainter painter(&image);
            QRegion unused;
            layer.paint(LayerPass{painter, g, false, unused, image.rect(), labels});
        }
        QCOMPARE(labels.size(), c.bins.size());
        for (std::size_t i = 0; i < labels.size(); ++i) {
            QVERIFY2(g.plot.contains(labels[i]),
                     qPrintable(QStringLiteral("%1: label %2 leaves the plot").arg(c.name).arg(i)));
            // Comparing each label with the earlier ones covers every pair once.
            for (std::size_t j = 0; j < i; ++j)
                QVERIFY2(!labels[i].intersects(labels[j]),
                         qPrintable(QStringLiteral("%1: labels %2 and %3 overlap").arg(c.name).arg(j).arg(i)));
        }
        // A pixel that differs from the plain background was painted by the layer, and the
        // measured region must contain it. The region may be larger than the drawing, but not
        // smaller.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != before.pixel(x, y))
                    QVERIFY2(drawn.contains(QPoint(x, y)),
                             qPrintable(QStringLiteral("%1: (%2, %3) drawn, not measured").arg(c.name).arg(x).arg(y)));
        if (QTest::currentTestFailed())
            return;
        // Only a case that passed its checks gets here. The number in the file name is the
        // distance from the start of the list, which works because `c` is a reference into it.
        image.save(QStringLiteral(GLINTWAVE_BINARY_DIR "/tests/ui/markers-%1.png").arg(&c - cases.data()));
    }
}

void TestMarkerLayer::retune_keeps_or_drops_data()
{
    QTest::addColumn<double>("shift");     // Hz
    QTest::addColumn<QList<int>>("kept");  // bins in the first band
    // Markers at 2402.93 MHz (bin 300) and 2416.60 MHz (bin 1700).
    QTest::newRow("2 MHz up") << 2e6 << QList<int>{300, 1700};
    // The new band starts at 2403 MHz, only 70 kHz above the lower marker. In the next row it ends
    // at 2416 MHz, 0.6 MHz below the upper one.
    QTest::newRow("3 MHz up: the lower leaves") << 3e6 << QList<int>{1700};
    QTest::newRow("4 MHz down: the upper leaves") << -4e6 << QList<int>{300};
    QTest::newRow("20 MHz up: both leave") << 20e6 << QList<int>{};
}

void TestMarkerLayer::retune_keeps_or_drops()
{
    QFETCH(double, shift);
    QFETCH(QList<int>, kept);
    show_scene(true, false);
    double_click(tip_of(300, -30));
    // Placed second, the marker at bin 1700 is the selected one until it is dropped.
    double_click(tip_of(1700, -60));
    QCOMPARE(marker_freqs(), (QList<double>{freq_of(300), freq_of(1700)}));

    model->tune(2410e6 + shift, 0);
    QCOMPARE(model->band().center, 2410e6 + shift);
    // The new band's trace has the carriers where they were on the air.
    QList<QPointF> moved;
    for (const QPointF& c : hold_carriers)
        moved << QPointF(c.x() - shift / bin_hz, c.y());
    widget->set_spectra(scene(average_carriers, 4, -95), scene(moved));
    widget->set_dirty();
    QList<double> expected;
    for (const int bin : kept)
        expected << freq_of(bin);
    // The expected frequencies are those of the first band: a marker keeps its frequency through a
    // retune, and only its column changes.
    QCOMPARE(marker_freqs(), expected);
    const QImage image = shot();
    for (const int bin : kept) {
        const double new_bin = bin - shift / bin_hz;
        const float level = bin == 300 ? -30 : -60;
        const QPoint tip(int(std::lround(x_of_bin(new_bin))), int(std::lround(row_of(double(level)))));
        // The last kept marker must be drawn filled, so when the upper one has left, the lower is
        // expected to be selected. The second try, one pixel to the right, allows for a position
        // that now falls between bins.
        QVERIFY2(triangle_at(image, tip, bin == kept.last()) ||
                     triangle_at(image, tip + QPoint(1, 0), bin == kept.last()),
                 qPrintable(QStringLiteral("no marker at x %1").arg(tip.x())));
    }
}

void TestMarkerLayer::click_selects_and_delete_removes()
{
    show_scene();
    // The nested choice finds each bin's level in hold_carriers, so that the click falls right on
    // the peak. The order 300, 1200, 900 differs from the order of frequency on purpose of the
    // check below.
    for (const int bin : {300, 1200, 900})
        double_click(tip_of(bin, float(hold_carriers[bin == 300 ? 0 : bin == 1200 ? 1 : 2].y())));
    QCOMPARE(marker_freqs(), (QList<double>{freq_of(300), freq_of(1200), freq_of(900)}));
    QImage image = shot();
    QVERIFY(triangle_at(image, tip_of(900, -52), true));
    QVERIFY(triangle_at(image, tip_of(300, -30), false));
    QVERIFY(triangle_at(image, tip_of(1200, -45), false));

    // Delete takes the last placed.
    QTest::keyClick(widget.get(), Qt::Key_Delete);
    QCOMPARE(marker_freqs(), (QList<double>{freq_of(300), freq_of(1200)}));
    QVERIFY(!triangle_at(shot(), tip_of(900, -52), true));
    QVERIFY(!triangle_at(shot(), tip_of(900, -52), false));

    // A click on marker 1's triangle selects it, and retunes nothing.
    QSignalSpy band(model.get(), &Model::band_changed);
    // Six rows above the tip is about the middle of the triangle, which spans rows 1 to 11 above
    // it.
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, tip_of(300, -30) - QPoint(0, 6));
    QCOMPARE(band.count(), 0);
    QCOMPARE(widget->markers()->set().selected(), 1);
    image = shot();
    QVERIFY(triangle_at(image, tip_of(300, -30), true));
    QVERIFY(triangle_at(image, tip_of(1200, -45), false));
    QTest::keyClick(widget.get(), Qt::Key_Delete);
    QCOMPARE(marker_freqs(), QList<double>{freq_of(1200)});
    const std::vector<MarkerSet::Reading> r = widget->markers()->readings();
    // The remaining marker keeps its number 2, and with marker 1 gone it has nothing to be
    // measured against, so its difference is empty.
    QCOMPARE(r.front().number, 2);
    QVERIFY(!r.front().delta_freq);
    // A click on its label selects too.
    QTest::keyClick(widget.get(), Qt::Key_P);
    QCOMPARE(widget->markers()->set().selected(), 1);
    // 36 rows above the tip is clear of the triangle, in the label over it.
    QTest::mouseClick(widget.get(), Qt::LeftButton, {}, tip_of(1200, -45) - QPoint(0, 36));
    QCOMPARE(widget->markers()->set().selected(), 2);
    QCOMPARE(band.count(), 0);
}

void TestMarkerLayer::drag_moves_along_the_trace()
{
    show_scene();
    double_click(tip_of(300, -30));
    QSignalSpy band(model.get(), &Model::band_changed);
    const QPoint grip = tip_of(300, -30) - QPoint(0, 6);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, grip);
    for (int dx = 20; dx <= 100; dx += 20)
        QTest::mouseMove(widget.get(), grip + QPoint(dx, 0));
    // Moving, the marker stands on the trace under the pointer: the floor there.
    const int bin = int(std::lround(300 + 100 * 2.048));
    QCOMPARE(marker_freqs().size(), 1);
    QVERIFY2(std::abs(marker_freqs()[0] - freq_of(bin)) <= bin_hz, qPrintable(QString::number(marker_freqs()[0])));
    const std::vector<float> trace = scene(hold_carriers);
    // The bin actually reached is used for the level, because the grain between neighbouring bins
    // can differ by 1.6 dB, some 9 rows, more than triangle_at() tolerates.
    const int at = int(std::lround((marker_freqs()[0] - start_freq) / bin_hz));
    // The frame is taken with the button still down, so it shows the marker following the pointer,
    // not just its final place.
    QVERIFY(triangle_at(shot(), tip_of(at, trace[std::size_t(at)]), true));
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, grip + QPoint(100, 0));
    QCOMPARE(band.count(), 0);
    QCOMPARE(model->band().center, 2410e6);

    // Dragged past the plot's edge it stops at the last bin.
    const QPoint again = tip_of(at, trace[std::size_t(at)]) - QPoint(0, 6);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, again);
    QTest::mouseMove(widget.get(), QPoint(widget_width + 50, again.y()));
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, QPoint(widget_width + 50, again.y()));
    QCOMPARE(marker_freqs(), QList<double>{freq_of(bins - 1)});
    QCOMPARE(band.count(), 0);
}

void TestMarkerLayer::pan_and_range_beside_markers_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::newRow("left drag in the plot pans") << "pan";
    QTest::newRow("right drag measures a range") << "right";
    QTest::newRow("left drag in a label strip measures a range") << "strip";
    QTest::newRow("a double-click on a marker places none") << "again";
}

void TestMarkerLayer::pan_and_range_beside_markers()
{
    QFETCH(QString, gesture);
    show_scene();
    double_click(tip_of(1200, -45));
    QCOMPARE(marker_freqs().size(), 1);
    QSignalSpy band(model.get(), &Model::band_changed);
    // Two moves, the first half way, imitate a real drag between press and release.
    const auto drag = [&](Qt::MouseButton button, QPoint from, int dx) {
        QTest::mousePress(widget.get(), button, {}, from);
        QTest::mouseMove(widget.get(), from + QPoint(dx / 2, 0));
        QTest::mouseMove(widget.get(), from + QPoint(dx, 0));
        QTest::mouseRelease(widget.get(), button, {}, from + QPoint(dx, 0));
    };
    if (gesture == "pan") {
        drag(Qt::LeftButton, QPoint(200, 400), 100);
        // Dragging 100 pixels to the right at 20000 Hz each lowers the centre by 2 MHz. The marker
        // at 2411.72 MHz is still within the new band of 2398 to 2418.
        QCOMPARE(model->band().center, 2410e6 - 2e6);
        QCOMPARE(marker_freqs(), QList<double>{freq_of(1200)});
        return;
    }
    if (gesture == "again") {
        double_click(tip_of(1200, -45) - QPoint(0, 6));
        QCOMPARE(marker_freqs(), QList<double>{freq_of(1200)});
        QCOMPARE(band.count(), 0);
        return;
    }
    // Row 5 lies in the upper label strip and row 400 in the plot. Column 200 is far from the
    // marker near x = 594, so the press does not grab it.
    drag(gesture == "right" ? Qt::RightButton : Qt::LeftButton, QPoint(200, gesture == "right" ? 400 : 5), 100);
    QCOMPARE(band.count(), 0);
    point_away();
    // The range's edges run through both label strips.
    const QImage image = shot();
    for (const int x : {200, 300}) {
        bool edge = false;
        // The first 12 rows belong to the upper strip, above the plot, so yellow found there is
        // not a marker's triangle.
        for (int y = 0; y < 12; ++y)
            edge = edge || rgb(image.pixel(x, y)) == yellow_rgb;
        QVERIFY2(edge, qPrintable(QStringLiteral("no range edge at %1").arg(x)));
    }
    QCOMPARE(marker_freqs(), QList<double>{freq_of(1200)});
}

void TestMarkerLayer::frame_redrawn_with_markers()
{
    // Each step changes the markers; refresh() redraws only the parts that changed.
    // The frame must equal one composed whole (after a resize, which lays everything out anew).
    show_scene();
    // The steps build on one another and must keep their order: the click that selects marker 1
    // aims at bin 1200 because the N step left it there. Bin 330 is 14.6 pixels from the carrier
    // at 300, too far to snap to it.
    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"peak search", [&] { QTest::keyClick(widget.get(), Qt::Key_P); }},
        {"next peak", [&] { QTest::keyClick(widget.get(), Qt::Key_N); }},
        {"a second marker", [&] { double_click(tip_of(300, -30)); }},
        {"a third beside it", [&] { double_click(tip_of(330, -80)); }},
        {"marker 1 selected",
         [&] { QTest::mouseClick(widget.get(), Qt::LeftButton, {}, tip_of(1200, -45) - QPoint(0, 6)); }},
        {"new traces", [&] { widget->set_spectra(scene(average_carriers, 4, -90), scene(hold_carriers, 6, -75)); }},
        {"retuned", [&] { model->tune(2411e6, 0); }},
        {"deleted", [&] { QTest::keyClick(widget.get(), Qt::Key_Delete); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        widget->refresh();
        // Events still queued are delivered first, so their effect is in the frame that is copied
        // next.
        QCoreApplication::sendPostedEvents();
        // A deep copy is needed, as the resizes below change the widget's own frame.
        const QImage parts = widget->frame().copy();
        // One row taller and back again: setting the same size would not count as a resize.
        widget->resize(widget_width, widget_height + 1);
        widget->resize(widget_width, widget_height);
        widget->repaint();
        QVERIFY2(widget->frame() == parts, name);
    }
    widget->frame().save(QStringLiteral(GLINTWAVE_BINARY_DIR "/tests/ui/markers-widget.png"));
}

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestMarkerLayer)
#include "test_marker_layer.moc"
