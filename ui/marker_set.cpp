/*
 * Turns frequencies into trace bins and back in order to place, walk, move and read numbered
 * markers. Placing, searching and moving pick a bin, take that bin's own frequency and go through
 * set, which also selects the marker. The state must stay in step: markers_ sorted by number,
 * touched_ with the same numbers in order of use, walk_ with the places next_peak passes over. The
 * peak functions are static and need only an array of levels.
 */
#include "ui/marker_set.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float no_level = -std::numeric_limits<float>::infinity();

// NaN compares false even with itself, which would upset the run and dip tests; as minus infinity
// it ranks below every finite level. k is not checked, so callers keep it inside the trace.
float level_at(const float* levels, std::size_t k)
{
    const float v = levels[k];
    return std::isnan(v) ? no_level : v;
}

}  // namespace

// Rounding lets the band reach almost half a bin past its end bins. With start 100, width 10 and 5
// bins, 96 gives round(-0.4), bin 0, while 95 gives -1 and 145 gives 5, both outside.
std::optional<std::size_t> MarkerTrace::bin_at(double freq) const
{
    if (!has_band() || !std::isfinite(freq))
        return std::nullopt;
    const double k = std::round((freq - start_freq) / bin_hz);
    // Tested before the cast, since converting a negative or too large double to size_t is
    // undefined. The negated form also rejects NaN.
    if (!(k >= 0) || k > double(bins - 1))
        return std::nullopt;
    return std::size_t(k);
}

float MarkerTrace::level(std::size_t bin) const
{
    return level_at(levels, bin);
}

std::optional<int> MarkerSet::selected() const
{
    if (touched_.empty())
        return std::nullopt;
    return touched_.back();
}

MarkerSet::Marker* MarkerSet::find(int number)
{
    const auto it =
        std::find_if(markers_.begin(), markers_.end(), [number](const Marker& m) { return m.number == number; });
    return it != markers_.end() ? &*it : nullptr;
}

// Moves the number to the back, so touched_ holds it once. The others keep their order, which
// decides who is selected after a removal.
void MarkerSet::touch(int number)
{
    touched_.erase(std::remove(touched_.begin(), touched_.end(), number), touched_.end());
    touched_.push_back(number);
}

// The push and the sort can move markers in memory, so a pointer from find must not be used after
// this call. The revision counts even when the frequency is unchanged.
void MarkerSet::set(int number, double freq)
{
    if (Marker* m = find(number)) {
        m->freq = freq;
    } else {
        markers_.push_back(Marker{number, freq});
        std::sort(markers_.begin(), markers_.end(),
                  [](const Marker& a, const Marker& b) { return a.number < b.number; });
    }
    touch(number);
    ++revision_;
}

// Both ends are included. The middle is rounded down: a top level on bins 4 to 7 gives 4 + 3 / 2 =
// 5.
std::optional<std::size_t> MarkerSet::highest(const float* levels, std::size_t first, std::size_t last)
{
    float best = no_level;
    std::size_t run_first = 0, run_last = 0;
    bool found = false;
    for (std::size_t k = first; k <= last; ++k) {
        const float v = level_at(levels, k);
        if (v > best) {
            best = v;
            run_first = run_last = k;
            found = true;
        } else if (found && v == best && run_last == k - 1) {
            run_last = k;
        }
    }
    if (!found)
        return std::nullopt;
    return run_first + (run_last - run_first) / 2;
}

// Each run of equal bins is one candidate. For -80, -40, -60, -50, -90 and an excursion of 6, bin
// 3 dips to -60 before the higher bin 1, so its prominence is 10 and it stays; with -55 in bin 2
// it would be 5 and drop out.
std::vector<std::size_t> MarkerSet::peaks(const float* levels, std::size_t count, float excursion)
{
    struct Found
    {
        std::size_t bin;
        float level;
    };
    std::vector<Found> found;
    const auto v = [levels](std::size_t k) { return level_at(levels, k); };
    for (std::size_t i = 0; i < count;) {
        const float top = v(i);
        std::size_t j = i;
        while (j + 1 < count && v(j + 1) == top)
            ++j;
        const bool maximum = top > no_level && (i == 0 || v(i - 1) < top) && (j + 1 == count || v(j + 1) < top);
        if (maximum) {
            // Each side's dip, down to a higher bin or the band's edge.
            float left_dip = top, right_dip = top;
            bool left_higher = false, right_higher = false;
            for (std::size_t k = i; k-- > 0;) {
                if (v(k) > top) {
                    left_higher = true;
                    break;
                }
                left_dip = std::min(left_dip, v(k));
            }
            for (std::size_t k = j + 1; k < count; ++k) {
                if (v(k) > top) {
                    right_higher = true;
                    break;
                }
                right_dip = std::min(right_dip, v(k));
            }
            // With no higher bin on either side, the lower dip is used so that a highest maximum
            // in bin 0 can still qualify: its left dip is the top itself and would give a
            // prominence of 0.
            float col;
            if (left_higher && right_higher)
                col = std::max(left_dip, right_dip);
            else if (left_higher)
                col = left_dip;
            else if (right_higher)
                col = right_dip;
            else
                col = std::min(left_dip, right_dip);
            if (top - col >= excursion)
                found.push_back(Found{i + (j - i) / 2, top});
        }
        i = j + 1;
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.level > b.level; });
    std::vector<std::size_t> bins;
    bins.reserve(found.size());
    for (const Found& f : found)
        bins.push_back(f.bin);
    return bins;
}

// The strict comparison matches the >= in peaks: a dip of exactly the excursion makes a peak and
// also ends its lobe. A peak at -40 with an excursion of 6 keeps -45 and stops at -46.
std::pair<std::size_t, std::size_t> MarkerSet::lobe(const float* levels, std::size_t count, std::size_t peak,
                                                    float excursion)
{
    const float floor = level_at(levels, peak) - excursion;
    std::size_t first = peak, last = peak;
    while (first > 0 && level_at(levels, first - 1) > floor)
        --first;
    while (last + 1 < count && level_at(levels, last + 1) > floor)
        ++last;
    return {first, last};
}

int MarkerSet::place(const MarkerTrace& trace, double freq, double half_width)
{
    if (!trace.has_levels() || !std::isfinite(freq))
        return 0;
    const double last_bin = double(trace.bins - 1);
    // These are the bins whose own frequencies lie in the window. With start 0 and width 10, 52 ±
    // 3 gives 5 and 5, so bin 5; 52 ± 1 gives 6 and 5, an empty range that falls back to the
    // nearest bin.
    const double from = std::ceil((freq - half_width - trace.start_freq) / trace.bin_hz);
    const double to = std::floor((freq + half_width - trace.start_freq) / trace.bin_hz);
    std::optional<std::size_t> bin;
    if (from > to) {
        if (const std::optional<std::size_t> nearest = trace.bin_at(freq))
            bin = highest(trace.levels, *nearest, *nearest);  // narrower than a bin: the one under it
    } else if (to >= 0 && from <= last_bin) {
        bin = highest(trace.levels, std::size_t(std::max(from, 0.0)), std::size_t(std::min(to, last_bin)));
    }
    if (!bin)
        return 0;

    // Markers set on this same band got their frequency from the same formula, so the exact
    // comparison below finds them.
    const double at = trace.freq_of(*bin);
    // Where a marker stands already, that one is meant.
    const auto there = std::find_if(markers_.begin(), markers_.end(), [at](const Marker& m) { return m.freq == at; });
    if (there != markers_.end()) {
        select(there->number);
        return there->number;
    }
    int number = 0;
    // With fewer than max_markers in use some number up to max_markers is free, so the search
    // ends: markers 1 and 3 give 2. When all are in use, touched_ cannot be empty.
    if (int(markers_.size()) < max_markers) {
        for (number = 1; find(number); ++number) {
        }
    } else {
        number = touched_.back();
    }
    set(number, at);
    if (number == 1)
        walk_ = {at};
    return number;
}

int MarkerSet::peak_search(const MarkerTrace& trace)
{
    if (!trace.has_levels())
        return 0;
    const std::optional<std::size_t> bin = highest(trace.levels, 0, trace.bins - 1);
    if (!bin)
        return 0;
    const double at = trace.freq_of(*bin);
    set(1, at);
    walk_ = {at};
    return 1;
}

// Tries the peaks from the highest down. Equal height is allowed, so with peaks at -40, -40 and
// -55 a marker on the first goes to the second, then to the last.
int MarkerSet::next_peak(const MarkerTrace& trace)
{
    if (!trace.has_levels())
        return 0;
    const Marker* first = find(1);
    if (!first)
        return peak_search(trace);
    const std::optional<std::size_t> on = trace.bin_at(first->freq);
    if (!on)
        return 0;
    const float level = trace.level(*on);
    // walk_ holds frequencies, so the visited bins are worked out anew for the present band, and
    // places outside it drop out.
    std::vector<std::size_t> visited{*on};
    for (const double f : walk_)
        if (const std::optional<std::size_t> bin = trace.bin_at(f))
            visited.push_back(*bin);

    for (const std::size_t peak : peaks(trace.levels, trace.bins, peak_excursion)) {
        if (trace.level(peak) > level)
            continue;
        // Comparing the whole lobe means a peak whose top has shifted a little since the visit
        // still counts as visited.
        const std::pair<std::size_t, std::size_t> around = lobe(trace.levels, trace.bins, peak, peak_excursion);
        if (std::any_of(visited.begin(), visited.end(),
                        [&around](std::size_t k) { return k >= around.first && k <= around.second; }))
            continue;
        const double at = trace.freq_of(peak);
        set(1, at);
        walk_.push_back(at);
        return 1;
    }
    return 0;
}

bool MarkerSet::move(int number, const MarkerTrace& trace, double freq)
{
    if (!find(number) || !trace.has_band() || !std::isfinite(freq))
        return false;
    const double last = trace.freq_of(trace.bins - 1);
    const std::optional<std::size_t> bin = trace.bin_at(std::clamp(freq, trace.start_freq, last));
    if (!bin)
        return false;
    const double at = trace.freq_of(*bin);
    // A marker already there keeps the revision and the selection as they were.
    if (find(number)->freq == at)
        return false;
    set(number, at);
    if (number == 1)
        walk_ = {at};
    return true;
}

bool MarkerSet::select(int number)
{
    if (!find(number))
        return false;
    if (selected() != number) {
        touch(number);
        ++revision_;
    }
    return true;
}

bool MarkerSet::remove_selected()
{
    if (touched_.empty())
        return false;
    const int number = touched_.back();
    touched_.pop_back();
    // erase needs a marker that exists; it does because every number in touched_ has its marker.
    markers_.erase(
        std::find_if(markers_.begin(), markers_.end(), [number](const Marker& m) { return m.number == number; }));
    if (number == 1)
        walk_.clear();
    ++revision_;
    return true;
}

void MarkerSet::clear()
{
    if (markers_.empty())
        return;
    markers_.clear();
    touched_.clear();
    walk_.clear();
    ++revision_;
}

bool MarkerSet::keep_within(const MarkerTrace& band)
{
    const std::size_t before = markers_.size();
    std::vector<Marker> kept;
    for (const Marker& m : markers_) {
        if (band.bin_at(m.freq))
            kept.push_back(m);
        else
            touched_.erase(std::remove(touched_.begin(), touched_.end(), m.number), touched_.end());
    }
    if (kept.size() == before)
        return false;
    markers_ = std::move(kept);
    if (!find(1))
        walk_.clear();
    ++revision_;
    return true;
}

std::vector<MarkerSet::Reading> MarkerSet::readings(const MarkerTrace& trace) const
{
    const auto level_of = [&trace](double freq) -> std::optional<float> {
        if (!trace.has_levels())
            return std::nullopt;
        const std::optional<std::size_t> bin = trace.bin_at(freq);
        if (!bin)
            return std::nullopt;
        return trace.level(*bin);
    };
    std::vector<Reading> out;
    out.reserve(markers_.size());
    const std::optional<int> chosen = selected();
    // The sorted order puts marker 1 at the front if it exists; without it no reading gets a
    // delta.
    const Marker* first = markers_.empty() || markers_.front().number != 1 ? nullptr : &markers_.front();
    const std::optional<float> first_level = first ? level_of(first->freq) : std::nullopt;
    for (const Marker& m : markers_) {
        Reading r;
        r.number = m.number;
        r.freq = m.freq;
        r.level = level_of(m.freq);
        r.selected = chosen == m.number;
        if (first && m.number != 1) {
            r.delta_freq = m.freq - first->freq;
            if (r.level && first_level)
                r.delta_level = *r.level - *first_level;
        }
        out.push_back(r);
    }
    return out;
}
