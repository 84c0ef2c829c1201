#pragma once
// Where the spectrum task places its frames: every block of `block_samples`
// samples is cut into frames of `fft_size` samples starting `step` apart from
// the block's first sample, as many whole frames as fit; no frame spans two
// blocks, so the samples after a block's last whole frame are not analysed
// and the last frame of one block and the first of the next start
// block_samples − (frames − 1) × step apart, however large the overlap.
//
// The point of intercept follows from that: the longest run of consecutive
// samples (blocks arriving back to back) that holds no whole frame is
// gap + fft_size − 2, gap being the largest distance between the starts of
// successive frames, so any signal one sample longer fills at least one frame
// and is seen at its full level; over the sample rate that is
// (gap + fft_size − 1) / sample_rate, or (fft_size + step − 1) / sample_rate
// where the frames tile the stream evenly. Pure value, any thread.

#include <cstdint>

struct FrameGrid
{
    std::int64_t fft_size = 0;
    std::int64_t step = 0;
    std::int64_t block_samples = 0;
    double sample_rate = 0;

    // The step SpecTask uses: `overlap` × fft_size scaled by the rate over the device's
    // reference rate, at least fft_size / max_frames_per_window, at most 2^30.
    static int step_for(double sample_rate, double reference_rate, int fft_size, float overlap,
                        int max_frames_per_window);

    // Whole frames in one block; 0 when a block is shorter than a frame.
    std::int64_t frames_per_block() const;
    // The largest distance between the starts of successive frames, block ends included; 0 without frames.
    std::int64_t largest_gap() const;
    // The shortest signal surely seen at full level, in seconds; 0 when there is none
    // (no frames, or a grid that is not a grid).
    double intercept_seconds() const;
};
