#include "ui/glowmap_colouring.h"

#include "dsp/heat_task.h"
#include "engine/model.h"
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
    bool painted;
};

}  // namespace

Vector<std::uint32_t> GlowmapColouring::colour(Model& model)
{
    HeatTask* heat_task = model.heat_task();
    if (!heat_task)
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

    Pass pass{&colorizer, w, h, cells, colors.data(), nullptr, image.data(), false};
    if (const SDRConfig* settings = model.settings(); settings && heat_task->blocks_done.count() > 1) {
        colorizer.prepare(settings->curve.load(), int(colors.size()));
        Vector<std::uint32_t> indices = model.scratch_pool().acquire();
        pass.indices = indices.data();
        heat_task->read_heat([p = &pass](const float* heat, std::size_t count) {
            if (count >= p->cells) {
                p->colorizer->paint(heat, p->w, p->h, p->colors, p->indices, p->image);
                p->painted = true;
            }
        });
    }
    if (!pass.painted)
        std::fill(image.begin(), image.begin() + cells, colors.front());
    return image;
}
