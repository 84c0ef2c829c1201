/*
 * Adds one signal to a block by cutting the requested range into stretches with a single carrier
 * description. add() asks segment_at() for the stretch at the current sample, has render() add it
 * if the signal is on, and jumps to its end. Carrier phase and timing come from the absolute
 * sample index, so calls may come in any order; only the noise band carries state from one stretch
 * to the next.
 */
#include "emitter.h"

#include "phasor.h"

#include <algorithm>
#include <cmath>

namespace {
std::int64_t samples_of(double ms, double rate)
{
    // At least one sample, because segment_at() divides by the period and dwell: 0.00001 ms at 20
    // MHz is 0.2 samples and becomes 1.
    return std::max<std::int64_t>(1, std::llround(ms * 1e-3 * rate));
}
}

Emitter::Emitter(const SignalSpec& spec, double rate, std::uint64_t seed)
    : spec_(spec), sample_rate_(rate), seed_(seed),
      amplitude_(static_cast<float>(std::pow(10.0, spec.level / 20.0)))
{
    switch (spec.kind) {
    case SignalSpec::Kind::Tone:
        break;
    case SignalSpec::Kind::Burst:
        on_samples_ = samples_of(spec.on_ms, rate);
        // 5 ms on and 45 ms off at 20 MHz give 100000 samples on in a period of 1000000. Without
        // an off time the period equals the on time and the burst never stops.
        period_samples_ = on_samples_ + (spec.off_ms > 0 ? std::llround(spec.off_ms * 1e-3 * rate) : 0);
        break;
    case SignalSpec::Kind::Hopper:
        dwell_samples_ = samples_of(spec.dwell_ms, rate);
        break;
    case SignalSpec::Kind::Chirp:
        period_samples_ = samples_of(spec.period_ms, rate);
        break;
    }
    if (spec.width > 0) {  // only tones and bursts take a width
        band_seed_ = NoiseSource::mix(seed ^ 0x6E6F697365ULL);
        band_ = std::make_unique<NoiseBand>(spec.width, rate, band_seed_);
    }
}

double Emitter::hop_frequency(std::int64_t hop) const
{
    // The top 53 bits fit a double exactly, so u lies in [0, 1). Hashing the hop number needs no
    // earlier hops.
    const double u = static_cast<double>(NoiseSource::mix(seed_ + static_cast<std::uint64_t>(hop)) >> 11) * 0x1p-53;
    const double span = spec_.offset_end - spec_.offset;
    double f = spec_.offset + u * span;
    if (spec_.step > 0) {
        // Both ends count as channels when the step divides the span. A 10 MHz span with 3 MHz
        // steps has 4, at 0, 3, 6 and 9 MHz; u = 0.8 picks index 3.
        const double channels = std::floor(span / spec_.step) + 1;
        f = spec_.offset + std::min(std::floor(u * channels), channels - 1) * spec_.step;
    }
    return f / sample_rate_;
}

// The returned end must lie after n and not beyond the given end, or the loop in add() would stall
// or write past the buffers.
Emitter::Segment Emitter::segment_at(std::int64_t n, std::int64_t end) const
{
    switch (spec_.kind) {
    case SignalSpec::Kind::Tone: {
        const double f = spec_.offset / sample_rate_;
        return {end, true, f * static_cast<double>(n), f, 0};
    }
    case SignalSpec::Kind::Burst: {
        const std::int64_t pos = n % period_samples_;
        const double f = spec_.offset / sample_rate_;
        if (pos < on_samples_)
            return {std::min(end, n + on_samples_ - pos), true, f * static_cast<double>(n), f, 0};
        return {std::min(end, n + period_samples_ - pos), false, 0, 0, 0};
    }
    case SignalSpec::Kind::Hopper: {
        const std::int64_t hop = n / dwell_samples_;
        const double f = hop_frequency(hop);
        return {std::min(end, (hop + 1) * dwell_samples_), true, f * static_cast<double>(n), f, 0};
    }
    case SignalSpec::Kind::Chirp: {
        // Sawtooth sweep from the start to the end frequency, once per period.
        const std::int64_t sweep_no = n / period_samples_;
        const double t = static_cast<double>(n - sweep_no * period_samples_);
        const double f0 = spec_.offset / sample_rate_;
        // Frequency change per sample; the phase below is its integral. From -8 to 8 MHz in 200 ms
        // at 20 MHz, f0 is -0.4 and k is 0.8 / 4000000 = 2e-7, so halfway the rate is 0.
        const double k = (spec_.offset_end - spec_.offset) / sample_rate_ / static_cast<double>(period_samples_);
        return {std::min(end, (sweep_no + 1) * period_samples_), true, f0 * t + 0.5 * k * t * t, f0 + k * t, k};
    }
    }
    return {end, false, 0, 0, 0};
}

void Emitter::render(float* re, float* im, std::int64_t first, int count, const Segment& seg)
{
    if (band_ && band_next_ != first)
        band_->restart(NoiseSource::mix(band_seed_ ^ static_cast<std::uint64_t>(first)));
    for (int done = 0; done < count;) {
        // Phase and rate are recomputed from the stretch's start for each piece, so rounding
        // errors do not build up from piece to piece. The length limit also keeps the local arrays
        // from overflowing.
        const int len = std::min(Phasor::max_count, count - done);
        const double i = done;
        const double start = seg.start_cycles + seg.rate * i + 0.5 * seg.sweep * i * i;
        const double rate = seg.rate + seg.sweep * i;
        float* r = re + done;
        float* q = im + done;
        if (band_) {
            alignas(32) float zr[Phasor::max_count], zi[Phasor::max_count];
            alignas(32) float br[Phasor::max_count], bi[Phasor::max_count];
            Phasor::generate(zr, zi, len, start, rate, seg.sweep);
            band_->generate(br, bi, len);
            const float a = amplitude_;
            for (int j = 0; j < len; ++j) {
                r[j] += a * (br[j] * zr[j] - bi[j] * zi[j]);
                q[j] += a * (br[j] * zi[j] + bi[j] * zr[j]);
            }
        } else {
            Phasor::add(r, q, len, start, rate, seg.sweep, amplitude_);
        }
        done += len;
    }
    band_next_ = first + count;
}

void Emitter::add(float* re, float* im, std::int64_t first, int count)
{
    const std::int64_t end = first + count;
    // No sample index is negative, so the first stretch rendered in this call restarts the noise
    // band, whatever was rendered before.
    band_next_ = -1;
    for (std::int64_t n = first; n < end;) {
        const Segment seg = segment_at(n, end);
        if (seg.on)
            render(re + (n - first), im + (n - first), n, static_cast<int>(seg.end - n), seg);
        n = seg.end;
    }
}
