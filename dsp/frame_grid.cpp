#include "dsp/frame_grid.h"

#include <algorithm>
#include <cmath>

int FrameGrid::step_for(double sample_rate, double reference_rate, int fft_size, float overlap,
                        int max_frames_per_window)
{
    const double ratio = sample_rate / reference_rate;
    const double r = ratio * double(float(fft_size) * overlap);
    // At most max_frames_per_window frames start within one frame's samples: a tiny overlap
    // or rate ratio would otherwise cut a block into ~100 000 frames and hold gigabytes
    // of them in the queues. Degenerate values must not overflow the offsets either.
    const int min_step = std::max(1, fft_size / std::max(1, max_frames_per_window));
    if (!(r >= double(min_step)))
        return min_step;
    if (r >= double(1 << 30))
        return 1 << 30;
    return int(std::round(r));
}

std::int64_t FrameGrid::frames_per_block() const
{
    if (fft_size <= 0 || step <= 0 || block_samples < fft_size)
        return 0;
    return (block_samples - fft_size) / step + 1;
}

std::int64_t FrameGrid::largest_gap() const
{
    const std::int64_t frames = frames_per_block();
    if (frames == 0)
        return 0;
    // Inside a block successive frames start `step` apart; the next block's first frame
    // starts where the block ends.
    const std::int64_t across = block_samples - (frames - 1) * step;
    return frames > 1 ? std::max(step, across) : across;
}

double FrameGrid::intercept_seconds() const
{
    const std::int64_t gap = largest_gap();
    if (gap == 0 || !(sample_rate > 0) || !std::isfinite(sample_rate))
        return 0;
    return double(gap + fft_size - 1) / sample_rate;
}
