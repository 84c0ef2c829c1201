/*
 * Shows the marker layer's readings as a small table and passes clicks back as selections.
 * Everything goes through refresh, which runs on the layer's changed signal and on a timer, and
 * rewrites the rows from fresh readings. The timer runs only while there are markers, and the
 * table keeps no marker state beyond the number stored in each cell. The layer is held as a plain
 * pointer and used on each refresh, so it must outlive the table's use of it.
 */
#include "ui/marker_table.h"

#include "ui/marker_layer.h"

#include <QHeaderView>
#include <QLabel>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

MarkerTable::MarkerTable(QWidget* parent, MarkerLayer* markers) : QWidget(parent), markers(markers)
{
    setObjectName(QStringLiteral("marker_table"));
    table_ = new QTableWidget(0, 3, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("№"), QStringLiteral("МГц"), QStringLiteral("дБ")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setWordWrap(false);
    // Clicking a row leaves the keyboard focus where it was.
    table_->setFocusPolicy(Qt::NoFocus);
    QHeaderView* header = table_->horizontalHeader();
    header->setMinimumSectionSize(8);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 4);

    // No taller than its rows: the column's stretch below takes the rest.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    auto* title = new QLabel(QStringLiteral("Markers"), this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(table_);

    connect(markers, &MarkerLayer::changed, this, &MarkerTable::refresh);
    connect(&timer, &QTimer::timeout, this, &MarkerTable::refresh);
    // Cells of a "Δ" row carry their marker's number too, so a click there selects that marker.
    connect(table_, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (const QTableWidgetItem* item = table_->item(row, 0))
            this->markers->select(item->data(Qt::UserRole).toInt());
    });
    // Only the interval is set here; the refresh below starts the timer if markers exist already,
    // and otherwise hides the widget.
    timer.setInterval(refresh_ms);
    refresh();
}

void MarkerTable::refresh()
{
    const std::vector<MarkerSet::Reading> readings = markers->readings();
    setVisible(!readings.empty());
    if (readings.empty()) {
        timer.stop();
        table_->setRowCount(0);
        return;
    }
    // Starting a running timer would begin its interval again, so frequent changed signals would
    // keep putting the tick off.
    if (!timer.isActive())
        timer.start();

    // A row per marker, and under those of markers 2 … 4 their difference to marker 1:
    // five columns side by side would not fit the control column.
    struct Row
    {
        int number;
        QString texts[3];
        bool selected;
    };
    // Markers 1 and 2 give three rows: 1, 2 and "Δ". Row indexes therefore differ from marker
    // numbers, and only a marker's own row can be the selected one.
    std::vector<Row> rows;
    for (const MarkerSet::Reading& r : readings) {
        rows.push_back(Row{r.number,
                           {QString::number(r.number), MarkerLayer::mhz_text(r.freq), MarkerLayer::level_text(r.level)},
                           r.selected});
        if (r.delta_freq)
            rows.push_back(Row{r.number,
                               {QStringLiteral("Δ"), MarkerLayer::delta_mhz_text(r.delta_freq),
                                MarkerLayer::delta_level_text(r.delta_level)},
                               false});
    }

    // Filling and selecting rows from code then sends no signals from the table, as a user's
    // action would.
    const QSignalBlocker blocker(table_);
    table_->setRowCount(int(rows.size()));
    int selected_row = -1;
    for (int row = 0; row < int(rows.size()); ++row) {
        for (int column = 0; column < 3; ++column) {
            QTableWidgetItem* item = table_->item(row, column);
            // Cells are reused between refreshes; a new one belongs to the table after setItem,
            // and setRowCount deletes those of dropped rows.
            if (!item) {
                item = new QTableWidgetItem;
                item->setTextAlignment(column == 0 ? Qt::AlignCenter : Qt::AlignRight | Qt::AlignVCenter);
                table_->setItem(row, column, item);
            }
            if (item->text() != rows[std::size_t(row)].texts[column])
                item->setText(rows[std::size_t(row)].texts[column]);
            // Written on every pass, since a reused row may now stand for another marker even
            // where its text is the same.
            item->setData(Qt::UserRole, rows[std::size_t(row)].number);
        }
        if (rows[std::size_t(row)].selected)
            selected_row = row;
    }
    if (selected_row >= 0)
        table_->selectRow(selected_row);
    else
        table_->clearSelection();
    // As tall as its rows: the column has room below, and a scroll bar would hide one.
    table_->setFixedHeight(table_->horizontalHeader()->height() + table_->verticalHeader()->length() +
                           2 * table_->frameWidth());
}
