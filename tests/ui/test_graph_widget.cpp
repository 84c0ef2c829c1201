// The spectrum display as the user sees it: frames are grabbed from the
// widget and read pixel by pixel, mouse sequences go through QTest.

#include "ui/graph_widget.h"

#include "fakes/fake_hackrf.h"
#include "tests/ui/ui_fixture.h"

#include <QBackingStore>
#include <QCursor>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>
#include <random>
#include <utility>

using ui_fixture::rgb;

namespace {

// The pixel checks compare colours exactly, so the parts of the display must differ in colour:
// lighter(200) doubles the background's 20 to 40, and lighter(300) gives 60. Smoothed or blended
// pixels match none of these.
const QColor background(20, 20, 20);
const QRgb grid_rgb = rgb(background.lighter(200));    // dB, 100 kHz and 1 MHz lines
const QRgb frame_rgb = rgb(background.lighter(300));   // plot frame and 10 MHz lines
const QRgb yellow_rgb = rgb(QColor(Qt::yellow));
// Red is already at full value, so lighter(130) takes away saturation instead. The result is a
// paler red of about (255, 76, 76), and looking for plain red would find nothing.
const QRgb hold_rgb = rgb(QColor(Qt::red).lighter(130));

// Width 1016 leaves a plot of 1000 pixels: 20000 Hz per pixel at 20 MHz.
constexpr int widget_width = 1016;
constexpr int widget_height = 600;
// A band 20 MHz wide around 2410 MHz puts 2400 MHz at column 8 and 2420 MHz at column 1008, so a
// frequency lies at 8 + 50 columns per MHz. Column 508 is the centre. The expected columns in the
// tests below rest on this.
constexpr int plot_left = 8;
constexpr int plot_right = 1008;

// Both ends count, so the default range covers 1001 columns. The image has to be at least as wide
// as x1 + 1, which holds for frames grabbed at widget_width.
int count_in_row(const QImage& image, int y, QRgb color, int x0 = plot_left, int x1 = plot_right)
{
    int n = 0;
    for (int x = x0; x <= x1; ++x)
        n += rgb(image.pixel(x, y)) == color;
    return n;
}

// Rows whose pixels are mostly `color` along the plot (dotted lines cover a third).
QList<int> rows_of(const QImage& image, QRgb color, int y0, int y1)
{
    // The threshold is 1000 / 5 = 200 pixels. A dotted line has about 333 of the 1001 and passes,
    // while the 21 vertical 1 MHz lines add at most a few dozen pixels to a row and don't. A line
    // two rows thick would give two entries, so a size of 1 also proves a thin line.
    QList<int> rows;
    for (int y = y0; y <= y1; ++y)
        if (count_in_row(image, y, color) > (plot_right - plot_left) / 5)
            rows << y;
    return rows;
}

// QRect's bottom() and right() are the last row and column inside it, so both loops include them.
// A rectangle of width 1 and height 12 at (x, 0) reads rows 0 to 11 of one column.
bool has_color_in(const QImage& image, QRgb color, const QRect& rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (rgb(image.pixel(x, y)) == color)
                return true;
    return false;
}

// What the mark scheme finds when the reference pixel is taken at (rx, ry).
std::uint32_t read_mark(const QImage& image, int rx, int ry)
{
    // The seed is the whole 32-bit pixel, alpha byte included, so an image whose format changes
    // alpha would give another sequence. The reading also depends on the exact colour under the
    // reference pixel: one changed bit there moves the cells.
    std::mt19937 generator(image.pixel(rx, ry) ^ GraphWidget::mark_seed_mask);
    // One flag per possible cell. A cell that was drawn before is skipped and the generator asked
    // again, so the 32 bits come from 32 different pixels. The loop can end only if there are at
    // least 32 cells.
    std::vector<bool> drawn(1u << GraphWidget::mark_bits);
    std::uint32_t marker = 0;
    for (int i = 0; i < 32; ++i) {
        std::uint32_t v;
        do
            v = generator() >> (32 - GraphWidget::mark_bits);
        while (drawn[v]);
        drawn[v] = true;
        // The drawn number is split into a column (remainder) and a row (quotient) of a square
        // block, which is then shifted by mark_block_offset from the reference pixel.
        const int x = rx - GraphWidget::mark_block_offset + int(v % GraphWidget::mark_block);
        const int y = ry - GraphWidget::mark_block_offset + int(v / GraphWidget::mark_block);
        if (x < 0 || y < 0)
            return 0;
        // Each cell carries one bit in the lowest bit of its blue channel, and the i-th cell drawn
        // gives bit i. The order of the draws therefore matters as much as the choice of cells.
        marker |= (image.pixel(x, y) & 1u) << i;
    }
    return marker;
}

// Every reference position in the bottom-right corner of the frame whose
// reading gives the marker: what someone would do with a screenshot.
QList<QPoint> find_marks(const QImage& image)
{
    // Searches the last 60 rows and columns, 3600 positions, so the image must be at least 60
    // pixels each way. A position with random bits matches a 32-bit marker about once in four
    // billion readings, so a find is hardly ever chance.
    QList<QPoint> found;
    for (int y = image.height() - 60; y < image.height(); ++y)
        for (int x = image.width() - 60; x < image.width(); ++x)
            if (read_mark(image, x, y) == GraphWidget::mark_marker)
                found << QPoint(x, y);
    return found;
}

}  // namespace

// Each test function, and each row of its data function, runs between init() and cleanup(), so it
// starts with a fresh model and a shown widget. Tests may change settings, sizes and the band
// without undoing it for the widget or the model.
class TestGraphWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void db_grid_rows_data();
    void db_grid_rows();
    void frequency_lines_data();
    void frequency_lines();
    void labels_in_both_strips();
    void glowmap_mirrored();
    void traces_at_their_levels();
    void no_plot_height();
    void too_small_to_plot_data();
    void too_small_to_plot();
    void level_ranges_beyond_reason_data();
    void level_ranges_beyond_reason();
    void rates_beyond_any_device_data();
    void rates_beyond_any_device();
    void cursor_readout_data();
    void cursor_readout();
    void level_labels_and_readout_shown();
    void overlay_lines_data();
    void overlay_lines();
    void embedded_mark();
    void frame_redrawn_in_parts();

    void pan_retunes();
    void hold_max_hidden_while_panning();
    void pan_refused_data();
    void pan_refused();
    void range_data();
    void range();
    void range_clamped_to_plot();
    void range_dismissed_data();
    void range_dismissed();

private:
    QImage shot();
    // Works only on a frame of widget_width, since it counts pixels over the fixed plot columns. A
    // glowmap covers the frame's top row, so tests that set one find the plot first and keep the
    // rectangle.
    QRect plot_frame(const QImage& image);  // rows found from the dotted frame
    void point_at(QPoint p) { QCursor::setPos(widget->mapToGlobal(p)); }
    // The cursor line and its readout are drawn in the same yellow as the average trace, the range
    // edges and the statistics. Tests that look for one of these first move the pointer off the
    // widget.
    void point_away() { QCursor::setPos(widget->mapToGlobal(QPoint(-500, -500))); }
    // Expects x_a <= x_b. It moves the pointer away as a side effect, so a test that needs the
    // cursor readout has to place the pointer again.
    bool range_shown(int x_a, int x_b);
    void make_range(Qt::MouseButton button, QPoint from, int dx);

    QTemporaryDir dir;
    std::unique_ptr<Model> model;
    // Holds a raw pointer to the model. Being declared after it, the widget is also destroyed
    // first if cleanup() has not run.
    std::unique_ptr<GraphWidget> widget;
};

void TestGraphWidget::initTestCase()
{
    QVERIFY(dir.isValid());
    register_meta_types();
}

void TestGraphWidget::init()
{
    ui_fixture::reset_hackrf_settings(dir.path());
    model = std::make_unique<Model>();
    // The run leaves the model with image buffers of 64 x 30 cells, the size that the glowmap
    // tests index by hand, and with a tuned band. Another size here would break their y * 64 + x
    // arithmetic.
    QVERIFY(ui_fixture::run_once(*model, QSize(64, 30), dir.path()));
    // Checked here because the column arithmetic of nearly all the tests depends on this band; a
    // different one would otherwise show up as puzzling pixel failures.
    QCOMPARE(model->band(), (Band{2410e6, 20e6}));
    widget = std::make_unique<GraphWidget>(nullptr, model.get());
    widget->resize(widget_width, widget_height);
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    point_away();
}

void TestGraphWidget::cleanup()
{
    // The widget goes first because it was given the model's raw pointer; the other way round it
    // would outlive the model it points to.
    widget.reset();
    model.reset();
}

QImage TestGraphWidget::shot()
{
    // One fixed format makes pixel() and the mark's seed independent of what grab() returns. Image
    // coordinates equal widget coordinates only at a device pixel ratio of 1, which the fixed
    // columns and rows rely on.
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRect TestGraphWidget::plot_frame(const QImage& image)
{
    // The first and the last row in the frame colour are the top and bottom edge. With fewer than
    // two such rows the result is an empty rectangle of height 0, which is why callers check for a
    // height above 100 before they use it.
    const QList<int> rows = rows_of(image, frame_rgb, 0, image.height() - 1);
    if (rows.size() < 2)
        return {};
    return QRect(QPoint(plot_left, rows.first()), QPoint(plot_right, rows.last()));
}

void TestGraphWidget::db_grid_rows_data()
{
    QTest::addColumn<float>("db_min");
    QTest::addColumn<float>("db_max");
    QTest::addColumn<QList<int>>("levels");
    // The upper end has no line of its own in the list, since db_max falls on the frame's row:
    // -100 to -10 gives nine levels, not ten. The lower end has one, because db_min lies one row
    // above the bottom frame row.
    QTest::newRow("-100 ... -10") << -100.0f << -10.0f << QList<int>{-100, -90, -80, -70, -60, -50, -40, -30, -20};
    // Ends that are no multiple of 10 round inwards: the first line above -95 is -90, and the last
    // one below -12 is -20.
    QTest::newRow("-95 ... -12") << -95.0f << -12.0f << QList<int>{-90, -80, -70, -60, -50, -40, -30, -20};
    QTest::newRow("-60 ... 20") << -60.0f << 20.0f << QList<int>{-60, -50, -40, -30, -20, -10, 0, 10};
}

void TestGraphWidget::db_grid_rows()
{
    QFETCH(float, db_min);
    QFETCH(float, db_max);
    QFETCH(QList<int>, levels);

    // Changed while the widget is up, as a new device's settings would.
    shot();
    config().hackrf.db_min = db_min;
    config().hackrf.db_max = db_max;
    // The flat trace at -25 dB lies between the lines at -30 and -20, so it hides no level line
    // and leaves the count of grid rows intact.
    widget->set_spectra(std::vector<float>(2048, -25.0f), {});
    const QImage image = shot();
    const QRect plot = plot_frame(image);
    QVERIFY(plot.height() > 100);

    // db_min on the plot's last row, db_max on its first (the frame row).
    const double last_row = plot.bottom() - 1;
    // Linear from db_min on last_row to db_max on plot.top(). On a scale of -100 to -10, a level
    // of -55 has the fraction 45 / 90 = 0.5 and falls in the middle.
    const auto row_of = [&](double level) {
        return last_row - (level - db_min) / (db_max - db_min) * (last_row - plot.top());
    };
    const QList<int> rows = rows_of(image, grid_rgb, plot.top(), plot.bottom());
    QCOMPARE(rows.size(), levels.size());
    for (int i = 0; i < levels.size(); ++i) {
        // Rows run from top to bottom while levels rise from bottom to top, so the lists are read
        // in opposite directions: level 0 belongs to the last row found.
        const int row = rows[rows.size() - 1 - i];
        QVERIFY2(std::abs(row - row_of(levels[i])) <= 1,
                 qPrintable(QStringLiteral("%1 dB at row %2, expected %3").arg(levels[i]).arg(row).arg(row_of(levels[i]))));
    }
    // The trace follows the same scale.
    const QList<int> trace = rows_of(image, yellow_rgb, plot.top(), plot.bottom());
    QCOMPARE(trace.size(), 1);
    QVERIFY(std::abs(trace[0] - row_of(-25)) <= 1);
}

void TestGraphWidget::frequency_lines_data()
{
    QTest::addColumn<double>("sample_rate");
    QTest::addColumn<QList<int>>("lines_100k");
    QTest::addColumn<QList<int>>("lines_1m");
    QTest::addColumn<QList<int>>("lines_10m");

    // 2400 ... 2420 MHz: 50 px per MHz, too tight for 100 kHz lines.
    QList<int> mhz;
    for (int k = 0; k <= 20; ++k)
        mhz << 8 + 50 * k;
    QTest::newRow("20 MHz") << 20e6 << QList<int>{} << mhz << QList<int>{8, 508, 1008};

    // 2407.5 ... 2412.5 MHz: 20 px per 100 kHz.
    QList<int> khz;
    for (int k = 0; k <= 50; ++k)
        khz << 8 + 20 * k;
    // At 5 MHz a pixel is 5 kHz. The band starts at 2407.5 MHz, so 2408 MHz lies 100 pixels in, at
    // column 108, and the next 1 MHz lines follow every 200. The one multiple of 10 MHz in the
    // band is 2410, at column 508.
    QTest::newRow("5 MHz") << 5e6 << khz << QList<int>{108, 308, 508, 708, 908} << QList<int>{508};
}

void TestGraphWidget::frequency_lines()
{
    QFETCH(double, sample_rate);
    QFETCH(QList<int>, lines_100k);
    QFETCH(QList<int>, lines_1m);
    QFETCH(QList<int>, lines_10m);

    model->set_sample_rate(sample_rate);
    QCOMPARE(model->band().span, sample_rate);
    const QImage image = shot();
    const QRect plot = plot_frame(image);
    QVERIFY(plot.height() > 100);
    // The rows of the horizontal level lines are left out of the column counts below. They have
    // the grid colour in every column and would make empty columns look as if they held part of a
    // line.
    const QList<int> db_rows = rows_of(image, grid_rgb, plot.top(), plot.bottom());

    enum Kind { None, Dashed, Solid, Wide, Skip };
    // Classifies a column by the share of its free rows in each colour. Wide is tested first, then
    // a solid line at over 90 percent and a dashed one at over 30 percent.
    const auto observed = [&](int x) {
        int grid = 0, wide = 0, n = 0;
        for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
            if (db_rows.contains(y))
                continue;
            ++n;
            grid += rgb(image.pixel(x, y)) == grid_rgb;
            wide += rgb(image.pixel(x, y)) == frame_rgb;
        }
        if (wide > 0.9 * n)
            return Wide;
        if (grid > 0.9 * n)
            return Solid;
        if (grid > 0.3 * n)
            return Dashed;
        // A share between the clear cases gives Skip. The loop below passes over columns that are
        // expected to be Skip, so an observed Skip never equals the expectation and fails the test
        // instead of being ignored.
        return grid < 0.1 * n && wide < 0.1 * n ? None : Skip;
    };
    // The coarser lines are entered after the finer ones and overwrite them, because a multiple of
    // 10 MHz is also one of 1 MHz and 100 kHz. In the 5 MHz case column 508 is set to Dashed, then
    // Solid, then Wide.
    QList<Kind> expected(plot_right + 1, None);
    for (int x : lines_100k)
        expected[x] = Dashed;
    for (int x : lines_1m)
        expected[x] = Solid;
    for (int x : lines_10m) {
        // For a line at 508, columns 507 to 509 must be Wide, and 506 and 510 are not judged. The
        // bounds check is needed for the line at 1008, whose right half would run past the end of
        // the list.
        for (int d = -2; d <= 2; ++d)
            if (x + d >= 0 && x + d <= plot_right)
                expected[x + d] = std::abs(d) <= 1 ? Wide : Skip;  // a 3-pixel pen may round either way
    }
    // Starts and stops two columns inside the plot, because the sides of the frame share the
    // outermost columns with grid lines.
    for (int x = plot_left + 2; x <= plot_right - 2; ++x) {
        if (expected[x] == Skip)
            continue;
        QVERIFY2(observed(x) == expected[x],
                 qPrintable(QStringLiteral("column %1: kind %2, expected %3").arg(x).arg(observed(x)).arg(expected[x])));
    }
}

void TestGraphWidget::labels_in_both_strips()
{
    // Labels are light text above and below the plot, centred on their MHz line.
    const QImage image = shot();
    const QRect plot = plot_frame(image);
    const QRgb label_rgb = rgb(background.lighter(800));
    // Collects the columns with at least one pixel in the full label colour. The break keeps each
    // column to one entry, so the lists of the two strips can be compared directly.
    const auto ink_columns = [&](int y0, int y1) {
        QList<int> columns;
        for (int x = 0; x < image.width(); ++x)
            for (int y = y0; y <= y1; ++y)
                if (rgb(image.pixel(x, y)) == label_rgb) {
                    columns << x;
                    break;
                }
        return columns;
    };
    const QList<int> top = ink_columns(0, plot.top() - 5);
    const QList<int> bottom = ink_columns(plot.bottom() + 5, image.height() - 1);
    QVERIFY(!top.isEmpty());
    QCOMPARE(top, bottom);
    // Groups of ink columns, one per label; each centred on a labelled 1 MHz line.
    QList<QPair<int, int>> groups;
    for (int x : top) {
        // A gap of more than 8 columns starts a new label; smaller gaps are the spaces between the
        // characters of one label.
        if (groups.isEmpty() || x > groups.last().second + 8)
            groups.append({x, x});
        else
            groups.last().second = x;
    }
    QVERIFY(groups.size() >= 5);
    int previous_center = -1000;
    for (const auto& [first, last] : groups) {
        // A label cut by the edge shows only part of its ink, so the middle of what is visible is
        // not the middle of the label.
        if (first == 0 || last == image.width() - 1)
            continue;  // a label cut by the window edge
        const double center = (first + last) / 2.0;
        const double offset = std::fmod(center - 8, 50.0);
        // The remainder may fall just below 50 when a label sits slightly left of its line, so the
        // distance is taken to the nearer side. A centre of 107 gives 99 mod 50 = 49, which is 1
        // pixel from the line at 108.
        QVERIFY2(std::min(offset, 50 - offset) <= 3, qPrintable(QStringLiteral("label centred at %1").arg(center)));
        // Centres must be at least 1.4 label widths apart, which leaves a visible gap. The
        // starting value of -1000 lets the first label pass.
        QVERIFY2(center - previous_center >= 1.4 * (last - first), "labels too close");
        previous_center = int(center);
    }
}

void TestGraphWidget::glowmap_mirrored()
{
    // The glowmap covers the frame's top row: find the plot before it is shown.
    const QRect plot = plot_frame(shot());
    QVERIFY(plot.height() > 100);
    // Row 0 red, the last row blue, row 15 half-transparent red, the rest
    // transparent (colour-map entry 0) so that the grid shows through.
    Vector<std::uint32_t> image = model->image_pool().acquire();
    QCOMPARE(image.size(), 64 * 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 64; ++x)
            image[std::size_t(y * 64 + x)] = y == 0 ? 0xffff0000u : y == 29 ? 0xff0000ffu : y == 15 ? 0x80ff0000u : 0u;
    widget->set_glow_image(std::move(image));

    const QImage frame = shot();
    // Compare without the lowest blue bit, which the mark may use.
    const auto at = [&](int x, int y) { return rgb(frame.pixel(x, y)) & ~1u; };
    // The samples stay 3 rows inside the plot, clear of the frame and of the blending between
    // neighbouring image rows.
    QCOMPARE(at(500, plot.bottom() - 3), 0xff0000u);  // row 0: db_min, at the bottom
    QCOMPARE(at(500, plot.top() + 3), 0x0000feu);     // last row: db_max, at the top
    QCOMPARE(at(20, plot.bottom() - 3), 0xff0000u);
    QCOMPARE(at(1000, plot.top() + 3), 0x0000feu);
    // Transparent cells leave the background and the grid; row 15 lies just above the middle.
    QCOMPARE(at(33, plot.top() + plot.height() / 4), rgb(background) & ~1u);
    // Column 58 is 8 + 50, the 1 MHz line at 2401 MHz. A quarter down from the top falls near
    // image row 22, which is transparent, so the line must keep its own colour.
    QCOMPARE(at(58, plot.top() + plot.height() / 4), grid_rgb & ~1u);
    // With row 0 at the bottom, row 15 of 30 covers the heights from 14/30 to 15/30 below the top;
    // its middle is 14.5 / 30 = 0.483.
    const QRgb half = frame.pixel(33, plot.top() + int(0.483 * plot.height()));
    // An alpha of 0x80 mixes about half and half with the background of 20: red becomes (255 + 20)
    // / 2 = 137 and green 20 / 2 = 10. The tolerance of 2 allows for rounding in the blend.
    QVERIFY2(std::abs(qRed(half) - (255 + 20) / 2) <= 2 && std::abs(qGreen(half) - 10) <= 2,
             qPrintable(QString::number(half, 16)));

    widget->clear_glow_image();
    QCOMPARE(rgb(shot().pixel(500, plot.center().y())), rgb(background));
}

void TestGraphWidget::traces_at_their_levels()
{
    widget->set_spectra(std::vector<float>(2048, -55.0f), std::vector<float>(2048, -30.0f));
    const QImage image = shot();
    const QRect plot = plot_frame(image);
    const double last_row = plot.bottom() - 1;
    // The scale set up by the fixture is -100 to -10 dB, hence the offset of 100 and the span of
    // 90. The average at -55 lies halfway up, and hold-max at -30 at 70 / 90, about 78 percent.
    const auto row_of = [&](double level) { return last_row - (level + 100) / 90 * (last_row - plot.top()); };

    const QList<int> average_rows = rows_of(image, yellow_rgb, plot.top(), plot.bottom());
    QCOMPARE(average_rows.size(), 1);
    QVERIFY(std::abs(average_rows[0] - row_of(-55)) <= 1);
    const QList<int> hold_rows = rows_of(image, hold_rgb, plot.top(), plot.bottom());
    QCOMPARE(hold_rows.size(), 1);
    QVERIFY(std::abs(hold_rows[0] - row_of(-30)) <= 1);

    // Levels beyond the scale (and a silent bin) stay inside the plot's clip.
    std::vector<float> wild(2048, -200.0f);
    // Minus infinity is what a logarithm gives for zero power. It must not turn into a line that
    // leaves the plot, and neither must the bin at 50 dB, far above the scale.
    wild[100] = -std::numeric_limits<float>::infinity();
    wild[200] = 50.0f;
    widget->set_spectra(std::move(wild), {});
    const QImage clipped = shot();
    // The areas start 5 rows outside the frame, so the width of the pen at the edge of the clip
    // does not count as a leak.
    QVERIFY(!has_color_in(clipped, yellow_rgb, QRect(0, 0, widget_width, plot.top() - 5)));
    QVERIFY(!has_color_in(clipped, yellow_rgb, QRect(0, plot.bottom() + 5, widget_width, 20)));

    // The spectra stay set in the widget, so the traces must vanish because of the setting alone.
    config().draw_spectrum = false;
    widget->set_dirty();
    QVERIFY(!has_color_in(shot(), yellow_rgb, plot));
}

void TestGraphWidget::no_plot_height()
{
    Vector<std::uint32_t> image = model->image_pool().acquire();
    std::fill(image.begin(), image.end(), 0xffff00ffu);
    // Everything the widget can show is switched on before it shrinks: a magenta glowmap, both
    // traces, statistics and the cursor. Whatever is drawn without a plot height then leaves a
    // foreign colour behind.
    widget->set_glow_image(std::move(image));
    widget->set_spectra(std::vector<float>(2048, -55.0f), std::vector<float>(2048, -30.0f));
    Statistics stats;
    widget->set_statistics(stats, true);
    widget->resize(widget_width, 50);
    point_at(QPoint(500, 25));
    widget->repaint();

    const QImage frame = widget->frame();
    QCOMPARE(frame.size(), QSize(widget_width, 50));
    QSet<QRgb> colors;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            colors.insert(rgb(frame.pixel(x, y)));
    QVERIFY(colors.contains(rgb(background)));
    // The background must be there, while the frame colour is allowed but not required; removing
    // an absent value from the set does nothing. Any colour left after both removals was drawn by
    // something that should be hidden.
    colors.remove(rgb(background));
    colors.remove(frame_rgb);
    // The message may be built even when the check passes, so it must not dereference begin() of
    // an empty set.
    QVERIFY2(colors.isEmpty(), qPrintable(colors.isEmpty() ? QString() : QString::number(*colors.begin(), 16)));
}

void TestGraphWidget::too_small_to_plot_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("narrower than the margins") << QSize(12, widget_height);
    // The margins are 8 pixels on each side, 1016 - 1000 = 16 in all, so this width leaves a plot
    // exactly 0 pixels wide, and the row above a negative one.
    QTest::newRow("as wide as the margins") << QSize(16, widget_height);
    QTest::newRow("no plot height") << QSize(widget_width, 50);
    QTest::newRow("a corner") << QSize(30, 30);
}

void TestGraphWidget::too_small_to_plot()
{
    QFETCH(QSize, size);
    widget->resize(size);
    // Rendered over what another widget left: every pixel must be painted over.
    const QColor stale(255, 0, 255);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(stale);
    // The empty flags keep Qt from filling the window background first. Each pixel that is not
    // stale therefore comes from the widget's own painting.
    widget->render(&image, QPoint(), QRegion(), {});
    QSet<QRgb> colors;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colors.insert(rgb(image.pixel(x, y)));
    QVERIFY2(!colors.contains(rgb(stale)), "stale pixels show through");
    QVERIFY(colors.contains(rgb(background)));
}

void TestGraphWidget::level_ranges_beyond_reason_data()
{
    QTest::addColumn<float>("db_min");
    QTest::addColumn<float>("db_max");
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("-1e9 ... 3e8") << -1e9f << 3e8f;
    QTest::newRow("-1e9 ... 1e40 (inf as float)") << -1e9f << inf;
    QTest::newRow("-inf ... inf") << -inf << inf;
    QTest::newRow("largest floats") << -std::numeric_limits<float>::max() << std::numeric_limits<float>::max();
    // Neighbouring floats near 1e30 are about 7.6e22 apart, so adding 10 dB to a level does not
    // change it. A loop that steps from line to line by addition would never reach the end.
    QTest::newRow("1e30 ... 1e30 + one step") << 1e30f << std::nextafter(1e30f, inf);
    // Comparisons with NaN are false, so a check written as "min is not below max" and one written
    // as "max is at or below min" can decide differently here.
    QTest::newRow("nan ... -10") << nan << -10.0f;
    QTest::newRow("-100 ... nan") << -100.0f << nan;
    QTest::newRow("upside down") << -10.0f << -100.0f;
    // The span is zero, and it is the divisor when a level is turned into a row.
    QTest::newRow("empty") << -50.0f << -50.0f;
}

void TestGraphWidget::level_ranges_beyond_reason()
{
    QFETCH(float, db_min);
    QFETCH(float, db_max);
    // What a hand-edited settings file can hand the display: the level lines
    // must neither hang the GUI thread nor come closer than a few pixels.
    config().hackrf.db_min = db_min;
    config().hackrf.db_max = db_max;
    widget->set_spectra(std::vector<float>(2048, -25.0f), std::vector<float>(2048, -30.0f));
    const QImage image = shot();
    const QRect plot = plot_frame(image);
    QVERIFY(plot.height() > 100);
    // The frame's own rows are left out, as a level line may lie directly beside the edge. The
    // spacing is checked between neighbours, so a frame with one level line or none passes too.
    const QList<int> rows = rows_of(image, grid_rgb, plot.top() + 1, plot.bottom() - 1);
    for (int i = 1; i < rows.size(); ++i)
        QVERIFY2(rows[i] - rows[i - 1] >= 3, qPrintable(QStringLiteral("level lines at rows %1 and %2").arg(rows[i - 1]).arg(rows[i])));
}

void TestGraphWidget::rates_beyond_any_device_data()
{
    QTest::addColumn<double>("rate");
    // Even one line per 10 MHz would mean ten billion lines over this width, more than a 32-bit
    // counter holds.
    QTest::newRow("1e17") << 1e17;
    QTest::newRow("1e300") << 1e300;
    QTest::newRow("max double") << std::numeric_limits<double>::max();
    QTest::newRow("inf") << std::numeric_limits<double>::infinity();
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
}

void TestGraphWidget::rates_beyond_any_device()
{
    QFETCH(double, rate);
    // The frequency lines and labels of a band no device has: bounded, apart, and no hang.
    model->set_sample_rate(rate);
    const QImage image = shot();
    const QRect plot = plot_frame(image);
    QVERIFY(plot.height() > 100);
    // The middle row stands for -55 dB on the scale of -100 to -10, between the lines at -60 and
    // -50. Grid-coloured pixels in it therefore belong to vertical lines.
    const int y = plot.center().y();
    int lines = 0;
    int last = -10;
    for (int x = plot_left + 1; x < plot_right; ++x) {
        const QRgb pixel = rgb(image.pixel(x, y));
        if (pixel != grid_rgb && pixel != frame_rgb)
            continue;
        if (x > last + 1) {
            QVERIFY2(x - last >= 2, qPrintable(QStringLiteral("lines at %1 and %2").arg(last).arg(x)));
            ++lines;
        }
        // Moves along with every coloured column, so a line several pixels wide counts once: the
        // next column counts as a new line only after at least one column without line colour.
        last = x;
    }
    QVERIFY2(lines <= (plot_right - plot_left) / 2, qPrintable(QString::number(lines)));
}

void TestGraphWidget::cursor_readout_data()
{
    QTest::addColumn<bool>("tuned");
    QTest::addColumn<bool>("shown");
    QTest::newRow("20 MHz band") << true << true;
    QTest::newRow("no band yet") << false << false;
}

void TestGraphWidget::cursor_readout()
{
    QFETCH(bool, tuned);
    QFETCH(bool, shown);
    if (!tuned) {
        // A fresh Model has no source selected, so its band is still 0 Hz wide.
        widget.reset();
        // The assignment destroys the old model, which is why the widget that points to it has
        // been reset before.
        model = std::make_unique<Model>();
        QCOMPARE(model->band().span, 0.0);
        widget = std::make_unique<GraphWidget>(nullptr, model.get());
        widget->resize(widget_width, widget_height);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    }
    point_at(QPoint(300, 300));
    const QImage image = shot();
    // No spectra or statistics are set here, so the cursor is the one source of yellow. The first
    // check wants its line in the pointer's own column; the second covers the readout as well, and
    // must find nothing when there is no band.
    QCOMPARE(has_color_in(image, yellow_rgb, QRect(300, 100, 1, 400)), shown);
    QCOMPARE(has_color_in(image, yellow_rgb, QRect(0, 0, widget_width, widget_height)), shown);
    point_away();
    QVERIFY(!has_color_in(shot(), yellow_rgb, QRect(0, 0, widget_width, widget_height)));
}

void TestGraphWidget::level_labels_and_readout_shown()
{
    // Traces between the level lines, which they would otherwise hide.
    widget->set_spectra(std::vector<float>(2048, -55.0f), std::vector<float>(2048, -35.0f));
    const QImage image = shot();
    const QRect plot = plot_frame(image);
    QVERIFY(plot.height() > 100);
    const auto label_ink = [&](const QImage& frame, const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb p = frame.pixel(x, y);
                // Text is neutral grey of at least 100. The grid at 40 and the frame at 60 are too
                // dark, and the yellow and red traces have unequal channels, so neither is taken
                // for a label. Smoothed edges of the characters count too.
                if (qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) >= 100)
                    return true;
            }
        return false;
    };
    // A label just above each level line at the plot's right edge (-100 … -20 dB), none on the left.
    const QList<int> rows = rows_of(image, grid_rgb, plot.top(), plot.bottom());
    QVERIFY2(rows.size() == 9, qPrintable(QStringLiteral("%1 rows, plot %2 ... %3").arg(rows.size()).arg(plot.top()).arg(plot.bottom())));
    for (int row : rows) {
        QVERIFY2(label_ink(image, QRect(plot_right - 40, row - 16, 36, 14)), qPrintable(QString::number(row)));
        // The columns 470 to 499 lie between the 1 MHz lines at 458 and 508, so nothing but a
        // label could put ink there.
        QVERIFY(!label_ink(image, QRect(plot_left + 462, row - 16, 30, 14)));  // between two MHz ticks
    }

    // The readout beside the frequency label, right of it, in the cursor's yellow.
    point_at(QPoint(300, 300));
    const QImage with_cursor = shot();
    // The readout is searched from column 420 on, well clear of the cursor line at 300, which is
    // yellow too. The same holds below, where the search ends at 799 with the cursor at 980.
    QVERIFY(has_color_in(with_cursor, yellow_rgb, QRect(420, plot.top() + 2, 400, 30)));
    // Near the right edge it goes to the label's left.
    point_at(QPoint(980, 300));
    QVERIFY(has_color_in(shot(), yellow_rgb, QRect(500, plot.top() + 2, 300, 30)));
}

void TestGraphWidget::overlay_lines_data()
{
    QTest::addColumn<bool>("recording");
    QTest::addColumn<bool>("replaying");
    QTest::addColumn<float>("poi_us");
    QTest::addColumn<float>("drops");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("poi_line");
    // Five lines are always there, and recording, replay and a point of intercept above zero add
    // one each. Lost blocks change the text of the last one but not the number of lines, as the
    // two final rows show.
    QTest::newRow("rates only") << false << false << 0.0f << 25.0f << 5 << QString();
    QTest::newRow("recording") << true << false << 0.0f << 0.0f << 6 << QString();
    QTest::newRow("recording and replay") << true << true << 0.0f << 0.0f << 7 << QString();
    QTest::newRow("point of intercept") << false << false << 204.75f << 0.0f << 6 << "POI:      204.8 мкс";
    QTest::newRow("point of intercept, blocks lost") << false << false << 51.18f << 25.0f << 6
                                                     << "POI:      — (потери)";
}

void TestGraphWidget::overlay_lines()
{
    QFETCH(bool, recording);
    QFETCH(bool, replaying);
    QFETCH(float, poi_us);
    QFETCH(float, drops);
    QFETCH(int, lines);
    QFETCH(QString, poi_line);

    Statistics stats;
    stats.spec_frames_rate = 25000;
    stats.spec_blocks_rate = 100;
    stats.spec_drops_rate = drops;
    stats.poi_us = poi_us;
    stats.record_valid = recording;
    // The recording's length and size are filled in for each row, so the valid flags alone must
    // decide whether their lines appear.
    stats.record_seconds = 12.5f;
    stats.record_bytes = 3000000;
    stats.replay_valid = replaying;
    widget->set_statistics(stats, true);
    const QStringList texts = GraphWidget::overlay_lines(stats, 0);
    QCOMPARE(texts.filter(QStringLiteral("POI:")), poi_line.isEmpty() ? QStringList() : QStringList{poi_line});
    const QImage image = shot();
    const QRect plot = plot_frame(image);

    // Text lines are bands of rows with yellow ink in the overlay's column.
    int bands = 0;
    bool in_band = false;
    for (int y = plot.top() + 1; y < plot.bottom(); ++y) {
        // The pointer is away and no spectra are set, so yellow in these columns is overlay text.
        const bool ink = count_in_row(image, y, yellow_rgb, plot_left, plot_left + 408) > 0;
        // Adds one when ink begins after a row without any. Two lines of text count as two only if
        // at least one empty row separates them.
        bands += ink && !in_band;
        in_band = ink;
    }
    QCOMPARE(bands, lines);

    widget->clear_statistics();
    QVERIFY(!has_color_in(shot(), yellow_rgb, plot));
}

void TestGraphWidget::embedded_mark()
{
    const QRect plot = plot_frame(shot());
    QList<QPoint> found = find_marks(shot());
    QVERIFY2(found.isEmpty(), "a mark without a glowmap");

    Vector<std::uint32_t> image = model->image_pool().acquire();
    // The fixed seed gives the same picture in each run, so a failure can be repeated.
    std::mt19937 random(7);
    const auto& colors = model->color_map().colors();
    QVERIFY(!colors.empty());
    for (auto& pixel : image)
        pixel = colors[random() % colors.size()];
    widget->set_glow_image(std::move(image));
    widget->set_spectra(std::vector<float>(2048, -55.0f), std::vector<float>(2048, -30.0f));

    const QImage frame = shot();
    found = find_marks(frame);
    // Exactly one position may read as the marker, even with a noisy picture and with both traces
    // drawn in the same frame.
    QCOMPARE(found.size(), 1);
    // The reference pixel lies inside the plot, near its bottom-right corner.
    QVERIFY(found[0].x() < plot.right() && found[0].x() > plot.right() - 20);
    QVERIFY(found[0].y() < plot.bottom() && found[0].y() > plot.bottom() - 20);
}

void TestGraphWidget::frame_redrawn_in_parts()
{
    // Each step changes some of what is shown; refresh() redraws only the parts
    // that changed. The frame must equal one composed whole (after a resize,
    // which lays everything out anew), and the screen must show it.
    const auto glow = [&](int lit_row) {
        Vector<std::uint32_t> image = model->image_pool().acquire();
        const auto& colors = model->color_map().colors();
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 64; ++x)
                image[std::size_t(y * 64 + x)] = std::abs(y - lit_row) < 3 ? colors[std::size_t((x * 37 + y) % 2000)]
                                                                           : colors.front();
        widget->set_glow_image(std::move(image));
    };
    // A ripple of 0 to 4 dB with one spike at -20 dB. It depends on the bin number alone, so the
    // same arguments give the same trace.
    const auto levels = [](float floor, int spike) {
        std::vector<float> v(2048, floor);
        for (int k = 0; k < 2048; ++k)
            v[std::size_t(k)] += float((k * 7919) % 5);
        v[std::size_t(spike)] = -20.0f;
        return v;
    };
    Statistics stats;
    stats.samples_rate = 20e6f;
    // The steps build on one another and must run in this order: the range is moved and dismissed
    // after it was made, and the statistics object is shared by reference and changed by a later
    // step.
    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"traces, glowmap, statistics",
         [&] {
             widget->set_spectra(levels(-80, 300), levels(-70, 310));
             glow(10);
             widget->set_statistics(stats, true);
         }},
        {"new traces", [&] { widget->set_spectra(levels(-60, 900), levels(-50, 20)); }},
        {"new glowmap", [&] { glow(20); }},
        {"a range", [&] { make_range(Qt::RightButton, QPoint(300, 300), 200); }},
        {"traces and glowmap under the range",
         [&] {
             widget->set_spectra(levels(-85, 400), levels(-40, 450));
             glow(5);
         }},
        {"the range moved", [&] { make_range(Qt::RightButton, QPoint(350, 300), -150); }},
        {"new statistics",
         [&] {
             stats.samples_rate = 2e6f;
             widget->set_statistics(stats, true);
         }},
        {"range dismissed", [&] { make_range(Qt::RightButton, QPoint(700, 300), 0); }},
        {"hold-max and statistics off",
         [&] {
             widget->clear_hold_max();
             widget->clear_statistics();
         }},
        {"glowmap off", [&] { widget->clear_glow_image(); }},
    };
    point_at(QPoint(600, 250));
    for (const auto& [name, step] : steps) {
        step();
        widget->set_dirty();
        widget->refresh();
        // Delivers the posted paint request now, so that the backing store read below already
        // holds this step's frame.
        QCoreApplication::sendPostedEvents();
        // A deep copy, because the resize further down makes the widget compose its frame again
        // and the two have to be compared.
        const QImage parts = widget->frame().copy();

        // The screen: the window's backing store, where the paint put the frame.
        QPaintDevice* device = widget->backingStore()->paintDevice();
        // The cast below is valid only when the window paints into a QImage, so the device type is
        // checked first.
        QCOMPARE(device->devType(), int(QInternal::Image));
        const QImage screen = static_cast<QImage*>(device)->copy(widget->rect());
        QVERIFY2(screen.convertToFormat(QImage::Format_RGB32) == parts.convertToFormat(QImage::Format_RGB32), name);

        // A resize to the current size would do nothing. Growing by one row and shrinking back
        // makes the layout start afresh and ends at the same size, so both frames can be compared
        // pixel by pixel.
        widget->resize(widget_width, widget_height + 1);
        widget->resize(widget_width, widget_height);
        widget->repaint();
        QVERIFY2(widget->frame() == parts, name);
    }
}

void TestGraphWidget::pan_retunes()
{
    QSignalSpy spy(model.get(), &Model::band_changed);
    const QPoint press(500, 300);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(widget.get(), press + QPoint(100, 0));
    // Dragging right pulls lower frequencies into view: 100 pixels at 20000 Hz each lower the
    // centre by 2 MHz.
    QCOMPARE(model->band().center, 2410e6 - 2e6);
    QTest::mouseMove(widget.get(), press + QPoint(-50, 0));
    // The shift is measured from the press, not from the previous move: 50 pixels left of the
    // press gives 1 MHz above the starting centre, not above the 2408 MHz reached in between.
    QCOMPARE(model->band().center, 2410e6 + 1e6);
    QCOMPARE(model->band().span, 20e6);
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, press + QPoint(-50, 0));
    // One signal per move; the release itself retunes nothing.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(config().hackrf.center_freq.load(), 2411e6);

    // After the release a plain move retunes nothing.
    QTest::mouseMove(widget.get(), press);
    QCOMPARE(model->band().center, 2411e6);

    // The device's limits hold the centre: 4 MHz lower than 3 MHz is below 1 MHz.
    model->tune(3e6, 0);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(widget.get(), press + QPoint(200, 0));
    QCOMPARE(model->band().center, 1e6);
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, press + QPoint(200, 0));
}

void TestGraphWidget::hold_max_hidden_while_panning()
{
    widget->set_spectra(std::vector<float>(2048, -55.0f), std::vector<float>(2048, -30.0f));
    const QRect everything(0, 0, widget_width, widget_height);
    QVERIFY(has_color_in(shot(), hold_rgb, everything));

    const QPoint press(500, 300);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, press);
    // A press alone is not yet a pan, so a plain click must not make the hold-max trace flicker.
    QVERIFY2(has_color_in(shot(), hold_rgb, everything), "hidden before the drag moved");
    QTest::mouseMove(widget.get(), press + QPoint(10, 0));
    QVERIFY(!has_color_in(shot(), hold_rgb, everything));
    QVERIFY(has_color_in(shot(), yellow_rgb, everything));
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, press + QPoint(10, 0));
    QVERIFY(has_color_in(shot(), hold_rgb, everything));
}

void TestGraphWidget::pan_refused_data()
{
    QTest::addColumn<QString>("why");
    QTest::newRow("file source") << "file";
    QTest::newRow("paused") << "paused";
}

void TestGraphWidget::pan_refused()
{
    QFETCH(QString, why);
    if (why == "file") {
        model->set_source(DataSource::File, DataTransp::File, true);
    } else {
        fake_hackrf::reset();
        model->start(QSize(64, 30));
        model->pause();
        QVERIFY(model->paused());
    }
    QCOMPARE(model->band(), (Band{2410e6, 20e6}));

    // A shown range goes away, the band stays.
    make_range(Qt::RightButton, QPoint(400, 300), 50);
    QVERIFY(range_shown(400, 450));
    QSignalSpy spy(model.get(), &Model::band_changed);
    const QPoint press(500, 300);
    QTest::mousePress(widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(widget.get(), press + QPoint(100, 0));
    QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, press + QPoint(100, 0));
    QCOMPARE(spy.count(), 0);
    QCOMPARE(model->band().center, 2410e6);
    point_away();
    QVERIFY(!has_color_in(shot(), yellow_rgb, QRect(0, 0, widget_width, widget_height)));

    if (why == "paused") {
        model->resume();
        // The same drag works after resume(), from 2410 to 2408 MHz, which proves that the pause
        // was what refused it.
        QTest::mousePress(widget.get(), Qt::LeftButton, {}, press);
        QTest::mouseMove(widget.get(), press + QPoint(100, 0));
        QTest::mouseRelease(widget.get(), Qt::LeftButton, {}, press + QPoint(100, 0));
        QCOMPARE(model->band().center, 2408e6);
        model->stop();
    }
}

bool TestGraphWidget::range_shown(int x_a, int x_b)
{
    point_away();
    const QImage image = shot();
    // Both edges run through the label strips; the range between them is tinted.
    const auto edge = [&](int x) { return has_color_in(image, yellow_rgb, QRect(x, 0, 1, 12)); };
    // Both edges are looked for in rows 0 to 11, above the plot, where neither traces nor the
    // glowmap are drawn.
    if (!edge(x_a) || !edge(x_b))
        return false;
    // Edges less than 2 columns apart have no column between them to sample. For 400 and 450 the
    // tint is read at column 425, at half the widget's height.
    if (x_b - x_a >= 2) {
        const QRgb tint = rgb(image.pixel((x_a + x_b) / 2, widget_height / 2));
        // A yellow tint raises red above blue. Grey pixels of the grid have equal channels, so
        // they are not mistaken for a tint.
        if (tint == rgb(background) || qRed(tint) <= qBlue(tint))
            return false;
    }
    return true;
}

void TestGraphWidget::make_range(Qt::MouseButton button, QPoint from, int dx)
{
    // The events are queued and sent in order: press, move, release. With dx = 0 there is no move,
    // which makes it a plain click and dismisses a range instead of making one.
    QTestEventList events;
    events.addMousePress(button, {}, from);
    if (dx != 0)
        events.addMouseMove(from + QPoint(dx, 0));
    events.addMouseRelease(button, {}, from + QPoint(dx, 0));
    events.simulate(widget.get());
}

void TestGraphWidget::range_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<int>("dx");
    QTest::addColumn<bool>("shown");

    // 20000 Hz per pixel: 3 px = 60 kHz shows as 0.1 MHz; 2 px would show as 0.0 MHz.
    QTest::newRow("left drag in top strip, 3 px") << int(Qt::LeftButton) << QPoint(400, 5) << 3 << true;
    QTest::newRow("left drag in bottom strip, leftwards") << int(Qt::LeftButton) << QPoint(400, 595) << -3 << true;
    QTest::newRow("right drag in plot, 3 px") << int(Qt::RightButton) << QPoint(400, 300) << 3 << true;
    QTest::newRow("right drag in plot, 200 px") << int(Qt::RightButton) << QPoint(400, 300) << 200 << true;
    QTest::newRow("right click") << int(Qt::RightButton) << QPoint(400, 300) << 0 << false;
    QTest::newRow("right drag, 2 px") << int(Qt::RightButton) << QPoint(400, 300) << 2 << false;
}

void TestGraphWidget::range()
{
    QFETCH(int, button);
    QFETCH(QPoint, from);
    QFETCH(int, dx);
    QFETCH(bool, shown);

    QSignalSpy spy(model.get(), &Model::band_changed);
    make_range(Qt::MouseButton(button), from, dx);
    // Marking a range must not retune, not even with the left button, which pans when it is
    // pressed inside the plot.
    QCOMPARE(spy.count(), 0);
    // A leftward drag ends left of its start, and range_shown() wants the smaller column first:
    // from 400 with dx = -3 the edges are 397 and 400.
    const int x_a = std::min(from.x(), from.x() + dx);
    const int x_b = std::max(from.x(), from.x() + dx);
    QCOMPARE(range_shown(x_a, x_b), shown);
    if (!shown)
        QVERIFY(!has_color_in(shot(), yellow_rgb, QRect(0, 0, widget_width, widget_height)));
}

void TestGraphWidget::range_clamped_to_plot()
{
    // The drag ends at column 1200, beyond the widget itself, so the edge must stop at 1008. The
    // second one ends at -100 and must stop at column 8; it also replaces the first range.
    make_range(Qt::RightButton, QPoint(900, 300), 300);
    QVERIFY(range_shown(900, plot_right));
    make_range(Qt::LeftButton, QPoint(100, 5), -200);
    QVERIFY(range_shown(plot_left, 100));
}

void TestGraphWidget::range_dismissed_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("left press in plot starts a pan") << "pan";
    QTest::newRow("right press outside the area") << "outside";
    QTest::newRow("source change") << "source";
}

void TestGraphWidget::range_dismissed()
{
    QFETCH(QString, how);
    make_range(Qt::RightButton, QPoint(400, 300), 50);
    QVERIFY(range_shown(400, 450));

    if (how == "pan") {
        // A click without any movement is enough: the press that could start a pan already removes
        // the range.
        QTest::mouseClick(widget.get(), Qt::LeftButton, {}, QPoint(600, 300));
    } else if (how == "outside") {
        // Column 3 lies in the left margin, outside the plot that starts at 8, so this press
        // cannot begin a new range.
        QTest::mouseClick(widget.get(), Qt::RightButton, {}, QPoint(3, 300));
    } else {
        model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    }
    point_away();
    QVERIFY(!has_color_in(shot(), yellow_rgb, QRect(0, 0, widget_width, widget_height)));
}

QTEST_MAIN(TestGraphWidget)
#include "test_graph_widget.moc"
