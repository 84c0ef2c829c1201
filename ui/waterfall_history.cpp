/*
 * A ring of fixed-width rows where each push overwrites the oldest slot. reset() must set a width
 * before push() stores anything, and readers count back from the newest slot.
 */
#include "ui/waterfall_history.h"

#include <algorithm>

void WaterfallHistory::reset(int width, int capacity)
{
    width = std::max(width, 0);
    capacity = std::max(capacity, 1);
    if (width != width_ || capacity != capacity_) {
        width_ = width;
        capacity_ = capacity;
        values_.assign(std::size_t(width) * std::size_t(capacity), 0.0f);
        info_.assign(std::size_t(capacity), WaterfallRowInfo{});
    }
    // One before slot 0, so the first push lands there.
    head_ = capacity_ - 1;
    size_ = 0;
}

void WaterfallHistory::release()
{
    std::vector<float>().swap(values_);
    std::vector<WaterfallRowInfo>().swap(info_);
    width_ = capacity_ = head_ = size_ = 0;
}

void WaterfallHistory::push(const float* values, const WaterfallRowInfo& info)
{
    // Also keeps the modulo below from dividing by the zero capacity that release() leaves.
    if (width_ == 0)
        return;
    head_ = (head_ + 1) % capacity_;
    std::copy(values, values + width_, values_.begin() + std::ptrdiff_t(std::size_t(head_) * std::size_t(width_)));
    info_[std::size_t(head_)] = info;
    size_ = std::min(size_ + 1, capacity_);
}
