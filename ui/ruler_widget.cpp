#include "ui/ruler_widget.h"

#include "core/device_profile.h"
#include "engine/model.h"
#include "ui/grid_steps.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

RulerWidget::RulerWidget(QWidget* parent, Model* model) : QWidget(parent), model(model)
{
    base_color = QColor(40, 80, 40);
    label_pen = QPen(base_color.lighter(260));
    ghz_pen = QPen(base_color.lighter(300));
    label_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    label_font.setPixelSize(20);
    label_font.setWeight(QFont::Weight(400));
    ghz_font = label_font;
    ghz_font.setWeight(QFont::Weight(700));
    label_size = QFontMetricsF(ghz_font).boundingRect(QStringLiteral("2.4")).size();
    // darker() with a factor below 100 lightens: 10000 / 60 = 166 %.
    tick_pen = QPen(QBrush(base_color.darker(60)), 3.0);
    center_color = base_color.lighter(160);
    band_color = base_color.lighter(200);

    setFixedHeight(int(std::lround(2.0 + label_size.height())) + 4);
    connect(model, &Model::source_changed, this, &RulerWidget::recalc);
    connect(model, &Model::band_changed, this, &RulerWidget::recalc);
    connect(model, &Model::selector_changed, this, &RulerWidget::recalc);  // a SoapySDR device brings its range
}

RulerWidget::~RulerWidget() = default;

namespace {

// Ticks closer than this merge into a bar (the pen is 3 pixels wide).
constexpr double min_tick_spacing = 4;
// Labels and ticks a strip can hold at most, whatever the range.
constexpr std::int64_t max_marks = 2000;

}  // namespace

void RulerWidget::recalc()
{
    area = QRectF(32, 4, width() - 64, height() - 4);
    // Emptied before the checks below, so an early return leaves a bare strip instead of marks
    // from the previous device.
    ticks.clear();
    labels.clear();
    center_rect = band_rect = QRectF();
    const std::optional<Frequency> rate = model->sample_rate();
    const DeviceProfile* profile = model->profile();
    if (!rate || !profile) {
        update();
        return;
    }
    const double lo = std::max(profile->freq_min, 0.0);
    const double hi = std::min(profile->freq_max, 1e10);
    const double r = *rate;
    // Half a sample rate is added at both ends so that the band stays in view when tuned to a
    // limit. For 0 to 6 GHz at 20 MHz the range is 6.02 GHz, starting at -10 MHz; a width of 1268
    // leaves 1204 usable pixels, so 100 MHz takes 20.
    const double range = hi - lo + r;
    const double mid = (lo + hi) / 2;
    const double usable = width() - 64;
    // A rate no device has (not finite, or beyond the doubles' range) leaves no scale to draw.
    if (!std::isfinite(range) || !(range > 0) || !(usable > 0)) {
        // Zero tells mousePressEvent that there is no scale, and it then starts no drag.
        scale = 0;
        update();
        return;
    }
    scale = usable / range;
    left_freq = mid - range / 2;
    const double right = mid + range / 2;
    x0 = 32;

    // Every 100 MHz, or every power of ten of that which leaves the ticks apart;
    // the first lies at or left of the range's start.
    const double tick_step = grid_steps::nice_step(100e6, min_tick_spacing / scale, true);
    // In the same example the first tick is -100 MHz, at x = 14, inside the left margin.
    const grid_steps::Multiples marks =
        grid_steps::multiples(std::floor(left_freq / tick_step) * tick_step, right, tick_step, max_marks);
    ticks.reserve(std::size_t(marks.count));
    for (std::int64_t i = 0; i < marks.count; ++i) {
        const double f = marks.at(i);
        ticks.emplace_back(f, (f - left_freq) * scale + x0);
    }

    const Band band = model->band();
    const double h = height();
    const double cx = (band.center - left_freq) * scale + x0;
    // The marker is 60 pixels wide whatever the span: a 20 MHz band at 20 pixels per 100 MHz
    // covers just 4 pixels, too few to grab easily.
    center_rect = QRectF(cx - 30, 0, 60, h);
    const double band_left = ((band.center - left_freq) - band.span / 2) * scale + x0;
    const double band_right = ((band.center - left_freq) + band.span / 2) * scale + x0;
    band_rect = QRectF(band_left, 0, band_right - band_left, h);

    if (tick_step > 0)
        place_labels(tick_step, right);
    update();
}

// Tries the steps of grid_steps::series in turn and keeps the first whose labels all stand apart;
// if none of the 60 does, the strip has no labels.
void RulerWidget::place_labels(double tick_step, double right)
{
    const QFontMetricsF label_metrics(label_font);
    const QFontMetricsF ghz_metrics(ghz_font);
    // The spacing the labels always had: 1.4 label widths from centre to centre.
    const double gap = 0.4 * label_size.width();
    const double edge = width();
    std::vector<Label> candidate;
    for (int i = 0; i < 60; ++i) {
        const double step = grid_steps::series(tick_step, i);
        // Too tight for even the narrowest text: no need to lay it out.
        if (!std::isfinite(step) || step * scale < gap)
            continue;
        const grid_steps::Multiples at = grid_steps::multiples(left_freq, right, step, max_marks);
        if (at.count == 0)
            continue;
        candidate.clear();
        bool apart = true;
        for (std::int64_t k = 0; k < at.count && apart; ++k) {
            const double f = at.at(k);
            // The comparison is exact: 2e9 gives "2G" and 2.4e9 gives "2.4", but a multiple of 1e9
            // off by a rounding error would read "2.0".
            const bool ghz = std::fmod(f, 1e9) == 0;
            QString text = ghz ? QString::asprintf("%.0fG", f * 1e-9) : QString::asprintf("%.1f", f * 1e-9);
            const double w = (ghz ? ghz_metrics : label_metrics).horizontalAdvance(text);
            const double x = (f - left_freq) * scale + x0;
            // With texts 30 wide and a gap of 12, neighbouring centres need 42 pixels between
            // them. The first clash ends the loop and rejects the whole step.
            apart = candidate.empty() || x - w / 2 >= candidate.back().x + candidate.back().width / 2 + gap;
            candidate.push_back({x, w, ghz, std::move(text)});
        }
        if (!apart)
            continue;
        // A label cut by an edge would read as another frequency ("G" for "0G"): leave it out.
        for (Label& label : candidate)
            if (label.x - label.width / 2 - 1 >= 0 && label.x + label.width / 2 + 1 <= edge)
                labels.push_back(std::move(label));
        return;
    }
}

void RulerWidget::resizeEvent(QResizeEvent* event)
{
    recalc();
    QWidget::resizeEvent(event);
}

void RulerWidget::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), base_color);
    if (model->source() == DataSource::File)
        return;

    // The marker comes first, the band over it and the text last, or the fills would cover the
    // labels.
    painter.setBrush(center_color);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(center_rect, 6, 6);
    painter.fillRect(band_rect, band_color);

    for (const Label& label : labels) {
        const QRectF box(label.x - label.width / 2, area.top(), label.width, area.height());
        painter.setPen(label.ghz ? ghz_pen : label_pen);
        painter.setFont(label.ghz ? ghz_font : label_font);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, label.text);
    }

    painter.setPen(tick_pen);
    const double h = height();
    for (const auto& [f, x] : ticks)
        painter.drawLine(QPointF(x, h), QPointF(x, h - 2));
}

void RulerWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || model->paused() || model->replay()
        || model->source() == DataSource::File) {
        QWidget::mousePressEvent(event);
        return;
    }
    // No scale (no rate, or one beyond any device): nothing to point at.
    if (!(scale > 0)) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double press_x = event->position().x();
    double center = model->band().center;
    // A press on the marker keeps the present centre, so grabbing it does not make the band jump.
    // Elsewhere the band is sent to the pointer at once, and the centre tune() returns, not the
    // one requested, becomes the drag's base.
    if (!center_rect.contains(event->position()))
        center = model->tune((press_x - x0) / scale + left_freq, 0).center;
    drag = std::make_unique<Drag>(Drag{int(std::lround(press_x)), center});
    event->accept();
}

void RulerWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !drag) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Each move is measured from the press, not from the previous move, so rounding does not build
    // up: 10 pixels at 20 pixels per 100 MHz is 50 MHz from the starting centre.
    model->tune((event->position().x() - drag->press_x) / scale + drag->center, 0);
    event->accept();
}

void RulerWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    drag.reset();
    event->accept();
}
