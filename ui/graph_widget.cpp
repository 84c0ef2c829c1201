/*
 * Draws the spectrum plot into back_buffer and copies the changed parts to the screen. Setters and
 * mouse handlers store state and raise dirty_; refresh() then composes a frame and asks Qt to
 * paint what changed, and paintEvent() copies it out. recalc() derives one mapping from band,
 * level range and widget size, which the grid, traces, cursor and mouse handling share.
 * compose_frame() runs the foreground twice: a measuring pass notes where it will draw, those
 * areas are rebuilt from the lower layers, and the second pass draws for real.
 */
#include "ui/graph_widget.h"

#include "app/config.h"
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
#include <limits>

namespace {

// Width 0 with the cosmetic flag keeps the line one pixel wide under any painter transform.
QPen cosmetic_pen(const QColor& color, Qt::PenStyle style)
{
    QPen pen(color, 0, style);
    pen.setCosmetic(true);
    return pen;
}

QSizeF text_size(const QFont& font, const QString& text)
{
    return QFontMetricsF(font).boundingRect(text).size();
}

}  // namespace

GraphWidget::GraphWidget(QWidget* parent, Model* model)
    : QWidget(parent), model(model), background(20, 20, 20), grid(background), level_axis(background),
      cursor_layer(background)
{
    spectrum_pen = cosmetic_pen(Qt::yellow, Qt::SolidLine);
    hold_max_pen = cosmetic_pen(QColor(Qt::red).lighter(130), Qt::SolidLine);
    overlay_pen = QPen(Qt::yellow);

    overlay_font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    overlay_font.setPixelSize(16);
    overlay_font.setWeight(QFont::Normal);
    selection_color = QColor(Qt::yellow);
    selection_color.setAlpha(30);

    QFont sample_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    sample_font.setPixelSize(20);
    sample_font.setWeight(QFont::Bold);
    // Four digits on purpose: GraphGrid::layout takes this width as that of a four-digit label and
    // scales it up for longer ones. The height also sets the height of both label strips in
    // recalc().
    label_size = text_size(sample_font, QStringLiteral("2400"));
    overlay_line_height = text_size(overlay_font, QStringLiteral("?")).height();

    // Every pixel is composed in back_buffer, so Qt need not clear underneath.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves arrive only while a button is held, and the idle cursor in
    // mouseMoveEvent() would not follow the pointer.
    setMouseTracking(true);
    connect(model, &Model::band_changed, this, &GraphWidget::recalc);
    connect(model, &Model::source_changed, this, &GraphWidget::leave_range);
    // The callback lets the marker layer ask, at the moment it needs it, which trace is on show;
    // the answer changes with the settings and while panning.
    marker_layer = new MarkerLayer(this, model, [this] { return trace_in_view(); }, background);
    connect(marker_layer, &MarkerLayer::changed, this, &GraphWidget::set_dirty);
}

GraphWidget::~GraphWidget() = default;

void GraphWidget::set_spectra(std::vector<float>&& average_spectrum, std::vector<float>&& hold_max_spectrum)
{
    // Swap rather than replace: the caller gets the previous storage back and can hand it
    // to the spectrum task again, so the display hand-off allocates nothing per frame.
    const auto take = [](std::optional<std::vector<float>>& held, std::vector<float>& incoming) {
        // After construction or a clear there is no earlier storage to give back, so the vector is
        // moved in and the caller is left with an empty one. From the next call on, the two
        // buffers swap.
        if (held)
            held->swap(incoming);
        else
            held = std::move(incoming);
    };
    take(average, average_spectrum);
    take(hold_max, hold_max_spectrum);
    dirty_ = true;
}

// Marks the glowmap as new besides raising dirty_: compose_frame() hands the image to the composer
// only when glow_new is set.
void GraphWidget::set_glow_image(Vector<std::uint32_t>&& image)
{
    glow_image = std::move(image);
    glow_new = true;
    dirty_ = true;
}

void GraphWidget::clear_spectrum()
{
    average.reset();
    dirty_ = true;
}

void GraphWidget::clear_hold_max()
{
    hold_max.reset();
    dirty_ = true;
}

// The heat values go together with the image, so the cursor readout cannot quote a map that is no
// longer shown. glow_new makes the next frame pass a null image to the composer, which takes the
// old one off.
void GraphWidget::clear_glow_image()
{
    glow_image.reset();
    heat.invalidate();
    glow_new = true;
    dirty_ = true;
}

void GraphWidget::set_statistics(const Statistics& statistics, bool valid)
{
    stats = statistics;
    stats_valid = valid;
    dirty_ = true;
}

void GraphWidget::clear_statistics()
{
    stats_valid = false;
    dirty_ = true;
}

// Returns to state 1, idle with no range. The other states are 0 while the band is dragged, 2
// while a range is being pulled and 3 once it is finished.
void GraphWidget::leave_range()
{
    if (selection_state == 1)
        return;
    selection_state = 1;
    selection.reset();
    setCursor(Qt::ArrowCursor);
    dirty_ = true;
}

// The position is an x in this widget's pixels. An empty value hands the cursor back to the
// widget's own pointer, and an unchanged one costs no new frame.
void GraphWidget::set_foreign_cursor(std::optional<double> x)
{
    if (x != foreign_cursor) {
        foreign_cursor = x;
        dirty_ = true;
    }
}

// Inverse of the x mapping given to grid.layout(). With a 1000-pixel plot over 20 MHz there are
// 0.00005 pixels per Hz, so x = 508 gives (508 − 8) / 0.00005 = 10 MHz above the start, the band's
// centre.
double GraphWidget::freq_at(double x) const
{
    // Before the first band there is no scale; everything maps to the start.
    if (pixels_per_hz <= 0)
        return start_freq;
    return (x - x_origin) / pixels_per_hz + start_freq;
}

// True below 5 kHz per pixel: 4 MHz over 1000 pixels is 4 kHz and fine, 20 MHz over the same width
// is 20 kHz and not. Readouts and the zero-width test in mouseReleaseEvent() must agree on this.
bool GraphWidget::fine_scale() const
{
    return model->band().span / plot_rect.width() < 5000;
}

PlotGeometry GraphWidget::geometry() const
{
    return PlotGeometry{whole_area, top_strip, bottom_strip, plot_rect, axis(), db_floor, y_scale, y_origin};
}

// Must run after any change of size, band or level range, since everything drawn or hit-tested
// uses the values set here. Without settings the previous level mapping stays.
void GraphWidget::recalc()
{
    const double W = width() - 16;
    const double H = height();
    const double L = label_size.height();

    // An 8-pixel margin is left at either side. The two strips of 16 + L and the plot between them
    // add up to the full height H.
    whole_area = QRectF(8, 0, W, H);
    top_strip = QRectF(8, 0, W, 16 + L);
    bottom_strip = QRectF(8, H - 16 - L, W, 16 + L);
    plot_rect = QRectF(8, 16 + L, W, H - 32 - 2 * L);

    const Band band = model->band();
    pixels_per_bin = W / double(config().fft_size);
    // Zero stands for "no band yet"; freq_at() and the pan in mouseMoveEvent() test for it before
    // dividing.
    pixels_per_hz = band.span > 0 ? W / band.span : 0;
    start_freq = band.center - band.span / 2;
    x_origin = 8;

    if (const SDRConfig* settings = model->settings()) {
        const double db_min = settings->db_min;
        const double db_max = settings->db_max;
        db_floor = db_min;
        // The lowest level sits on the plot's last pixel row and the scale is negative because y
        // grows downwards. With H = 500, L = 24 and −100 … 0 dB the plot spans rows 40 to 459, the
        // scale is −419 / 100 = −4.19, and 0 dB lands on 459 − 419 = 40. An empty or reversed
        // range gets scale 0, which puts every level on the bottom row.
        y_origin = H - 17 - L;
        y_scale = db_max > db_min ? -(plot_rect.height() - 1) / (db_max - db_min) : 0;
    }
    // The grid is baked into the static layer, so a new mapping must have it painted again by the
    // next compose_frame().
    static_valid = false;

    grid.layout(start_freq, band.center + band.span / 2, pixels_per_hz, x_origin, label_size);
    dirty_ = true;
}

void GraphWidget::resizeEvent(QResizeEvent* event)
{
    recalc();
    QWidget::resizeEvent(event);
}

// The cursor and its readout depend on where the pointer is, so entering or leaving needs a frame
// even when no new data came.
void GraphWidget::enterEvent(QEnterEvent* event)
{
    dirty_ = true;
    QWidget::enterEvent(event);
}

void GraphWidget::leaveEvent(QEvent* event)
{
    dirty_ = true;
    QWidget::leaveEvent(event);
}

// Relies on recalc() having run for the current level range: the grid lines use its db_floor,
// y_scale and y_origin together with the range read here.
void GraphWidget::paint_static_layer()
{
    QImage& static_layer = composer.layer(size());
    const SDRConfig* settings = model->settings();
    // Remembers the range the layer is painted for; compose_frame() compares it with the settings
    // to notice a change that came without a signal.
    static_db_range = settings ? std::pair<float, float>(settings->db_min, settings->db_max)
                               : std::pair<float, float>(0, 0);
    static_valid = true;

    QPainter painter(&static_layer);
    painter.fillRect(static_layer.rect(), background);
    QPen frame_pen = cosmetic_pen(background.lighter(300), Qt::DotLine);
    frame_pen.setCapStyle(Qt::SquareCap);
    frame_pen.setJoinStyle(Qt::BevelJoin);
    painter.setPen(frame_pen);
    painter.drawRect(plot_rect);

    // Cleared before the early return, so that a plot with no room, or one without settings, keeps
    // no axis from an earlier layout.
    level_axis.clear();
    if (!plot_visible())
        return;

    if (settings) {
        grid.paint_levels(painter, plot_rect, static_db_range.first, static_db_range.second, db_floor, y_scale,
                          y_origin);
        level_axis.layout(plot_rect, static_db_range.first, static_db_range.second, db_floor, y_scale, y_origin);
    }
    grid.paint_lines(painter, plot_rect);
    grid.paint_labels(painter, top_strip, bottom_strip, width());
}

// Brings back_buffer up to date and returns the region that differs from the previous frame; the
// caller has to get that region onto the screen. The order matters: static layer first, then
// measuring, composing, and drawing on top.
QRegion GraphWidget::compose_frame()
{
    // A fresh QImage holds undefined pixels, so the whole frame has to be composed, not just the
    // parts that changed.
    if (back_buffer.size() != size()) {
        back_buffer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        frame_valid = false;
    }
    // Background, frame, grid and labels change only with the layout (or the
    // level range): they are painted once into the composer's static layer.
    const SDRConfig* settings = model->settings();
    const std::pair<float, float> db_range = settings ? std::pair<float, float>(settings->db_min, settings->db_max)
                                                      : std::pair<float, float>(0, 0);
    // A new level range (another device's settings) moves the traces as well as the grid.
    if (static_valid && db_range != static_db_range)
        recalc();
    bool whole = !frame_valid;
    if (!static_valid || !composer.has_layer(size()) || db_range != static_db_range) {
        paint_static_layer();
        composer.layer_painted();
        whole = true;
        // The plot rectangle may have moved or changed size with the layer, so the glowmap is
        // fitted to it again even if the image is the same.
        glow_new = true;
    }

    // What the last frame's foreground drew on, what this one's will, and what
    // a new glowmap changed, are composed again; the rest of the frame is as it was.
    QRegion restore = drawn;
    // Emptied so that the measuring pass collects this frame's areas alone, while `restore` still
    // holds the last frame's. A peak that moves from y = 100 to y = 140 needs both places rebuilt:
    // the old one to erase it, the new one to draw on.
    drawn = QRegion();
    if (plot_visible())
        paint_foreground(true);
    restore += drawn;
    if (glow_new) {
        const QSize glow_size = model->size();
        // An image with fewer cells than the model's current size is treated as no glowmap, as the
        // composer is told the model's size and not the image's. The product is taken in 64 bits
        // so that it cannot overflow an int.
        const bool glow = glow_image && plot_visible()
            && qint64(glow_image.size()) >= qint64(glow_size.width()) * glow_size.height();
        restore += composer.set_glow(glow ? glow_image.data() : nullptr, glow_size, plot_rect.toRect());
        glow_new = false;
    }
    // The range's fill is blended over the frame and left there; it is blended
    // again only over what is composed again, or wholly when it moved.
    const std::optional<QRectF> fill = selection_fill();
    // The old place is rebuilt without the fill and the new one blended in full. Blending again
    // over pixels that already carry the translucent colour would make them brighter with every
    // frame. The extra pixel covers the fill's fractional edges.
    if (fill != shown_fill) {
        if (shown_fill)
            restore += shown_fill->toAlignedRect().adjusted(-1, -1, 1, 1) & back_buffer.rect();
        fill_whole = true;
    }
    if (whole) {
        restore = QRegion(back_buffer.rect());
        fill_whole = true;
    }
    for (const QRect& area : restore)
        composer.compose(back_buffer, area);
    // Kept for draw_fill(), which blends an unmoved range over just these rectangles, since
    // composing has wiped the fill from them.
    restored = restore;

    // A plot with no room is the background and frame alone; it still goes to the
    // screen, or the widget would show whatever was there before.
    if (plot_visible())
        paint_foreground(false);
    QRegion changed = restore + drawn;
    if (fill && fill_whole)
        changed += fill->toAlignedRect().adjusted(-1, -1, 1, 1) & back_buffer.rect();
    shown_fill = fill;
    fill_whole = false;
    frame_valid = true;
    dirty_ = false;
    return changed;
}

// `pending` is what back_buffer already holds but the screen does not yet show; paintEvent() uses
// it to tell these paints from others. While the widget is hidden nothing is composed and dirty_
// stays set, so the change is not lost.
void GraphWidget::refresh()
{
    if ((!dirty_ && frame_valid && back_buffer.size() == size()) || !isVisible())
        return;
    const QRegion changed = compose_frame();
    pending += changed;
    update(changed);
}

void GraphWidget::paintEvent(QPaintEvent* event)
{
    ++paint_count_;
    const QRegion region = event->region();
    // A paint refresh() asked for finds its frame ready; any other (an expose,
    // a grab, a repaint) has the frame brought up to date first.
    if (dirty_ || !frame_valid || back_buffer.size() != size() || !(region - pending).isEmpty()) {
        // Composing may change pixels outside the region Qt allows this paint to touch. They are
        // queued as pending and painted by a later event, which then finds its frame ready.
        const QRegion rest = compose_frame() - region;
        if (!rest.isEmpty()) {
            pending += rest;
            update(rest);
        }
    }
    pending -= region;

    QPainter screen(this);
    // Every pixel of the frame is opaque (0xff alpha, the same bytes in RGB32 and
    // premultiplied ARGB32): when Qt has this paint go into an image at one
    // device pixel a pixel (the window's backing store, which it puts on the
    // screen after the paint), rows are copied straight into it. The changed
    // parts are many small rectangles, which drawImage would set up one by one.
    QPoint offset;
    QPaintDevice* device = redirected(&offset);
    QImage* image = device && device->devType() == QInternal::Image ? static_cast<QImage*>(device) : nullptr;
    // The widget's rectangle in the device's own pixels. The test that the image contains it keeps
    // the row copies below within the image.
    const QRect target = rect().translated(-offset);
    if (image && image->devicePixelRatio() == 1 && devicePixelRatio() == 1 && !sharedPainter()
        && (image->format() == QImage::Format_RGB32 || image->format() == QImage::Format_ARGB32_Premultiplied)
        && image->rect().contains(target)) {
        screen.setCompositionMode(QPainter::CompositionMode_Source);
        for (const QRect& area : region & rect()) {
            // Qt shares the copying of a large rectangle out among its threads.
            if (area.width() * area.height() >= large_copy) {
                screen.drawImage(area.topLeft(), back_buffer, area);
                continue;
            }
            const std::size_t bytes = std::size_t(area.width()) * sizeof(QRgb);
            for (int y = area.top(); y <= area.bottom(); ++y)
                std::memcpy(image->scanLine(y + target.top()) + std::size_t(area.left() + target.left()) * sizeof(QRgb),
                            back_buffer.constScanLine(y) + std::size_t(area.left()) * sizeof(QRgb), bytes);
        }
        return;
    }
    // Copied rather than blended.
    screen.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& area : region)
        screen.drawImage(area.topLeft(), back_buffer, area);
}

// Does nothing in the drawing pass, so shared code may call it freely. The two extra pixels allow
// for pen width and rounding; an area reported too small would leave traces of the old frame
// behind.
void GraphWidget::touched(const QRectF& area)
{
    if (!measuring)
        return;
    drawn += area.toAlignedRect().adjusted(-2, -2, 2, 2) & back_buffer.rect();
}

// Each frame calls this with true and then with false. The measuring pass also builds the trace
// paths that the drawing pass uses, so the second cannot run alone.
void GraphWidget::paint_foreground(bool measure)
{
    // Measuring goes through the same drawing into a one-pixel image: it only
    // notes what the foreground will draw on.
    QImage scratch;
    if (measure)
        scratch = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    measuring = measure;
    QPainter painter(measure ? &scratch : &back_buffer);
    painter.setClipRect(plot_rect);

    if (measure) {
        // The plot is cut into columns, each keeping the highest and lowest point of the traces,
        // so that a trace marks a narrow strip and not the whole plot. The infinities mark a
        // column as empty. The extra column takes a point exactly on the right edge: with columns
        // of 16 pixels and a width of 960, it falls into column 60, the 61st.
        const std::size_t bands = std::size_t(std::ceil(plot_rect.width() / trace_band)) + 1;
        band_top.assign(bands, std::numeric_limits<double>::infinity());
        band_bottom.assign(bands, -std::numeric_limits<double>::infinity());
    }
    if (config().draw_spectrum && average && !average->empty())
        draw_trace(painter, *average, spectrum_pen, average_path);
    // Drawn second, so hold-max lies over the average. The same condition stands in draw_cursor()
    // and trace_in_view(); change them together, or the readout and markers would follow a trace
    // that is not shown.
    if (config().draw_hold_max && hold_max && !hold_max->empty() && !(pan && pan->moved))
        draw_trace(painter, *hold_max, hold_max_pen, hold_max_path);
    touched_traces();

    // Filled anew in either pass, since both go through the same layers, with the statistics box
    // as its first entry.
    frame_labels.clear();
    if (stats_valid && config().draw_stats)
        frame_labels.push_back(draw_overlay(painter));

    // The ticks, cursor, axis and range fill reach beyond the plot, so the clip set for the traces
    // has to go.
    painter.setClipping(false);
    grid.paint_ticks(painter, plot_rect);
    // The ticks' 3-pixel pen, 4 pixels either side of the plot's edges, anywhere along them.
    touched(QRectF(0, plot_rect.top() - 6, width(), 12));
    touched(QRectF(0, plot_rect.bottom() - 6, width(), 12));

    const PlotGeometry plot = geometry();
    const LayerPass pass{painter, plot, measuring, drawn, back_buffer.rect(), frame_labels};
    marker_layer->paint(pass);
    draw_cursor(pass);
    level_axis.paint(pass);
    draw_fill(painter);
    painter.end();
    // Marks the block as drawn on, so that its pixels are composed afresh each frame before
    // embed_mark() changes them again.
    if (glow_image && measure)
        touched(mark_block_rect());
    measuring = false;
    // Comes last, after the painter has ended: it reads and writes back_buffer's pixels directly,
    // and anything painted later would cover them.
    if (glow_image && !measure)
        embed_mark();
}

void GraphWidget::draw_trace(QPainter& painter, const std::vector<float>& values, const QPen& pen, TracePath& path)
{
    // Built while measuring, drawn after.
    if (!measuring) {
        painter.setPen(pen);
        painter.drawPolyline(path.points().data(), int(path.points().size()));
        return;
    }
    TracePath::Mapping mapping;
    mapping.x_origin = x_origin;
    mapping.x_step = pixels_per_bin;
    mapping.db_floor = db_floor;
    mapping.y_scale = y_scale;
    mapping.y_origin = y_origin;
    mapping.y_top = plot_rect.top() - 2;
    mapping.y_bottom = plot_rect.bottom() + 2;
    const std::vector<QPointF>& points = path.build(values.data(), values.size(), mapping);

    // Each segment lies within its end points' bands, from one's level to the other's.
    const double left = plot_rect.left();
    const int last_band = int(band_top.size()) - 1;
    // Points left or right of the plot are counted in the first or last column, so the index is
    // always valid for band_top and band_bottom.
    const auto band_of = [&](const QPointF& p) {
        const double b = std::floor((p.x() - left) / trace_band);
        return b < 0 ? 0 : b > last_band ? last_band : int(b);
    };
    const auto extend = [&](int band, double y) {
        band_top[std::size_t(band)] = std::min(band_top[std::size_t(band)], y);
        band_bottom[std::size_t(band)] = std::max(band_bottom[std::size_t(band)], y);
    };
    int previous_band = -1;
    double previous_y = 0;
    for (const QPointF& p : points) {
        const int band = band_of(p);
        extend(band, p.y());
        // The line between two columns passes through levels neither end point has on its own
        // side. From y = 100 in column 3 to y = 180 in column 4, both columns are widened to 100 …
        // 180.
        if (previous_band >= 0 && previous_band != band) {
            extend(band, previous_y);
            extend(previous_band, p.y());
        }
        previous_band = band;
        previous_y = p.y();
    }
}

void GraphWidget::touched_traces()
{
    const double left = plot_rect.left();
    for (std::size_t b = 0; b < band_top.size(); ++b) {
        // Still at its starting infinities: no trace point fell into this column.
        if (band_top[b] > band_bottom[b])
            continue;
        const QRectF band(left + double(b) * trace_band, band_top[b], trace_band, band_bottom[b] - band_top[b]);
        // Cut to the plot because the traces are painted under that clip; levels beyond it change
        // no pixel.
        touched(band.adjusted(-1, -1, 1, 1) & plot_rect.adjusted(-1, -1, 1, 1));
    }
}

QStringList GraphWidget::overlay_lines(const Statistics& stats, double fps)
{
    // Share of lost blocks among all that arrived: 95 analysed and 5 dropped give 5 %. With
    // nothing counted it is 0, not a division by zero.
    const auto drop_percent = [](float blocks, float drops) {
        const float sum = blocks + drops;
        return sum != 0 ? double(drops * 100.0f / sum) : 0.0;
    };
    QStringList lines{
        QString::asprintf("SPECTRUM: %5.1f K [%.1f %%]", stats.spec_frames_rate * 0.001,
                          drop_percent(stats.spec_blocks_rate, stats.spec_drops_rate)),
        QString::asprintf("GLOWMAP:  %5.1f K [%.1f %%]", stats.heat_frames_rate * 0.001,
                          drop_percent(stats.heat_blocks_rate, stats.heat_drops_rate)),
        QString::asprintf("SCANNING:  %4.1f MS/s", stats.samples_rate * 1e-6),
        QString::asprintf("CPU:      %5.1f %%", stats.cpu_load * 100.0),
        QString::asprintf("DRAW:     %5.1f FPS", fps),
    };
    // The shortest signal surely seen whole holds only while every block is analysed.
    if (stats.poi_us > 0)
        lines << (stats.spec_drops_rate > 0 ? QStringLiteral("POI:      — (потери)")
                                            : QString::asprintf("POI:      %5.1f мкс", double(stats.poi_us)));
    if (stats.waterfall_valid)
        lines << QString::asprintf("WATERFALL: %5.1f rows/s [%.1f %%]", stats.waterfall_rows_rate,
                                   stats.waterfall_skipped_percent);
    if (stats.record_valid)
        lines << QString::asprintf("RECORD:    %4.1f sec (%.0f MB)", stats.record_seconds,
                                   double(stats.record_bytes) * 1e-6);
    if (stats.replay_valid)
        lines << QString::asprintf("REPLAY:    %4.1f sec", stats.replay_seconds);
    return lines;
}

// Draws the statistics, or in the measuring pass notes their area, and returns the rectangle of
// the whole block for frame_labels. Its height follows the number of lines: five lines of 20
// pixels make 100.
QRectF GraphWidget::draw_overlay(QPainter& painter)
{
    const QStringList lines = overlay_lines(stats, fps);
    painter.setPen(overlay_pen);
    painter.setFont(overlay_font);
    QRectF box(plot_rect.x() + 8, plot_rect.y() + 8, 400, overlay_line_height);
    const QFontMetricsF metrics(overlay_font);
    for (const QString& line : lines) {
        const int flags = Qt::AlignLeft | Qt::AlignVCenter;
        // drawText() does not cut a line wider than the 400-pixel box, so the text's real extent
        // is joined with the box.
        if (measuring)
            touched((metrics.boundingRect(box, flags, line) | box) & plot_rect);
        else
            painter.drawText(box, flags, line);
        box.translate(0, overlay_line_height);
    }
    return QRectF(plot_rect.x() + 8, plot_rect.y() + 8, 400, overlay_line_height * double(lines.size()));
}

void GraphWidget::draw_cursor(const LayerPass& pass)
{
    if (model->band().span == 0)
        return;
    // A foreign cursor comes with an x alone; the plot's middle row stands in for its y. Otherwise
    // the pointer is asked for directly, so it is current even when no mouse event came.
    const QPointF pointer = foreign_cursor ? QPointF(*foreign_cursor, plot_rect.center().y())
                                           : mapFromGlobal(QCursor::pos());
    if (!whole_area.contains(pointer) && !selection)
        return;

    const bool average_shown = config().draw_spectrum && average && !average->empty();
    // A visible range replaces the cursor. The moving end may lie on either side of the anchor, so
    // the two are sorted before power and width are taken; the power lines stay empty unless the
    // average trace is on show.
    if (const std::optional<QRectF> fill = selection_fill()) {
        const double from = std::min(selection->anchor_freq, selection->moving_freq);
        const double to = std::max(selection->anchor_freq, selection->moving_freq);
        const Band band = model->band();
        const QStringList power = average_shown
            ? CursorReadout::range_lines(ChannelPower::measure(average->data(), average->size(),
                                                               band.center - band.span / 2, band.span, from, to))
            : QStringList();
        cursor_layer.paint_range(pass, fill->left(), fill->right(), to - from, fine_scale(), power);
        return;
    }
    // The readout for the pointer itself over the plot, not for a cursor echoed from another pane.
    QString text;
    // Floor, not a plain cast: −0.5 must become pixel −1, outside, whereas a cast would give 0.
    const QPoint pixel(int(std::floor(pointer.x())), int(std::floor(pointer.y())));
    if (!foreign_cursor && plot_rect.contains(pixel) && model->settings()) {
        const bool hold_shown = config().draw_hold_max && hold_max && !hold_max->empty() && !(pan && pan->moved);
        const bool glow_shown = glow_image && config().draw_glowmap;
        text = CursorReadout::text(readout.at(pass.geometry, pixels_per_bin, pixel, average_shown ? &*average : nullptr,
                                              hold_shown ? &*hold_max : nullptr, glow_shown ? &heat : nullptr,
                                              plot_rect.toRect()));
    }
    // During a pan the label keeps the frequency that was grabbed, since the band moves along
    // under the pointer.
    cursor_layer.paint_cursor(pass, pointer, pan ? pan->press_freq : freq_at(pointer.x()), selection_state == 0,
                              fine_scale(), text);
}

void GraphWidget::draw_fill(QPainter& painter)
{
    const std::optional<QRectF> fill = selection_fill();
    if (!fill || model->band().span == 0)
        return;
    // True after the range moved or the whole frame was composed; otherwise the rest of the fill
    // is still in back_buffer from an earlier frame and must not be blended twice.
    if (fill_whole) {
        painter.fillRect(*fill, selection_color);
    } else {
        // Piece by piece: a clip of many rectangles would be slower.
        for (const QRect& area : restored & fill->toAlignedRect())
            painter.fillRect(QRectF(area) & *fill, selection_color);
    }
}

// The range as a rectangle from the top of the upper strip to the bottom of the lower one, or
// nothing unless it is being pulled (2) or finished (3). Its ends are stored as frequencies, so it
// stays on its signal when the band or size changes.
std::optional<QRectF> GraphWidget::selection_fill() const
{
    if (!plot_visible() || model->band().span == 0 || !selection || !(selection_state == 2 || selection_state == 3))
        return std::nullopt;
    double xa = x_of(selection->anchor_freq);
    double xb = x_of(selection->moving_freq);
    // Pulling to the left puts the anchor on the right; the rectangle's width must not be
    // negative.
    if (xa > xb)
        std::swap(xa, xb);
    return QRectF(xa, top_strip.top(), xb - xa, bottom_strip.bottom() - top_strip.top());
}

// Must use the same arithmetic as embed_mark(), or the pixels changed there would not be composed
// again. A right edge of 1008 gives 1007 as the last column, from which the reference pixel is
// counted inwards.
QRectF GraphWidget::mark_block_rect() const
{
    const int ref_x = int(std::ceil(plot_rect.right())) - 1 - mark_ref_offset;
    const int ref_y = int(std::ceil(plot_rect.bottom())) - 1 - mark_ref_offset;
    return QRectF(ref_x - mark_block_offset, ref_y - mark_block_offset, mark_block, mark_block);
}

// Writes the 32 bits of mark_marker into the lowest bit of 32 pixels in a small block near the
// plot's lower right corner. Their positions come from a generator seeded with the colour of one
// reference pixel, so the same colour gives the same positions.
void GraphWidget::embed_mark()
{
    const int ref_x = int(std::ceil(plot_rect.right())) - 1 - mark_ref_offset;
    const int ref_y = int(std::ceil(plot_rect.bottom())) - 1 - mark_ref_offset;
    if (ref_x < 0 || ref_y < 0 || ref_x >= back_buffer.width() || ref_y >= back_buffer.height())
        return;

    const QRgb reference = reinterpret_cast<const QRgb*>(back_buffer.constScanLine(ref_y))[ref_x];
    const QRgb rgb = reference & 0xffffffu;
    // Skipped where the reference pixel shows bare background or a grid line.
    if (rgb == (background.rgb() & 0xffffffu) || grid.line_colour(rgb))
        return;

    mark_generator.seed(reference ^ mark_seed_mask);
    mark_drawn.reset();
    const int block_x = ref_x - mark_block_offset;
    const int block_y = ref_y - mark_block_offset;
    for (int i = 0; i < 32; ++i) {
        std::uint32_t v;
        // Takes the top mark_bits bits of each draw and repeats until the position is new, so no
        // pixel gets two bits. The loop can end only if mark_bits allows at least 32 positions.
        do
            v = std::uint32_t(mark_generator()) >> (32 - mark_bits);
        while (mark_drawn.test(v));
        mark_drawn.set(v);
        // The position counts through the block row by row: in a block 16 wide, 37 would be column
        // 5 of row 2.
        const int x = block_x + int(v % mark_block);
        const int y = block_y + int(v / mark_block);
        // The draw is used up even when the pixel lies outside, so the bits that follow keep their
        // positions.
        if (x < 0 || y < 0 || x >= back_buffer.width() || y >= back_buffer.height())
            continue;
        QRgb& pixel = reinterpret_cast<QRgb*>(back_buffer.scanLine(y))[x];
        // Changes the lowest bit of blue alone, by one step at most; alpha stays opaque, as
        // paintEvent() needs for its plain copy.
        pixel = (pixel & ~1u) | ((mark_marker >> i) & 1u);
    }
}

void GraphWidget::start_range(Qt::MouseButton button, QPoint point)
{
    const double f = freq_at(point.x());
    // Both ends start at the pressed frequency, and any earlier range is replaced. The button is
    // kept so that moves and the release of another button do not affect this range.
    selection = std::make_unique<Selection>(Selection{int(button), f, f});
    if (selection_state != 2) {
        selection_state = 2;
        setCursor(model->band().span != 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
        dirty_ = true;
    }
}

// Tried in order: a marker, then a range from the label strips, then a pan of the band. The right
// button starts a range anywhere within the side margins.
void GraphWidget::mousePressEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    const QPoint p(int(std::lround(pos.x())), int(std::lround(pos.y())));
    // A press on a marker drags the marker, never the band.
    if (event->button() == Qt::LeftButton && marker_layer->press(pos, geometry())) {
        event->accept();
        return;
    }

    if (event->button() == Qt::LeftButton) {
        if (top_strip.contains(p) || bottom_strip.contains(p)) {
            start_range(Qt::LeftButton, p);
            event->accept();
            return;
        }
        // A paused, replayed or file source is not panned; the press drops the range instead.
        if (model->paused() || model->replay() || model->source() == DataSource::File) {
            leave_range();
            QWidget::mousePressEvent(event);
            return;
        }
        if (selection_state != 0) {
            selection_state = 0;
            selection.reset();
            setCursor(Qt::ArrowCursor);
            dirty_ = true;
        }
        // Keeps the band's centre as it was at the press, because tuning during the drag changes
        // the model's band.
        pan = std::make_unique<Pan>(Pan{p, freq_at(p.x()), model->band().center, false});
        setCursor(Qt::SizeHorCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        if (whole_area.contains(p)) {
            start_range(Qt::RightButton, p);
            event->accept();
            return;
        }
        leave_range();
    }
    QWidget::mousePressEvent(event);
}

void GraphWidget::mouseMoveEvent(QMouseEvent* event)
{
    const double x = event->position().x();
    if (marker_layer->dragging() && (event->buttons() & Qt::LeftButton)) {
        marker_layer->move(event->position(), geometry());
        dirty_ = true;
        event->accept();
        return;
    }
    if (selection && (event->buttons() & Qt::MouseButtons(selection->button))) {
        // Held within the plot, so a range cannot reach past the visible band however far the
        // pointer goes.
        selection->moving_freq = freq_at(std::clamp(x, plot_rect.left(), plot_rect.right()));
        dirty_ = true;
        event->accept();
        return;
    }
    if (pan && (event->buttons() & Qt::LeftButton)) {
        pan->moved = true;
        dirty_ = true;
        // The new centre is worked out from the press and not from the last move, so rounding or
        // skipped moves do not add up. At 0.00005 pixels per Hz, 100 pixels to the right lower the
        // centre by 2 MHz.
        if (pixels_per_hz > 0)
            model->tune(pan->press_center - (x - pan->press.x()) / pixels_per_hz, 0);
        event->accept();
        return;
    }
    if (selection_state == 1)
        dirty_ = true;
    QWidget::mouseMoveEvent(event);
}

void GraphWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && marker_layer->release()) {
        event->accept();
        return;
    }
    if (selection && int(event->button()) == selection->button) {
        // The width as the readout shows it: whole kHz on a fine scale, tenths of MHz otherwise.
        const double q = fine_scale() ? 1000 : 10;
        const double width_mhz = std::abs(selection->anchor_freq - selection->moving_freq) * 1e-6;
        // A width that would read as zero counts as a click and clears the range: 400 Hz on the
        // fine scale gives 0.4 and rounds to 0, as do 40 kHz on the coarse one.
        if (double(round_half_away(width_mhz * q)) / q == 0) {
            leave_range();
        } else if (selection_state != 3) {
            selection_state = 3;
            setCursor(Qt::ArrowCursor);
            dirty_ = true;
        }
        event->accept();
        return;
    }
    if (pan && event->button() == Qt::LeftButton) {
        if (selection_state != 1)
            leave_range();
        // Ending the pan also brings hold-max back, which is hidden while pan->moved is set.
        pan.reset();
        setCursor(Qt::ArrowCursor);
        dirty_ = true;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void GraphWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Its first click came as a press and release already: a pan that did not move.
    if (event->button() != Qt::LeftButton || !marker_layer->double_click(event->position(), geometry()))
        QWidget::mouseDoubleClickEvent(event);
}

// The pointer leads into the widget's own vectors: use it at once and do not keep it, as a new
// spectrum or a clear changes what it points to. Null when neither trace is shown.
const std::vector<float>* GraphWidget::trace_in_view() const
{
    // As paint_foreground shows them: hold-max over the average, hold-max hidden while panning.
    if (config().draw_hold_max && hold_max && !hold_max->empty() && !(pan && pan->moved))
        return &*hold_max;
    return config().draw_spectrum && average && !average->empty() ? &*average : nullptr;
}
