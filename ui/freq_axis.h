#pragma once
// The display's frequency axis: where a frequency lies on the plot and back.
// A plain value, copied from the graph widget to the panes below it.

struct FreqAxis
{
    double start_freq = 0;     // Hz at x_origin
    double pixels_per_hz = 0;  // 0 before the first band
    double x_origin = 0;
    double left = 0;           // the plot's pixel range
    double right = 0;

    double x_of(double freq) const { return (freq - start_freq) * pixels_per_hz + x_origin; }
    double freq_at(double x) const { return pixels_per_hz > 0 ? (x - x_origin) / pixels_per_hz + start_freq : start_freq; }

    friend bool operator==(const FreqAxis&, const FreqAxis&) = default;
};
