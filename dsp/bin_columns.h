#pragma once
// Which glowmap columns each spectrum bin covers, for frames of `bins` bins on a map
// `width` columns wide. Bin k starts at column ⌊k·w/n⌋ (−1 past the right edge); on a
// map wider than the frame it covers every column up to where bin k + 1 starts, so no
// column stays dark. Truncation keeps the columns non-decreasing in k, so a column's
// bins are contiguous. The glowmap and the waterfall share it, so their columns line up.
// Threads: owned and used by one thread (the heat or the spectrum thread).

#include <vector>

struct BinColumns
{
    void map(int bins, int width);

    int bins = -1;                // the frame length mapped; −1 before the first map()
    std::vector<int> column;      // first column of each bin, -1 past the edge
    std::vector<int> end;         // one past the last column of each bin
    std::vector<int> first_bin;   // per column, the first bin reaching it; w + 1 entries
    std::vector<int> next_bin;    // per column, the first bin starting there or later; w + 1 entries
    int bins_per_column = 0;      // most bins any column gathers
    bool spanning = false;        // some bin covers more than one column
};
