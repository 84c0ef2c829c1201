/*
 * Wraps one panel in a scroll area of fixed width; the panel resizes with the viewport, so only
 * vertical scrolling is needed.
 */
#include "ui/control_column.h"

#include <QVBoxLayout>

ControlColumn::ControlColumn(QWidget* parent, int width)
    : QScrollArea(parent), panel_(new QWidget(this)), rows_(new QVBoxLayout(panel_))
{
    rows_->setContentsMargins(8, 4, 2, 4);
    setObjectName(QStringLiteral("control_column"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFixedWidth(width);
    setWidget(panel_);
}
