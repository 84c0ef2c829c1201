/*
 * Paints either the pointer's frequency line or a measured range over a frame, with pens, fonts
 * and a label size that the constructor prepares once. Both paint methods draw their lines first
 * and report the covered strips through pass.touched, then place text boxes and hand each to
 * pass.label with a nearly opaque backing. Later boxes are placed around earlier ones, so the
 * order matters: edge labels, width, extra lines; or frequency, then readout. Painting changes no
 * member, but leaves its font and pen set on the painter.
 */
#include "ui/cursor_layer.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

QPen cosmetic_pen(const QColor& color, Qt::PenStyle style)
{
    // A cosmetic pen keeps its width in device pixels, whatever transform the painter carries.
    QPen pen(color, 0, style);
    pen.setCosmetic(true);
    return pen;
}

}  // namespace

CursorLayer::CursorLayer(const QColor& background)
    : cursor_pen(cosmetic_pen(Qt::yellow, Qt::DotLine)),
      cursor_dark_pen(cosmetic_pen(QColor(Qt::yellow).darker(200), Qt::DotLine)),
      cursor_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont)),
      readout_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont)),
      label_backing(background)
{
    cursor_font.setPixelSize(20);
    cursor_font.setWeight(QFont::Bold);
    readout_font.setPixelSize(16);
    readout_font.setWeight(QFont::Bold);
    label_backing.setAlpha(230);
    // Measured after the size and weight are set, since both change the result. The height serves
    // every frequency label, and the width is the least width of the edge labels, which keeps them
    // from changing size with each digit.
    cursor_label_size = QFontMetricsF(cursor_font).boundingRect(QStringLiteral("2400.8 МГц")).size();
}

QString CursorLayer::freq_text(double freq, bool fine)
{
    // The frequency comes in Hz: 2400812000 reads as 2400.812 when fine and as 2400.8 otherwise.
    return QString::asprintf(fine ? "%.3f МГц" : "%.1f МГц", freq * 1e-6);
}

void CursorLayer::paint_range(const LayerPass& pass, double xa, double xb, double width_hz, bool fine,
                              const QStringList& lines) const
{
    QPainter& painter = pass.painter;
    const PlotGeometry& g = pass.geometry;
    painter.setFont(cursor_font);
    const double top = g.plot.top();
    const double label_w = cursor_label_size.width();
    const double label_h = cursor_label_size.height();

    const double strip_top = g.top_strip.top();
    const double strip_bottom = g.bottom_strip.bottom();
    painter.setPen(cursor_pen);
    painter.drawLine(QPointF(xa, strip_top), QPointF(xa, strip_bottom));
    painter.drawLine(QPointF(xb, strip_top), QPointF(xb, strip_bottom));
    // A pixel to either side of the line, so that the reported area covers the whole stroke.
    pass.touched(QRectF(QPointF(xa - 1, strip_top), QPointF(xa + 1, strip_bottom)));
    pass.touched(QRectF(QPointF(xb - 1, strip_top), QPointF(xb + 1, strip_bottom)));

    const double plot_left = g.plot.left();
    const double plot_right = g.plot.right();
    // Edge labels keep to the plot: a frequency cut by the window edge reads as another number.
    const auto keep_inside = [&](QRectF& box) {
        // The left edge is corrected last and so wins: a box wider than the plot keeps the start
        // of its text visible and runs over on the right.
        if (box.right() > plot_right)
            box.moveRight(plot_right);
        if (box.left() < plot_left)
            box.moveLeft(plot_left);
    };

    // Boxes as wide as the sample text, or wider for the 3-decimal form.
    const QFontMetricsF metrics(cursor_font);
    const QString text_a = freq_text(g.freq_at(xa), fine);
    const double width_a = std::max(label_w, metrics.horizontalAdvance(text_a));
    // The label of the lower edge stands 6 pixels left of its line. Without room there it starts
    // at the plot's left edge, pulled back so as not to pass the upper edge, and keep_inside has
    // the last word. With the plot from 0, edges at 50 and 100 and a width of 130, the box goes
    // from -86 to 0, then to -30, and ends at 0.
    QRectF box_a(xa - 6 - width_a, top + 6, width_a, label_h);
    if (box_a.left() < plot_left) {
        box_a.moveLeft(plot_left);
        if (box_a.right() > xb)
            box_a.moveRight(xb);
    }
    keep_inside(box_a);

    const QString text_b = freq_text(g.freq_at(xb), fine);
    const double width_b = std::max(label_w, metrics.horizontalAdvance(text_b));
    QRectF box_b(xb + 6, top + 6, width_b, label_h);
    // The mirror case: the box is pushed left until it fits, but not past the lower edge at xa,
    // before keep_inside enforces the plot's border.
    if (box_b.right() > plot_right)
        box_b.moveRight(std::max(plot_right, xa + width_b));
    keep_inside(box_b);
    // A narrow range at an edge has no room for both side by side: stack them.
    if (box_b.intersects(box_a))
        box_b.moveTop(box_a.bottom());

    const QString width_text = fine ? QString::asprintf("%.0f кГц", width_hz * 1e-3)
                                    : QString::asprintf("%.1f МГц", width_hz * 1e-6);
    const double width_w = metrics.horizontalAdvance(width_text);
    // Centred on the range and slightly lower than the edge labels. Those leave a gap of xb - xa +
    // 12 pixels between them when neither was shifted; a wider text collides with them and moves
    // below the lower of the two.
    QRectF width_box((xa + xb) / 2 - width_w / 2, top + label_h + 16 - label_h / 2, width_w, label_h);
    keep_inside(width_box);
    if (width_box.intersects(box_a) || width_box.intersects(box_b))
        width_box.moveTop(std::max(box_a.bottom(), box_b.bottom()));

    pass.label(box_a, Qt::AlignRight | Qt::AlignVCenter, text_a, label_backing);
    pass.label(box_b, Qt::AlignLeft | Qt::AlignVCenter, text_b, label_backing);
    pass.label(width_box, Qt::AlignCenter, width_text, label_backing);

    if (lines.isEmpty())
        return;
    // Under the width, centred on the range like it, in the readout's smaller type.
    painter.setFont(readout_font);
    const QFontMetricsF line_metrics(readout_font);
    // Each line starts at the bottom of the box before it, so the stack follows the width box
    // wherever that was moved.
    double y = width_box.bottom() + 2;
    for (const QString& line : lines) {
        const double w = line_metrics.horizontalAdvance(line);
        QRectF box((xa + xb) / 2 - w / 2, y, w, line_metrics.height());
        keep_inside(box);
        pass.label(box, Qt::AlignCenter, line, label_backing);
        y = box.bottom();
    }
}

void CursorLayer::paint_cursor(const LayerPass& pass, QPointF pointer, double freq, bool dark, bool fine,
                               const QString& readout) const
{
    QPainter& painter = pass.painter;
    const PlotGeometry& g = pass.geometry;
    painter.setFont(cursor_font);
    const double top = g.plot.top();
    const double label_h = cursor_label_size.height();

    const double x = pointer.x();
    // The line normally overshoots the plot by 4 pixels at each end. In the strip that holds the
    // pointer it runs on to 2 pixels short of the strip's outer edge.
    const double y1 = g.top_strip.contains(pointer) ? g.top_strip.top() + 2 : top - 4;
    const double y2 = g.bottom_strip.contains(pointer) ? g.bottom_strip.bottom() - 2 : g.plot.bottom() + 4;
    painter.setPen(dark ? cursor_dark_pen : cursor_pen);
    painter.drawLine(QPointF(x, y1), QPointF(x, y2));
    pass.touched(QRectF(QPointF(x - 1, y1), QPointF(x + 1, y2)));
    const QString text = freq_text(freq, fine);
    const QFontMetricsF metrics(cursor_font);
    const double text_w = metrics.horizontalAdvance(text);
    // Centred on the line, then held inside the plot, the left limit winning if the text is wider
    // than the plot. With a plot from 0 to 800 and a text of 120, a pointer at 790 gives min(730,
    // 680) = 680.
    const double left = std::max(g.plot.left(), std::min(x - text_w / 2, g.plot.right() - text_w));
    // Top-aligned text has its baseline one ascent below the box's top, which puts it at top +
    // label_h.
    const QRectF box(left, top + label_h - metrics.ascent(), text_w, label_h);
    pass.label(box, Qt::AlignLeft | Qt::AlignTop, text, label_backing);

    if (readout.isEmpty())
        return;
    // Beside the frequency, right of it where it fits inside the plot, else left of it,
    // its middle level with the frequency's; never over text drawn before it (the
    // statistics, marker labels): past that text on the same line, else just under it.
    const QRectF ink = painter.boundingRect(box, Qt::AlignLeft | Qt::AlignTop, text);
    // Switched only after the frequency's extent is measured above, because painter.boundingRect
    // uses the painter's current font.
    painter.setFont(readout_font);
    const QFontMetricsF readout_metrics(readout_font);
    const double w = readout_metrics.horizontalAdvance(readout);
    const double h = readout_metrics.height();
    const double gap = 12;
    const double right_of = ink.right() + gap;
    const double left_of = ink.left() - gap - w;
    const auto fits = [&](double left) { return left >= g.plot.left() && left + w <= g.plot.right(); };
    QRectF readout_box(right_of, ink.center().y() - h / 2, w, h);
    if (!fits(right_of) || pass.covers_label(readout_box)) {
        const QRectF on_left(left_of, readout_box.top(), w, h);
        if (fits(left_of) && !pass.covers_label(on_left))
            readout_box = on_left;
        else {
            // Neither side is free, so start again from the right, or from the left held inside
            // the plot, and step around the labels met.
            readout_box.moveLeft(fits(right_of) ? right_of : std::max(g.plot.left(), left_of));
            for (const QRectF& other : pass.labels) {
                if (!readout_box.intersects(other))
                    continue;
                // With a plot ending at 800 and a readout 150 wide, a label ending at 600 moves it
                // to 612, as 762 still fits. One ending at 700 would need 862, so the readout
                // keeps its x and drops 2 pixels below that label.
                if (other.right() + gap + w <= g.plot.right())
                    readout_box.moveLeft(other.right() + gap);
                else
                    readout_box.moveTop(other.bottom() + 2);
            }
        }
    }
    pass.label(readout_box, Qt::AlignLeft | Qt::AlignVCenter, readout, label_backing);
}
