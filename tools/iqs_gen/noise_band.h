#pragma once
// Band-limited complex noise of unit mean power: white noise through three
// cascaded moving sums of length M, a smooth hump about width Hz wide at -6 dB
// with side lobes near -40 dB. The sums are kept in double and the rings hold
// exactly what was added, so nothing drifts over long runs.

#include "noise_source.h"

#include <cstdint>
#include <vector>

class NoiseBand
{
public:
    static constexpr int max_length = 65536;

    NoiseBand(double width, double rate, std::uint64_t seed);

    // Moving-sum length for a width: about 0.731 * rate / width, at least 1.
    static int length_for(double width, double rate);

    // Forgets the history, draws from a new noise sequence and refills the
    // history from it, so the next sample starts at full power.
    void restart(std::uint64_t seed);
    void generate(float* re, float* im, int count);

private:
    static constexpr int stages = 3;
    struct Stage
    {
        std::vector<double> re, im;
        double sum_re = 0, sum_im = 0;
    };

    NoiseSource noise_;
    int length_;
    int pos_ = 0;
    Stage stage_[stages];
    double gain_;  // 1 / sqrt(sum of squared taps)
    std::vector<float> white_re_, white_im_;
};
