#pragma once
// Where the running device's blocks meet the recorder. While nothing is being
// recorded the blocks are copied into the pre-roll ring; the first block after a
// recording starts writes the ring's blocks (with their own timestamps and
// centres) ahead of itself, so the file begins before the R key was pressed.
// Threads: prepare() on the GUI thread while no source delivers, release() on the
// source thread once it delivers no more;
// recording_started() on the GUI thread; take() on the source thread.

#include "sources/pre_roll.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

struct Band;
struct DeviceProfile;
class Recorder;

class RecordFeed
{
public:
    explicit RecordFeed(Recorder& recorder) : recorder_(recorder) {}

    // A run starts: keep `seconds` of blocks of this size (0 seconds: none). The last run's
    // ring goes; the new one is sized on the source thread by the rate its blocks arrive at.
    void prepare(double seconds, std::size_t sample_size, std::size_t block_size);
    void prepare(double seconds, const DeviceProfile& profile);
    // The run's source is done: its ring's memory goes back.
    void release();

    // Called after Recorder::start() and before the source may see the recording flag.
    void recording_started() { drain_.store(true); }

    // One block from the source. Returns false when a write failed and so ended the
    // recording (see Recorder::append).
    bool take(bool recording, const Band& band, std::uint64_t timestamp_us, const unsigned char* data, std::size_t size);

    // For tests: the ring as the source thread left it.
    const PreRoll& ring() const { return ring_; }

private:
    Recorder& recorder_;
    PreRoll ring_;
    double seconds_ = 0;
    std::size_t sample_size_ = 0;
    std::size_t block_size_ = 0;
    double rate_ = 0;  // of the blocks in the ring
    std::atomic_bool drain_{false};
};
