#pragma once
// One glowmap frame per draw tick: the running heat task's map, coloured
// through the colour map into an image from the Model's image pool. GUI
// thread only (the draw timer). Once the pools hold their buffers a frame
// allocates nothing; a pool that cannot allocate throws std::bad_alloc.

#include "core/buffer_pool.h"
#include "ui/glow_colorizer.h"

#include <cstdint>

class Model;

class GlowmapColouring
{
public:
    // The coloured map, or an empty image when there is nothing to draw (no
    // heat task, pools sized for another run, an empty colour map). Until the
    // heat task has two jobs behind it the map is all colour-map entry 0.
    Vector<std::uint32_t> colour(Model& model);

private:
    GlowColorizer colorizer;
};
