// Fake libhackrf: the C API the HackRF source calls, with the declarations
// taken from the real <hackrf.h>, and the test-side control of fake_hackrf.h.

#include "fakes/fake_hackrf.h"

#include <hackrf.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>

// Completes the type that hackrf.h only declares. hackrf_open_by_serial creates it and
// hackrf_close deletes it; in between, its worker thread runs stream().
struct hackrf_device
{
    std::string serial;
    double sample_rate = 10e6;
    std::uint64_t freq = 0;

    std::mutex control;  // serialises start/stop/close (stop may come from two threads at once)
    std::thread worker;
    // Set before the worker starts and cleared when it ends or is stopped, so it can be false
    // while the thread still waits to be joined.
    std::atomic_bool streaming{false};
    // Written under wake_mutex when stopping, so the worker's timed wait cannot miss the change.
    std::atomic_bool exit{false};
    std::mutex wake_mutex;
    std::condition_variable wake;
    hackrf_sample_block_cb_fn callback = nullptr;
    void* rx_ctx = nullptr;
    std::uint64_t sample_index = 0;  // phase continues across restarts
};

namespace {

constexpr int transfer_size = 262144;

// Everything the tests and the C API share, guarded by mutex. Where both are needed, mutex is
// taken before a device's wake_mutex; the worker holds neither while it runs the hook or the
// callback.
struct State
{
    std::mutex mutex;
    std::condition_variable changed;
    fakes::CallLog log;
    std::vector<std::string> serials{fake_hackrf::default_serial()};
    double tone_offset = 1e6;
    double tone_amplitude = 60;
    int valid_length = transfer_size;
    bool vanished = false;
    int init_depth = 0;
    int transfers = 0;
    hackrf_device* device = nullptr;
    std::function<void(int)> hook;
};

State& state()
{
    static State s;
    return s;
}

// Records the call and returns the injected result, or 0.
int record(const char* name, std::vector<double> args = {}, std::string text = {})
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.log.record(name, std::move(args), std::move(text));
}

// Takes the state mutex, which is not recursive, so a caller must not hold it already.
bool vanished()
{
    std::lock_guard lock(state().mutex);
    return state().vanished;
}

// A device call: recorded, failing on demand or because the device is gone.
int device_call(hackrf_device* device, const char* name, std::vector<double> args = {})
{
    // Recorded before the handle is checked, so a call with a null device still shows in the log,
    // and a planned failure takes precedence over the other errors.
    const int r = record(name, std::move(args));
    if (r)
        return r;
    if (!device)
        return HACKRF_ERROR_INVALID_PARAM;
    return vanished() ? HACKRF_ERROR_LIBUSB : HACKRF_SUCCESS;
}

void fill(hackrf_device* d, unsigned char* buffer)
{
    double offset, amplitude;
    {
        std::lock_guard lock(state().mutex);
        offset = state().tone_offset;
        // Above 127 the rounded value would no longer fit a signed char.
        amplitude = std::min(state().tone_amplitude, 127.0);
    }
    const int samples = transfer_size / 2;
    // Rotate a phasor; its start is recomputed exactly for every transfer.
    const double w = 2 * std::numbers::pi * offset / d->sample_rate;
    // Derived from the running sample count, so the phase joins up between transfers and the
    // rounding errors of the rotation below do not build up beyond one buffer.
    const double start = std::fmod(w * double(d->sample_index), 2 * std::numbers::pi);
    double re = std::cos(start), im = std::sin(start);
    const double cr = std::cos(w), ci = std::sin(w);
    for (int i = 0; i < samples; ++i) {
        // Goes through signed char to keep the two's complement byte: -60 is stored as 196.
        buffer[2 * i] = static_cast<unsigned char>(static_cast<signed char>(std::lround(amplitude * re)));
        buffer[2 * i + 1] = static_cast<unsigned char>(static_cast<signed char>(std::lround(amplitude * im)));
        // The new real part is held back because the next line still needs the old one.
        const double nr = re * cr - im * ci;
        im = re * ci + im * cr;
        re = nr;
    }
    d->sample_index += samples;
}

// Worker thread body: prepares a buffer, waits until it is due, then delivers it. It ends on a
// stop request, a vanished device or a non-zero callback result.
void stream(hackrf_device* d)
{
    std::vector<unsigned char> buffer(transfer_size);
    auto next = std::chrono::steady_clock::now();
    while (!d->exit.load()) {
        fill(d, buffer.data());
        // Deadlines advance from the previous deadline rather than from now, so time spent in the
        // callback does not slow the average rate. At 10 MS/s the step is 13.1072 ms; the floor of
        // 1e5 avoids dividing by zero and limits the step to about 1.3 s.
        next += std::chrono::nanoseconds(std::int64_t(1e9 * (transfer_size / 2) / std::max(d->sample_rate, 1e5)));
        {
            std::unique_lock lock(d->wake_mutex);
            d->wake.wait_until(lock, next, [d] { return d->exit.load(); });
        }
        // The wait also returns on a stop, and then the prepared buffer must not be delivered.
        if (d->exit.load())
            break;
        // A vanished device ends the stream without a further callback; the client finds out from
        // hackrf_is_streaming.
        if (vanished())
            break;
        // Copied under the lock and called without it, so a hook can use the control functions,
        // which lock the same mutex.
        std::function<void(int)> hook;
        int index, valid;
        {
            std::lock_guard lock(state().mutex);
            hook = state().hook;
            // Transfers completed since the last reset, so the first hook call after a reset gets
            // 0.
            index = state().transfers;
            valid = state().valid_length;
        }
        if (hook)
            hook(index);
        hackrf_transfer transfer{d, buffer.data(), transfer_size, valid, d->rx_ctx, nullptr};
        // No lock is held here, so the callback may call back into the API.
        const int r = d->callback(&transfer);
        {
            std::lock_guard lock(state().mutex);
            // Counted after the callback has returned, so wait_transfers(n) also means that n
            // callbacks are finished. A transfer whose callback asks to end is counted too.
            ++state().transfers;
        }
        state().changed.notify_all();
        if (r != 0)
            break;
    }
    d->streaming.store(false);
}

// Ends the worker and waits for it, unless it is called on the worker itself. The caller must not
// hold the state mutex, since the worker needs it to get to its exit check.
void stop_worker(hackrf_device* d)
{
    std::lock_guard lock(d->control);
    {
        // Without this lock the flag could change between the worker's check and its sleep; the
        // notification would be lost and the stop delayed until the next deadline.
        std::lock_guard wake_lock(d->wake_mutex);
        d->exit.store(true);
    }
    d->wake.notify_all();
    // A thread cannot join itself. After a stop from inside the callback the thread stays
    // joinable, and a later start, stop or close from another thread joins it.
    if (d->worker.joinable() && d->worker.get_id() != std::this_thread::get_id())
        d->worker.join();
    d->streaming.store(false);
}

}  // namespace

namespace fake_hackrf {

std::string default_serial() { return "0000000000000000a06063c8234e925f"; }

// Restores the defaults and forgets calls and planned failures. It does not touch the device
// pointer, so a handle that is still open stays open.
void reset()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.serials = {default_serial()};
    s.tone_offset = 1e6;
    s.tone_amplitude = 60;
    s.valid_length = transfer_size;
    s.vanished = false;
    s.init_depth = 0;
    s.transfers = 0;
    s.hook = nullptr;
}

void set_serials(const std::vector<std::string>& serials)
{
    std::lock_guard lock(state().mutex);
    state().serials = serials;
}

// Returns a copy, so a test can walk the list while other threads go on recording.
std::vector<Call> calls()
{
    std::lock_guard lock(state().mutex);
    return state().log.calls();
}

std::vector<std::string> names()
{
    std::vector<std::string> out;
    // Status polls and error name lookups are left out, so the sequence does not depend on how
    // often a client polls.
    for (const Call& c : calls())
        if (c.name != "hackrf_is_streaming" && c.name != "hackrf_error_name")
            out.push_back(c.name);
    return out;
}

std::vector<Call> calls_of(const std::string& name)
{
    return fakes::CallLog::named(calls(), name);
}

int count(const std::string& name) { return int(calls_of(name).size()); }

// The count runs from the last reset, not from this call. With after = 2 the first two calls
// succeed and the third fails; if two were already made, the very next one fails.
void fail(const std::string& name, int result, int after)
{
    std::lock_guard lock(state().mutex);
    state().log.fail(name, result, after);
}

// Applies from the next buffer that is filled. One buffer is prepared ahead of its deadline, so
// the next delivery can still carry the old tone.
void set_tone(double offset_hz, double amplitude)
{
    std::lock_guard lock(state().mutex);
    state().tone_offset = offset_hz;
    state().tone_amplitude = amplitude;
}

void set_valid_length(int bytes)
{
    std::lock_guard lock(state().mutex);
    // Only the reported length changes; the buffer is still filled completely.
    state().valid_length = std::clamp(bytes, 0, transfer_size);
}

void vanish()
{
    std::lock_guard lock(state().mutex);
    state().vanished = true;
    // Holding the state mutex keeps the device alive here, because hackrf_close clears this
    // pointer under the same mutex before deleting.
    if (hackrf_device* d = state().device) {
        std::lock_guard wake_lock(d->wake_mutex);
        d->wake.notify_all();
    }
}

// An empty function removes the hook. The worker may already hold a copy, so the old hook can
// still run once after this returns.
void on_transfer(std::function<void(int)> hook)
{
    std::lock_guard lock(state().mutex);
    state().hook = std::move(hook);
}

int transfers()
{
    std::lock_guard lock(state().mutex);
    return state().transfers;
}

bool is_open()
{
    std::lock_guard lock(state().mutex);
    return state().device != nullptr;
}

bool streaming()
{
    std::lock_guard lock(state().mutex);
    return state().device && state().device->streaming.load();
}

int init_depth()
{
    std::lock_guard lock(state().mutex);
    return state().init_depth;
}

// Waits for the total since the last reset, not for n further transfers, and returns false if the
// time runs out first.
bool wait_transfers(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(state().mutex);
    return state().changed.wait_for(lock, timeout, [n] { return state().transfers >= n; });
}

}  // namespace fake_hackrf

// ---------------------------------------------------------------------------
// The C API

int ADDCALL hackrf_init()
{
    const int r = record("hackrf_init");
    if (r)
        return r;
    std::lock_guard lock(state().mutex);
    ++state().init_depth;
    return HACKRF_SUCCESS;
}

int ADDCALL hackrf_exit()
{
    const int r = record("hackrf_exit");
    if (r)
        return r;
    std::lock_guard lock(state().mutex);
    // With a device open the depth stays as it is, so the client can close the device and call
    // again.
    if (state().device)
        return HACKRF_ERROR_NOT_LAST_DEVICE;
    state().init_depth = std::max(0, state().init_depth - 1);
    return HACKRF_SUCCESS;
}

int ADDCALL hackrf_open_by_serial(const char* const desired_serial_number, hackrf_device** device)
{
    // Null becomes an empty string, which matches the first serial in the list.
    const std::string wanted = desired_serial_number ? desired_serial_number : "";
    const int r = record("hackrf_open_by_serial", {}, wanted);
    if (r)
        return r;
    if (!device)
        return HACKRF_ERROR_INVALID_PARAM;
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Without a prior hackrf_init the device is reported as not found, just like a vanished one.
    if (s.init_depth == 0 || s.vanished)
        return HACKRF_ERROR_NOT_FOUND;
    if (wanted.size() > 32)
        return HACKRF_ERROR_INVALID_PARAM;
    // The fake keeps a single device, so a second open is refused even for another serial.
    if (s.device)
        return HACKRF_ERROR_BUSY;
    for (const std::string& serial : s.serials) {
        // Matches the end of the serial: "925f" is compared with the last four characters of the
        // default one. The length check comes first because compare throws when its start lies
        // beyond the end.
        if (serial.size() >= wanted.size() && serial.compare(serial.size() - wanted.size(), wanted.size(), wanted) == 0) {
            s.device = new hackrf_device;
            s.device->serial = serial;
            *device = s.device;
            return HACKRF_SUCCESS;
        }
    }
    return HACKRF_ERROR_NOT_FOUND;
}

int ADDCALL hackrf_close(hackrf_device* device)
{
    // A planned failure is only returned at the end; the device is released regardless, so the
    // handle must not be used again.
    const int r = record("hackrf_close");
    if (!device)
        return HACKRF_ERROR_INVALID_PARAM;
    // Has to come before the state mutex is taken: the worker locks that mutex for each transfer,
    // and joining it while holding the lock would deadlock.
    stop_worker(device);
    {
        std::lock_guard lock(state().mutex);
        if (state().device == device)
            state().device = nullptr;
    }
    delete device;
    return r;
}

int ADDCALL hackrf_set_sample_rate(hackrf_device* device, const double freq_hz)
{
    const int r = device_call(device, "hackrf_set_sample_rate", {freq_hz});
    if (!r)
        device->sample_rate = freq_hz;
    return r;
}

int ADDCALL hackrf_set_baseband_filter_bandwidth(hackrf_device* device, const uint32_t bandwidth_hz)
{
    return device_call(device, "hackrf_set_baseband_filter_bandwidth", {double(bandwidth_hz)});
}

int ADDCALL hackrf_set_amp_enable(hackrf_device* device, const uint8_t value)
{
    return device_call(device, "hackrf_set_amp_enable", {double(value)});
}

int ADDCALL hackrf_set_lna_gain(hackrf_device* device, uint32_t value)
{
    return device_call(device, "hackrf_set_lna_gain", {double(value)});
}

int ADDCALL hackrf_set_vga_gain(hackrf_device* device, uint32_t value)
{
    return device_call(device, "hackrf_set_vga_gain", {double(value)});
}

int ADDCALL hackrf_set_antenna_enable(hackrf_device* device, const uint8_t value)
{
    return device_call(device, "hackrf_set_antenna_enable", {double(value)});
}

int ADDCALL hackrf_set_freq(hackrf_device* device, const uint64_t freq_hz)
{
    const int r = device_call(device, "hackrf_set_freq", {double(freq_hz)});
    // Kept only on success. The tone is generated relative to the centre, so retuning does not
    // move it in the samples.
    if (!r)
        device->freq = freq_hz;
    return r;
}

int ADDCALL hackrf_start_rx(hackrf_device* device, hackrf_sample_block_cb_fn callback, void* rx_ctx)
{
    const int r = device_call(device, "hackrf_start_rx");
    if (r)
        return r;
    std::lock_guard lock(device->control);
    // A worker that ended by itself is still joinable. It has to be joined first, since assigning
    // to a joinable std::thread terminates the program.
    if (device->worker.joinable()) {
        if (device->streaming.load())
            return HACKRF_ERROR_BUSY;
        device->worker.join();
    }
    device->callback = callback;
    device->rx_ctx = rx_ctx;
    device->exit.store(false);
    // Set before the thread exists; set afterwards, it could overwrite the false of a worker that
    // had already finished.
    device->streaming.store(true);
    device->worker = std::thread(stream, device);
    return HACKRF_SUCCESS;
}

int ADDCALL hackrf_stop_rx(hackrf_device* device)
{
    const int r = record("hackrf_stop_rx");
    if (!device)
        return HACKRF_ERROR_INVALID_PARAM;
    // The stream is stopped even when a failure is planned or the device has vanished; those only
    // decide the returned code.
    stop_worker(device);
    if (r)
        return r;
    return vanished() ? HACKRF_ERROR_LIBUSB : HACKRF_SUCCESS;
}

int ADDCALL hackrf_is_streaming(hackrf_device* device)
{
    // The poll is logged, but its result comes from the device state alone, not from a planned
    // failure.
    record("hackrf_is_streaming");
    if (!device)
        return HACKRF_ERROR_INVALID_PARAM;
    if (device->streaming.load())
        return HACKRF_TRUE;
    return HACKRF_ERROR_STREAMING_STOPPED;
}

const char* ADDCALL hackrf_error_name(enum hackrf_error errcode)
{
    record("hackrf_error_name", {double(errcode)});
    switch (errcode) {
    case HACKRF_SUCCESS: return "HACKRF_SUCCESS";
    case HACKRF_TRUE: return "HACKRF_TRUE";
    case HACKRF_ERROR_INVALID_PARAM: return "invalid parameter(s)";
    case HACKRF_ERROR_NOT_FOUND: return "HackRF not found";
    case HACKRF_ERROR_BUSY: return "HackRF busy";
    case HACKRF_ERROR_NO_MEM: return "insufficient memory";
    case HACKRF_ERROR_LIBUSB: return "USB error";
    case HACKRF_ERROR_THREAD: return "transfer thread error";
    case HACKRF_ERROR_STREAMING_THREAD_ERR: return "streaming thread encountered an error";
    case HACKRF_ERROR_STREAMING_STOPPED: return "streaming stopped";
    case HACKRF_ERROR_STREAMING_EXIT_CALLED: return "streaming terminated";
    case HACKRF_ERROR_USB_API_VERSION: return "feature not supported by installed firmware";
    case HACKRF_ERROR_NOT_LAST_DEVICE: return "one or more HackRFs still in use";
    case HACKRF_ERROR_OTHER: return "unspecified error";
    }
    // Reached for values outside the enumerators above, for instance an integer cast to the enum.
    return "unknown error code";
}
