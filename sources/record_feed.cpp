#include "sources/record_feed.h"

#include "core/device_profile.h"
#include "core/types.h"
#include "sources/recorder.h"

void RecordFeed::prepare(double seconds, std::size_t sample_size, std::size_t block_size)
{
    ring_.configure(0, 0);
    seconds_ = seconds;
    sample_size_ = sample_size;
    block_size_ = block_size;
    rate_ = 0;
    drain_ = false;
}

void RecordFeed::prepare(double seconds, const DeviceProfile& profile)
{
    prepare(seconds, std::size_t(profile.sample_size), std::size_t(profile.block_size));
}

void RecordFeed::release()
{
    ring_.configure(0, 0);
    rate_ = 0;
}

bool RecordFeed::take(bool recording, const Band& band, std::uint64_t timestamp_us, const unsigned char* data,
                      std::size_t size)
{
    const auto center = std::uint64_t(round_half_away(band.center));
    if (!recording) {
        // Blocks of another rate would not belong in one file: a new rate starts the ring afresh,
        // sized for it (the only time the ring allocates while running).
        if (band.span != rate_) {
            rate_ = band.span;
            ring_.configure(block_size_, PreRoll::blocks_for(seconds_, rate_, sample_size_, block_size_));
        }
        ring_.push(timestamp_us, center, data, size);
        return true;
    }
    if (drain_.exchange(false)) {
        bool written = true;
        ring_.drain([&](std::uint64_t t, std::uint64_t c, const unsigned char* d, std::size_t n) {
            if (written)
                written = recorder_.append(t, c, d, n);
        });
        if (!written)
            return false;
    }
    return recorder_.append(timestamp_us, center, data, size);
}
