#include "sources/play_task.h"

#include "core/exception.h"
#include "sources/iq_file.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

PlayTask::PlayTask(const QString& filename, BufferPool<unsigned char>* pool)
    : ScanTask(filename, pool, Band{}), file(filename)
{
}

void PlayTask::run(Consumer c)
{
    mark_thread();
    struct Finished
    {
        ~Finished() { qDebug() << "play finished"; }
    } finished;

    read_header(header, file);
    qDebug() << "play started";
    qDebug() << "recorded at:"
             << QDateTime::fromMSecsSinceEpoch(header.recorded_at()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));

    const double span = header.sample_rate();
    const int bytes_per_sample = header.bytes_per_sample();
    if (bytes_per_sample == 0)
        throw RecordException(QStringLiteral("Unsupported datatype"));
    const std::uint64_t samples_per_block = header.block_size() / unsigned(bytes_per_sample) / header.channels();

    // A recording cut short (the program was killed) still says 0 blocks: replay what is there.
    std::uint64_t block_count = header.block_count();
    if (block_count == 0)
        block_count = blocks_present(file.size(), header.block_size());

    std::vector<unsigned char> read_buffer(header.block_size(), 0);
    install(std::move(c));
    // The stop flag is not reset here: a stop requested before this thread got going must hold.

    // Waits until `due` (wall clock µs) unless a stop is requested; true when stopped.
    const auto wait_until_due = [this](unsigned long due) {
        std::unique_lock lock(mutex);
        while (!stop_flag.load()) {
            const unsigned long now = now_us();
            if (due <= now)
                return false;
            cond.wait_for(lock, std::chrono::microseconds(due - now));
        }
        return true;
    };

    if (block_count == 0) {
        // Nothing to replay: idle until told to stop rather than spin on an empty file.
        std::unique_lock lock(mutex);
        cond.wait(lock, [this] { return stop_flag.load(); });
        return;
    }

    do {
        if (!file.seek(FileHeader::size))
            throw Exception(file.errorString());
        std::uint64_t first_timestamp = 0;
        unsigned long pass_start = 0;
        for (std::uint64_t i = 0; i < block_count; ++i) {
            block_index_ = i;
            BlockHeader block;
            QString error;
            bool header_failed = false;
            if (!read_block(file, header, block, read_buffer.data(), read_buffer.size(), error, header_failed)) {
                qCritical() << (header_failed ? "Cannot read block header:" : "Cannot read block data:") << error;
                throw Exception(error);
            }
            count(std::int64_t(samples_per_block));

            std::uint64_t offset = 0;
            if (i == 0 || block.timestamp_us < first_timestamp) {
                // A clock that stepped back during recording re-bases the pass instead of
                // waiting for an offset in the far future.
                first_timestamp = block.timestamp_us;
                pass_start = now_us();
                if (i == 0)
                    position_.store(0.0f);
            } else {
                offset = block.timestamp_us - first_timestamp;
                position_.store(float(double(offset) * 0.000001));
            }

            Vector<unsigned char> buffer = pool->acquire();
            std::memcpy(buffer.data(), read_buffer.data(), std::min(read_buffer.size(), std::size_t(buffer.size())));
            const Band band{double(block.center_freq), span};

            if (wait_until_due(pass_start + offset))
                break;
            if (!consumer)
                throw std::bad_function_call();
            consumer(band, static_cast<unsigned long>(block.timestamp_us), std::move(buffer));
            buffer.reset();
            if (stop_flag.load())
                break;
        }
    } while (!stop_flag.load() && loop);
}
