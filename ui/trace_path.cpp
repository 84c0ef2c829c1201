/*
 * Turns a row of levels into screen points, thinning them only when bins are narrower than a
 * pixel. Each run of bins in one pixel column is scanned for its extremes and reduced to at most
 * four points. build() refills the one list it owns and returns a reference, so the points last
 * until the next call.
 */
#include "ui/trace_path.h"

#include <algorithm>
#include <cmath>

const std::vector<QPointF>& TracePath::build(const float* levels, std::size_t count, const Mapping& m)
{
    const auto point = [&](std::size_t k) {
        // std::fmax returns the other operand when one is NaN, so a NaN level lands on y_top.
        const double y = std::fmin(std::fmax((double(levels[k]) - m.db_floor) * m.y_scale + m.y_origin, m.y_top),
                                   m.y_bottom);
        return QPointF(double(k) * m.x_step + m.x_origin, y);
    };
    points_.clear();
    if (!(m.x_step < 1)) {
        points_.reserve(count);
        for (std::size_t k = 0; k < count; ++k)
            points_.push_back(point(k));
        return points_;
    }

    // At most four points a column.
    points_.reserve(std::size_t(double(count) * m.x_step * 4) + 8);
    std::size_t k = 0;
    while (k < count) {
        const std::size_t first = k;
        QPointF low = point(k), high = low;
        const double column = std::floor(low.x());
        std::size_t low_k = k, high_k = k;
        for (++k; k < count; ++k) {
            const QPointF p = point(k);
            if (std::floor(p.x()) != column)
                break;
            if (p.y() < low.y()) {
                low = p;
                low_k = k;
            }
            if (p.y() > high.y()) {
                high = p;
                high_k = k;
            }
        }
        // In the order the trace reaches them, each point once.
        const std::size_t order[] = {first, std::min(low_k, high_k), std::max(low_k, high_k), k - 1};
        // No index equals count, so the first point is added; repeats are neighbours, so 4, 4, 4,
        // 7 adds bins 4 and 7.
        std::size_t previous = count;
        for (const std::size_t i : order) {
            if (i != previous)
                points_.push_back(point(i));
            previous = i;
        }
    }
    return points_;
}
