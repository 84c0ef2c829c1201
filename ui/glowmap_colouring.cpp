#include "ui/glowmap_colouring.h"

#include "dsp/heat_task.h"
#include "dsp/spec_task.h"
#include "engine/model.h"
#include "ui/heat_cells.h"
#include "sources/sdr_config.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace {

// What the heat reader needs, reached through one pointer: a closure that small
// sits inside std::function itself instead of on the heap.
struct Pass
{
    const GlowColorizer* colorizer;
    int w;
    int h;
    std::size_t cells;
    const std::uint32_t* colors;
    std::uint32_t* indices;
    std::uint32_t* image;
    HeatCells* heat;
    bool painted;
};

}  // namespace

Vector<std::uint32_t> GlowmapColouring::colour(Model& model, bool again, HeatCells* heat)
{
    HeatTask* heat_task = model.heat_task();
    if (!heat_task) {
        last = Source();
        return {};
    }
    // The heat task counts a job just before it publishes the job's map: a frame
    // taken in between sees the count move but the map before it, so the frame
    // after a move is coloured too.
    const SDRConfig* settings = model.settings();
    const std::int64_t jobs = heat_task->blocks_done.count();
    const Source now{heat_task, jobs, settings ? settings->curve.load() : -1.0f,
                     last.task == heat_task && last.jobs == jobs};
    if (!again && now == last && now.settled)
        return {};
    const int w = heat_task->width();
    const int h = heat_task->height();
    const std::size_t cells = std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0));
    const std::vector<std::uint32_t>& colors = model.color_map().colors();

    Vector<std::uint32_t> image = model.image_pool().acquire();
    // Pools sized for another run (or an empty colour map) leave nothing sensible to draw.
    if (cells == 0 || std::size_t(image.size()) < cells || colors.empty()
        || std::size_t(model.scratch_pool().size()) < cells)
        return {};

    Pass pass{&colorizer, w, h, cells, colors.data(), nullptr, image.data(), heat, false};
    if (settings && jobs > 1) {
        colorizer.prepare(now.curve, int(colors.size()));
        Vector<std::uint32_t> indices = model.scratch_pool().acquire();
        pass.indices = indices.data();
        heat_task->read_heat([p = &pass](const float* heat, std::size_t count) {
            if (count >= p->cells) {
                p->colorizer->paint(heat, p->w, p->h, p->colors, p->indices, p->image);
                p->painted = true;
                if (p->heat) {
                    // The values under the lock, as coloured: the snapshot moves on after it.
                    p->heat->values.resize(p->cells);
                    std::copy(heat, heat + p->cells, p->heat->values.begin());
                }
            }
        });
    }
    if (!pass.painted)
        std::fill(image.begin(), image.begin() + cells, colors.front());
    if (heat) {
        heat->invalidate();
        if (pass.painted) {
            heat->width = w;
            heat->height = h;
            heat->rise_frames = heat_task->rise_frames();
            heat->fade_frames = heat_task->fade_frames();
            const SpecTask* spectrum = model.spec_task();
            heat->bins = spectrum ? int(spectrum->frame_grid().fft_size) : 0;
        }
    }
    last = now;
    return image;
}
