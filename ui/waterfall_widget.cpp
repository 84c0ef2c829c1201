/*
 * Turns spectrum rows into a scrolling picture and answers pointer questions about it. add_rows()
 * stores rows in the history and, while the ring image is valid, colours just those lines.
 * paintEvent() then chooses the cheapest way to a correct image: use the ring as it is, move it
 * sideways with shift_to(), or colour it again with render_all(). The ring, drawn_axis, the colour
 * table and the two column caches belong together, so whatever changes one must renew the others
 * or clear image_valid. Labels and cursor are painted over the ring and never stored in it.
 */
#include "ui/waterfall_widget.h"

#include "engine/model.h"
#include "sources/sdr_config.h"

#include <QCursor>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace {

QPen cosmetic_pen(const QColor& color, Qt::PenStyle style)
{
    QPen pen(color, 0, style);
    pen.setCosmetic(true);
    return pen;
}

// Seconds between time labels: the first of these at least `min_seconds` apart.
double label_step(double min_seconds)
{
    static constexpr double steps[] = {0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1800, 3600};
    for (const double s : steps)
        if (s >= min_seconds)
            return s;
    // Beyond the table the step is a whole number of hours: a minimum of 4000 s gives 7200 s.
    return steps[std::size(steps) - 1] * std::ceil(min_seconds / steps[std::size(steps) - 1]);
}

}  // namespace

WaterfallWidget::WaterfallWidget(QWidget* parent, Model* model)
    : QWidget(parent), model(model), background(QColor(20, 20, 20).rgb())
{
    cursor_pen = cosmetic_pen(Qt::yellow, Qt::DotLine);
    tick_pen = cosmetic_pen(QColor(200, 200, 200), Qt::SolidLine);
    label_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    label_font.setPixelSize(13);
    readout_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    readout_font.setPixelSize(16);
    readout_font.setWeight(QFont::Bold);
    // The ring covers the whole widget at each paint, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events are needed without a pressed button too, since the readout follows the pointer.
    setMouseTracking(true);
    setMinimumHeight(32);
}

WaterfallWidget::~WaterfallWidget() = default;

FreqAxis WaterfallWidget::axis() const
{
    if (axis_source)
        return axis_source();
    // The graph's layout: an 8-pixel margin on either side.
    const Band band = model->band();
    const double w = width() - 16;
    // At a width of 816 and a span of 8 MHz the plot runs from x = 8 to 808 at 0.0001 pixels per
    // Hz. A zero span gives scale 0, which fill_columns() and readout() treat as no axis.
    return FreqAxis{band.center - band.span / 2, band.span > 0 ? w / band.span : 0, 8, 8, 8 + w};
}

void WaterfallWidget::reset(int width, int capacity)
{
    rows.reset(width, capacity);
    // With no rows left there is no newest time to stay ahead of, so the next row keeps its own
    // time.
    time_offset = 0;
    image_valid = false;
    update();
}

void WaterfallWidget::clear()
{
    rows.clear();
    time_offset = 0;
    image_valid = false;
    update();
}

void WaterfallWidget::release()
{
    rows.release();
    ring = QImage();
    time_offset = 0;
    image_valid = false;
}

void WaterfallWidget::band_changed()
{
    if (rows.size() == 0)
        return;
    const Band now = model->band();
    const Band last = rows.info(0).band;
    // Only the newest row's band is compared, but clear() drops all rows. With rows at 99 to 101
    // MHz, a move to 100.5 to 102.5 keeps them; a move to 101 to 103 merely touches and clears
    // them.
    const bool overlap = now.center - now.span / 2 < last.center + last.span / 2
        && last.center - last.span / 2 < now.center + now.span / 2;
    if (!overlap)
        clear();
}

void WaterfallWidget::set_foreign_cursor(std::optional<double> x)
{
    // Called on each draw tick, so an unchanged position must not cause a repaint.
    if (x != foreign_cursor) {
        foreign_cursor = x;
        update();
    }
}

void WaterfallWidget::add_rows(const WaterfallRows::Batch& batch)
{
    // The history copies exactly its own width from each row, so a batch of another width must not
    // reach push().
    if (batch.width != rows.width() || batch.rows.empty() || rows.capacity() == 0)
        return;
    for (std::size_t i = 0; i < batch.rows.size(); ++i) {
        WaterfallRowInfo info = batch.rows[i];
        info.time_us += time_offset;
        if (rows.size() > 0 && info.time_us < rows.info(0).time_us) {
            // Time ran back: the row follows the newest as the next interval would. (The
            // same time is a retune within the interval: its rows stand side by side in time.)
            const std::int64_t next = rows.info(0).time_us + rows.info(0).interval_us;
            // If the newest row is at 5,000,000 µs with an interval of 100,000 and a row arrives
            // at 0, it is placed at 5,100,000 and the offset grows by that much; the next, at
            // 100,000, then lands at 5,200,000.
            time_offset += next - info.time_us;
            info.time_us = next;
        }
        rows.push(batch.row(i), info);
    }
    // An invalid ring is left alone: the next paint colours it from the history, which already
    // holds these rows.
    if (image_valid && ring.height() > 0) {
        // Only the new rows are coloured; the ring's head moves up over the oldest lines.
        const int h = ring.height();
        const int added = int(std::min<std::size_t>(batch.rows.size(), std::size_t(h)));
        head = ((head - int(batch.rows.size())) % h + h) % h;
        for (int age = added - 1; age >= 0; --age)
            render_line((head + age) % h, age, 0, ring.width());
    }
    update();
}

double WaterfallWidget::seconds_ago(int age) const
{
    if (age < 0 || age >= rows.size())
        return 0;
    return double(rows.info(0).time_us - rows.info(age).time_us) * 1e-6;
}

void WaterfallWidget::prepare_colours()
{
    const std::vector<std::uint32_t>& map = model->color_map().colors();
    colours.resize(map.size());
    // Entry 0 is the glowmap's "nothing here"; a waterfall cell always holds a level.
    for (std::size_t i = 0; i < map.size(); ++i)
        colours[i] = map[i] | 0xff000000u;
    if (const SDRConfig* settings = model->settings()) {
        level_min = settings->db_min;
        const float range = settings->db_max - level_min;
        // With 256 entries and a range of 100 dB this is 2.54 steps per dB, so a level 50 dB above
        // the minimum is step 127 and takes entry 128. A map of two entries or fewer, or an empty
        // range, gives scale 0 and one colour for finite levels.
        level_scale = range > 0 && colours.size() > 2 ? float(colours.size() - 2) / range : 0;
        drawn_range = {settings->db_min, settings->db_max};
    }
}

std::uint32_t WaterfallWidget::colour_of(float db) const
{
    // Entries 1 … N − 1 span db_min … db_max; −inf and NaN take the lowest.
    const float t = (db - level_min) * level_scale;
    const float top = float(colours.size() - 2);
    // The comparison is false for NaN, and the limit is applied before the cast because converting
    // an out-of-range float to int is undefined. render_line() makes sure there are at least two
    // entries.
    const int i = t > 0 ? int(std::min(t, top)) : 0;
    return colours[std::size_t(i) + 1];
}

// Depends on drawn_axis, so that must be set first, and both caches are stale once it changes.
// With 1000 columns over 10 MHz and pixels 25 kHz wide, a pixel starting at column 2.5 ends at 5
// and gets [2, 5); the next gets [5, 8). Neighbours may share a column when an edge falls inside
// it.
void WaterfallWidget::fill_columns(Columns& cols, const Band& band) const
{
    const FreqAxis a = drawn_axis;
    const int w = rows.width();
    cols.lo.assign(std::size_t(std::max(width(), 0)), -1);
    cols.hi.assign(cols.lo.size(), -1);
    if (band.span <= 0 || w <= 0 || a.pixels_per_hz <= 0)
        return;
    const double start = band.center - band.span / 2;
    const double per_hz = double(w) / band.span;
    const int x0 = std::max(0, int(std::floor(a.left)));
    const int x1 = std::min(width(), int(std::ceil(a.right)));
    for (int x = x0; x < x1; ++x) {
        // Every column the pixel's frequency range touches.
        const double c0 = std::floor((a.freq_at(x) - start) * per_hz);
        const double c1 = std::ceil((a.freq_at(x + 1) - start) * per_hz);
        // Limited to the row while still double, so a band far off the axis cannot overflow the
        // int.
        const int lo = int(std::max(c0, 0.0));
        const int hi = int(std::min(c1, double(w)));
        if (c1 > 0 && c0 < double(w) && lo < hi) {
            cols.lo[std::size_t(x)] = lo;
            cols.hi[std::size_t(x)] = hi;
        }
    }
}

const WaterfallWidget::Columns& WaterfallWidget::columns_for(const Band& band)
{
    if (band == current_band)
        return current_cols;
    // One spare entry is enough for runs of rows from the same band: ages in bands A, B, B, C, C
    // cost one fill for B and one for C. The returned reference holds its content only until
    // another band is asked for.
    if (!(band == other_band)) {
        other_band = band;
        fill_columns(other_cols, band);
    }
    return other_cols;
}

// Colours pixels [x0, x1) of one ring line from the history row of the given age. The caches must
// have been filled for the ring's present width, as they are indexed by pixel.
void WaterfallWidget::render_line(int line, int age, int x0, int x1)
{
    auto* dst = reinterpret_cast<std::uint32_t*>(ring.scanLine(line));
    // Lines below the oldest row show the background, as does the whole ring when the map is too
    // small to colour with.
    if (age >= rows.size() || colours.size() < 2) {
        std::fill(dst + x0, dst + x1, background);
        return;
    }
    const float* values = rows.row(age);
    const Columns& cols = columns_for(rows.info(age).band);
    for (int x = x0; x < x1; ++x) {
        const int lo = cols.lo[std::size_t(x)];
        if (lo < 0) {
            dst[x] = background;
            continue;
        }
        float v = values[lo];
        for (int c = lo + 1, hi = cols.hi[std::size_t(x)]; c < hi; ++c)
            v = std::max(v, values[c]);
        dst[x] = colour_of(v);
    }
}

void WaterfallWidget::render_all()
{
    if (ring.size() != size())
        ring = QImage(size(), QImage::Format_RGB32);
    // The order matters: fill_columns() reads drawn_axis, and render_line() reads both the colour
    // table and the columns.
    drawn_axis = axis();
    prepare_colours();
    current_band = model->band();
    fill_columns(current_cols, current_band);
    // A band that matches no real one empties the spare cache, whose columns were computed for the
    // previous axis.
    other_band = Band{-1, -1};
    // With head at 0, ring line and age are the same number.
    head = 0;
    for (int y = 0; y < ring.height(); ++y)
        render_line(y, y, 0, ring.width());
    image_valid = true;
}

bool WaterfallWidget::shift_to(const FreqAxis& a)
{
    const FreqAxis& old = drawn_axis;
    // Any change of scale or layout alters which columns fall under a pixel, so moving the old
    // pixels would be wrong.
    if (a.pixels_per_hz <= 0 || a.pixels_per_hz != old.pixels_per_hz || a.x_origin != old.x_origin
        || a.left != old.left || a.right != old.right)
        return false;
    // At 0.001 pixels per Hz, raising the start by 10 kHz gives d = −10: the picture moves left by
    // 10 and the last 10 pixels of the plot are coloured anew.
    const double d = (old.start_freq - a.start_freq) * a.pixels_per_hz;  // the rows move right by d
    const int dx = int(std::lround(d));
    const int w = ring.width();
    // A fractional shift would blur positions, and a shift of half the width or more is left to
    // render_all().
    if (std::abs(d - double(dx)) > 1e-3 || std::abs(dx) >= w / 2)
        return false;
    drawn_axis = a;
    current_band = model->band();
    fill_columns(current_cols, current_band);
    other_band = Band{-1, -1};
    const int left = std::max(0, int(std::floor(a.left)));
    const int right = std::min(w, int(std::ceil(a.right)));
    // Colour the strip the shift uncovers and keep the margins beside the plot clear.
    const int x0 = dx > 0 ? left : std::max(left, right + dx);
    const int x1 = dx > 0 ? std::min(right, left + dx) : right;
    for (int line = 0; line < ring.height(); ++line) {
        auto* p = reinterpret_cast<std::uint32_t*>(ring.scanLine(line));
        // Source and target overlap within the line, which memmove allows and memcpy does not.
        if (dx > 0)
            std::memmove(p + dx, p, std::size_t(w - dx) * sizeof(std::uint32_t));
        else if (dx < 0)
            std::memmove(p, p - dx, std::size_t(w + dx) * sizeof(std::uint32_t));
        // The shift carries plot pixels into the margins, so these are wiped after the move.
        std::fill(p, p + left, background);
        std::fill(p + right, p + w, background);
        render_line(line, (line - head + ring.height()) % ring.height(), x0, x1);
    }
    return true;
}

void WaterfallWidget::resizeEvent(QResizeEvent* event)
{
    // Keeps add_rows() from drawing into a ring of the old size before the next paint replaces it.
    image_valid = false;
    QWidget::resizeEvent(event);
}

void WaterfallWidget::paintEvent(QPaintEvent*)
{
    ++paint_count_;
    const SDRConfig* settings = model->settings();
    const std::pair<float, float> range = settings ? std::pair<float, float>(settings->db_min, settings->db_max)
                                                   : drawn_range;
    const std::vector<std::uint32_t>& map = model->color_map().colors();
    // Compared by content, so a changed map is noticed even without recolour(). The size test
    // comes first because std::equal reads as many colours as the map has.
    const bool map_changed = map.size() != colours.size()
        || !std::equal(map.begin(), map.end(), colours.begin(),
                       [](std::uint32_t a, std::uint32_t b) { return (a | 0xff000000u) == b; });
    const FreqAxis now = axis();
    const bool fresh = image_valid && ring.size() == size() && range == drawn_range && !map_changed;
    // shift_to() is tried only when everything but the axis still fits, and on success it updates
    // drawn_axis and current_band itself. The last test catches a band change that left the axis
    // alone.
    if (!fresh || (now != drawn_axis && !shift_to(now)) || !(model->band() == current_band))
        render_all();

    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const int h = ring.height();
    painter.drawImage(QPoint(0, 0), ring, QRect(0, head, ring.width(), h - head));
    if (head > 0)
        painter.drawImage(QPoint(0, h - head), ring, QRect(0, 0, ring.width(), head));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    draw_time_axis(painter);
    draw_cursor(painter);
}

std::vector<std::pair<int, QString>> WaterfallWidget::time_labels() const
{
    std::vector<std::pair<int, QString>> labels;
    const int visible = std::min(rows.size(), height());
    if (visible < 2)
        return labels;
    // Seconds per pixel row from the rows' own length, not from the times shown: a gap
    // (a pause of the source, a looped replay) must not thin the labels.
    const double row_seconds = double(rows.info(0).interval_us) * 1e-6;
    if (!(row_seconds > 0))
        return labels;
    const double min_gap_px = QFontMetricsF(label_font).height() * 2.5;
    // Rows of 0.1 s and a gap of 40 pixels ask for at least 4 s, so labels come every 5 s, 50 rows
    // apart.
    const double step = label_step(row_seconds * min_gap_px);
    // Each label sits on the first row at least its time old; gaps in the rows (a pause
    // of the source) leave the labels where the times are, not where the rows would be.
    int age = 0;
    for (double t = step;;) {
        // age only moves forward, so the walk passes each visible row once; the small tolerance
        // absorbs rounding in the times.
        while (age < visible && seconds_ago(age) < t - 1e-9)
            ++age;
        if (age >= visible)
            break;
        const double ago = seconds_ago(age);
        // With a step of 5 s, looking for 10 s and finding a row 23 s old means a gap, so the
        // search goes on at 25 s rather than labelling that row 10 s.
        if (ago - t > step / 2) {
            // A gap: the next labels are the multiples of the step past it.
            t = std::ceil(ago / step - 1e-9) * step;
            continue;
        }
        // After a gap two label times can fall on close rows; the later one is left out, though t
        // still advances.
        if (labels.empty() || age - labels.back().first >= min_gap_px)
            labels.emplace_back(age, QString::number(t, 'g', 4) + QStringLiteral(" с"));
        t += step;
    }
    return labels;
}

void WaterfallWidget::draw_time_axis(QPainter& painter)
{
    const auto labels = time_labels();
    if (labels.empty())
        return;
    painter.setFont(label_font);
    const QFontMetricsF metrics(label_font);
    const double left = drawn_axis.left;
    QColor backing(20, 20, 20, 200);
    for (const auto& [y, text] : labels) {
        painter.setPen(tick_pen);
        // Half a pixel down puts the line through the middle of the pixel row it marks.
        painter.drawLine(QPointF(left, y + 0.5), QPointF(left + 6, y + 0.5));
        const QRectF box(left + 8, y + 0.5 - metrics.height() / 2, metrics.horizontalAdvance(text) + 4, metrics.height());
        painter.fillRect(box, backing);
        painter.drawText(box, Qt::AlignCenter, text);
    }
}

QString WaterfallWidget::readout(QPointF point) const
{
    const FreqAxis a = axis();
    // Outside the plot the text is empty, and draw_cursor() then draws the line alone. Inside it
    // but below the oldest row, the frequency is returned by itself.
    if (a.pixels_per_hz <= 0 || point.x() < a.left || point.x() >= a.right)
        return {};
    const double freq = a.freq_at(point.x());
    QString text = QString::asprintf("%.3f МГц", freq * 1e-6);
    const int age = int(std::floor(point.y()));
    if (age < 0 || age >= rows.size() || age >= height())
        return text;
    // The level as drawn: the highest of the columns under the pixel.
    const WaterfallRowInfo& info = rows.info(age);
    const double start = info.band.center - info.band.span / 2;
    const double per_hz = info.band.span > 0 ? rows.width() / info.band.span : 0;
    const double x = std::floor(point.x());
    // Same rounding and limits as fill_columns(), so the number agrees with the colour. If the
    // row's band does not reach this pixel, lo < hi fails and the level is omitted while the age
    // stays.
    const int lo = int(std::max(std::floor((a.freq_at(x) - start) * per_hz), 0.0));
    const int hi = int(std::min(std::ceil((a.freq_at(x + 1) - start) * per_hz), double(rows.width())));
    if (lo < hi) {
        const float* values = rows.row(age);
        text += QString::asprintf("  %.1f дБ", double(*std::max_element(values + lo, values + hi)));
    }
    text += QString::asprintf("  %.2f с назад", seconds_ago(age));
    return text;
}

void WaterfallWidget::draw_cursor(QPainter& painter)
{
    const QPointF pointer = mapFromGlobal(QCursor::pos());
    const bool here = rect().contains(pointer.toPoint());
    if (!here && !foreign_cursor)
        return;
    // The widget's own pointer wins over the one from the graph, which gets a line but no readout.
    const double x = here ? pointer.x() : *foreign_cursor;
    painter.setPen(cursor_pen);
    painter.drawLine(QPointF(x, 0), QPointF(x, height()));
    if (!here)
        return;
    const QString text = readout(pointer);
    if (text.isEmpty())
        return;
    painter.setFont(readout_font);
    const QFontMetricsF metrics(readout_font);
    const double w = metrics.horizontalAdvance(text) + 6;
    const double h = metrics.height();
    // Beside the pointer, on whichever side has room, and kept inside the pane.
    double left = x + 12 + w <= drawn_axis.right ? x + 12 : x - 12 - w;
    // With the plot ending at 808 and a 150-pixel box, a pointer at 700 puts the box on the left
    // at 538; this line stops it from leaving the plot on that side.
    left = std::max(left, drawn_axis.left);
    // The inner max keeps the bounds in order when the pane is lower than the text.
    const double top = std::clamp(pointer.y() - h - 4, 0.0, std::max(0.0, height() - h));
    const QRectF box(left, top, w, h);
    painter.fillRect(box, QColor(20, 20, 20, 230));
    painter.setPen(QPen(Qt::yellow));
    painter.drawText(box, Qt::AlignCenter, text);
}

void WaterfallWidget::mousePressEvent(QMouseEvent* event)
{
    // Dragging retunes, so it is not started while paused, in a replay or with a file as the
    // source.
    if (event->button() == Qt::LeftButton && !model->paused() && !model->replay()
        && model->source() != DataSource::File) {
        pan = std::make_unique<Pan>(Pan{event->position().x(), model->band().center});
        setCursor(Qt::SizeHorCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WaterfallWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (pan && (event->buttons() & Qt::LeftButton)) {
        const FreqAxis a = axis();
        // Computed from the press position each time, so rounding does not build up over the drag.
        // At 0.0001 pixels per Hz, a drag of 50 pixels to the right from 100 MHz tunes to 99.5
        // MHz, and the picture follows the pointer.
        if (a.pixels_per_hz > 0)
            model->tune(pan->press_center - (event->position().x() - pan->press_x) / a.pixels_per_hz, 0);
        event->accept();
    }
    // Needed without a drag as well, because the cursor line and readout are drawn only in a
    // paint.
    update();
    QWidget::mouseMoveEvent(event);
}

void WaterfallWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (pan && event->button() == Qt::LeftButton) {
        pan.reset();
        setCursor(Qt::ArrowCursor);
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void WaterfallWidget::leaveEvent(QEvent* event)
{
    // draw_cursor() looks up the pointer at paint time, so one more paint removes the line and
    // readout.
    update();
    QWidget::leaveEvent(event);
}
