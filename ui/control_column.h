#pragma once
// The control column left of the display: a fixed-width panel that scrolls
// when the window is lower than its controls, so that adding a control never
// forces the window taller than its stored size. GUI thread only.

#include <QScrollArea>

class QVBoxLayout;

class ControlColumn : public QScrollArea
{
    Q_OBJECT

public:
    ControlColumn(QWidget* parent, int width);

    // The panel the controls are laid out on, top to bottom in `rows`.
    QWidget* panel() const { return panel_; }
    QVBoxLayout* rows() const { return rows_; }

private:
    QWidget* panel_;
    QVBoxLayout* rows_;
};
