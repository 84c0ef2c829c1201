/*
 * Reads a recording block by block, holds each block until its due time, then hands a pooled copy
 * to the consumer. `run()` checks the header first, installs the consumer, and repeats passes
 * until the stop flag is set or an error throws. The pacer turns stored timestamps into due times;
 * the timed wait and the idle wait for an empty recording share one mutex and condition variable.
 */
#include "sources/play_task.h"

#include "core/exception.h"
#include "sources/replay_file.h"
#include "sources/replay_pacer.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

PlayTask::PlayTask(const QString& filename, BufferPool<unsigned char>* pool, PlayClock& clock)
    : ScanTask(filename, pool, Band{}), filename_(filename), clock_(clock)
{
}

void PlayTask::run(Consumer c)
{
    mark_thread();
    // Logged from a destructor, so the line also appears after an exception or early return.
    struct Finished
    {
        ~Finished() { qDebug() << "play finished"; }
    } finished;

    const std::unique_ptr<ReplayFile> file = ReplayFile::open(filename_);
    const FileHeader& header = file->header();
    qDebug() << "play started";
    qDebug() << "recorded at:"
             << QDateTime::fromMSecsSinceEpoch(header.recorded_at()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    const double span = header.sample_rate();
    const int bytes_per_sample = header.bytes_per_sample();
    if (bytes_per_sample == 0)
        throw RecordException(QStringLiteral("Unsupported datatype"));
    // Bytes to samples per channel: 8192 bytes at 4 per sample and 2 channels give 1024.
    const std::uint64_t samples_per_block = header.block_size() / unsigned(bytes_per_sample) / header.channels();

    const std::uint64_t block_count = file->block_count();

    std::vector<unsigned char> read_buffer(header.block_size(), 0);
    install(std::move(c));
    // The stop flag is not reset here: a stop requested before this thread got going must hold.

    // Waits until `due` (µs on the clock) unless a stop is requested; true when stopped.
    const auto wait_until_due = [this](std::uint64_t due) {
        std::unique_lock lock(mutex);
        while (!stop_flag.load()) {
            const std::uint64_t now = clock_.now_us();
            if (due <= now)
                return false;
            // A wake may come early or for nothing, so the loop rechecks the flag and sleeps only
            // the remainder.
            clock_.wait_for(cond, lock, due - now);
        }
        return true;
    };
    // Opening refused a zero rate, so the block period is finite.
    ReplayPacer pacer(double(samples_per_block) * 1e6 / header.sample_rate());

    if (block_count == 0) {
        // Nothing to replay: idle until told to stop rather than spin on an empty file.
        std::unique_lock lock(mutex);
        cond.wait(lock, [this] { return stop_flag.load(); });
        return;
    }

    do {
        QString error;
        if (!file->rewind(error))
            throw Exception(error);
        for (std::uint64_t i = 0; i < block_count; ++i) {
            block_index_ = i;
            BlockHeader block;
            QString what;
            if (!file->read_block(block, read_buffer.data(), read_buffer.size(), error, what)) {
                qCritical() << qPrintable(what) << error;
                throw Exception(error);
            }
            count(std::int64_t(samples_per_block));

            // Timestamps jump back when a pass restarts, so its first block goes to `start()` with
            // the current clock time rather than to `next()`.
            const std::uint64_t due =
                i == 0 ? pacer.start(block.timestamp_us, clock_.now_us()) : pacer.next(block.timestamp_us);
            position_.store(float(pacer.position()));

            Vector<unsigned char> buffer = pool->acquire();
            // The smaller size bounds the copy, so neither buffer is overrun.
            std::memcpy(buffer.data(), read_buffer.data(), std::min(read_buffer.size(), std::size_t(buffer.size())));
            const Band band{double(block.center_freq), span};

            // Leaves only the inner loop: `pass_done()` still runs, and the flag then ends the
            // outer one. The block in hand is not delivered.
            if (wait_until_due(due))
                break;
            if (!consumer)
                throw std::bad_function_call();
            consumer(band, static_cast<unsigned long>(block.timestamp_us), std::move(buffer));
            buffer.reset();
            if (stop_flag.load())
                break;
        }
        file->pass_done();
    } while (!stop_flag.load() && loop);
}
