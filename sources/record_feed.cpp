#include "sources/record_feed.h"

#include "core/device_profile.h"
#include "core/types.h"
#include "sources/recorder.h"

#include <QDebug>
#include <QElapsedTimer>

#include <thread>

void RecordFeed::prepare(double seconds, std::size_t sample_size, std::size_t block_size)
{
    std::lock_guard lock(mutex_);
    ring_.configure(0, 0);
    seconds_ = seconds;
    sample_size_ = sample_size;
    block_size_ = block_size;
    rate_ = 0;
    recording_ = false;
}

void RecordFeed::prepare(double seconds, const DeviceProfile& profile)
{
    prepare(seconds, std::size_t(profile.sample_size), std::size_t(profile.block_size));
}

void RecordFeed::release()
{
    std::lock_guard lock(mutex_);
    if (recording_) {
        // No block will come to move the queue on: it is written now, on the ending source thread.
        std::size_t written = 0;
        if (!write_queued(ring_.count(), written))
            recording_ = false;
    }
    ring_.configure(0, 0);
    rate_ = 0;
}

void RecordFeed::recording_started()
{
    std::lock_guard lock(mutex_);
    recording_ = true;
}

float RecordFeed::stop()
{
    closing_ = true;
    {
        std::lock_guard lock(mutex_);
        if (recording_ && ring_.count() > 0) {
            QElapsedTimer timer;
            timer.start();
            const std::size_t queued = ring_.count();
            std::size_t written = 0;
            write_queued(queued, written);
            qDebug() << "record stop: wrote" << written << "of" << queued << "queued blocks in" << timer.elapsed()
                     << "ms";
        }
        recording_ = false;
        ring_.clear();
    }
    const float duration = recorder_.stop();
    closing_ = false;
    return duration;
}

std::size_t RecordFeed::pending()
{
    std::lock_guard lock(mutex_);
    return recording_ ? ring_.count() : 0;
}

bool RecordFeed::write_queued(std::size_t most, std::size_t& written)
{
    bool ok = true;
    written += ring_.drain(
        [&](std::uint64_t t, std::uint64_t c, const unsigned char* d, std::size_t n) {
            ok = recorder_.append(t, c, d, n);
            return ok;
        },
        most);
    if (!ok)
        ring_.clear();  // the recording ended with the failed write; the rest has nowhere to go
    return ok;
}

bool RecordFeed::take(const Band& band, std::uint64_t timestamp_us, const unsigned char* data, std::size_t size)
{
    std::unique_lock lock(mutex_, std::try_to_lock);
    while (!lock.owns_lock()) {
        // stop() is writing the queue: this block came after the recording's end and is
        // left out rather than holding up the device.
        if (closing_.load())
            return true;
        std::this_thread::yield();
        lock.try_lock();
    }
    const auto center = std::uint64_t(round_half_away(band.center));
    if (!recording_) {
        // Blocks of another rate would not belong in one file: a new rate starts the ring afresh,
        // sized for it (the only time the ring allocates while running).
        if (band.span != rate_) {
            rate_ = band.span;
            ring_.configure(block_size_, PreRoll::blocks_for(seconds_, rate_, sample_size_, block_size_));
        }
        ring_.push(timestamp_us, center, data, size);
        return true;
    }
    std::size_t written = 0;
    if (ring_.count() > 0 && !write_queued(writes_per_block, written)) {
        recording_ = false;
        return false;
    }
    // Behind what is still queued; the queue never overflows, as this call took at least one off.
    if (ring_.count() > 0 || written == writes_per_block) {
        ring_.push(timestamp_us, center, data, size);
        return true;
    }
    if (!recorder_.append(timestamp_us, center, data, size)) {
        recording_ = false;
        return false;
    }
    return true;
}
