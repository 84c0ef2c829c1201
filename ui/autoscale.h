#pragma once
// The display's level range from what it shows (View → Autoscale, key A):
// from the noise floor − margin_db to the highest trace value + margin_db,
// both rounded outward to a multiple of step_db.
//
// The noise floor is the floor_percentile-th percentile of the averaged
// spectrum: low enough to stay in the noise while signals fill most of the
// band, high enough that the few bins the receiver's filter rolls off at the
// band edges, or a DC notch, do not drag it down (the lowest bin would). The
// top is the highest hold-max value, or the highest average value when the
// hold-max trace is off. Bins that are not finite (an exact zero power gives
// −inf dB) take no part. The range always lies within SDRConfig::level_min
// … level_max and is at least step_db wide.
//
// Pure functions; callers on the GUI thread hand it the graph's traces.

#include <optional>
#include <span>

namespace autoscale {

inline constexpr double floor_percentile = 10;
inline constexpr double margin_db = 10;
inline constexpr double step_db = 10;

struct Range
{
    float db_min = 0;
    float db_max = 0;

    friend bool operator==(const Range&, const Range&) = default;
};

// The p-th percentile (0 … 100, nearest rank) of the finite values; nullopt when there are none.
std::optional<double> percentile(std::span<const float> values, double p);

// The range for the traces on show: `hold_max` empty when its trace is off. The floor
// comes from `average`, or from `hold_max` when there is no average. nullopt: nothing
// with a finite level to scale to.
std::optional<Range> range(std::span<const float> average, std::span<const float> hold_max);

}  // namespace autoscale
