// The level axis: a label on each level line (or every 2nd, 5th … where they
// would crowd), inside the plot at its right edge, the unit once on top, no
// two labels overlapping, and giving way to labels drawn before it.

#include "ui/level_axis.h"

#include "ui/graph_grid.h"

#include <QPainter>
#include <QtTest>

#include <cmath>

namespace {

const QColor background(20, 20, 20);

struct Scale
{
    QRectF plot;
    double db_floor, y_scale, y_origin;
};

// As the graph widget lays a plot out: db_min on its last row, db_max on its first.
Scale scale_for(double height, double db_min, double db_max)
{
    const QRectF plot(8, 40, 1000, height);
    return {plot, db_min, -(height - 1) / (db_max - db_min), plot.bottom() - 1};
}

}  // namespace

class TestLevelAxis : public QObject
{
    Q_OBJECT

private slots:
    void labels_data();
    void labels();
    void gives_way_to_earlier_labels();
    void degenerate_scales_data();
    void degenerate_scales();
};

void TestLevelAxis::labels_data()
{
    QTest::addColumn<double>("db_min");
    QTest::addColumn<double>("db_max");
    QTest::addColumn<double>("height");
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("-100 ... -10") << -100.0 << -10.0 << 500.0
                                  << QStringList{"-20 дБ", "-30", "-40", "-50", "-60", "-70", "-80", "-90", "-100"};
    QTest::newRow("-60 ... 20") << -60.0 << 20.0 << 500.0
                                << QStringList{"10 дБ", "0", "-10", "-20", "-30", "-40", "-50", "-60"};
    // 1.3 px a dB: lines every 10 dB stay, labels on every other one; the -20 dB line
    // lies too near the top for a label above it, so the unit goes to the next.
    QTest::newRow("short plot") << -100.0 << -10.0 << 120.0 << QStringList{"-40 дБ", "-60", "-80", "-100"};
    // Lines every 20 dB (0.3 px a dB), labels every 100: only the bottom one.
    QTest::newRow("very short plot") << -100.0 << -10.0 << 30.0 << QStringList{"-100 дБ"};
}

void TestLevelAxis::labels()
{
    QFETCH(double, db_min);
    QFETCH(double, db_max);
    QFETCH(double, height);
    QFETCH(QStringList, texts);

    const Scale s = scale_for(height, db_min, db_max);
    LevelAxis axis(background);
    axis.layout(s.plot, db_min, db_max, s.db_floor, s.y_scale, s.y_origin);
    const auto& labels = axis.labels();
    QStringList shown;
    for (std::size_t i = 0; i < labels.size(); ++i)
        shown << (i == 0 ? labels[i].with_unit : labels[i].text);
    QCOMPARE(shown, texts);

    const double line_step = GraphGrid::level_step(s.y_scale);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const LevelAxis::Label& label = labels[i];
        const QRectF& box = i == 0 ? label.unit_box : label.box;
        // On a grid line, just above it, against the plot's right edge and inside the plot.
        QCOMPARE(std::remainder(label.level, line_step), 0.0);
        const double line_y = (label.level - s.db_floor) * s.y_scale + s.y_origin;
        QVERIFY2(std::abs(box.bottom() - (line_y - 2)) < 1e-9, qPrintable(label.text));
        QCOMPARE(box.right(), s.plot.right() - 4);
        QVERIFY2(s.plot.contains(box), qPrintable(label.text));
        QVERIFY(label.box.width() < label.unit_box.width());
        QCOMPARE(label.box.bottom(), label.unit_box.bottom());
        // Apart from the one above, with a gap.
        if (i > 0) {
            const QRectF& above = i == 1 ? labels[0].unit_box : labels[i - 1].box;
            QVERIFY2(box.top() - above.bottom() >= 4,
                     qPrintable(QStringLiteral("%1 and %2").arg(labels[i - 1].text, label.text)));
        }
    }
}

void TestLevelAxis::gives_way_to_earlier_labels()
{
    const Scale s = scale_for(500, -100, -10);
    LevelAxis axis(background);
    axis.layout(s.plot, -100, -10, s.db_floor, s.y_scale, s.y_origin);
    const auto& labels = axis.labels();
    QVERIFY(labels.size() >= 3);

    // A label of the range over the top two level labels' right ends.
    const QRectF range_label(s.plot.right() - 30, labels[0].box.top(), 25,
                             labels[1].box.bottom() - labels[0].box.top());
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    QRegion drawn;
    std::vector<QRectF> frame_labels{range_label};
    const PlotGeometry geometry{QRectF(8, 0, 1000, 580), {}, {}, s.plot, {}, s.db_floor, s.y_scale, s.y_origin};
    const LayerPass pass{painter, geometry, true, drawn, QRect(0, 0, 1016, 600), frame_labels};
    axis.paint(pass);

    // The covered two are left out; the unit goes to the first one drawn.
    QVERIFY(!drawn.intersects(labels[0].unit_box.toAlignedRect()));
    QVERIFY(!drawn.intersects(labels[1].unit_box.toAlignedRect()));
    QVERIFY(drawn.contains(labels[2].unit_box.toAlignedRect()));
    for (std::size_t i = 3; i < labels.size(); ++i)
        QVERIFY(drawn.contains(labels[i].box.toAlignedRect()));
    QVERIFY(!drawn.intersects(labels[3].unit_box.adjusted(0, 0, -labels[3].box.width() - 3, 0).toAlignedRect()));
}

void TestLevelAxis::degenerate_scales_data()
{
    QTest::addColumn<double>("db_min");
    QTest::addColumn<double>("db_max");
    QTest::addColumn<double>("height");
    QTest::newRow("no height") << -100.0 << -10.0 << 0.0;
    QTest::newRow("empty range") << -50.0 << -50.0 << 500.0;
    QTest::newRow("range beyond reason") << -1e30 << 1e30 << 500.0;
    QTest::newRow("infinite") << -double(INFINITY) << 0.0 << 500.0;
}

void TestLevelAxis::degenerate_scales()
{
    QFETCH(double, db_min);
    QFETCH(double, db_max);
    QFETCH(double, height);
    const QRectF plot(8, 40, 1000, height);
    const double span = db_max - db_min;
    const double y_scale = span > 0 && std::isfinite(span) ? -(height - 1) / span : 0;
    LevelAxis axis(background);
    axis.layout(plot, db_min, db_max, db_min, y_scale, plot.bottom() - 1);
    // Bounded, apart, inside: at most a label for every few rows.
    const auto& labels = axis.labels();
    QVERIFY(labels.size() <= std::size_t(height / 10) + 1);
    for (std::size_t i = 1; i < labels.size(); ++i)
        QVERIFY(labels[i].box.top() >= labels[i - 1].box.bottom());
}

QTEST_MAIN(TestLevelAxis)
#include "test_level_axis.moc"
