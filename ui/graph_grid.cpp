#include "ui/graph_grid.h"

#include "ui/grid_steps.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

QPen cosmetic_pen(const QColor& color, Qt::PenStyle style)
{
    QPen pen(color, 0, style);
    pen.setCosmetic(true);
    return pen;
}

// Grid lines closer than this would only grey the plot.
constexpr double min_line_spacing = 2;
// No grid, whatever its step, gets more lines than this.
constexpr std::int64_t max_lines = 20000;

}  // namespace

GraphGrid::GraphGrid(const QColor& background)
    : db_grid_pen(cosmetic_pen(background.lighter(200), Qt::DotLine)),
      grid_100k_pen(cosmetic_pen(background.lighter(200), Qt::DashLine)),
      grid_1m_pen(cosmetic_pen(background.lighter(200), Qt::SolidLine)),
      grid_10m_pen(QPen(background.lighter(300), 3, Qt::SolidLine)),
      tick_pen(QPen(background.lighter(600), 3, Qt::SolidLine)),
      label_pen(QPen(background.lighter(800))),
      label_font(QStringLiteral("Ubuntu"))
{
    label_font.setPixelSize(20);
    label_font.setWeight(QFont::Normal);
}

void GraphGrid::layout(double start_freq, double stop_freq, double pixels_per_hz_, double x_origin,
                       QSizeF label_size)
{
    pixels_per_hz = pixels_per_hz_;
    const auto x_of = [&](double freq) { return (freq - start_freq) * pixels_per_hz + x_origin; };
    // Counted before any line is made, so that no range (a wild rate from a
    // hand-edited file) can loop for ever or fill memory; lines closer than
    // two pixels would only grey the plot and are left out.
    const auto fill = [&](Lines& list, double step, double from) {
        list.clear();
        if (!(step * pixels_per_hz >= min_line_spacing))
            return;
        const grid_steps::Multiples lines = grid_steps::multiples(from, stop_freq, step, max_lines);
        list.reserve(std::size_t(lines.count));
        for (std::int64_t i = 0; i < lines.count; ++i)
            list.emplace_back(lines.at(i), x_of(lines.at(i)));
    };
    // Each grid starts at or left of the band's start.
    const auto below = [&](double step) { return std::floor(start_freq / step) * step; };
    if (pixels_per_hz >= 0.0002)
        fill(grid_100k, 1e5, below(1e5));
    else
        grid_100k.clear();
    fill(grid_1m, 1e6, below(1e6));
    fill(grid_10m, 1e7, below(1e7));

    // 1, 2, 5, 10, 20, 50 … MHz: the first whose labels keep apart. Texts longer
    // than the four-digit sample need room in proportion.
    const double widest = std::max(std::abs(start_freq), std::abs(stop_freq));
    const int digits = std::isfinite(widest) ? int(QString::asprintf("%.0f", widest * 1e-6).size()) : 4;
    const double c = 1.4 * label_size.width() * std::max(digits, 4) / 4.0;
    label_step = pixels_per_hz > 0 ? grid_steps::nice_step(1e6, c / pixels_per_hz) : 0;
    fill(label_marks, label_step, below(1e6));
}

double GraphGrid::level_step(double y_scale)
{
    const double pixels_per_db = std::abs(y_scale);
    return pixels_per_db > 0 ? grid_steps::nice_step(10, min_line_spacing * 2 / pixels_per_db) : 0;
}

void GraphGrid::paint_levels(QPainter& painter, const QRectF& plot, double db_min, double db_max, double db_floor,
                             double y_scale, double y_origin) const
{
    // None for a range that is not finite.
    const double step = level_step(y_scale);
    const grid_steps::Multiples levels = grid_steps::multiples(db_min, db_max, step, max_lines);
    painter.setPen(db_grid_pen);
    for (std::int64_t i = 0; i < levels.count; ++i) {
        const double level = levels.at(i);
        if (level >= db_max)
            break;  // the frame's top row
        const double y = (double(float(level)) - db_floor) * y_scale + y_origin;
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
}

void GraphGrid::paint_lines(QPainter& painter, const QRectF& plot) const
{
    const double top = plot.top();
    const double bottom = plot.bottom();
    const auto draw = [&](const Lines& list, const QPen& pen) {
        painter.setPen(pen);
        for (const auto& [f, x] : list)
            painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    };
    draw(grid_100k, grid_100k_pen);
    draw(grid_1m, grid_1m_pen);
    draw(grid_10m, grid_10m_pen);
}

void GraphGrid::paint_labels(QPainter& painter, const QRectF& top_strip, const QRectF& bottom_strip,
                             double width) const
{
    painter.setPen(label_pen);
    painter.setFont(label_font);
    const QFontMetricsF label_metrics(label_font);
    const double box_width = label_step * pixels_per_hz;
    for (const auto& [f, x] : label_marks) {
        const QString text = QString::asprintf("%.0f", f * 1e-6);
        // A label cut by the window edge would read as another frequency ("400"): leave it out.
        const double text_w = label_metrics.horizontalAdvance(text);
        if (x - text_w / 2 < 0 || x + text_w / 2 > width)
            continue;
        for (const QRectF& strip : {bottom_strip, top_strip})
            painter.drawText(QRectF(x - box_width / 2, strip.top(), box_width, strip.height()), Qt::AlignCenter,
                             text);
    }
}

void GraphGrid::paint_ticks(QPainter& painter, const QRectF& plot) const
{
    const double top = plot.top();
    const double bottom = plot.bottom();
    painter.setPen(tick_pen);
    for (const auto& [f, x] : grid_1m) {
        painter.drawLine(QPointF(x, top - 4), QPointF(x, top + 4));
        painter.drawLine(QPointF(x, bottom - 4), QPointF(x, bottom + 4));
    }
}

bool GraphGrid::line_colour(QRgb rgb) const
{
    for (const QPen* pen : {&db_grid_pen, &grid_100k_pen, &grid_1m_pen, &grid_10m_pen}) {
        if (rgb == (pen->color().rgb() & 0xffffffu))
            return true;
    }
    return false;
}
