#pragma once
// The power of a spectrum within a frequency range: the bins' linear powers
// added up (10^(L/10) each, so a bin at −inf dB adds nothing), back in dB on
// the spectrum's own scale, and the highest bin with its frequency. Bin k of
// a spectrum of n bins over a band starting at `start` and `span` wide lies
// at start + k × span / n, as the display draws it; the range takes the bins
// at or between its edges. Pure function, any thread.

#include <cstddef>

struct ChannelPower
{
    std::size_t bins = 0;      // bins in the range; 0: none, and nothing below holds
    double total_db = 0;       // −inf when every bin is
    double peak_freq = 0;      // Hz; the lowest such bin where several share the peak
    float peak_db = 0;

    static ChannelPower measure(const float* levels, std::size_t count, double start, double span, double from,
                                double to);
};
