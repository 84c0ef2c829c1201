#pragma once
// The waterfall's memory: the newest `capacity` rows of `width` dB values each,
// with each row's time and band, in one block allocated by reset() and reused
// as a ring: pushing a row copies it over the oldest and allocates nothing.
// GUI thread only.

#include "dsp/waterfall_rows.h"

#include <cstddef>
#include <vector>

class WaterfallHistory
{
public:
    // Empties the ring and sizes it; allocates only when the size changes.
    void reset(int width, int capacity);
    // Forgets the rows, keeps the memory.
    void clear() { size_ = 0; }
    // Forgets the rows and gives the memory back (the waterfall hidden).
    void release();

    void push(const float* values, const WaterfallRowInfo& info);

    int width() const { return width_; }
    int capacity() const { return capacity_; }
    int size() const { return size_; }
    std::size_t bytes() const { return values_.size() * sizeof(float); }

    // age 0 is the newest row; age < size().
    const float* row(int age) const { return values_.data() + std::size_t(slot(age)) * std::size_t(width_); }
    const WaterfallRowInfo& info(int age) const { return info_[std::size_t(slot(age))]; }

private:
    int slot(int age) const { return (head_ - age + capacity_) % capacity_; }

    std::vector<float> values_;
    std::vector<WaterfallRowInfo> info_;
    int width_ = 0;
    int capacity_ = 0;
    int head_ = 0;  // slot of the newest row
    int size_ = 0;
};
