#pragma once
// The markers listed in the control column, under the glowmap parameters: one
// row per marker with its number, frequency (МГц) and level (дБ) and, under
// those of markers 2 … 4, a row "Δ" with their difference to marker 1 in the
// same units. Hidden while there are no
// markers. The rows follow the markers at once and their levels a few times a
// second; a click on a row selects that marker (Delete then removes it).
// GUI thread only; the main window puts it into its control column.

#include <QTimer>
#include <QWidget>

class MarkerLayer;
class QTableWidget;

class MarkerTable : public QWidget
{
    Q_OBJECT

public:
    static constexpr int refresh_ms = 250;

    MarkerTable(QWidget* parent, MarkerLayer* markers);

    QTableWidget* table() const { return table_; }

    // Lists the markers as they are and read now.
    void refresh();

private:
    MarkerLayer* markers;
    QTableWidget* table_;
    QTimer timer;
};
