#pragma once
// The polyline of one trace as the display draws it: a point per bin where
// bins are no denser than pixel columns; where they are denser, only the
// first, lowest, highest and last point of each pixel column, in their order,
// at their own coordinates. Those light the full polyline's pixels: inside
// one column the segments cover the span from the lowest to the highest
// point, and the segments from one column to the next are the full
// polyline's own (give or take a pixel, as Qt's rasteriser carries a segment
// on from the last point that lit a pixel, skipping those that did not).
// Levels far outside the plot (a -inf dB bin) are pinned just beyond its
// edges so that the rasteriser never sees non-finite coordinates.
// GUI thread only (owned by the GraphWidget); no allocation once the point
// list has grown to the longest trace.

#include <QPointF>

#include <cstddef>
#include <vector>

class TracePath
{
public:
    // Bin k at x = x_origin + k × x_step, y = (level − db_floor) × y_scale + y_origin,
    // y kept within [y_top, y_bottom].
    struct Mapping
    {
        double x_origin = 0;
        double x_step = 1;
        double db_floor = 0;
        double y_scale = 1;
        double y_origin = 0;
        double y_top = 0;
        double y_bottom = 0;
    };

    const std::vector<QPointF>& build(const float* levels, std::size_t count, const Mapping& mapping);
    const std::vector<QPointF>& points() const { return points_; }

private:
    std::vector<QPointF> points_;
};
