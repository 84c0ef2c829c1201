#pragma once
// One signal of a generated recording, as given on the command line.

#include <QString>

#include <vector>

struct SignalSpec
{
    enum class Kind { Tone, Burst, Hopper, Chirp };

    Kind kind = Kind::Tone;
    double offset = 0;     // Hz from the centre: tone and burst frequency, hopper low edge, chirp start
    double offset_end = 0; // Hz: hopper high edge, chirp end
    double level = 0;      // dBFS: total power relative to a full-scale complex sine
    double on_ms = 0;      // burst on time
    double off_ms = 0;     // burst off time
    double dwell_ms = 0;   // hopper time per frequency
    double step = 0;       // hopper channel spacing, Hz; 0 = any frequency in the range
    double period_ms = 0;  // chirp sweep time
    double width = 0;      // Hz; 0 = a pure carrier, otherwise a band of noise this wide (-6 dB)

    // Parsers of the option texts; they check the fields against the band
    // (+-rate/2) and throw Exception with a message naming the option.
    static SignalSpec tone(const QString& text, double rate);    // OFFSET:LEVEL[:WIDTH]
    static SignalSpec burst(const QString& text, double rate);   // OFFSET:LEVEL:ON_MS:OFF_MS[:WIDTH]
    static SignalSpec hopper(const QString& text, double rate);  // LOW:HIGH:LEVEL:DWELL_MS[:STEP]
    static SignalSpec chirp(const QString& text, double rate);   // START:END:LEVEL:PERIOD_MS

    // A number with an optional k, M or G multiplier ("2.41G", "-3.5M", "1e6").
    // Throws Exception naming what for a text that is not a finite number.
    static double parse_number(const QString& text, const QString& what);

    // The busy 2.4 GHz band of the demo: HackRF at 2410 MHz, 20 MS/s.
    static std::vector<SignalSpec> demo();
};
