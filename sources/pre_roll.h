#pragma once
// The last few seconds of a device's raw blocks, kept so that a recording can
// start with what came before the R key. The ring has buffers of its own, sized
// when a run starts: each block is copied in, so the source's block pool never
// waits for a buffer the ring holds, and a full ring overwrites its oldest block
// without allocating. While a recording catches up, the same ring is also the queue
// of blocks still to be written (see RecordFeed).
// Threads: none of its own; the caller serialises every call (RecordFeed's mutex).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class PreRoll
{
public:
    // Never more than this much memory, whatever the setting asks for.
    static constexpr std::size_t max_bytes = std::size_t(512) << 20;

    // Blocks that hold `seconds` at `sample_rate` complex samples of `sample_size` bytes,
    // rounded up and capped by max_bytes; 0 when seconds is 0 (off) or not a usable number.
    static std::size_t blocks_for(double seconds, double sample_rate, std::size_t sample_size,
                                  std::size_t block_size);

    // Room for `blocks` blocks of up to `block_size` bytes; 0 blocks turns it off.
    // Allocates only when the room changes; what was kept is dropped. When the memory
    // cannot be had the ring is off (a warning in the log).
    void configure(std::size_t block_size, std::size_t blocks);
    void clear();

    // Keeps a copy of the block, dropping the oldest when full. A block larger than
    // the ring's block size is not kept (a recording would drop it anyway): false.
    bool push(std::uint64_t timestamp_us, std::uint64_t center_freq, const unsigned char* data, std::size_t size);

    // Hands up to `most` kept blocks to `sink`, oldest first, each removed once handed out.
    // `sink(timestamp_us, center_freq, data, size)` returns false to stop after that block.
    // Returns how many were handed out. A template, so a call allocates nothing.
    template <class Sink>
    std::size_t drain(Sink&& sink, std::size_t most = std::size_t(-1));

    std::size_t capacity() const { return slots_.size(); }
    std::size_t block_size() const { return block_size_; }
    std::size_t count() const { return count_; }
    bool full() const { return count_ == slots_.size(); }
    std::size_t bytes() const { return slots_.size() * block_size_; }

private:
    struct Slot
    {
        std::uint64_t timestamp_us = 0;
        std::uint64_t center_freq = 0;
        std::size_t size = 0;
    };

    // Left uninitialised: pages are only touched as blocks arrive, so a ring that
    // never fills costs only what it holds.
    std::unique_ptr<unsigned char[]> storage_;
    std::vector<Slot> slots_;
    std::size_t block_size_ = 0;
    std::size_t head_ = 0;  // the next slot to write
    std::size_t count_ = 0;
};

template <class Sink>
std::size_t PreRoll::drain(Sink&& sink, std::size_t most)
{
    const std::size_t n = slots_.size();
    std::size_t handed = 0;
    while (count_ > 0 && handed < most) {
        const std::size_t index = (head_ + n - count_) % n;
        const Slot& slot = slots_[index];
        --count_;
        ++handed;
        if (!sink(slot.timestamp_us, slot.center_freq, storage_.get() + index * block_size_, slot.size))
            break;
    }
    return handed;
}
