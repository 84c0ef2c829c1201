/*
 * Serves the measuring and the drawing pass with the same calls, so that both see the same label
 * boxes.
 */
#include "ui/layer_pass.h"

#include <QPainter>

void LayerPass::touched(const QRectF& area) const
{
    // Rounded outward to whole pixels, widened by 2 and clipped to the frame: 10.4 to 20.2 becomes
    // pixels 8 to 22.
    if (measuring)
        drawn += area.toAlignedRect().adjusted(-2, -2, 2, 2) & bounds;
}

void LayerPass::label(const QRectF& box, int flags, const QString& text, const QColor& backing) const
{
    const QRectF ink = painter.boundingRect(box, flags, text);
    labels.push_back(ink.adjusted(-3, 0, 3, 0) | box);
    if (measuring) {
        touched(labels.back());
        return;
    }
    painter.fillRect(ink.adjusted(-3, 0, 3, 0), backing);
    painter.drawText(box, flags, text);
}

bool LayerPass::covers_label(const QRectF& box) const
{
    for (const QRectF& other : labels)
        if (box.intersects(other))
            return true;
    return false;
}
