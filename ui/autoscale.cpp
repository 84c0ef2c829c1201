/*
 * Picks the floor and the top from the finite bins by nearest rank, then pads both by the margin,
 * rounds them outward to whole steps and clamps them to the configured limits. If either level
 * cannot be found, no range results.
 */
#include "ui/autoscale.h"

#include "sources/sdr_config.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace autoscale {

std::optional<double> percentile(std::span<const float> values, double p)
{
    std::vector<float> finite;
    finite.reserve(values.size());
    for (const float v : values)
        if (std::isfinite(v))
            finite.push_back(v);
    if (finite.empty())
        return std::nullopt;
    // Nearest rank: the smallest value with at least p % of the values at or below it.
    const double rank = std::ceil(std::clamp(p, 0.0, 100.0) / 100.0 * double(finite.size()));
    // Rank counts from 1, the index from 0. Five values at p = 10 give rank ceil(0.5) = 1, index
    // 0; p = 0 gives rank 0, which the lower clamp also turns into index 0.
    const auto index = std::size_t(std::clamp(rank - 1, 0.0, double(finite.size() - 1)));
    std::nth_element(finite.begin(), finite.begin() + std::ptrdiff_t(index), finite.end());
    return double(finite[index]);
}

std::optional<Range> range(std::span<const float> average, std::span<const float> hold_max)
{
    const std::optional<double> floor_level = percentile(average.empty() ? hold_max : average, floor_percentile);
    const std::optional<double> top = percentile(hold_max.empty() ? average : hold_max, 100);
    if (!floor_level || !top)
        return std::nullopt;
    const double lowest = SDRConfig::level_min, highest = SDRConfig::level_max;
    const double high = std::clamp(std::ceil((*top + margin_db) / step_db) * step_db, lowest + step_db, highest);
    // Bounded by the high already clamped, which keeps the two a step apart. A floor of -93.2 and
    // a top of -41 give -110 and -30 before clamping.
    const double low = std::clamp(std::floor((*floor_level - margin_db) / step_db) * step_db, lowest, high - step_db);
    return Range{float(low), float(high)};
}

}  // namespace autoscale
