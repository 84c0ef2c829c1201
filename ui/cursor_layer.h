#pragma once
// The display's frequency cursor and measured range, drawn over each frame:
// either the dotted line under the pointer (reaching into a label strip the
// pointer is in) with its frequency above the plot, or the range's two edges
// through both strips with the edge frequencies and the width between them.
// Extra lines (the readout beside the cursor, the range's power) come from
// the caller and go under the frequency labels. The range's tint is the
// widget's, which blends it over the parts of the frame composed again.
// GUI thread only; owned by the GraphWidget, called on both passes of its
// foreground (see LayerPass).

#include "ui/layer_pass.h"

#include <QColor>
#include <QFont>
#include <QPen>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

class CursorLayer
{
public:
    explicit CursorLayer(const QColor& background);

    // The cursor at `pointer`, labelled with `freq`; `dark` while a press waits to become a pan.
    // `readout`, if any, goes beside the frequency label, on the side with room.
    void paint_cursor(const LayerPass& pass, QPointF pointer, double freq, bool dark, bool fine,
                      const QString& readout = {}) const;
    // The range from x_a to x_b (x_a ≤ x_b), `width_hz` wide; `lines` stacked under its width.
    void paint_range(const LayerPass& pass, double x_a, double x_b, double width_hz, bool fine,
                     const QStringList& lines = {}) const;

    // "2400.8 МГц", or to the kHz on a fine scale.
    static QString freq_text(double freq, bool fine);

private:
    QPen cursor_pen;
    QPen cursor_dark_pen;
    QFont cursor_font;
    QFont readout_font;
    QColor label_backing;
    QSizeF cursor_label_size;
};
