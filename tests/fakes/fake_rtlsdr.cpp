// Fake librtlsdr: the C API the RTL-SDR source and rtl_tcp call, with the
// declarations taken from the real <rtl-sdr.h>, and the test-side control of
// fake_rtlsdr.h. Built twice: linked into the tests, and as a shared library
// preloaded into the real rtl_tcp, which the environment steers (fake_rtlsdr.h).

#include "fakes/fake_rtlsdr.h"

#include <rtl-sdr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>

// Stands in for a USB radio receiver by generating its sample stream in memory. One process-wide
// State, guarded by its mutex, holds the test's settings, the call log and the open device. The C
// functions first pass through record(), which logs the call and yields any planned failure, and
// then act on the device or the State. Both read paths end in produce(), which waits for the
// block's due time, writes the bytes, counts the read and wakes wait_reads(). The device's own
// fields are used without the mutex, so apart from the atomic cancel flag they rely on the caller
// not changing them during a read.
struct rtlsdr_dev
{
    std::string serial;
    std::uint32_t sample_rate = 2048000;
    std::uint32_t center_freq = 0;
    int gain = 0;
    // Counts I/Q pairs, not bytes, since the open. Neither reset() nor rtlsdr_reset_buffer touches
    // it, so the stream carries on across both.
    std::uint64_t sample_index = 0;
    // When the next block is due. Each block adds its length to this absolute time, so late
    // wake-ups do not add up to a slower rate.
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
    std::atomic_bool cancel{false};
};

namespace {

constexpr int no_device = -4;  // LIBUSB_ERROR_NO_DEVICE

struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    fakes::CallLog log;
    std::vector<std::string> serials{fake_rtlsdr::default_serial()};
    double tone_offset = 200e3;
    double tone_amplitude = 60;
    int read_length = 0;
    std::vector<int> read_plan;
    std::vector<int> tuner_gains = fake_rtlsdr::r820t_gains();
    bool counting = false;
    bool vanished = false;
    int reads = 0;
    // The one open handle, null when closed. While it is set, a further rtlsdr_open fails.
    rtlsdr_dev* device = nullptr;
    std::function<void(int)> hook;
    int tuner_type = RTLSDR_TUNER_R820T;
    std::FILE* log_file = nullptr;  // every call, one line each, for a test outside the process

    // Runs at the first state() call, so environment changes made after that have no effect.
    // reset() does not redo it: the log file and tuner type last as long as the process.
    State()
    {
        if (const char* path = std::getenv(fake_rtlsdr::log_env))
            log_file = std::fopen(path, "a");
        if (const char* tuner = std::getenv(fake_rtlsdr::tuner_env))
            tuner_type = std::atoi(tuner);
    }
};

State& state()
{
    static State s;
    return s;
}

// Returns the nonzero result planned through fail(), else no_device once vanish() was called, else
// 0. It locks the State's mutex, which is not recursive, so callers must not hold it. The text
// goes to the in-memory log but not to the file.
int record(const char* name, std::vector<double> args = {}, std::string text = {})
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.log_file) {
        std::fputs(name, s.log_file);
        // 17 significant digits keep a double exact and print a frequency such as 100000000
        // without an exponent.
        for (const double a : args)
            std::fprintf(s.log_file, " %.17g", a);
        std::fputc('\n', s.log_file);
        // Flushed per line so that a process watching the file sees the call at once.
        std::fflush(s.log_file);
    }
    // The arguments are moved away here, so the file has to be written before this.
    if (const int planned = s.log.record(name, std::move(args), std::move(text)))
        return planned;
    return s.vanished ? no_device : 0;
}

// Fills `out` with `n` bytes (even) of the tone or the counting pattern, paced by the sample rate.
void produce(rtlsdr_dev* dev, unsigned char* out, int n)
{
    bool counting;
    double offset, amplitude;
    {
        // The settings are copied so that the sleep below runs without the lock and other threads
        // can go on calling.
        std::lock_guard lock(state().mutex);
        counting = state().counting;
        offset = state().tone_offset;
        amplitude = std::min(state().tone_amplitude, 127.0);
    }
    const int samples = n / 2;
    // For example, 16384 bytes are 8192 pairs, which at 2048000 per second take 4 ms. The floor of
    // 1e5 avoids a division by zero and bounds the wait at very low rates. If the caller falls
    // behind, the due time is already past and blocks come without a wait until it has caught up.
    dev->next += std::chrono::nanoseconds(std::int64_t(1e9 * samples / std::max<double>(dev->sample_rate, 1e5)));
    std::this_thread::sleep_until(dev->next);

    if (counting) {
        // Two bytes per pair turn the pair index into a byte position in the stream.
        const std::uint64_t first = 2 * dev->sample_index;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t p = first + std::uint64_t(i);
            // Byte 1025, for example, belongs to number 256 and is its byte 1, so 256 >> 8 gives
            // 1.
            out[i] = static_cast<unsigned char>(std::uint32_t(p / 4) >> (8 * (p % 4)));
        }
    } else {
        const double rate = std::max<double>(dev->sample_rate, 1);
        const double w = 2 * std::numbers::pi * offset / rate;
        // The phase comes from the stream position, so the tone runs on smoothly from block to
        // block and rounding errors of the rotation below last for one block at most.
        const double start = std::fmod(w * double(dev->sample_index), 2 * std::numbers::pi);
        double re = std::cos(start), im = std::sin(start);
        const double cr = std::cos(w), ci = std::sin(w);
        for (int i = 0; i < samples; ++i) {
            out[2 * i] = static_cast<unsigned char>(std::clamp<long>(std::lround(127.5 + amplitude * re), 0, 255));
            out[2 * i + 1] = static_cast<unsigned char>(std::clamp<long>(std::lround(127.5 + amplitude * im), 0, 255));
            // Turns (re, im) by the angle w. The new real part is held back because the next line
            // still needs the old one.
            const double nr = re * cr - im * ci;
            im = re * ci + im * cr;
            re = nr;
        }
    }
    dev->sample_index += std::uint64_t(samples);
    {
        // Counted after the bytes are written, so wait_reads() wakes for finished blocks.
        std::lock_guard lock(state().mutex);
        ++state().reads;
    }
    state().changed.notify_all();
}

}  // namespace

namespace fake_rtlsdr {

std::string default_serial() { return "00000001"; }

std::vector<int> r820t_gains()
{
    return {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
            280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496};
}

void set_tuner_gains(const std::vector<int>& gains)
{
    std::lock_guard lock(state().mutex);
    state().tuner_gains = gains;
}

// An open device stays open and keeps its rate, frequency and stream position.
void reset()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.serials = {default_serial()};
    s.tone_offset = 200e3;
    s.tone_amplitude = 60;
    s.read_length = 0;
    s.read_plan.clear();
    s.tuner_gains = fake_rtlsdr::r820t_gains();
    s.counting = false;
    s.vanished = false;
    s.reads = 0;
    s.hook = nullptr;
}

void set_serials(const std::vector<std::string>& serials)
{
    std::lock_guard lock(state().mutex);
    state().serials = serials;
}

std::vector<Call> calls()
{
    std::lock_guard lock(state().mutex);
    return state().log.calls();
}

std::vector<std::string> names()
{
    std::vector<std::string> out;
    // calls() hands back a copy made under the lock, so the loop runs without it.
    for (const Call& c : calls())
        out.push_back(c.name);
    return out;
}

std::vector<Call> calls_of(const std::string& name)
{
    return fakes::CallLog::named(calls(), name);
}

int count(const std::string& name) { return int(calls_of(name).size()); }

// Affects the functions that use record()'s result. rtlsdr_close, rtlsdr_cancel_async and getters
// such as rtlsdr_get_sample_rate drop it and carry on.
void fail(const std::string& name, int result, int after)
{
    std::lock_guard lock(state().mutex);
    state().log.fail(name, result, after);
}

void set_read_plan(const std::vector<int>& bytes)
{
    std::lock_guard lock(state().mutex);
    state().read_plan = bytes;
}

void set_counting(bool on)
{
    std::lock_guard lock(state().mutex);
    state().counting = on;
}

void set_tone(double offset_hz, double amplitude)
{
    std::lock_guard lock(state().mutex);
    state().tone_offset = offset_hz;
    state().tone_amplitude = amplitude;
}

void set_read_length(int bytes)
{
    std::lock_guard lock(state().mutex);
    state().read_length = std::max(0, bytes);
}

void vanish()
{
    std::lock_guard lock(state().mutex);
    state().vanished = true;
}

void on_read(std::function<void(int)> hook)
{
    std::lock_guard lock(state().mutex);
    state().hook = std::move(hook);
}

int reads()
{
    std::lock_guard lock(state().mutex);
    return state().reads;
}

bool is_open()
{
    std::lock_guard lock(state().mutex);
    return state().device != nullptr;
}

// The count is the total since reset(), with blocks from rtlsdr_read_async included, not the reads
// since this call. Returns false if the timeout passes first.
bool wait_reads(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, timeout, [n] { return state().reads >= n; });
}

}  // namespace fake_rtlsdr

// ---------------------------------------------------------------------------
// The C API

int rtlsdr_get_index_by_serial(const char* serial)
{
    const int r = record("rtlsdr_get_index_by_serial", {}, serial ? serial : "");
    if (r)
        return r;
    if (!serial)
        return -1;
    std::lock_guard lock(state().mutex);
    if (state().serials.empty())
        return -2;
    const auto& serials = state().serials;
    // With duplicate serials the first one wins. For {"A", "B"}, "B" gives 1 and an unknown serial
    // gives -3.
    const auto it = std::find(serials.begin(), serials.end(), std::string(serial));
    return it == serials.end() ? -3 : int(it - serials.begin());
}

int rtlsdr_open(rtlsdr_dev_t** dev, uint32_t index)
{
    const int r = record("rtlsdr_open", {double(index)});
    if (r)
        return r;
    if (!dev)
        return -1;
    // Held over both the check and the assignment, so two simultaneous opens cannot both succeed.
    std::lock_guard lock(state().mutex);
    // A negative index from rtlsdr_get_index_by_serial arrives here huge.
    if (index >= state().serials.size() || state().device)
        return -1;
    state().device = new rtlsdr_dev;
    state().device->serial = state().serials[index];
    *dev = state().device;
    return 0;
}

int rtlsdr_close(rtlsdr_dev_t* dev)
{
    // The result is dropped so that a device can still be closed after vanish() or a planned
    // failure.
    record("rtlsdr_close");
    if (!dev)
        return -1;
    {
        std::lock_guard lock(state().mutex);
        if (state().device == dev)
            state().device = nullptr;
    }
    delete dev;
    return 0;
}

// As in the other setters, a null handle returns -1 and leaves no entry in the log.
int rtlsdr_set_agc_mode(rtlsdr_dev_t* dev, int on)
{
    return dev ? record("rtlsdr_set_agc_mode", {double(on)}) : -1;
}

int rtlsdr_set_sample_rate(rtlsdr_dev_t* dev, uint32_t rate)
{
    const int r = dev ? record("rtlsdr_set_sample_rate", {double(rate)}) : -1;
    // A failed call keeps the old rate, which the getter goes on reporting. A zero result also
    // implies that dev is not null.
    if (!r)
        dev->sample_rate = rate;
    return r;
}

int rtlsdr_set_center_freq(rtlsdr_dev_t* dev, uint32_t freq)
{
    const int r = dev ? record("rtlsdr_set_center_freq", {double(freq)}) : -1;
    if (!r)
        dev->center_freq = freq;
    return r;
}

int rtlsdr_set_tuner_gain_mode(rtlsdr_dev_t* dev, int manual)
{
    return dev ? record("rtlsdr_set_tuner_gain_mode", {double(manual)}) : -1;
}

int rtlsdr_set_tuner_gain(rtlsdr_dev_t* dev, int gain)
{
    const int r = dev ? record("rtlsdr_set_tuner_gain", {double(gain)}) : -1;
    if (!r)
        dev->gain = gain;
    return r;
}

int rtlsdr_set_tuner_bandwidth(rtlsdr_dev_t* dev, uint32_t bw)
{
    return dev ? record("rtlsdr_set_tuner_bandwidth", {double(bw)}) : -1;
}

int rtlsdr_reset_buffer(rtlsdr_dev_t* dev)
{
    if (!dev)
        return -1;
    const int r = record("rtlsdr_reset_buffer");
    // Restarts the pacing, so that time spent idle since the open is not made up by a burst of
    // unpaced reads.
    dev->next = std::chrono::steady_clock::now();
    return r;
}

uint32_t rtlsdr_get_sample_rate(rtlsdr_dev_t* dev)
{
    record("rtlsdr_get_sample_rate");
    return dev ? dev->sample_rate : 0;
}

uint32_t rtlsdr_get_center_freq(rtlsdr_dev_t* dev)
{
    record("rtlsdr_get_center_freq");
    return dev ? dev->center_freq : 0;
}

int rtlsdr_get_tuner_gain(rtlsdr_dev_t* dev)
{
    record("rtlsdr_get_tuner_gain");
    return dev ? dev->gain : 0;
}

// Called with null gains it just returns the count, so the caller can size an array. The array
// must hold that many entries, as no length is passed.
int rtlsdr_get_tuner_gains(rtlsdr_dev_t* dev, int* gains)
{
    const int r = record("rtlsdr_get_tuner_gains", {gains ? 1.0 : 0.0});
    if (!dev)
        return -1;
    if (r)
        return r;
    std::lock_guard lock(state().mutex);
    if (gains)
        std::copy(state().tuner_gains.begin(), state().tuner_gains.end(), gains);
    return int(state().tuner_gains.size());
}

int rtlsdr_read_sync(rtlsdr_dev_t* dev, void* buf, int len, int* n_read)
{
    const int r = record("rtlsdr_read_sync", {double(len)});
    std::function<void(int)> hook;
    int index, limit;
    {
        std::lock_guard lock(state().mutex);
        hook = state().hook;
        // The number of finished reads, so a read that fails leaves the index unchanged for the
        // next one.
        index = state().reads;
        // -1 means no limit, because 0 is a valid plan entry and gives an empty read.
        limit = state().read_length > 0 ? state().read_length : -1;
        if (!state().read_plan.empty())
            limit = state().read_plan[std::size_t(index) % state().read_plan.size()];
    }
    // Called without the lock, so the hook may use the control functions. The result r is already
    // fixed by then: a vanish() from the hook shows at the next call.
    if (hook)
        hook(index);
    if (!dev || !buf || len < 0)
        return -1;
    if (r)
        return r;
    // Rounded down to whole I/Q pairs: a limit of 513 gives 512 bytes.
    const int n = (limit >= 0 ? std::min(len, limit) : len) & ~1;
    produce(dev, static_cast<unsigned char*>(buf), n);
    if (n_read)
        *n_read = n;
    return 0;
}

// What rtl_tcp calls besides the above.

uint32_t rtlsdr_get_device_count(void)
{
    // The result is dropped, so a vanished device is still counted.
    record("rtlsdr_get_device_count");
    std::lock_guard lock(state().mutex);
    return uint32_t(state().serials.size());
}

const char* rtlsdr_get_device_name(uint32_t index)
{
    record("rtlsdr_get_device_name", {double(index)});
    return "Fake RTL2832U";
}

int rtlsdr_get_device_usb_strings(uint32_t index, char* manufact, char* product, char* serial)
{
    record("rtlsdr_get_device_usb_strings", {double(index)});
    std::lock_guard lock(state().mutex);
    if (index >= state().serials.size())
        return -1;
    if (manufact)
        std::snprintf(manufact, 256, "Fake");
    if (product)
        std::snprintf(product, 256, "RTL2832U");
    // The caller's buffers need 256 bytes each; a longer serial is cut to 255 characters.
    if (serial)
        std::snprintf(serial, 256, "%s", state().serials[index].c_str());
    return 0;
}

enum rtlsdr_tuner rtlsdr_get_tuner_type(rtlsdr_dev_t* dev)
{
    record("rtlsdr_get_tuner_type");
    std::lock_guard lock(state().mutex);
    return dev ? rtlsdr_tuner(state().tuner_type) : RTLSDR_TUNER_UNKNOWN;
}

int rtlsdr_set_freq_correction(rtlsdr_dev_t* dev, int ppm)
{
    return dev ? record("rtlsdr_set_freq_correction", {double(ppm)}) : -1;
}

int rtlsdr_set_tuner_if_gain(rtlsdr_dev_t* dev, int stage, int gain)
{
    return dev ? record("rtlsdr_set_tuner_if_gain", {double(stage), double(gain)}) : -1;
}

int rtlsdr_set_testmode(rtlsdr_dev_t* dev, int on)
{
    return dev ? record("rtlsdr_set_testmode", {double(on)}) : -1;
}

int rtlsdr_set_direct_sampling(rtlsdr_dev_t* dev, int on)
{
    return dev ? record("rtlsdr_set_direct_sampling", {double(on)}) : -1;
}

int rtlsdr_set_offset_tuning(rtlsdr_dev_t* dev, int on)
{
    return dev ? record("rtlsdr_set_offset_tuning", {double(on)}) : -1;
}

int rtlsdr_set_xtal_freq(rtlsdr_dev_t* dev, uint32_t rtl_freq, uint32_t tuner_freq)
{
    return dev ? record("rtlsdr_set_xtal_freq", {double(rtl_freq), double(tuner_freq)}) : -1;
}

int rtlsdr_set_bias_tee(rtlsdr_dev_t* dev, int on)
{
    return dev ? record("rtlsdr_set_bias_tee", {double(on)}) : -1;
}

// Blocks the calling thread and runs the callback on it. The read length, read plan and on_read
// hook do not apply here, and buf_num is merely logged.
int rtlsdr_read_async(rtlsdr_dev_t* dev, rtlsdr_read_async_cb_t cb, void* ctx, uint32_t buf_num, uint32_t buf_len)
{
    const int r = record("rtlsdr_read_async", {double(buf_num), double(buf_len)});
    if (!dev || !cb)
        return -1;
    if (r)
        return r;
    // librtlsdr's default transfer size.
    const int len = buf_len ? int(buf_len) & ~1 : 16 * 32 * 512;
    // One buffer serves all blocks, so the callback must copy what it wants to keep.
    std::vector<unsigned char> buffer(std::size_t(len), 0);
    // Clears the flag left by an earlier cancel, which would otherwise end this run before its
    // first block.
    dev->cancel = false;
    dev->next = std::chrono::steady_clock::now();
    while (!dev->cancel) {
        produce(dev, buffer.data(), len);
        cb(buffer.data(), uint32_t(len), ctx);
    }
    return 0;
}

int rtlsdr_cancel_async(rtlsdr_dev_t* dev)
{
    record("rtlsdr_cancel_async");
    if (!dev)
        return -1;
    // Returns without waiting: the loop sees the flag after the current block and its callback are
    // done.
    dev->cancel = true;
    return 0;
}
