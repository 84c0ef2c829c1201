#pragma once
// Test-side control of the fake librtlsdr that test executables link instead
// of the real library. One device open at a time. rtlsdr_read_sync fills the
// caller's buffer with unsigned 8-bit I/Q centred on 127.5 (a tone), paced
// by the programmed sample rate like a real stick; rtlsdr_read_async hands
// the same stream to its callback until rtlsdr_cancel_async.
// Every function here is thread-safe. Preloaded into another program, the fake
// is steered by the environment instead (read once, at the first call).

#include "fakes/fake_call.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fake_rtlsdr {

using fakes::Call;

// A file every call is appended to, one line each: the name, then the numeric
// arguments ("rtlsdr_set_center_freq 100000000").
constexpr const char* log_env = "GLINTWAVE_FAKE_RTLSDR_LOG";
// The tuner type rtlsdr_get_tuner_type reports (enum rtlsdr_tuner; R820T by default).
constexpr const char* tuner_env = "GLINTWAVE_FAKE_RTLSDR_TUNER";

// Back to a fresh state: one device with the default serial, no failures,
// no calls recorded, tone 200 kHz above the centre at amplitude 60.
void reset();

void set_serials(const std::vector<std::string>& serials);
std::string default_serial();

// Every call in order, with its arguments.
std::vector<Call> calls();
std::vector<std::string> names();
std::vector<Call> calls_of(const std::string& name);
int count(const std::string& name);

// Calls of `name` after the first `after` ones return `result`.
void fail(const std::string& name, int result, int after = 0);

// Tone offset from the centre (Hz) and amplitude (LSB around 127.5, at most 127).
void set_tone(double offset_hz, double amplitude);
// Each read returns at most this many bytes (0: whatever was asked).
void set_read_length(int bytes);
// Read k returns at most plan[k % plan.size()] bytes (replaces set_read_length;
// an empty plan: whatever was asked).
void set_read_plan(const std::vector<int>& bytes);
// Instead of the tone, byte p of the stream since open is byte p % 4 of the
// little-endian 32-bit number p / 4: any byte lost, doubled or moved shows.
void set_counting(bool on);

// The gains rtlsdr_get_tuner_gains lists, tenths of a dB (an R820T's by default).
void set_tuner_gains(const std::vector<int>& gains);
std::vector<int> r820t_gains();

// The stick is unplugged: later calls fail with LIBUSB_ERROR_NO_DEVICE (-4).
void vanish();

// Runs on the reading thread inside each rtlsdr_read_sync, before the data is
// produced, with the read's index counted since reset (0 first).
void on_read(std::function<void(int index)> hook);

int reads();
bool is_open();
bool wait_reads(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace fake_rtlsdr
