/*
 * Copies blocks into a ring held in one allocation, slot i starting at `i * block_size_`, with
 * timestamps and sizes kept apart in `slots_`. `configure()` must make room before `push()` keeps
 * anything; `head_` and `count_` together locate the oldest block for `drain()`.
 */
#include "sources/pre_roll.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <new>
#include <cstring>

std::size_t PreRoll::blocks_for(double seconds, double sample_rate, std::size_t sample_size, std::size_t block_size)
{
    // Written as `!(x > 0)` so that NaN is refused as well.
    if (!(seconds > 0) || !(sample_rate > 0) || sample_size == 0 || block_size == 0 || !std::isfinite(seconds))
        return 0;
    const std::size_t cap = max_bytes / block_size;
    const double blocks = std::ceil(seconds * sample_rate * double(sample_size) / double(block_size));
    // Compared as doubles before the cast, since converting a value too large for `size_t` is
    // undefined. One second at 50 MS/s with 4-byte samples and 786432-byte blocks comes to 254.3,
    // so 255.
    return blocks >= double(cap) ? cap : std::size_t(blocks);
}

void PreRoll::configure(std::size_t block_size, std::size_t blocks)
{
    if (block_size > 0)
        blocks = std::min(blocks, std::max<std::size_t>(max_bytes / block_size, 1));
    if (blocks == 0 || block_size == 0) {
        storage_.reset();
        slots_.clear();
        slots_.shrink_to_fit();
        block_size_ = 0;
    } else if (blocks != slots_.size() || block_size != block_size_) {
        storage_.reset();  // the old room goes before the new one is taken
        storage_.reset(new (std::nothrow) unsigned char[blocks * block_size]);
        if (!storage_) {
            // Recording still works, only without what came before the key.
            qWarning() << "pre-roll: cannot allocate" << (blocks * block_size) / (1 << 20) << "MB, off";
            slots_.clear();
            block_size_ = 0;
        } else {
            slots_.assign(blocks, Slot{});
            block_size_ = block_size;
        }
    }
    clear();
}

void PreRoll::clear()
{
    head_ = 0;
    count_ = 0;
}

bool PreRoll::push(std::uint64_t timestamp_us, std::uint64_t center_freq, const unsigned char* data, std::size_t size)
{
    if (slots_.empty() || size > block_size_)
        return false;
    // In a full ring this slot holds the oldest block, which is overwritten.
    Slot& slot = slots_[head_];
    slot = {timestamp_us, center_freq, size};
    std::memcpy(storage_.get() + head_ * block_size_, data, size);
    head_ = (head_ + 1) % slots_.size();
    if (count_ < slots_.size())
        ++count_;
    return true;
}
