#include "dsp/bin_columns.h"

#include <algorithm>
#include <cstddef>

void BinColumns::map(int n, int w)
{
    bins = n;
    const float sx = float(w) / float(n);
    column.resize(std::size_t(n));
    end.resize(std::size_t(n));
    first_bin.assign(std::size_t(w) + 1, n);
    next_bin.assign(std::size_t(w) + 1, n);
    spanning = w > n;
    int reached = 0;  // first column whose first reaching bin is not known yet
    int started = 0;  // first column whose next starting bin is not known yet
    int x = n > 0 ? 0 : w;
    for (int k = 0; k < n; ++k) {
        const int next = k + 1 < n ? int(float(k + 1) * sx) : w;
        const int last_column = spanning ? std::max(x + 1, std::min(next, w)) : x + 1;
        column[std::size_t(k)] = x < w ? x : -1;
        end[std::size_t(k)] = last_column;
        for (const int last = std::min(last_column, w + 1); reached < last; ++reached)
            first_bin[std::size_t(reached)] = k;
        for (const int last = std::min(x, w); started <= last; ++started)
            next_bin[std::size_t(started)] = k;
        x = next;
    }
    // Column x gathers the bins starting at or before it that do not end at or before it.
    bins_per_column = 0;
    for (int c = 0; c < w; ++c)
        bins_per_column = std::max(bins_per_column, next_bin[std::size_t(c) + 1] - first_bin[std::size_t(c)]);
}
