#pragma once
// Up to four markers on the display's trace, kept as frequencies: what they
// are on, how they are placed, moved and removed, and what they read. No
// widgets; the marker layer hands it the trace in view and draws what it says.
// GUI thread only.
//
// A marker keeps its frequency across retunes; its level is the trace's value
// at the bin nearest to it, whatever the trace is now. A marker whose
// frequency has no bin in the band any more is removed (keep_within).
//
// Numbers: a new marker takes the lowest free number (1 … 4). The selected
// marker is the one last placed, moved or clicked; Delete removes it, and the
// selection passes to the one touched before it. A placement with all four in
// use moves the selected marker instead; one on a bin a marker stands on
// selects that marker.
//
// Peaks. A bin, or a run of equal bins, higher than both neighbours is a local
// maximum. Its prominence is how far the trace must fall from it before it can
// reach a higher bin: walking each way until a higher bin (or the band edge),
// the lowest level met is that side's dip; the prominence is the level less the
// higher of the dips on the sides that reach a higher bin (less the lower dip
// when neither does: the highest maximum). A peak is a maximum at least
// peak_excursion dB prominent, so the ripples on a carrier's flank and the
// noise's grain within that many dB are not peaks of their own. A peak's lobe
// is the run of bins around it that stay within peak_excursion dB of it: the
// lobes of two peaks never overlap.
//
// Peak search (P) puts marker 1 on the highest bin of the band (the middle of
// a run of equal bins). Next peak (N) moves it to the highest peak no higher
// than the level under marker 1 whose lobe holds neither marker 1 nor any bin
// visited since the last peak search, so N after N walks the peaks downwards,
// each once; when none is left it stays.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// A trace as the markers see it: bin k at start_freq + k × bin_hz.
struct MarkerTrace
{
    const float* levels = nullptr;  // may be null: the band without a trace
    std::size_t bins = 0;
    double start_freq = 0;  // Hz
    double bin_hz = 0;

    bool has_band() const { return bins > 0 && bin_hz > 0; }
    bool has_levels() const { return levels && has_band(); }
    double freq_of(std::size_t bin) const { return start_freq + double(bin) * bin_hz; }
    // The bin nearest to `freq`; nullopt when that lies outside the band.
    std::optional<std::size_t> bin_at(double freq) const;
    // The level of bin k; NaN reads as -inf (no signal).
    float level(std::size_t bin) const;
};

class MarkerSet
{
public:
    static constexpr int max_markers = 4;
    static constexpr float peak_excursion = 6.0f;  // dB

    struct Marker
    {
        int number = 0;
        double freq = 0;
    };
    // What one marker shows. Deltas are to marker 1, for the others, while it is there.
    struct Reading
    {
        int number = 0;
        double freq = 0;
        std::optional<float> level;  // none without a trace
        std::optional<double> delta_freq;
        std::optional<float> delta_level;
        bool selected = false;
    };

    // By number.
    const std::vector<Marker>& markers() const { return markers_; }
    bool empty() const { return markers_.empty(); }
    std::optional<int> selected() const;
    // Counts every change of the markers (not of what they read).
    std::uint64_t revision() const { return revision_; }

    // A marker on the highest bin within ±half_width Hz of `freq`; returns its number, 0 if none.
    // A marker standing on that bin already is selected instead.
    int place(const MarkerTrace& trace, double freq, double half_width);
    // Marker 1 on the highest bin of the band; returns 1, or 0 with no trace.
    int peak_search(const MarkerTrace& trace);
    // Marker 1 to the next lower peak (a peak search without marker 1); returns 1 if it moved.
    int next_peak(const MarkerTrace& trace);
    // `number` to the bin nearest `freq`, kept in the band, and selected; false when it stands there
    // already or there is no such marker.
    bool move(int number, const MarkerTrace& trace, double freq);
    bool select(int number);
    // Removes the selected marker; false when there is none.
    bool remove_selected();
    void clear();
    // Removes the markers whose frequency has no bin in the trace's band (levels may be null).
    bool keep_within(const MarkerTrace& band);

    std::vector<Reading> readings(const MarkerTrace& trace) const;

    // The peaks of `levels`, highest first (equal ones by bin); each a bin, the middle of a run of equal bins.
    static std::vector<std::size_t> peaks(const float* levels, std::size_t count, float excursion);
    // The first and last bin of the lobe around `peak`: the bins within `excursion` dB of it.
    static std::pair<std::size_t, std::size_t> lobe(const float* levels, std::size_t count, std::size_t peak,
                                                    float excursion);
    // The highest bin (the middle of the first run of the highest level); nullopt if no bin has a level.
    static std::optional<std::size_t> highest(const float* levels, std::size_t first, std::size_t last);

private:
    Marker* find(int number);
    // Puts marker `number` (created if absent) on `freq` and selects it.
    void set(int number, double freq);
    void touch(int number);

    std::vector<Marker> markers_;
    std::vector<int> touched_;  // numbers, the last touched last
    std::vector<double> walk_;  // frequencies marker 1 stood on since the last peak search
    std::uint64_t revision_ = 0;
};
