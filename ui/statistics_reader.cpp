/*
 * Gathers figures from whichever tasks exist into the Model's own Statistics, then hands back a
 * copy that can be used after the lock is released.
 */
#include "ui/statistics_reader.h"

#include "dsp/heat_task.h"
#include "dsp/spec_task.h"
#include "engine/model.h"
#include "sources/play_task.h"
#include "sources/scan_task.h"

#include <mutex>

std::optional<Statistics> read_statistics(Model& model)
{
    if (!model.running())
        return std::nullopt;
    const std::lock_guard lock(model.stats_mutex());
    // The answer from before the lock may be stale by now, so it is asked again before the task
    // pointers are used.
    if (!model.running())
        return std::nullopt;
    // A reference, so rates of an absent task keep their earlier values, while poi_us is set to 0
    // without a spectrum task.
    Statistics& stats = model.statistics();
    ScanTask* source = model.source_task();
    if (source)
        stats.samples_rate = source->rates().second;
    if (SpecTask* spec = model.spec_task()) {
        const SpecTask::Rates r = spec->rates();
        stats.spec_blocks_rate = r.blocks;
        // What the device lost is missing from the analysis as much as what the spectrum stage dropped.
        stats.spec_drops_rate = r.drops + (source ? source->drops_rate() : 0.0f);
        stats.spec_frames_rate = r.frames;
        stats.poi_us = float(spec->frame_grid().intercept_seconds() * 1e6);
    } else {
        stats.poi_us = 0;
    }
    if (HeatTask* heat = model.heat_task()) {
        const HeatTask::Rates r = heat->rates();
        stats.heat_blocks_rate = r.blocks;
        stats.heat_drops_rate = r.drops;
        stats.heat_frames_rate = r.frames;
    }
    stats.record_valid = model.recording();
    if (stats.record_valid) {
        const Recorder::Progress progress = model.recorder().progress();
        stats.record_bytes = progress.bytes;
        stats.record_seconds = progress.seconds;
    }
    // Null when not replaying or when the source is not a PlayTask; replay_valid is false in both
    // cases.
    const auto* play = model.replay() ? dynamic_cast<const PlayTask*>(model.source_task()) : nullptr;
    stats.replay_valid = play != nullptr;
    if (play)
        stats.replay_seconds = play->position();
    return stats;
}
