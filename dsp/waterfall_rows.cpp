#include "dsp/waterfall_rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float neg_inf = -std::numeric_limits<float>::infinity();

std::int64_t interval_of(double rate)
{
    return std::max<std::int64_t>(1, std::llround(1e6 / std::clamp(rate, WaterfallRows::min_rate, WaterfallRows::max_rate)));
}

// Interval number of a time, rounding towards −∞ so that times before the epoch cut alike.
std::int64_t floor_div(std::int64_t t, std::int64_t d)
{
    const std::int64_t q = t / d;
    return (t % d != 0 && (t < 0) != (d < 0)) ? q - 1 : q;
}

void max_into(float* __restrict acc, const float* __restrict f, int n)
{
    for (int k = 0; k < n; ++k)
        acc[k] = f[k] > acc[k] ? f[k] : acc[k];
}

}  // namespace

WaterfallRows::WaterfallRows(int width, int capacity)
    : width_(std::max(width, 0)), capacity_(std::max(capacity, 1)), interval_us_(interval_of(default_rate))
{
    pending_.width = width_;
}

void WaterfallRows::set_rate(double rows_per_second)
{
    if (!std::isnan(rows_per_second))
        interval_us_.store(interval_of(rows_per_second), std::memory_order_relaxed);
}

double WaterfallRows::rate() const
{
    return 1e6 / double(interval_us_.load(std::memory_order_relaxed));
}

void WaterfallRows::feed(const Band& band, std::int64_t first_time_us, double step_us,
                         const std::vector<SpectrumFrame>& frames)
{
    if (!enabled()) {
        open_ = false;
        fed_ = false;
        return;
    }
    if (frames.empty())
        return;
    // Left as it was, the step back would close the newest row out of turn and the
    // display, keeping its rows in order, would count the overlap as time passed.
    const double last_frame = double(frames.size() - 1) * step_us;
    const std::int64_t overlap = last_time_us_ - first_time_us;
    const std::int64_t earliest = fed_ && overlap > 0 && double(overlap) < last_frame - 0.5 ? last_time_us_ : first_time_us;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::int64_t t = std::max(earliest, first_time_us + std::int64_t(std::llround(double(i) * step_us)));
        feed_frame(band, t, frames[i].data(), frames[i].size());
    }
    fed_ = true;
    last_time_us_ = std::max(earliest, first_time_us + std::int64_t(std::llround(last_frame)));
}

void WaterfallRows::feed_frame(const Band& band, std::int64_t time_us, const float* db, int bins)
{
    if (!enabled()) {
        open_ = false;
        return;
    }
    if (bins <= 0 || !db || width_ == 0)
        return;
    const std::int64_t interval = interval_us_.load(std::memory_order_relaxed);
    const std::int64_t index = floor_div(time_us, interval);
    // A new interval, band or rate closes the open row; so does time running back
    // (a looped replay starts over), which keeps every pass cut the same way.
    if (open_ && (index != index_ || !(band == band_) || interval != open_interval_ || bins != bins_))
        emit_row();
    if (bins != bins_)
        map_columns(bins);
    if (!open_) {
        std::copy(db, db + bins, bin_max_.begin());
        open_ = true;
        index_ = index;
        open_interval_ = interval;
        band_ = band;
        return;
    }
    max_into(bin_max_.data(), db, bins);
}

void WaterfallRows::map_columns(int bins)
{
    // The glowmap's own mapping, so that a row lines up with the map above it.
    bins_ = bins;
    bin_max_.assign(std::size_t(bins), neg_inf);
    columns_.map(bins, width_);
}

void WaterfallRows::emit_row()
{
    open_ = false;
    row_.assign(std::size_t(width_), neg_inf);  // sized by the first row, then reused
    for (int k = 0; k < bins_; ++k) {
        const int c0 = columns_.column[std::size_t(k)];
        if (c0 < 0)
            continue;
        const float v = bin_max_[std::size_t(k)];
        for (int c = c0, end = std::min(columns_.end[std::size_t(k)], width_); c < end; ++c)
            row_[std::size_t(c)] = std::max(row_[std::size_t(c)], v);
    }
    made_.fetch_add(1, std::memory_order_relaxed);
    const WaterfallRowInfo info{index_ * open_interval_, band_, open_interval_};
    std::lock_guard lock(mutex_);
    if (pending_.rows.size() >= std::size_t(capacity_)) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The pending list gets its storage with the first row: a hidden waterfall holds none.
    // After that the lists only change hands with the GUI's, which are sized alike.
    if (pending_.values.size() < std::size_t(width_) * std::size_t(capacity_)) {
        pending_.values.resize(std::size_t(width_) * std::size_t(capacity_));
        pending_.rows.reserve(std::size_t(capacity_));
    }
    std::copy(row_.begin(), row_.end(), pending_.values.begin() + std::ptrdiff_t(pending_.rows.size() * std::size_t(width_)));
    pending_.rows.push_back(info);
}

void WaterfallRows::take(Batch& batch)
{
    // Sized before the lock: only the first call allocates.
    batch.width = width_;
    batch.values.resize(std::size_t(width_) * std::size_t(capacity_));
    batch.rows.clear();
    batch.rows.reserve(std::size_t(capacity_));
    std::lock_guard lock(mutex_);
    std::swap(batch.values, pending_.values);
    std::swap(batch.rows, pending_.rows);
}

void WaterfallRows::drop_pending()
{
    std::lock_guard lock(mutex_);
    pending_.rows.clear();
}
