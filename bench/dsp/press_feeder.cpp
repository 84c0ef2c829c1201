/*
 * Plays a source that hands over sample blocks while a record key is pressed and released at set
 * times, and measures how long the feeding side is held up. key() moves the state from up to held
 * to released, and take() routes each block by the flags key() leaves behind. In spread mode
 * blocks go through feed throughout; otherwise they collect in whole_ring until a press sends them
 * to the recorder. finish() must come last, as it waits for the stop thread before it reads the
 * results.
 */
#include "bench/dsp/press_feeder.h"

#include "core/file_header.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

double ms_since(PressFeeder::Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(PressFeeder::Clock::now() - t0).count();
}

}  // namespace

PressFeeder::PressFeeder(const Options& options, const DeviceProfile& profile, int block_bytes, const Band& band)
    : o(options), profile(profile), block_bytes(block_bytes), band(band), press(options.press_at >= 0 && options.pre_roll > 0),
      path(QDir::current().filePath(QStringLiteral("dsp-bench-press.iqs")))
{
    feed.prepare(o.pre_roll, std::size_t(profile.sample_size), std::size_t(block_bytes));
    if (press && !o.spread)
        whole_ring.configure(block_bytes, PreRoll::blocks_for(o.pre_roll, o.rate, std::size_t(profile.sample_size), block_bytes));
}

// Destroying a joinable std::thread terminates the program, so a run that skipped finish() still
// has to join here.
PressFeeder::~PressFeeder()
{
    if (stopper.joinable())
        stopper.join();
}

void PressFeeder::key(double measured_s)
{
    if (!press || measured_s < 0)
        return;
    // One call makes at most one transition, and the hold counts from the actual press. With
    // press_at 2 and hold 3, a first call at 2.1 presses and the release waits for 5.1.
    if (state == Key::up && measured_s >= o.press_at) {
        const auto low = std::uint64_t(band.center - band.span / 2), high = std::uint64_t(band.center + band.span / 2);
        recorder.start(path, FileHeader::make(std::uint32_t(o.rate), low, high, profile.data_type,
                                              std::uint8_t(profile.source), block_bytes, 0));
        if (o.spread)
            feed.recording_started();
        whole_recording = whole_pending = !o.spread;
        state = Key::held;
        press_s = measured_s;
    } else if (state == Key::held && measured_s - press_s >= o.hold) {
        // What the GUI thread does at a release; the feeder goes on meanwhile, as the source would.
        state = Key::released;
        if (o.spread) {
            // Read before the thread starts, since feed.stop() may already change the queue.
            queued_at_stop = feed.pending();
            stopper = std::thread([this] {
                const auto s0 = Clock::now();
                feed.stop();
                stop_ms = ms_since(s0);
            });
        } else {
            whole_recording = false;  // the earlier stop had nothing left to write
            const auto s0 = Clock::now();
            recorder.stop();
            stop_ms = ms_since(s0);
        }
    }
}

void PressFeeder::take(std::uint64_t time, const unsigned char* data, std::size_t size, bool measuring, Clock::time_point due)
{
    const auto step_t0 = Clock::now();
    if (o.pre_roll > 0 && !whole_recording) {
        if (o.spread || !press)
            feed.take(band, time, data, size);
        else
            whole_ring.push(time, 0, data, size);
    } else if (whole_recording) {
        // Only the first block after the press drains the ring, ahead of its own append, so older
        // blocks precede it in the file. That one step carries the whole cost.
        if (std::exchange(whole_pending, false))
            whole_ring.drain([&](std::uint64_t t, std::uint64_t c, const unsigned char* d, std::size_t n) {
                return recorder.append(t, c, d, n);
            });
        recorder.append(time, 0, data, size);
    }
    if (press && measuring) {
        longest_ms = std::max(longest_ms, ms_since(step_t0));
        // Negative when the step ends before due, so only late steps can raise a maximum of zero
        // or more.
        behind_ms = std::max(behind_ms, ms_since(due));
    }
}

void PressFeeder::finish()
{
    if (stopper.joinable())
        stopper.join();
    std::uint64_t recorded_bytes = 0;
    if (press) {
        // Still active if the run ended before the release.
        if (recorder.active())
            recorder.stop();
        recorded_bytes = recorder.progress().bytes;
        QFile::remove(path);
    }
    if (o.pre_roll > 0)
        std::printf("pre-roll %.1f s (%zu blocks, %.0f MB)  ", o.pre_roll, std::max(feed.ring().capacity(), whole_ring.capacity()),
                    double(std::max(feed.ring().bytes(), whole_ring.bytes())) / double(1 << 20));
    if (press)
        std::printf("press %s: longest feeder step %.1f ms, past the next block's time by at most %.1f ms, stop %.1f ms with %zu queued, "
                    "%llu blocks in the file  ",
                    o.spread ? "spread" : "whole ring at once", longest_ms, behind_ms, stop_ms.load(), queued_at_stop,
                    (unsigned long long)((recorded_bytes - FileHeader::size) / (FileHeader::block_header_size + block_bytes)));
}
