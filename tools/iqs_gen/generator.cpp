/*
 * Renders the blocks on worker threads while the calling thread writes them out in order. Workers
 * claim block numbers from a BlockRing and render straight into its slots; the caller waits for
 * each block in turn, hands it to the IqsWriter and then frees the slot. An exception in a worker
 * is carried through the ring and rethrown on the calling thread. A failure or interruption on the
 * calling side stops the ring first and joins the workers afterwards.
 */
#include "generator.h"

#include "block_renderer.h"
#include "iqs_writer.h"

#include "core/device_profile.h"
#include "core/exception.h"
#include "core/file_header.h"
#include "core/types.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Blocks in flight between the renderers and the writer, handed over in a
// ring of slots. The writer takes block n from slot n % size once it is
// ready; a renderer starts block n only when the writer has freed that slot.
class BlockRing
{
public:
    BlockRing(std::size_t slot_count, std::size_t bytes, std::uint32_t blocks)
        : data_(slot_count, std::vector<unsigned char>(bytes)), ready_(slot_count, false), blocks_(blocks) {}

    // Renderer side: the next block to render, or false when all are taken or stopped.
    bool take(std::uint32_t& block)
    {
        // With 4 slots, block 4 reuses the slot of block 0, so it may start only once written_ is
        // at least 1 (4 < 1 + 4).
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= blocks_ || next_ < written_ + data_.size(); });
        if (stop_ || next_ >= blocks_)
            return false;
        block = static_cast<std::uint32_t>(next_++);
        return true;
    }
    // Needs no lock: a slot belongs to one renderer between take() and done(), and to the writer
    // between wait() and written().
    unsigned char* slot(std::uint32_t block) { return data_[block % data_.size()].data(); }
    void done(std::uint32_t block, std::int64_t clipped)
    {
        std::lock_guard lock(mutex_);
        ready_[block % data_.size()] = true;
        clipped_ += clipped;
        // Renderers and the writer wait on the same condition variable, so waking just one thread
        // could pick one that cannot proceed.
        changed_.notify_all();
    }
    void fail(std::exception_ptr error)
    {
        std::lock_guard lock(mutex_);
        // The first failure is the one reported; later ones are dropped.
        if (!error_)
            error_ = error;
        stop_ = true;
        changed_.notify_all();
    }

    // Writer side: waits for the block (rethrowing a renderer's failure).
    const unsigned char* wait(std::uint32_t block)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || ready_[block % data_.size()]; });
        // Checked before the block is used, so a failure wins even if this block is ready.
        if (error_)
            std::rethrow_exception(error_);
        return slot(block);
    }
    // Must be called once per block, in ascending order: written_ is both a count and the number
    // of the oldest block whose slot is still held.
    void written(std::uint32_t block)
    {
        std::lock_guard lock(mutex_);
        ready_[block % data_.size()] = false;
        ++written_;
        changed_.notify_all();
    }
    void stop()
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        changed_.notify_all();
    }
    std::int64_t clipped()
    {
        std::lock_guard lock(mutex_);
        return clipped_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<unsigned char>> data_;
    // Neighbouring flags share storage in vector<bool>, so they are touched only under mutex_.
    std::vector<bool> ready_;
    std::uint64_t blocks_;
    std::uint64_t next_ = 0;     // next block to hand to a renderer
    std::uint64_t written_ = 0;  // blocks the writer has finished with
    std::int64_t clipped_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

std::atomic<bool> interrupted{false};
// A signal handler may use an atomic only if it is lock-free.
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

void Generator::interrupt()
{
    interrupted.store(true);
}

Generator::Result Generator::run(const GenOptions& o)
{
    const DeviceProfile& profile = *o.profile;
    const FileHeader header = FileHeader::make(
        static_cast<std::uint32_t>(o.rate), static_cast<std::uint64_t>(round_half_away(o.center - o.rate / 2)),
        static_cast<std::uint64_t>(round_half_away(o.center + o.rate / 2)), profile.data_type,
        static_cast<std::uint8_t>(profile.source), static_cast<std::uint32_t>(profile.block_size), o.start_ms);
    IqsWriter writer(o.output, header, o.force);

    // Never more workers than blocks: 8 threads and 3 blocks give 3 workers and 6 slots. The
    // thread count must be at least 1 when there are blocks to render.
    const int threads = static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(o.threads), o.blocks));
    BlockRing ring(2 * static_cast<std::size_t>(threads), static_cast<std::size_t>(profile.block_size), o.blocks);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            try {
                // One renderer per thread; an exception from its constructor also ends up in
                // fail().
                BlockRenderer renderer(o);
                std::uint32_t block;
                while (ring.take(block))
                    ring.done(block, renderer.render(block, ring.slot(block)));
            } catch (...) {
                // An exception leaving a thread function would terminate the program.
                ring.fail(std::current_exception());
            }
        });
    auto join = [&] {
        for (std::thread& w : workers)
            w.join();
    };

    const int samples = profile.block_size / profile.sample_size;
    const auto center_freq = static_cast<std::uint64_t>(round_half_away(o.center));
    const auto start_us = static_cast<std::uint64_t>(o.start_ms) * 1000;
    // Kept fractional, and multiplied by the block number below, so rounding errors do not add up.
    // 65536 samples at 10 MS/s last 6553.6 us: block 1 is stamped 6554 and block 2 13107 after the
    // start.
    const double us_per_block = samples * 1e6 / o.rate;
    Result result;
    try {
        for (std::uint32_t b = 0; b < o.blocks; ++b) {
            if (interrupted.load())
                throw Exception(QStringLiteral("interrupted; %1 not written").arg(o.output));
            writer.write_block(start_us + static_cast<std::uint64_t>(std::llround(b * us_per_block)), center_freq,
                               ring.wait(b));
            // write_block() has copied the samples by now, so the slot can be reused.
            ring.written(b);
        }
        // The last block is complete, and would have been written, once all its samples arrived.
        result.duration_ms = static_cast<std::uint32_t>(std::floor(o.blocks * us_per_block / 1000.0));
        writer.finish(result.duration_ms);
    } catch (...) {
        // Renderers may be waiting for slots that will not be freed any more; joining before
        // stop() would hang.
        ring.stop();
        join();
        throw;
    }
    join();

    result.blocks = o.blocks;
    result.bytes = FileHeader::size + std::uint64_t(o.blocks) * (FileHeader::block_header_size + profile.block_size);
    result.clipped = ring.clipped();
    result.components = std::uint64_t(o.blocks) * samples * 2;
    return result;
}
