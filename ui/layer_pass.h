#pragma once
// What each layer drawn over the display's composed frame is handed: the
// painter, the plot's geometry and scales, and whether this pass draws or
// only measures. The graph widget runs its foreground twice per frame, first
// measuring (the painter draws into a one-pixel scratch image; every layer
// notes through touched() the parts of the frame it is about to draw on, so
// they are composed afresh beforehand and after it moves away), then drawing.
// A layer does the same work in both passes and must note, while measuring,
// everything it draws.
//
// Labels drawn through label() are kept in `labels` for the rest of the frame,
// so that a layer drawn later (the level axis) can give way to them.
// GUI thread only; one pass lives for one paint_foreground() call.

#include "ui/plot_geometry.h"

#include <QColor>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QString>

#include <vector>

class QPainter;

struct LayerPass
{
    QPainter& painter;
    const PlotGeometry& geometry;
    bool measuring;
    QRegion& drawn;              // what measuring noted, with a margin for antialiasing
    QRect bounds;                // the frame; nothing outside it is noted
    std::vector<QRectF>& labels; // boxes of the labels drawn so far this frame

    // While measuring, notes `area` as drawn on; otherwise nothing.
    void touched(const QRectF& area) const;
    // Text in `box` (flags as QPainter::drawText) on a dark backing that keeps it
    // legible over traces and glowmap; measuring, notes where it would go.
    void label(const QRectF& box, int flags, const QString& text, const QColor& backing) const;
    // Whether `box` would cover a label drawn earlier in this frame.
    bool covers_label(const QRectF& box) const;
};
