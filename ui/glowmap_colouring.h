#pragma once
// One glowmap frame per draw tick: the running heat task's map, coloured
// through the colour map into an image from the Model's image pool, when the
// heat task has done a job since the last frame (or the curve changed). GUI
// thread only (the draw timer). Once the pools hold their buffers a frame
// allocates nothing; a pool that cannot allocate throws std::bad_alloc.

#include "core/buffer_pool.h"
#include "ui/glow_colorizer.h"

#include <cstdint>

class HeatTask;
class Model;
struct HeatCells;

class GlowmapColouring
{
public:
    // The coloured map, or an empty image when there is nothing to draw (no
    // heat task, pools sized for another run, an empty colour map) or nothing
    // new: the last image returned still shows the map, unless `again` asks
    // for one whatever the heat (the display dropped its image). Until the
    // heat task has two jobs behind it the map is all colour-map entry 0.
    // With `heat`, an image returned comes with the heat values it was coloured
    // from in *heat (invalid where it shows no heat); its storage is reused.
    Vector<std::uint32_t> colour(Model& model, bool again = false, HeatCells* heat = nullptr);

private:
    // What the last image returned was coloured from.
    struct Source
    {
        const HeatTask* task = nullptr;
        std::int64_t jobs = -1;
        float curve = -1;
        bool settled = false;  // the job count had not moved since the frame before
        bool operator==(const Source&) const = default;
    };

    GlowColorizer colorizer;
    Source last;
};
