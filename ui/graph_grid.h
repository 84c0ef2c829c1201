#pragma once
// The spectrum display's grid: frequency lines every 100 kHz, 1 MHz and
// 10 MHz, level lines every 10 dB (or 20, 50, 100 … where they would crowd),
// the MHz labels in the strips above and below the plot and the 1 MHz ticks
// on its edges. Every count is fixed before a line is made (grid_steps), so no
// band or level range can make a loop run away. GUI thread only; owned by the
// GraphWidget, which lays it out whenever the band or its size changes, paints
// lines and labels into its static layer and the ticks into every frame.

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRectF>
#include <QRgb>
#include <QSizeF>

#include <utility>
#include <vector>

class QPainter;

class GraphGrid
{
public:
    explicit GraphGrid(const QColor& background);

    // Frequency lines and labels from `start_freq` (at x_origin) to
    // `stop_freq`; labels as wide as `label_size` need room apart.
    void layout(double start_freq, double stop_freq, double pixels_per_hz, double x_origin, QSizeF label_size);

    // The level lines' step for a scale of y_scale pixels per dB: 10 dB, or 20, 50, 100 …
    // where lines would come closer than a few pixels; 0 for a degenerate scale.
    static double level_step(double y_scale);
    // Level lines across the plot from db_min up to below db_max, the level
    // at y = (level - db_floor) * y_scale + y_origin.
    void paint_levels(QPainter& painter, const QRectF& plot, double db_min, double db_max, double db_floor,
                      double y_scale, double y_origin) const;
    void paint_lines(QPainter& painter, const QRectF& plot) const;
    // The labels in both strips; one the widget's edges (0 … width) would cut is left out.
    void paint_labels(QPainter& painter, const QRectF& top_strip, const QRectF& bottom_strip, double width) const;
    void paint_ticks(QPainter& painter, const QRectF& plot) const;

    // Whether `rgb` (no alpha) is the colour of a grid line.
    bool line_colour(QRgb rgb) const;

private:
    using Lines = std::vector<std::pair<double, double>>;  // frequency, x

    QPen db_grid_pen;
    QPen grid_100k_pen;
    QPen grid_1m_pen;
    QPen grid_10m_pen;
    QPen tick_pen;
    QPen label_pen;
    QFont label_font;

    double pixels_per_hz = 1;
    Lines grid_100k;
    Lines grid_1m;
    Lines grid_10m;
    Lines label_marks;
    double label_step = 10e6;
};
