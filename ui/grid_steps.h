#pragma once
// Steps and counts of the display's grid lines, ticks and labels, computed up
// front so that no drawing loop depends on a float advancing: any range, finite
// or not, gives a bounded number of lines. Pure functions, any thread.

#include <cstdint>

namespace grid_steps {

// The multiples of `step` inside [from, to]: value i is (first + i) × step.
struct Multiples
{
    double first = 0;
    double step = 0;
    std::int64_t count = 0;
    double at(std::int64_t i) const { return (first + double(i)) * step; }
};

// Multiples of `step` in [from, to]; none when they would be more than
// `max_count`, or when anything is not finite or the step not positive.
Multiples multiples(double from, double to, double step, std::int64_t max_count);

// The smallest of base × {1, 2, 5} × 10^k (k ≥ 0), or of base × 10^k only
// when `decades`, that is at least `least`; 0 when that step is not finite.
double nice_step(double base, double least, bool decades = false);

// Term i of that series: base, 2 base, 5 base, 10 base, … (base, 10 base, … when `decades`).
double series(double base, int i, bool decades = false);

}  // namespace grid_steps
