#pragma once
// The glowmap's heat values as the colouring read them for the image it made,
// with what it takes to say how often a cell was hit: the heat task's rise and
// fade in frames and the length of the frames folded in. Filled on the draw
// path by GlowmapColouring, kept by the GraphWidget beside the image for the
// readout at the pointer. GUI thread only; a plain value.

#include <vector>

struct HeatCells
{
    std::vector<float> values;  // width × height, cell (x, y) at x × height + y, y = 0 at db_min
    int width = 0;
    int height = 0;
    float rise_frames = 1;
    float fade_frames = 1;
    int bins = 0;               // spectrum bins per frame

    bool valid() const
    {
        return width > 0 && height > 0 && bins > 0 && values.size() >= std::size_t(width) * std::size_t(height);
    }
    // Drops the values' meaning, keeping their storage for the next copy.
    void invalidate() { width = height = 0; }
};
