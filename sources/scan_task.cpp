/*
 * Moves sample blocks from a source to its consumer and retune requests the other way. A source
 * must call install() before its first deliver(); raw bytes are copied into a pooled buffer,
 * filled buffers are passed straight on.
 */
#include "sources/scan_task.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>

ScanTask::ScanTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band)
    : selector(selector), pool(pool), center_(band.center), span_(band.span)
{
}

void ScanTask::update_rates()
{
    std::lock_guard lock(stats_mutex);
    blocks_rate = blocks_.update();
    samples_rate = samples_.update();
}

std::pair<float, float> ScanTask::rates()
{
    std::lock_guard lock(stats_mutex);
    return {blocks_rate, samples_rate};
}

void ScanTask::retune_to(double center)
{
    {
        // Centre and flag change under one lock, so a source that reads the centre and clears the
        // flag under it cannot lose a newer request.
        std::lock_guard lock(mutex);
        center_.store(center);
        retune.store(true);
    }
    cond.notify_all();
}

void ScanTask::mark_thread()
{
    thread.store(QThread::currentThread());
}

void ScanTask::install(Consumer c)
{
    consumer = std::move(c);
}

unsigned long ScanTask::now_us()
{
    return static_cast<unsigned long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void ScanTask::deliver(const unsigned char* bytes, std::size_t bytes_size, const Band& band, unsigned long time_us)
{
    Vector<unsigned char> buffer = pool->acquire();
    // Longer input is cut and shorter input padded with zeros, so the consumer gets a whole
    // buffer: 200000 bytes in a 262144-byte buffer leave 62144 zeros.
    const std::size_t n = std::min<std::size_t>(bytes_size, std::size_t(buffer.size()));
    std::memcpy(buffer.data(), bytes, n);
    if (n < std::size_t(buffer.size()))
        std::memset(buffer.data() + n, 0, std::size_t(buffer.size()) - n);
    deliver(std::move(buffer), band, time_us);
}

void ScanTask::deliver(Vector<unsigned char>&& buffer, const Band& band, unsigned long time_us)
{
    if (!consumer)
        throw std::bad_function_call();
    consumer(band, time_us, std::move(buffer));
    // A buffer the consumer did not take goes back to the pool here.
    buffer.reset();
}
