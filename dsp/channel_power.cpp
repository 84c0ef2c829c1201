/*
 * Converts the frequency range to a run of bin indexes, then finds the sum and the peak in one
 * pass over them. Unusable input or an empty range returns the default result, with bins at 0.
 */
#include "dsp/channel_power.h"

#include <algorithm>
#include <cmath>
#include <limits>

ChannelPower ChannelPower::measure(const float* levels, std::size_t count, double start, double span, double from,
                                   double to)
{
    ChannelPower result;
    if (!levels || count == 0 || !(span > 0) || !std::isfinite(span) || !std::isfinite(start) || std::isnan(from)
        || std::isnan(to))
        return result;
    if (from > to)
        std::swap(from, to);
    const double per_hz = double(count) / span;
    const double first = std::max(std::ceil((from - start) * per_hz), 0.0);
    const double last = std::min(std::floor((to - start) * per_hz), double(count - 1));
    // Compared as doubles, before the casts, because `last` may be negative. With 8 bins over 8 Hz
    // from 0, 2.5..5 gives bins 3..5, while 2.2..2.8 gives 3 > 2: none.
    if (!(first <= last))
        return result;

    const std::size_t k0 = std::size_t(first);
    const std::size_t k1 = std::size_t(last);
    // In doubles: a few thousand terms spanning tens of dB lose nothing that shows in a tenth of a dB.
    double sum = 0;
    std::size_t peak = k0;
    for (std::size_t k = k0; k <= k1; ++k) {
        const float level = levels[k];
        // A NaN bin adds no power but still counts in `bins`.
        if (std::isnan(level))
            continue;
        sum += std::pow(10.0, double(level) * 0.1);
        // The second test replaces a NaN starting peak, against which no comparison would hold.
        if (level > levels[peak] || std::isnan(levels[peak]))
            peak = k;
    }
    result.bins = k1 - k0 + 1;
    result.total_db = sum > 0 ? 10.0 * std::log10(sum) : -std::numeric_limits<double>::infinity();
    result.peak_freq = start + double(peak) * span / double(count);
    result.peak_db = levels[peak];
    return result;
}
