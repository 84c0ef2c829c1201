#include "ui/ruler_widget.h"

#include "core/device_profile.h"
#include "engine/model.h"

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
}

RulerWidget::~RulerWidget() = default;

void RulerWidget::recalc()
{
    area = QRectF(32, 4, width() - 64, height() - 4);
    const std::optional<Frequency> rate = model->sample_rate();
    if (!rate)
        return;
    if (const DeviceProfile* profile = model->profile()) {
        const double lo = std::max(profile->freq_min, 0.0);
        const double hi = std::min(profile->freq_max, 1e10);
        const double r = *rate;
        const double range = hi - lo + r;
        const double mid = (lo + hi) / 2;
        scale = (width() - 64) / range;
        left_freq = mid - range / 2;
        const double right = mid + range / 2;
        x0 = 32;

        ticks.clear();
        for (double f = std::floor(left_freq * 1e-8) * 1e8; f <= right; f += 1e8)
            ticks.emplace_back(f, (f - left_freq) * scale + x0);

        const Band band = model->band();
        const double h = height();
        const double cx = (band.center - left_freq) * scale + x0;
        center_rect = QRectF(cx - 30, 0, 60, h);
        const double band_left = ((band.center - left_freq) - band.span / 2) * scale + x0;
        const double band_right = ((band.center - left_freq) + band.span / 2) * scale + x0;
        band_rect = QRectF(band_left, 0, band_right - band_left, h);

        label_step = 500e6;
        for (double step : {100e6, 200e6}) {
            if (scale * step >= 1.4 * label_size.width()) {
                label_step = step;
                break;
            }
        }
    }
    update();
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

    painter.setBrush(center_color);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(center_rect, 6, 6);
    painter.fillRect(band_rect, band_color);

    if (label_step > 0) {
        for (const auto& [f, x] : ticks) {
            if (std::fmod(f, label_step) != 0)
                continue;
            const QRectF box(x - label_size.width() / 2, area.top(), label_size.width(), area.height());
            // Labels wider than the box (above 10 GHz) are drawn in full rather than clipped.
            if (std::fmod(f, 1e9) == 0) {
                painter.setPen(ghz_pen);
                painter.setFont(ghz_font);
                painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                                 QString::asprintf("%.0fG", f * 1e-9));
            } else {
                painter.setPen(label_pen);
                painter.setFont(label_font);
                painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                                 QString::asprintf("%.1f", f * 1e-9));
            }
        }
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
    const double press_x = event->position().x();
    double center = model->band().center;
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
