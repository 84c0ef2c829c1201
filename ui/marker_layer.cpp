/*
 * Turns the marker set's readings into triangles, numbers and labels on the plot, and turns mouse
 * and key input into changes of that set. Painting and hit-testing share layout(), which takes a
 * fresh trace() and steers labels round the rectangles that paint() saved from the layers before
 * it. The input handlers change the set first and then emit changed(), leaving it to listeners to
 * redraw. Text and glyphs go through a small image cache, so a frame whose markers keep their
 * texts and sub-pixel offsets is mostly blits.
 */
#include "ui/marker_layer.h"

#include "app/config.h"
#include "engine/model.h"
#include "ui/key_filter.h"

#include <QDebug>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Pixels. layout() sizes the hit rectangle from these and paint() the triangle, so the two stay in
// agreement.
constexpr double glyph_half_width = 6;
constexpr double glyph_height = 10;

}  // namespace

MarkerLayer::MarkerLayer(QObject* parent, Model* model, TraceSource trace, const QColor& background)
    : QObject(parent), model(model), trace_source(std::move(trace)),
      font(QFontDatabase::systemFont(QFontDatabase::GeneralFont)), number_font(font), pen(Qt::yellow),
      outline(background, 1), fill(Qt::yellow), backing(background)
{
    font.setPixelSize(16);
    font.setWeight(QFont::Bold);
    number_font.setPixelSize(12);
    number_font.setWeight(QFont::Bold);
    // Measured after the size and weight are set; paint() steps its baselines by these numbers,
    // and layout() sizes the label from the same font.
    const QFontMetricsF metrics(font);
    ascent = metrics.ascent();
    line_spacing = metrics.lineSpacing();
    backing.setAlpha(230);
    connect(&model->key_filter(), &KeyFilter::key_pressed, this, &MarkerLayer::key_pressed);
    connect(model, &Model::band_changed, this, &MarkerLayer::band_changed);
}

// Without a trace the bin count falls back to the configured FFT size, so markers can still be
// checked against the band. Center 100 MHz, span 20 MHz and 2000 bins give a start of 90 MHz and
// 10 kHz per bin. With no bins or a span that isn't finite, bin_hz is 0.
MarkerTrace MarkerLayer::trace() const
{
    const std::vector<float>* levels = trace_source ? trace_source() : nullptr;
    const Band band = model->band();
    MarkerTrace t;
    t.levels = levels ? levels->data() : nullptr;
    t.bins = levels ? levels->size() : std::size_t(std::max(config().fft_size.load(), 0));
    t.start_freq = band.center - band.span / 2;
    t.bin_hz = t.bins > 0 && std::isfinite(band.span) ? band.span / double(t.bins) : 0;
    return t;
}

QString MarkerLayer::mhz_text(double freq)
{
    return QString::asprintf("%.3f", freq * 1e-6);
}

QString MarkerLayer::level_text(std::optional<float> level)
{
    // A level that is infinite or NaN shows the same dash as a missing one.
    return level && std::isfinite(*level) ? QString::asprintf("%.1f", double(*level)) : QStringLiteral("—");
}

QString MarkerLayer::delta_mhz_text(std::optional<double> delta)
{
    return delta ? QString::asprintf("%+.3f", *delta * 1e-6) : QStringLiteral("—");
}

QString MarkerLayer::delta_level_text(std::optional<float> delta)
{
    return delta && std::isfinite(*delta) ? QString::asprintf("%+.1f", double(*delta)) : QStringLiteral("—");
}

QString MarkerLayer::label_text(const MarkerSet::Reading& r)
{
    QString text = QStringLiteral("%1  %2 МГц  %3 дБ").arg(r.number).arg(mhz_text(r.freq), level_text(r.level));
    // The line break is what layout() splits on to get the label's lines.
    if (r.delta_freq)
        text += QStringLiteral("\nΔ %1 МГц  %2 дБ").arg(delta_mhz_text(r.delta_freq), delta_level_text(r.delta_level));
    return text;
}

std::vector<MarkerLayer::Placed> MarkerLayer::layout(const PlotGeometry& g) const
{
    std::vector<Placed> placed;
    const MarkerTrace t = trace();
    // An empty result means nothing is drawn and marker_at() finds nothing.
    if (!t.has_levels() || g.plot.width() <= 0 || g.plot.height() <= 0 || g.y_scale == 0)
        return placed;
    std::vector<MarkerSet::Reading> readings = set_.readings(t);
    // The selected one last, so that it is drawn over the others.
    std::stable_partition(readings.begin(), readings.end(), [](const MarkerSet::Reading& r) { return !r.selected; });

    const QFontMetricsF metrics(font);
    const QFontMetricsF number_metrics(number_font);
    const QRectF& plot = g.plot;
    for (const MarkerSet::Reading& r : readings) {
        // A marker without a level gets no rectangle, so it can't be clicked either.
        if (!r.level)
            continue;
        Placed p;
        p.reading = r;
        // An infinite or NaN level has no usable y; such a marker stands on the plot's bottom
        // edge.
        const double y = std::isfinite(*r.level) ? g.y_of(double(*r.level)) : plot.bottom();
        // A trace above the view leaves the tip glyph_height below the top edge: with the plot's
        // top at 20 and the level at y 12, the tip is at 30.
        p.tip = QPointF(g.x_of(r.freq), std::clamp(y, plot.top() + glyph_height, plot.bottom()));
        // The triangle plus room for its rim. For a tip at (100, 50) this spans x 93 to 107 and y
        // 38 to 51, while the triangle itself spans x 94 to 106 and y 39 to 49.
        p.glyph = QRectF(p.tip.x() - glyph_half_width - 1, p.tip.y() - glyph_height - 2, 2 * glyph_half_width + 2,
                         glyph_height + 3);
        // The number over the triangle tells which label is whose where labels stack.
        const QString number = QString::number(r.number);
        const double number_w = number_metrics.horizontalAdvance(number);
        p.number = QRectF(p.tip.x() - number_w / 2, p.glyph.top() - number_metrics.ascent(), number_w,
                          number_metrics.ascent());
        p.lines = label_text(r).split(QLatin1Char('\n'));

        // Above the triangle and above the labels in its way; under it, and under them, when
        // that would leave the plot.
        double text_w = 0;
        for (const QString& line : p.lines)
            text_w = std::max(text_w, metrics.horizontalAdvance(line));
        const QSizeF size(std::ceil(text_w), std::ceil(metrics.lineSpacing() * double(p.lines.size())));
        QRectF box(p.tip.x() - size.width() / 2, p.number.top() - 1 - size.height(), size.width(), size.height());
        // The 3 pixels leave room for the backing that paint() adds at each side. The inner max
        // keeps the upper limit from falling below the lower one, which std::clamp forbids; a
        // label wider than the plot starts at its left edge and overhangs on the right.
        box.moveLeft(
            std::clamp(box.left(), plot.left() + 3, std::max(plot.left() + 3, plot.right() - 3 - box.width())));
        // Both sides are widened by the backing's margin, so backings don't overlap, not just
        // texts. The marker being placed isn't in `placed` yet and so can't block itself.
        const auto in_way = [&](const QRectF& b) {
            std::vector<QRectF> hit;
            for (const Placed& other : placed)
                for (const QRectF& o : {other.label.adjusted(-3, 0, 3, 0), other.glyph, other.number})
                    if (b.adjusted(-3, 0, 3, 0).intersects(o))
                        hit.push_back(o);
            for (const QRectF& o : avoid_)
                if (b.adjusted(-3, 0, 3, 0).intersects(o))
                    hit.push_back(o);
            return hit;
        };
        // Jumping over one rectangle may land on another, hence the repeated test. The box moves
        // in one direction only, so a rectangle once passed is never hit again and the limit on
        // tries is ample. Going up, a 20 pixel high box hitting a rectangle with its top at 60
        // moves to top 39.
        const auto stack = [&](bool up) {
            for (std::size_t tries = 0; tries <= 3 * (placed.size() + avoid_.size()); ++tries) {
                const std::vector<QRectF> hit = in_way(box);
                if (hit.empty())
                    return;
                for (const QRectF& o : hit)
                    box.moveTop(up ? std::min(box.top(), o.top() - box.height() - 1)
                                   : std::max(box.top(), o.bottom() + 1));
            }
        };
        stack(true);
        // No room above: start again just under the tip and search downwards, at the same
        // horizontal position.
        if (box.top() < plot.top()) {
            box.moveTop(p.tip.y() + 4);
            stack(false);
        }
        // Staying inside the plot wins over keeping clear of others, so labels may overlap here.
        if (box.bottom() > plot.bottom())
            box.moveBottom(plot.bottom());
        p.label = box;
        placed.push_back(p);
    }
    return placed;
}

void MarkerLayer::paint(const LayerPass& pass) const
{
    // The drawing pass follows its measuring pass with nothing changed between: it draws
    // what was measured, without laying the labels out again.
    if (pass.measuring || !measured) {
        // Copied before the loop below adds this layer's own labels, or each marker would dodge
        // itself. It must be set before layout(), which reads it, and is kept for marker_at(), so
        // that clicks meet the labels where they were drawn.
        avoid_ = pass.labels;
        placed_ = layout(pass.geometry);
    }
    // Good for one drawing pass only: a second one without a measuring pass before it lays out
    // afresh.
    measured = pass.measuring;
    const std::vector<Placed>& placed = placed_;
    QPainter& painter = pass.painter;
    painter.setFont(font);
    for (const Placed& p : placed) {
        const QPolygonF triangle{QPointF(p.tip.x(), p.tip.y() - 1),
                                 QPointF(p.tip.x() - glyph_half_width, p.tip.y() - 1 - glyph_height),
                                 QPointF(p.tip.x() + glyph_half_width, p.tip.y() - 1 - glyph_height)};
        // The number sits on the triangle's top: one image for both.
        const QRectF mark = p.glyph | p.number;
        const QRectF behind = p.label.adjusted(-3, 0, 3, 0);
        // Added on both passes, so layers painted later see the same obstacles in each.
        pass.labels.push_back(behind);
        if (pass.measuring) {
            pass.touched(p.glyph);
            pass.touched(p.number);
            pass.touched(behind);
            continue;
        }
        // Rounded outwards to whole pixels; the fraction left over goes into the key. A tip at x
        // 100.25 in a rectangle starting at 93 gives 7.25, and so does a tip at 105.25, so a shift
        // by whole pixels reuses the image.
        const QRect mark_pixels = mark.toAlignedRect();
        const QPointF mark_at = p.tip - QPointF(mark_pixels.topLeft());
        // The key must hold everything that alters the picture: anything variable added to the
        // drawing below has to be added here too. The leading letter keeps triangles and labels
        // apart.
        const QString mark_key = QString::asprintf("m%d%d %.4f %.4f %.4f", p.reading.number, int(p.reading.selected),
                                                   mark_at.x(), mark_at.y(), p.number.top() - mark_pixels.top());
        painter.drawImage(mark_pixels.topLeft(), image(mark_key, mark_pixels, [&](QPainter& q) {
            // A dark rim keeps a hollow triangle visible over a bright glowmap.
            q.setPen(outline);
            q.setBrush(Qt::NoBrush);
            q.drawPolygon(triangle.translated(0, -1));
            q.setPen(pen);
            q.setBrush(p.reading.selected ? QBrush(fill) : QBrush(Qt::NoBrush));
            q.drawPolygon(triangle);
            q.setBrush(Qt::NoBrush);
            q.setFont(number_font);
            q.drawText(p.number, Qt::AlignHCenter | Qt::AlignBottom, QString::number(p.reading.number));
        }));
        // As LayerPass::label draws, line by line: the labels' layout is known already.
        const QRect label_pixels = behind.toAlignedRect();
        const QPointF label_at = behind.topLeft() - QPointF(label_pixels.topLeft());
        const QString label_key = QString::asprintf("l%.4f %.4f %.4f|", label_at.x(), label_at.y(), behind.width())
                                  + p.lines.join(QLatin1Char('\n'));
        painter.drawImage(label_pixels.topLeft(), image(label_key, label_pixels, [&](QPainter& q) {
            q.fillRect(behind, backing);
            q.setPen(pen);
            q.setFont(font);
            double baseline = p.label.top() + ascent;
            for (const QString& line : p.lines) {
                q.drawText(QPointF(p.label.left(), baseline), line);
                baseline += line_spacing;
            }
        }));
    }
}

// `draw` works in widget coordinates; the translation maps them into the image. A full cache is
// emptied whole. The returned reference holds only until the next call, which may clear or rehash
// the table, so callers blit at once.
const QImage& MarkerLayer::image(const QString& key, const QRect& pixels,
                                 const std::function<void(QPainter&)>& draw) const
{
    if (const auto it = images_.constFind(key); it != images_.constEnd())
        return *it;
    if (images_.size() >= cached_images)
        images_.clear();
    // Drawn at the frame's own sub-pixel offset, so the image holds what drawing in place would.
    QImage image(pixels.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is moved into the cache.
        QPainter painter(&image);
        painter.translate(-QPointF(pixels.topLeft()));
        draw(painter);
    }
    return *images_.insert(key, std::move(image));
}

int MarkerLayer::marker_at(QPointF pos, const PlotGeometry& geometry) const
{
    const std::vector<Placed> placed = layout(geometry);
    // Reverse drawing order, so the topmost marker wins; the triangle gets 2 extra pixels all
    // round as an easier target.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it)
        if (it->glyph.adjusted(-2, -2, 2, 2).contains(pos) || it->number.contains(pos) || it->label.contains(pos))
            return it->reading.number;
    return 0;
}

void MarkerLayer::select(int number)
{
    // Choosing the marker that is already selected emits nothing.
    if (set_.selected() != number && set_.select(number))
        emit changed();
}

bool MarkerLayer::press(QPointF pos, const PlotGeometry& geometry)
{
    const int number = marker_at(pos, geometry);
    if (number == 0)
        return false;
    // Set even when the selection doesn't change, so an already selected marker can be dragged.
    dragged = number;
    if (set_.select(number))
        emit changed();
    return true;
}

bool MarkerLayer::move(QPointF pos, const PlotGeometry& geometry)
{
    if (!dragged)
        return false;
    // Dragging beyond the plot holds the marker at the edge frequency. The event counts as taken
    // even when the marker stays put.
    const double x = std::clamp(pos.x(), geometry.plot.left(), geometry.plot.right());
    if (set_.move(*dragged, trace(), geometry.freq_at(x)))
        emit changed();
    return true;
}

bool MarkerLayer::release()
{
    if (!dragged)
        return false;
    // Logged once, at the drag's end, and before the reset clears the number.
    log_marker(*dragged);
    dragged.reset();
    return true;
}

bool MarkerLayer::double_click(QPointF pos, const PlotGeometry& geometry)
{
    // Also guards the division below.
    if (!geometry.plot.contains(pos) || geometry.freq.pixels_per_hz <= 0)
        return false;
    if (const int number = marker_at(pos, geometry)) {
        // On a marker: that one, not another on top of it.
        if (set_.select(number))
            emit changed();
        return true;
    }
    // Converts the reach from pixels to Hz: 800 pixels over 20 MHz are 0.00004 pixels per Hz, so
    // 10 pixels become 250 kHz.
    const int number = set_.place(trace(), geometry.freq_at(pos.x()), pick_reach / geometry.freq.pixels_per_hz);
    if (number == 0)
        return false;
    log_marker(number);
    emit changed();
    return true;
}

void MarkerLayer::band_changed()
{
    if (set_.keep_within(trace())) {
        const std::vector<MarkerSet::Marker>& left = set_.markers();
        // A dragged marker that fell out of the band ends its drag, or move() would go on with a
        // number no longer in the set. This comes before the signal, so listeners see dragging()
        // already settled.
        if (dragged &&
            std::none_of(left.begin(), left.end(), [this](const MarkerSet::Marker& m) { return m.number == *dragged; }))
            dragged.reset();
        emit changed();
    }
}

void MarkerLayer::key_pressed(Qt::Key key, bool auto_repeat)
{
    if (auto_repeat)
        return;
    // Stays 0 when a search finds nothing, and for Delete, which has emitted by itself and has no
    // marker to log.
    int number = 0;
    if (key == Qt::Key_P)
        number = set_.peak_search(trace());
    else if (key == Qt::Key_N)
        number = set_.next_peak(trace());
    else if (key == Qt::Key_Delete && set_.remove_selected())
        emit changed();
    if (number == 0)
        return;
    log_marker(number);
    emit changed();
}

void MarkerLayer::log_marker(int number) const
{
    // Goes through fresh readings, so a number that isn't among them logs nothing.
    for (const MarkerSet::Reading& r : readings())
        if (r.number == number)
            qDebug().noquote()
                << QStringLiteral("marker %1: %2 MHz %3 dB").arg(number).arg(mhz_text(r.freq), level_text(r.level));
}
