#pragma once
// Test-side control of the fake libhackrf that test executables link instead
// of the real library. One device at a time. The fake streams like the real
// library: after hackrf_start_rx a transfer thread of its own calls the
// receive callback with 262144-byte transfers of signed 8-bit I/Q (a tone),
// paced by the programmed sample rate, until the callback returns non-zero,
// hackrf_stop_rx is called, or the device vanishes.
// Every function here is thread-safe.

#include "fakes/fake_call.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fake_hackrf {

using fakes::Call;

// Back to a fresh state: one device with the default serial, no failures,
// no calls recorded, tone 1 MHz above the centre at amplitude 60.
void reset();

// The serial numbers of the devices present (hackrf_open_by_serial matches
// a suffix of 32-character serials, so "" matches the first one).
void set_serials(const std::vector<std::string>& serials);
std::string default_serial();

// Every call in order; names() leaves out the polled hackrf_is_streaming and
// hackrf_error_name.
std::vector<Call> calls();
std::vector<std::string> names();
std::vector<Call> calls_of(const std::string& name);
int count(const std::string& name);

// Calls of `name` after the first `after` ones return `result`.
void fail(const std::string& name, int result, int after = 0);

// Tone offset from the centre (Hz) and amplitude (LSB, at most 127).
void set_tone(double offset_hz, double amplitude);
// valid_length of every transfer (the buffer stays 262144 bytes).
void set_valid_length(int bytes);

// The device is unplugged: streaming stops by itself and later calls fail
// with HACKRF_ERROR_LIBUSB.
void vanish();

// Runs on the transfer thread before each callback, with the transfer's index
// counted since reset (0 first).
void on_transfer(std::function<void(int index)> hook);

// Transfers handed to the callback since reset; whether the device is open
// or streaming now; hackrf_init calls not yet matched by hackrf_exit.
int transfers();
bool is_open();
bool streaming();
int init_depth();

// Waits until at least n transfers were handed over; false on time-out.
bool wait_transfers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace fake_hackrf
