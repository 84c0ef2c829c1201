// Where the cursor's readout goes: beside its frequency label, on the side with room,
// and never over text drawn before it in the frame (the statistics, a marker's label).

#include "ui/cursor_layer.h"

#include <QPainter>
#include <QtTest>

namespace {

const QRectF plot(8, 40, 1000, 300);
const QString readout = QStringLiteral("-56.8 дБ  сред. -61.3 дБ  макс. -54.7 дБ  плотность 0.5 %");

}  // namespace

class TestCursorLayer : public QObject
{
    Q_OBJECT

private slots:
    void readout_place_data();
    void readout_place();
};

void TestCursorLayer::readout_place_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<QRectF>("earlier");  // a label drawn before the cursor; empty for none
    QTest::addColumn<QString>("side");    // where the readout is expected, against the frequency label

    QTest::newRow("open plot") << 300.0 << QRectF() << "right";
    QTest::newRow("near the right edge") << 960.0 << QRectF() << "left";
    // The statistics' 400 px box at the plot's top left, the cursor inside it: past it.
    QTest::newRow("statistics, room past them") << 100.0 << QRectF(16, 48, 400, 150) << "any";
    // The same box reaching far right, the cursor over its middle: no room beside, so under it.
    QTest::newRow("statistics, no room beside") << 500.0 << QRectF(16, 48, 700, 150) << "any";
    // A marker label just right of the frequency, no room on the left: past the marker label.
    QTest::newRow("marker label on the right") << 300.0 << QRectF(400, 50, 60, 20) << "any";
}

void TestCursorLayer::readout_place()
{
    QFETCH(double, x);
    QFETCH(QRectF, earlier);
    QFETCH(QString, side);

    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    QRegion drawn;
    std::vector<QRectF> labels;
    if (!earlier.isEmpty())
        labels.push_back(earlier);
    const PlotGeometry geometry{QRectF(8, 0, 1000, 380), QRectF(8, 0, 1000, 40), QRectF(8, 340, 1000, 40), plot, {}, 0, 0, 0};
    const LayerPass pass{painter, geometry, true, drawn, QRect(0, 0, 1016, 400), labels};
    CursorLayer(QColor(20, 20, 20)).paint_cursor(pass, QPointF(x, 200), 2410e6, false, false, readout);

    // The frequency label, then the readout.
    QCOMPARE(labels.size(), std::size_t(earlier.isEmpty() ? 2 : 3));
    const QRectF freq = labels[labels.size() - 2];
    const QRectF box = labels.back();
    // Labels are kept with their 3 px backing either side.
    QVERIFY2(box.left() >= plot.left() - 3 && box.right() <= plot.right() + 3,
             qPrintable(QStringLiteral("readout %1 … %2 outside the plot").arg(box.left()).arg(box.right())));
    QVERIFY2(!box.intersects(freq), "readout over the frequency");
    if (!earlier.isEmpty())
        QVERIFY2(!box.intersects(earlier), qPrintable(QStringLiteral("readout at %1, %2 over the earlier label")
                                                          .arg(box.left()).arg(box.top())));
    if (side == QLatin1String("right"))
        QVERIFY(box.left() > freq.right() && qAbs(box.center().y() - freq.center().y()) < 4);
    if (side == QLatin1String("left"))
        QVERIFY(box.right() < freq.left() && qAbs(box.center().y() - freq.center().y()) < 4);
    QVERIFY(drawn.contains(box.toAlignedRect().adjusted(1, 1, -1, -1)));
}

QTEST_MAIN(TestCursorLayer)
#include "test_cursor_layer.moc"
