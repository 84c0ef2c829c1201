#pragma once
// Where things lie on the spectrum display: its areas (the label strips above
// and below, the plot between them) and both scales, frequency across and
// level up the plot. A plain value the graph widget makes from its layout
// for each frame and hands to the layers that draw over it; any thread.

#include "ui/freq_axis.h"

#include <QRectF>

struct PlotGeometry
{
    QRectF whole_area;    // strips and plot, between the widget's side margins
    QRectF top_strip;
    QRectF bottom_strip;
    QRectF plot;
    FreqAxis freq;
    // The level at y = (level − db_floor) × y_scale + y_origin; y_scale 0 before any settings.
    double db_floor = 0;
    double y_scale = 0;
    double y_origin = 0;

    double x_of(double f) const { return freq.x_of(f); }
    double freq_at(double x) const { return freq.freq_at(x); }
    double y_of(double level) const { return (level - db_floor) * y_scale + y_origin; }
    double level_at(double y) const { return y_scale != 0 ? (y - y_origin) / y_scale + db_floor : db_floor; }
};
