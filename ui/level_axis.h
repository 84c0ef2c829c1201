#pragma once
// The level axis of the spectrum display: a small dB label just above each
// level line of the grid, inside the plot against its right edge (so the
// frequency layout does not move), the unit once, on the topmost label drawn.
// Where the lines are too close for the labels, only every 2nd, 5th, 10th …
// line is labelled, so labels keep a gap between them; a label that would
// reach out of the plot is left out, and so is one that would cover a label
// drawn before it in the frame (cursor, range, readout, overlay).
// GUI thread only; owned by the GraphWidget, laid out with its static layer
// (the same lines GraphGrid draws), painted on both passes of its foreground.
// Each label is rendered once, at layout, and only copied over each frame:
// the text itself would cost the frame tens of microseconds a label.

#include "ui/layer_pass.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QRectF>
#include <QString>

#include <vector>

class LevelAxis
{
public:
    explicit LevelAxis(const QColor& background);

    struct Label
    {
        double level;
        QString text;       // "-40"
        QString with_unit;  // "-40 дБ"
        QRectF box;         // of each form, right-aligned at the plot's edge
        QRectF unit_box;
        QImage image;       // each form on its backing, drawn once at layout
        QImage unit_image;
    };

    // The labels for level lines over `plot` from db_min up to below db_max, at
    // y = (level − db_floor) × y_scale + y_origin; none where the scale is degenerate.
    void layout(const QRectF& plot, double db_min, double db_max, double db_floor, double y_scale, double y_origin);
    void clear() { labels_.clear(); }
    // Top to bottom.
    const std::vector<Label>& labels() const { return labels_; }

    void paint(const LayerPass& pass) const;

private:
    QPen label_pen;
    QFont font;
    QColor backing;
    std::vector<Label> labels_;

    QImage render(const QRectF& box, const QString& text) const;
};
