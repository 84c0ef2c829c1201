// A trace drawn from its decimated path lights the pixels of the full
// polyline of every bin (within one pixel), drawn with the display's pen into
// the display's clip.

#include "ui/trace_path.h"

#include <QImage>
#include <QPainter>
#include <QPen>
#include <QtTest>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr int bins = 2048;
constexpr double x_origin = 8;
const QRectF plot(8, 40, 1000, 400);

TracePath::Mapping mapping(double plot_width, int count)
{
    TracePath::Mapping m;
    m.x_origin = x_origin;
    m.x_step = plot_width / count;
    m.db_floor = -100;
    m.y_scale = -(plot.height() - 1) / 90;
    m.y_origin = plot.bottom() - 1;
    m.y_top = plot.top() - 2;
    m.y_bottom = plot.bottom() + 2;
    return m;
}

QImage draw(const std::vector<QPointF>& points)
{
    QImage image(int(plot.right()) + 16, int(plot.bottom()) + 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(20, 20, 20));
    QPainter painter(&image);
    painter.setClipRect(plot);
    QPen pen(Qt::yellow, 0, Qt::SolidLine);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawPolyline(points.data(), int(points.size()));
    return image;
}

// Every bin's point, as the display drew traces before they were decimated.
std::vector<QPointF> full_path(const std::vector<float>& levels, const TracePath::Mapping& m)
{
    std::vector<QPointF> points;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const double y = std::fmin(std::fmax((levels[k] - m.db_floor) * m.y_scale + m.y_origin, m.y_top), m.y_bottom);
        points.emplace_back(double(k) * m.x_step + m.x_origin, y);
    }
    return points;
}

// The first and last bin of the pixel column that bin `near` falls in.
std::pair<int, int> column_edges(int near, double x_step)
{
    const auto column = [&](int k) { return std::floor(k * x_step + x_origin); };
    int first = near, last = near;
    while (first > 0 && column(first - 1) == column(near))
        --first;
    while (last + 1 < bins && column(last + 1) == column(near))
        ++last;
    return {first, last};
}

}  // namespace

class TestTracePath : public QObject
{
    Q_OBJECT

private slots:
    void same_pixels_data();
    void same_pixels();
    void fewer_points_only_where_bins_are_denser();
};

void TestTracePath::same_pixels_data()
{
    QTest::addColumn<std::vector<float>>("levels");
    QTest::addColumn<double>("plot_width");

    std::vector<float> flat(bins, -60.0f);
    std::vector<float> spike = flat;
    spike[700] = -20.0f;
    std::vector<float> dip = flat;
    dip[701] = -95.0f;

    // Spikes on the first and the last bin of columns, up and down, and two columns side by side.
    const double step = 1000.0 / bins;
    std::vector<float> edges = flat;
    const auto [first_a, last_a] = column_edges(300, step);
    edges[std::size_t(first_a)] = -10.0f;
    edges[std::size_t(last_a)] = -90.0f;
    const auto [first_b, last_b] = column_edges(last_a + 1, step);
    edges[std::size_t(first_b)] = -15.0f;
    edges[std::size_t(last_b)] = -25.0f;
    const auto [first_c, last_c] = column_edges(1500, step);
    edges[std::size_t(last_c)] = -5.0f;
    (void)first_c;

    std::vector<float> silent = flat;
    for (int k : {0, 1, 400, 401, 402, 1200, bins - 1})
        silent[std::size_t(k)] = -std::numeric_limits<float>::infinity();
    std::vector<float> beyond = flat;
    beyond[900] = 50.0f;
    beyond[901] = -300.0f;

    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    std::vector<float> noisy(bins);
    for (int k = 0; k < bins; ++k)
        noisy[std::size_t(k)] = -80 + noise(rng) + (k % 311 < 3 ? 35.0f : 0.0f) + (k > 1200 && k < 1500 ? 20.0f : 0.0f);
    std::vector<float> ramp(bins);
    for (int k = 0; k < bins; ++k)
        ramp[std::size_t(k)] = -100.0f + 90.0f * float(k) / bins;

    QTest::newRow("flat") << flat << 1000.0;
    QTest::newRow("single spike of one bin") << spike << 1000.0;
    QTest::newRow("single dip of one bin") << dip << 1000.0;
    QTest::newRow("spikes at column edges") << edges << 1000.0;
    QTest::newRow("-inf bins") << silent << 1000.0;
    QTest::newRow("levels beyond the plot") << beyond << 1000.0;
    QTest::newRow("noise and carriers") << noisy << 1000.0;
    QTest::newRow("ramp") << ramp << 1000.0;
    QTest::newRow("noise, many bins a column") << noisy << 300.0;
    QTest::newRow("spike, many bins a column") << spike << 137.0;
    QTest::newRow("noise, widget as wide as the trace") << noisy << double(bins);
    QTest::newRow("noise, trace narrower than the widget") << std::vector<float>(noisy.begin(), noisy.begin() + 512)
                                                           << 1000.0;
}

void TestTracePath::same_pixels()
{
    QFETCH(std::vector<float>, levels);
    QFETCH(double, plot_width);
    const TracePath::Mapping m = mapping(plot_width, int(levels.size()));

    TracePath path;
    const QImage decimated = draw(path.build(levels.data(), levels.size(), m));
    const QImage full = draw(full_path(levels, m));

    // Qt's rasteriser drops the points of a polyline that light no new pixel and
    // carries on from the last one kept, so a lone pixel run may sit one column
    // over: every lit pixel has to have a lit pixel of the other drawing within
    // one pixel (as antialiasing would blur it), in the same colour.
    const QRgb back = QColor(20, 20, 20).rgb();
    const auto unmatched = [&](const QImage& a, const QImage& b) {
        int count = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                if (a.pixel(x, y) == back)
                    continue;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx)
                        near = b.valid(x + dx, y + dy) && b.pixel(x + dx, y + dy) == a.pixel(x, y);
                if (!near && count++ == 0)
                    qWarning() << "first pixel without a match:" << x << y;
            }
        }
        return count;
    };
    QCOMPARE(unmatched(full, decimated), 0);
    QCOMPARE(unmatched(decimated, full), 0);
}

void TestTracePath::fewer_points_only_where_bins_are_denser()
{
    const std::vector<float> levels(bins, -60.0f);
    TracePath path;
    // Flat: the first and the last point of each column.
    QVERIFY(path.build(levels.data(), levels.size(), mapping(300, bins)).size() <= 2 * 301);
    QCOMPARE(path.build(levels.data(), 512, mapping(1000, 512)).size(), std::size_t(512));
    QCOMPARE(path.build(levels.data(), 0, mapping(1000, bins)).size(), std::size_t(0));
}

QTEST_MAIN(TestTracePath)
#include "test_trace_path.moc"
