#pragma once
// Where the running device's blocks meet the recorder. While nothing is being
// recorded the blocks are copied into the pre-roll ring. Once a recording starts,
// the ring becomes the queue of blocks still to be written: each block from the
// source writes at most writes_per_block of the oldest ones and joins the queue
// behind them, so the file is strictly in time order and the source thread never
// writes the whole ring at once. When the queue is empty, blocks go straight to the
// recorder. A stop first writes everything still queued, then finalises the file.
// Threads: prepare() on the GUI thread while no source delivers; take() on the source
// thread, release() on it once it delivers no more; recording_started() and stop() on
// the GUI thread. The ring is only touched under `mutex_`.

#include "sources/pre_roll.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct Band;
struct DeviceProfile;
class Recorder;

class RecordFeed
{
public:
    // Each block writes this many queued ones and adds itself, so the queue shrinks by two a
    // block: a full second of pre-roll is in the file half a second after the press, the disk
    // taking three times the device rate meanwhile (768 KiB per 1.3 ms block at Pluto 50 MS/s).
    static constexpr std::size_t writes_per_block = 3;

    explicit RecordFeed(Recorder& recorder) : recorder_(recorder) {}

    // A run starts: keep `seconds` of blocks of this size (0 seconds: none). The last run's
    // ring goes; the new one is sized on the source thread by the rate its blocks arrive at.
    void prepare(double seconds, std::size_t sample_size, std::size_t block_size);
    void prepare(double seconds, const DeviceProfile& profile);
    // The run's source is done: what a recording still has queued is written, and the
    // ring's memory goes back. The recording itself stays open for stop().
    void release();

    // Called after Recorder::start() succeeded: what the ring holds is the recording's start.
    void recording_started();
    // Writes what is still queued (the GUI waits for that much disk write), then
    // Recorder::stop(). A block arriving meanwhile is not recorded and does not wait.
    // Returns the duration in seconds.
    float stop();

    // One block from the source. Returns false when a write failed and so ended the
    // recording (see Recorder::append).
    bool take(const Band& band, std::uint64_t timestamp_us, const unsigned char* data, std::size_t size);

    // For tests: blocks the recording has still to write, and the ring as last left.
    std::size_t pending();
    const PreRoll& ring() const { return ring_; }

private:
    // Hands up to `most` queued blocks to the recorder; false when a write failed.
    bool write_queued(std::size_t most, std::size_t& written);

    Recorder& recorder_;
    std::mutex mutex_;
    PreRoll ring_;
    double seconds_ = 0;
    std::size_t sample_size_ = 0;
    std::size_t block_size_ = 0;
    double rate_ = 0;  // of the blocks in the ring
    bool recording_ = false;
    // Set while stop() writes the queue: the source then passes by instead of waiting.
    std::atomic_bool closing_{false};
};
