#pragma once
// exp(j*2*pi*phase(i)) for a run of samples, with
// phase(i) = start + rate*i + 0.5*sweep*i*i cycles: a carrier (sweep 0) or a
// linear chirp. Computed by complex recurrence in eight independent lanes (so
// the loop vectorises) and re-anchored from exact sines every 4096 samples
// (so float rounding never accumulates). count is at most max_count.

class Phasor
{
public:
    static constexpr int max_count = 4096;
    static constexpr int lanes = 8;

    // start in cycles (any size; only its fraction matters), rate in cycles per
    // sample, sweep in cycles per sample per sample.
    static void generate(float* re, float* im, int count, double start, double rate, double sweep);
    // The same scaled by amplitude and added to re/im: one pass for a plain carrier.
    static void add(float* re, float* im, int count, double start, double rate, double sweep, float amplitude);

private:
    template <bool accumulate>
    static void run(float* re, float* im, int count, double start, double rate, double sweep, float amplitude);
};
