#pragma once
// The pipeline benchmark's source side of pre-roll and the R key: each offered
// block goes through the program's RecordFeed, as from a device; with a press,
// R goes down `press_at` seconds into the measured span and up `hold` seconds
// later, and the release's stop runs on a thread of its own, as on the GUI
// thread, while blocks keep coming. With `spread` off the first block after the
// press writes the whole ring at once, as pre-roll first did (kept only to
// compare against). Feeder thread only, but for that stop.

#include "core/device_profile.h"
#include "core/types.h"
#include "sources/pre_roll.h"
#include "sources/record_feed.h"
#include "sources/recorder.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

class PressFeeder
{
public:
    using Clock = std::chrono::steady_clock;
    struct Options
    {
        double pre_roll = 0;   // seconds; 0 keeps nothing
        double press_at = -1;  // seconds into the measured span; negative: never
        double hold = 0.3;
        bool spread = true;
        double rate = 0;       // samples per second
    };

    PressFeeder(const Options& options, const DeviceProfile& profile, int block_bytes, const Band& band);
    ~PressFeeder();

    // Before each block: presses or releases R, `measured_s` seconds into the measured span
    // (negative before it).
    void key(double measured_s);
    // One block as the source hands it over; `due` is when it was due, for the lag figure.
    void take(std::uint64_t time, const unsigned char* data, std::size_t size, bool measuring, Clock::time_point due);
    // After the last block: ends what is still recording, removes the file and prints the
    // pre-roll and press figures (nothing without pre-roll).
    void finish();

private:
    enum class Key { up, held, released };

    Options o;
    const DeviceProfile& profile;
    int block_bytes;
    Band band;
    bool press;
    Recorder recorder;  // started only by a press
    RecordFeed feed{recorder};
    PreRoll whole_ring;  // the earlier way, for !spread
    bool whole_recording = false, whole_pending = false;
    Key state = Key::up;
    double press_s = 0, longest_ms = 0, behind_ms = 0;
    std::size_t queued_at_stop = 0;
    std::atomic<double> stop_ms{0};
    std::thread stopper;
    QString path;
};
