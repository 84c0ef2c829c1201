#pragma once
// The spectrum display: grid, MHz labels, glowmap image, averaged and
// hold-max traces, statistics overlay and cursor readout, composed in one
// off-screen frame. Each frame redraws only what changed: the parts of the
// last frame's traces, overlay and readout, and what a new glowmap changed,
// are composed again from the static layer and the glowmap; only those go to
// the screen. GUI thread only; the main window's draw timer hands it data and
// calls refresh(); it never pulls from the workers.
//
// Mouse: a left drag in the plot pans (retunes through Model::tune), a left
// drag in a label strip or a right drag anywhere measures a frequency range;
// a double-click places a marker and a drag on one moves it (MarkerLayer).

#include "core/buffer_pool.h"
#include "core/statistics.h"
#include "ui/cursor_layer.h"
#include "ui/cursor_readout.h"
#include "ui/frame_composer.h"
#include "ui/freq_axis.h"
#include "ui/graph_grid.h"
#include "ui/heat_cells.h"
#include "ui/layer_pass.h"
#include "ui/level_axis.h"
#include "ui/marker_layer.h"
#include "ui/plot_geometry.h"
#include "ui/trace_path.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QStringList>
#include <QWidget>

#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

class Model;

class GraphWidget : public QWidget
{
    Q_OBJECT

public:
    GraphWidget(QWidget* parent, Model* model);
    ~GraphWidget() override;

    // Data from the draw timer; shown by the next refresh() (or paint).
    // Takes both spectra; the arguments are left holding the previous ones (or nothing).
    void set_spectra(std::vector<float>&& average, std::vector<float>&& hold_max);
    void set_glow_image(Vector<std::uint32_t>&& image);
    bool has_glow_image() const { return bool(glow_image); }
    // The heat values of the glow image, for the density in the readout: the glowmap
    // colouring fills them as it makes the image handed over next.
    HeatCells& heat_cells() { return heat; }
    // Display toggles and stop clear what they no longer show.
    void clear_spectrum();
    void clear_hold_max();
    void clear_glow_image();
    void set_statistics(const Statistics& statistics, bool valid);
    void clear_statistics();
    // Drops any range (source or file change).
    void leave_range();

    // The last composed frame, as it went to the screen.
    const QImage& frame() const { return back_buffer; }
    // The averaged and hold-max spectra held for the screen (empty: none), shown as the View toggles say.
    std::pair<std::span<const float>, std::span<const float>> spectra() const
    {
        const auto view = [](const std::optional<std::vector<float>>& v) {
            return v ? std::span<const float>(*v) : std::span<const float>();
        };
        return {view(average), view(hold_max)};
    }

    // The frequency axis of the plot, shared by the panes drawn on the same scale.
    FreqAxis axis() const { return FreqAxis{start_freq, pixels_per_hz, x_origin, plot_rect.left(), plot_rect.right()}; }
    MarkerLayer* markers() const { return marker_layer; }
    // A cursor line at x for a pointer over another pane on this axis; nullopt: none.
    void set_foreign_cursor(std::optional<double> x);

    bool dirty() const { return dirty_; }
    void set_dirty() { dirty_ = true; }
    // Brings the frame up to date, if anything changed, and asks Qt to put the changed parts on the screen.
    void refresh();

    std::int64_t paint_count() const { return paint_count_; }
    // Paint-rate measurement state kept with the widget (updated by the window's draw_stat).
    std::int64_t fps_count = 0;
    std::int64_t fps_time = 0;
    double fps = 0;
    // The statistics overlay's text, a line each.
    static QStringList overlay_lines(const Statistics& stats, double fps);

    // The mark hidden in every frame that shows a glowmap. The reference pixel
    // sits mark_ref_offset pixels up and left of the plot's last pixel column
    // and row; the generator is seeded with its ARGB value ^ mark_seed_mask;
    // each draw takes the top mark_bits bits of one MT19937 output (repeats
    // skipped) and picks the pixel (v % mark_block, v / mark_block) of the
    // block whose top-left corner is mark_block_offset pixels up and left of
    // the reference pixel. Bit i of mark_marker goes into the lowest blue bit
    // of the i-th pixel picked.
    static constexpr int mark_ref_offset = 5;
    static constexpr int mark_block = 64;
    static constexpr int mark_bits = 12;  // mark_block² values
    static constexpr int mark_block_offset = mark_block + 8;
    static constexpr std::uint32_t mark_seed_mask = 0x5a17c3e9u;
    static constexpr std::uint32_t mark_marker = 0x474c5756u;  // "GLWV"

public slots:
    void recalc();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Pan
    {
        QPoint press;
        double press_freq;
        double press_center;
        bool moved = false;
    };
    struct Selection
    {
        int button;
        double anchor_freq;
        double moving_freq;
    };

    double x_of(double freq) const { return (freq - start_freq) * pixels_per_hz + x_origin; }
    double freq_at(double x) const;
    double y_of(float level) const { return (level - db_floor) * y_scale + y_origin; }
    bool fine_scale() const;
    PlotGeometry geometry() const;
    // The trace the markers are on: hold-max where shown, else the average; null for none.
    const std::vector<float>* trace_in_view() const;

    bool plot_visible() const { return plot_rect.width() > 0 && plot_rect.height() > 0; }
    void paint_static_layer();
    // Brings back_buffer up to date; returns the part of it that changed.
    QRegion compose_frame();
    // Notes, while measuring, a part of the frame the foreground draws on (composed
    // again before it and next frame).
    void touched(const QRectF& area);
    // Traces, overlay, ticks, cursor and mark over the composed frame; or, measuring,
    // only the parts of the frame they would draw on (noted in `drawn`).
    void paint_foreground(bool measure);
    void draw_trace(QPainter& painter, const std::vector<float>& values, const QPen& pen, TracePath& path);
    void touched_traces();
    // Returns the area the overlay's lines take.
    QRectF draw_overlay(QPainter& painter);
    // The cursor with its readout, or the measured range with its labels and power.
    void draw_cursor(const LayerPass& pass);
    // The measured range's tint, over the labels in it.
    void draw_fill(QPainter& painter);
    // The measured range's fill, when one is shown.
    std::optional<QRectF> selection_fill() const;
    void embed_mark();
    QRectF mark_block_rect() const;

    void start_range(Qt::MouseButton button, QPoint point);

    Model* model;

    Statistics stats;
    bool stats_valid = false;

    std::optional<std::vector<float>> average;
    std::optional<std::vector<float>> hold_max;

    Vector<std::uint32_t> glow_image;
    HeatCells heat;

    QColor background;
    // Lines, labels and ticks; laid out by recalc.
    GraphGrid grid;
    LevelAxis level_axis;
    QPen spectrum_pen;
    QPen hold_max_pen;
    QPen overlay_pen;
    QFont overlay_font;
    CursorLayer cursor_layer;
    CursorReadout readout;
    MarkerLayer* marker_layer;  // a child object: the table and the keys reach it
    QColor selection_color;

    QRectF whole_area;
    QRectF bottom_strip;
    QRectF top_strip;
    QRectF plot_rect;
    QSizeF label_size;
    double overlay_line_height = 0;

    QImage back_buffer;
    bool frame_valid = false;  // back_buffer holds a whole frame
    // What every frame starts from: background, frame, grid, labels and glowmap.
    FrameComposer composer;
    bool static_valid = false;
    bool glow_new = true;      // the composer has not seen glow_image yet
    std::pair<float, float> static_db_range;
    TracePath average_path;    // reused frame after frame, no allocation per frame
    TracePath hold_max_path;
    // The traces' extent per band of trace_band pixel columns of the plot.
    static constexpr int trace_band = 64;
    std::vector<double> band_top, band_bottom;
    QRegion drawn;             // what the foreground of the frame in back_buffer draws on, as measured
    std::vector<QRectF> frame_labels;  // the labels of the foreground being painted (LayerPass)
    QRegion restored;          // what this frame composed again before its foreground
    bool measuring = false;    // paint_foreground only notes what it would draw on
    std::optional<QRectF> shown_fill;  // the range's fill in back_buffer
    bool fill_whole = true;    // the fill is to be blended over all of its area
    QRegion pending;           // changed since the last paint, asked of Qt by refresh()
    static constexpr int large_copy = 1 << 16;  // pixels in a rectangle Qt copies with its threads

    std::mt19937 mark_generator;
    std::bitset<(1u << mark_bits)> mark_drawn;

    double pixels_per_bin = 1;
    double pixels_per_hz = 1;
    double start_freq = 0;
    double x_origin = 8;
    double y_scale = 1;
    double db_floor = 0;
    double y_origin = 0;

    std::int64_t paint_count_ = 0;
    bool dirty_ = true;

    std::unique_ptr<Pan> pan;
    std::optional<double> foreign_cursor;
    int selection_state = 1;
    std::unique_ptr<Selection> selection;
};
