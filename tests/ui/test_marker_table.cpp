// The marker table in a control column as wide as the window's: hidden without
// markers, one row per marker in number order with the texts of the labels,
// levels that follow the trace, and a click on a row that selects its marker.

#include "tests/ui/ui_fixture.h"
#include "ui/graph_widget.h"
#include "ui/marker_layer.h"
#include "ui/marker_table.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int bins = 2048;

// Widget x of a bin in a graph 1016 pixels wide whose trace starts 8 pixels in and spans 1000. Bin
// 1200 gives 8 + 585.94 = 593.94, clicked at 594. A pixel covers about 2 bins, so rounding puts a
// click at most about one bin off its carrier.
double x_of_bin(double k)
{
    return 8 + k * 1000.0 / bins;
}

// Each carrier is a parabola that drops 40 dB in 4 bins: one at -30 dB reads -32.5 a bin away and
// sinks into the -80 floor after the fourth. The floor is flat, so the carriers are the only
// maxima.
std::vector<float> scene(const QList<QPointF>& carriers)
{
    std::vector<float> levels(bins, -80.0f);
    for (int k = 0; k < bins; ++k)
        for (const QPointF& c : carriers) {
            const double d = (k - c.x()) / 4;
            levels[std::size_t(k)] = std::max(levels[std::size_t(k)], float(c.y() - 40 * d * d));
        }
    return levels;
}

}  // namespace

// Keys and clicks go to the graph, which changes the marker set behind graph->markers(); the table
// holds that same object and shows its state. A click on a row travels the other way, from the
// table into the set. init() and cleanup() run around every data row, so no marker carries over
// from one to the next.
class TestMarkerTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rows_data();
    void rows();
    void levels_follow_the_trace();
    void row_click_selects();

private:
    // The row must exist with an item in every column, since the items are dereferenced unchecked;
    // rows() therefore compares the row count first.
    QStringList row_texts(int row) const;

    QTemporaryDir dir;
    std::unique_ptr<Model> model;
    std::unique_ptr<QWidget> window;
    // Both are owned by the window's widget tree and dangle once cleanup() has reset it, until
    // init() assigns them anew.
    GraphWidget* graph = nullptr;
    MarkerTable* table = nullptr;
};

void TestMarkerTable::initTestCase()
{
    QVERIFY(dir.isValid());
    register_meta_types();
}

void TestMarkerTable::init()
{
    ui_fixture::reset_hackrf_settings(dir.path());
    config().draw_spectrum = false;
    model = std::make_unique<Model>();
    model->set_source(DataSource::HackRF, DataTransp::Usb, true);
    // The window's layout: a 190-pixel control column beside the display.
    window = std::make_unique<QWidget>();
    auto* column = new QWidget(window.get());
    column->setFixedWidth(190);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(8, 4, 0, 4);
    column_layout->addStretch();
    graph = new GraphWidget(window.get(), model.get());
    graph->setMinimumSize(1016, 600);
    // The stretch is the layout's only item, so the index is 0 and the table lands above it. The
    // graph has to exist by now because the table takes its markers.
    column_layout->insertWidget(column_layout->count() - 1, table = new MarkerTable(column, graph->markers()));
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(column);
    layout->addWidget(graph);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    graph->set_spectra({}, scene({{300, -30.04}, {1200, -45.02}, {900, -52}, {1700, -60}}));
}

void TestMarkerTable::cleanup()
{
    // The window goes first: its graph was given a raw pointer to the model.
    window.reset();
    model.reset();
}

QStringList TestMarkerTable::row_texts(int row) const
{
    QStringList texts;
    for (int column = 0; column < table->table()->columnCount(); ++column)
        texts << table->table()->item(row, column)->text();
    return texts;
}

void TestMarkerTable::rows_data()
{
    // A digit indexes the carriers array in rows(): 0, 1 and 2 are bins 300, 1200 and 900.
    QTest::addColumn<QString>("keys");  // P, N, D(elete); digits: a double-click on that carrier
    QTest::addColumn<QList<QStringList>>("expected");

    QTest::newRow("none") << "" << QList<QStringList>{};
    // Bin 300 lies 300 * 20 / 2048 = 2.930 MHz above the band's start at 2400, and -30.04 dB is
    // shown to one decimal.
    QTest::newRow("P") << "P" << QList<QStringList>{{"1", "2402.930", "-30.0"}};
    QTest::newRow("P, two more by double-click") << "P12"
                                                 << QList<QStringList>{{"1", "2402.930", "-30.0"},
                                                                       {"2", "2411.719", "-45.0"},
                                                                       {"Δ", "+8.789", "-15.0"},
                                                                       {"3", "2408.789", "-52.0"},
                                                                       {"Δ", "+5.859", "-22.0"}};
    // P puts marker 1 on the highest carrier, where it already stands, but also selects it, so D
    // removes 1 and not 3, the last placed.
    QTest::newRow("marker 1 deleted: no deltas")
        << "012PD" << QList<QStringList>{{"2", "2411.719", "-45.0"}, {"3", "2408.789", "-52.0"}};
    QTest::newRow("all deleted") << "P1DD" << QList<QStringList>{};
}

void TestMarkerTable::rows()
{
    QFETCH(QString, keys);
    QFETCH(QList<QStringList>, expected);
    const int carriers[] = {300, 1200, 900};
    for (const QChar c : keys) {
        if (c.isDigit())
            QTest::mouseDClick(graph, Qt::LeftButton, {},
                               QPoint(int(std::lround(x_of_bin(carriers[c.digitValue()]))), 300));
        else
            QTest::keyClick(graph, c == 'P' ? Qt::Key_P : c == 'N' ? Qt::Key_N : Qt::Key_Delete);
    }
    // isVisible() also needs every ancestor shown, which init() has seen to.
    QCOMPARE(table->isVisible(), !expected.isEmpty());
    QCOMPARE(table->table()->rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row)
        QCOMPARE(row_texts(row), expected[row]);
    if (expected.isEmpty())
        return;
    window->grab().save(
        QStringLiteral(GLINTWAVE_BINARY_DIR "/tests/ui/marker-table-%1.png")
            .arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
    // Every row in view, nothing cut off at the column's edge.
    QVERIFY(table->table()->verticalScrollBar()->maximum() == 0);
    // QRect::right() is left + width - 1, so a table filling the column from its 8-pixel margin
    // ends at 189.
    QVERIFY(table->geometry().right() < 190);
    const QHeaderView* header = table->table()->horizontalHeader();
    QVERIFY2(
        header->length() <= table->table()->viewport()->width(),
        qPrintable(
            QStringLiteral("columns %1 px wide in %2").arg(header->length()).arg(table->table()->viewport()->width())));
    // A section narrower than its text would elide it, even when the columns together fit the
    // viewport.
    for (int column = 1; column < 3; ++column)
        for (int row = 0; row < expected.size(); ++row)
            QVERIFY2(header->sectionSize(column) >=
                         table->table()->fontMetrics().horizontalAdvance(expected[row][column]),
                     qPrintable(expected[row][column]));
}

void TestMarkerTable::levels_follow_the_trace()
{
    QTest::keyClick(graph, Qt::Key_P);
    QCOMPARE(row_texts(0)[2], QStringLiteral("-30.0"));
    // The carrier keeps its bin and only its level drops, so the frequency text must stay as it
    // was.
    graph->set_spectra({}, scene({{300, -33.3}}));
    // Within the table's refresh, without any marker changing.
    QTRY_COMPARE_WITH_TIMEOUT(row_texts(0)[2], QStringLiteral("-33.3"), 10000);
    QCOMPARE(row_texts(0)[1], QStringLiteral("2402.930"));
}

void TestMarkerTable::row_click_selects()
{
    QTest::keyClick(graph, Qt::Key_P);
    QTest::mouseDClick(graph, Qt::LeftButton, {}, QPoint(int(std::lround(x_of_bin(1200))), 300));
    QCOMPARE(graph->markers()->set().selected(), 2);
    QTableWidget* t = table->table();
    QCOMPARE(t->selectionModel()->selectedRows().size(), 1);
    // Rows are now marker 1, marker 2 and the difference of 2; only the marker's own row is
    // highlighted.
    QCOMPARE(t->selectionModel()->selectedRows().front().row(), 1);
    // Its difference row selects it too.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(0, 1)).center());
    // With marker 1 selected first, the click on the difference row has a selection to change.
    QCOMPARE(graph->markers()->set().selected(), 1);
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(t->item(2, 1)).center());
    QCOMPARE(graph->markers()->set().selected(), 2);
    const QRect first_row = t->visualItemRect(t->item(0, 1));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, first_row.center());
    QCOMPARE(graph->markers()->set().selected(), 1);
    QCOMPARE(t->selectionModel()->selectedRows().front().row(), 0);
    // Delete now takes marker 1.
    QTest::keyClick(graph, Qt::Key_Delete);
    // Three rows shrink to one: marker 2 keeps its number but loses its difference row along with
    // the reference.
    QCOMPARE(t->rowCount(), 1);
    QCOMPARE(row_texts(0)[0], QStringLiteral("2"));
}

// Widgets need a QApplication, which this macro creates before running the tests.
QTEST_MAIN(TestMarkerTable)
#include "test_marker_table.moc"
