#pragma once
// The waterfall: the history of spectrum rows, newest at the top, one pixel row
// each, on the graph's frequency axis; a time axis in seconds ago on the left,
// the cursor line and a readout of frequency, level and age.
//
// Drawing: the rows live in a ring image as tall as the widget, coloured once
// when they arrive; a paint copies the ring in two parts. Only a new axis
// (retune, pan, resize), level range or colour map colours the visible rows
// again, from the history; a row recorded in another band is drawn where its
// frequencies lie on the current axis.
//
// Mouse: a left drag pans like one in the plot (Model::tune).
// GUI thread only; the pane hands it rows from the draw timer.

#include "dsp/waterfall_rows.h"
#include "ui/freq_axis.h"
#include "ui/waterfall_history.h"

#include <QFont>
#include <QImage>
#include <QPen>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class Model;

class WaterfallWidget : public QWidget
{
    Q_OBJECT

public:
    WaterfallWidget(QWidget* parent, Model* model);
    ~WaterfallWidget() override;

    // Where the axis comes from (the graph's); unset: the widget's own, laid out as the graph's.
    void set_axis_source(std::function<FreqAxis()> source) { axis_source = std::move(source); }
    FreqAxis axis() const;

    // Empties the history and sizes it for rows of `width` columns.
    void reset(int width, int capacity);
    void clear();
    // Empties the history and frees its memory (the pane hidden).
    void release();
    // Appends the batch's rows (oldest first) and colours them into the ring image.
    void add_rows(const WaterfallRows::Batch& batch);
    // The colour map or level range changed: the visible rows are coloured again at the next paint.
    void recolour() { image_valid = false; update(); }
    // The band changed: rows that do not overlap it at all are cleared.
    void band_changed();

    // A cursor line at x for a pointer over the graph; nullopt: none.
    void set_foreign_cursor(std::optional<double> x);

    const WaterfallHistory& history() const { return rows; }
    // Seconds between the newest row and the row at `age`.
    double seconds_ago(int age) const;
    // The time labels as drawn: pixel row and text.
    std::vector<std::pair<int, QString>> time_labels() const;
    // The readout for a point in the widget; empty where there is no row.
    QString readout(QPointF point) const;
    std::int64_t paint_count() const { return paint_count_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void prepare_colours();
    void render_all();
    // A retune by whole pixels (a pan): the ring moves sideways and only the uncovered strip is coloured.
    bool shift_to(const FreqAxis& axis);
    void render_line(int line, int age, int x0, int x1);
    // The row's columns under each pixel: [lo, hi), lo = −1 where the row has no data.
    // A pixel over several columns shows their maximum, so that no carrier falls between pixels.
    struct Columns
    {
        std::vector<int> lo, hi;
    };
    const Columns& columns_for(const Band& band);
    void fill_columns(Columns& cols, const Band& band) const;
    std::uint32_t colour_of(float db) const;
    void draw_time_axis(QPainter& painter);
    void draw_cursor(QPainter& painter);

    Model* model;
    std::function<FreqAxis()> axis_source;
    WaterfallHistory rows;

    QImage ring;           // RGB32, width() × height(); line `head` holds the newest row
    int head = 0;
    bool image_valid = false;
    FreqAxis drawn_axis;
    std::pair<float, float> drawn_range{0, 0};

    std::vector<std::uint32_t> colours;  // opaque copy of the colour map
    float level_min = 0;
    float level_scale = 0;  // colour steps per dB

    // Column of each pixel for rows of the current band, and for the last other band seen.
    Columns current_cols, other_cols;
    Band current_band{-1, -1}, other_band{-1, -1};

    std::uint32_t background;
    QPen cursor_pen;
    QPen tick_pen;
    QFont label_font;
    QFont readout_font;
    std::optional<double> foreign_cursor;

    struct Pan
    {
        double press_x;
        double press_center;
    };
    std::unique_ptr<Pan> pan;
    std::int64_t paint_count_ = 0;
    // Added to the rows' times so that they never run back (a looped replay starts its clock over).
    std::int64_t time_offset = 0;
};
