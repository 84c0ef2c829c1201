/*
 * Filters white noise from a NoiseSource down to a band by running it through three moving sums in
 * a row. The constructor derives the sum length and the gain that restores unit power, then
 * restart() primes the history. generate() keeps the sums, rings and shared ring position between
 * calls, so successive calls continue the same signal.
 */
#include "noise_band.h"

#include <algorithm>
#include <cmath>

int NoiseBand::length_for(double width, double rate)
{
    // Written this way round to catch NaN as well; length 1 leaves the noise white.
    if (!(width > 0))
        return 1;
    // A width of 100 kHz at 10 MS/s gives 73.1, so 73 samples.
    return std::max(1, static_cast<int>(std::lround(0.731 * rate / width)));
}

// The cap limits how narrow the band gets: at 10 MS/s, widths below about 111 Hz share one filter.
NoiseBand::NoiseBand(double width, double rate, std::uint64_t seed)
    : noise_(seed), length_(std::min(length_for(width, rate), max_length))
{
    for (Stage& s : stage_) {
        s.re.assign(length_, 0.0);
        s.im.assign(length_, 0.0);
    }
    // Taps of three cascaded boxes: a box convolved with itself twice.
    std::vector<double> taps(1, 1.0);
    for (int k = 0; k < stages; ++k) {
        std::vector<double> next(taps.size() + length_ - 1, 0.0);
        // A running sum convolves with the box in linear time. For length 2 the taps grow from 1
        // to 1 1, 1 2 1 and 1 3 3 1; their energy is 20 and the gain 1 / sqrt(20).
        double run = 0;
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (i < taps.size())
                run += taps[i];
            if (i >= static_cast<std::size_t>(length_))
                run -= taps[i - length_];
            next[i] = run;
        }
        taps.swap(next);
    }
    double energy = 0;
    for (double t : taps)
        energy += t * t;
    gain_ = 1.0 / std::sqrt(energy);
    restart(seed);
}

void NoiseBand::restart(std::uint64_t seed)
{
    noise_ = NoiseSource(seed);
    // Rings and sums are cleared together, since each sum must equal the total of its ring.
    for (Stage& s : stage_) {
        std::fill(s.re.begin(), s.re.end(), 0.0);
        std::fill(s.im.begin(), s.im.end(), 0.0);
        s.sum_re = s.sum_im = 0;
    }
    pos_ = 0;
    // Run the filter through its whole impulse response once.
    float re[1024], im[1024];
    // The output is discarded; length 1000 takes runs of 1024, 1024 and 952 samples.
    for (int warm = stages * length_; warm > 0; warm -= 1024)
        generate(re, im, std::min(warm, 1024));
}

void NoiseBand::generate(float* re, float* im, int count)
{
    if (static_cast<int>(white_re_.size()) < count) {
        white_re_.resize(count);
        white_im_.resize(count);
    }
    noise_.fill(white_re_.data(), white_im_.data(), count);
    // Sums and ring pointers in locals: the ring stores would otherwise force
    // the sums through memory on every sample.
    static_assert(stages == 3);
    double* __restrict r0 = stage_[0].re.data(); double* __restrict i0 = stage_[0].im.data();
    double* __restrict r1 = stage_[1].re.data(); double* __restrict i1 = stage_[1].im.data();
    double* __restrict r2 = stage_[2].re.data(); double* __restrict i2 = stage_[2].im.data();
    double s0r = stage_[0].sum_re, s0i = stage_[0].sum_im;
    double s1r = stage_[1].sum_re, s1i = stage_[1].sum_im;
    double s2r = stage_[2].sum_re, s2i = stage_[2].sum_im;
    const float* __restrict wr = white_re_.data();
    const float* __restrict wi = white_im_.data();
    const double gain = gain_;
    int pos = pos_;
    for (int i = 0; i < count; ++i) {
        const double xr = wr[i], xi = wi[i];
        // The slot at pos holds the input from length_ samples ago, so it must be subtracted
        // before being overwritten. Each later stage takes the sum just updated by the one before.
        s0r += xr - r0[pos]; s0i += xi - i0[pos];
        r0[pos] = xr; i0[pos] = xi;
        s1r += s0r - r1[pos]; s1i += s0i - i1[pos];
        r1[pos] = s0r; i1[pos] = s0i;
        s2r += s1r - r2[pos]; s2i += s1i - i2[pos];
        r2[pos] = s1r; i2[pos] = s1i;
        re[i] = static_cast<float>(s2r * gain);
        im[i] = static_cast<float>(s2i * gain);
        if (++pos == length_)
            pos = 0;
    }
    pos_ = pos;
    stage_[0].sum_re = s0r; stage_[0].sum_im = s0i;
    stage_[1].sum_re = s1r; stage_[1].sum_im = s1i;
    stage_[2].sum_re = s2r; stage_[2].sum_im = s2i;
}
