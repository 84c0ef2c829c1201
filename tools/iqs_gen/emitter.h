#pragma once
// One signal of a recording, rendered in absolute sample time: whatever order
// blocks are rendered in, and by whichever copy, a carrier keeps its phase,
// burst rhythm, hop sequence and sweep across block boundaries. A noise band
// starts a fresh noise sequence, seeded by its first sample's index, at each
// call and at each burst; frames never span blocks, so no display can tell.

#include "noise_band.h"
#include "signal_spec.h"

#include <cstdint>
#include <memory>

class Emitter
{
public:
    Emitter(const SignalSpec& spec, double rate, std::uint64_t seed);

    // Adds the signal's samples first .. first+count-1 to re/im.
    void add(float* re, float* im, std::int64_t first, int count);

private:
    // A stretch of samples over which the signal is either off or has one
    // carrier description.
    struct Segment
    {
        std::int64_t end;
        bool on;
        double start_cycles;  // phase at the first sample of the stretch
        double rate;          // cycles per sample there
        double sweep;         // cycles per sample per sample
    };
    Segment segment_at(std::int64_t n, std::int64_t end) const;
    double hop_frequency(std::int64_t hop) const;  // cycles per sample
    void render(float* re, float* im, std::int64_t first, int count, const Segment& seg);

    SignalSpec spec_;
    double sample_rate_;
    std::uint64_t seed_;
    float amplitude_;
    std::int64_t on_samples_ = 0, period_samples_ = 0;  // burst rhythm, chirp sweep
    std::int64_t dwell_samples_ = 0;
    std::unique_ptr<NoiseBand> band_;
    std::uint64_t band_seed_ = 0;
    std::int64_t band_next_ = -1;  // sample the noise band continues with
};
