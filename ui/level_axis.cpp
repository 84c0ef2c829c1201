#include "ui/level_axis.h"

#include "ui/graph_grid.h"
#include "ui/grid_steps.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

// Between a label and the next one above it, and between a label and its line.
constexpr double label_gap = 4;
constexpr double line_gap = 2;
// Inside the plot's right edge, and around the text on its backing.
constexpr double edge_gap = 4;
constexpr double padding = 3;

}  // namespace

LevelAxis::LevelAxis(const QColor& background)
    : label_pen(background.lighter(800)), font(QFontDatabase::systemFont(QFontDatabase::GeneralFont)),
      backing(background)
{
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    backing.setAlpha(230);
}

void LevelAxis::layout(const QRectF& plot, double db_min, double db_max, double db_floor, double y_scale,
                       double y_origin)
{
    labels_.clear();
    const double pixels_per_db = std::abs(y_scale);
    const double line_step = GraphGrid::level_step(y_scale);
    if (!(line_step > 0) || plot.width() <= 0 || plot.height() <= 0)
        return;
    const QFontMetricsF metrics(font);
    const double height = metrics.height();
    // Multiples of the line step, so every label sits on a line.
    const double step = grid_steps::nice_step(line_step, (height + label_gap) / pixels_per_db);
    const grid_steps::Multiples levels = grid_steps::multiples(db_min, db_max, step, 1000);
    const double right = plot.right() - edge_gap;
    const auto box_of = [&](double y, const QString& text) {
        const double w = metrics.horizontalAdvance(text) + 2 * padding;
        return QRectF(right - w, y - line_gap - height, w, height);
    };
    for (std::int64_t i = levels.count - 1; i >= 0; --i) {
        const double level = levels.at(i);
        if (level >= db_max)
            continue;  // the frame's top row, where GraphGrid draws no line
        // As GraphGrid places the line.
        const double y = (double(float(level)) - db_floor) * y_scale + y_origin;
        Label label{level, QString::asprintf("%.0f", level), QString::asprintf("%.0f дБ", level), {}, {}, {}, {}};
        label.box = box_of(y, label.text);
        label.unit_box = box_of(y, label.with_unit);
        if (label.box.top() < plot.top() || label.unit_box.left() < plot.left())
            continue;
        label.image = render(label.box, label.text);
        label.unit_image = render(label.unit_box, label.with_unit);
        labels_.push_back(std::move(label));
    }
}

QImage LevelAxis::render(const QRectF& box, const QString& text) const
{
    // At the box's own pixel offset, so the glyphs come out as they would drawn in place.
    const QRect pixels = box.toAlignedRect();
    QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-pixels.topLeft());
    painter.fillRect(box, backing);
    painter.setFont(font);
    painter.setPen(label_pen);
    painter.drawText(box, Qt::AlignCenter, text);
    return image;
}

void LevelAxis::paint(const LayerPass& pass) const
{
    if (labels_.empty())
        return;
    bool unit = false;
    for (const Label& label : labels_) {
        const bool with_unit = !unit && !pass.covers_label(label.unit_box);
        const QRectF& box = with_unit ? label.unit_box : label.box;
        if (!with_unit && pass.covers_label(box))
            continue;
        unit = unit || with_unit;
        if (pass.measuring) {
            pass.touched(box);
            continue;
        }
        pass.painter.drawImage(box.toAlignedRect().topLeft(), with_unit ? label.unit_image : label.image);
    }
}
