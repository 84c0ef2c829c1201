#include "ui/grid_steps.h"

#include <cmath>

namespace grid_steps {

Multiples multiples(double from, double to, double step, std::int64_t max_count)
{
    Multiples m;
    m.step = step;
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(from) || !std::isfinite(to) || max_count <= 0)
        return m;
    const double first = std::ceil(from / step);
    const double last = std::floor(to / step);
    if (!std::isfinite(first) || !std::isfinite(last) || last < first)
        return m;
    // In doubles: the difference of two huge indices must not overflow an integer.
    const double count = last - first + 1;
    if (!(count <= double(max_count)))
        return m;
    m.first = first + 0.0;  // -0 would print as "-0"
    m.count = std::int64_t(count);
    return m;
}

double series(double base, int i, bool decades)
{
    if (decades)
        return base * std::pow(10.0, i);
    static constexpr double mantissa[] = {1, 2, 5};
    return base * mantissa[i % 3] * std::pow(10.0, i / 3);
}

double nice_step(double base, double least, bool decades)
{
    if (!(base > 0) || !std::isfinite(base) || std::isnan(least))
        return 0;
    // The series passes the largest double within about a thousand terms.
    for (int i = 0; i < 1100; ++i) {
        const double step = series(base, i, decades);
        if (!std::isfinite(step))
            return 0;
        if (step >= least)
            return step;
    }
    return 0;
}

}  // namespace grid_steps
