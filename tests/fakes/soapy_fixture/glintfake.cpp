// A SoapySDR module for the tests, driver "glintfake", loaded by the real
// libSoapySDR from SOAPY_SDR_PLUGIN_PATH (in the test process, or in a
// SoapySDRServer the tests start). It streams a tone at a known offset from
// the centre and is steered by its device args:
//   serial=S        the device (find lists GLINTFAKE_SERIALS, default "GF1", empty for none)
//   format=CS16|CF32  the native and only stream format (default CS16)
//   fullscale=N     the native CS16 full scale (default 32767)
//   rates=list|range  listSampleRates, or only getSampleRateRange (default list)
//   tone=HZ         the tone's offset from the centre (default an eighth of the rate)
//   fault=overflow|timeout|fail|make|activate, every=N (the Nth read; default 3)
//   time=wall|boot  reads carry SOAPY_SDR_HAS_TIME: from the host's clock at the opening
//                   (a device clock set from GPS or the host), or from 0 (one counting from
//                   power-up)
//   paced=0         reads return at once instead of at the sample rate
// Every call that matters is appended, one line each, to the file GLINTFAKE_LOG names.
// GLINTFAKE_SERIALS is read at each find, so a test can change the devices between scans.
// GLINTFAKE_HOLD=find:PATH or make:PATH keeps that call waiting while the file PATH exists
// (a minute at most), as a server that does not answer would: "find"/"make" are logged on
// entry, "holding find"/"holding make" when a hold begins, "found"/"made" when it goes on after it.

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>
#include <SoapySDR/Registry.hpp>

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

std::string arg(const SoapySDR::Kwargs& args, const std::string& key, const std::string& fallback)
{
    const auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

void log_call(const std::string& line)
{
    static std::mutex mutex;
    const char* path = std::getenv("GLINTFAKE_LOG");
    if (!path || !*path)
        return;
    std::lock_guard lock(mutex);
    std::ofstream(path, std::ios::app) << line << '\n';
}

// Waits while the test's hold file for `call` exists; true if it held at all.
bool hold(const std::string& call)
{
    const char* env = std::getenv("GLINTFAKE_HOLD");
    const std::string held_call = env ? env : "";
    if (!held_call.starts_with(call + ":"))
        return false;
    const std::string path = held_call.substr(call.size() + 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool held = false;
    while (std::ifstream(path).good() && std::chrono::steady_clock::now() < until) {
        if (!held)
            log_call("holding " + call);  // the test may let go only once this is in the log
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return held;
}

std::string number(double v)
{
    std::ostringstream s;
    s.precision(12);
    s << v;
    return s.str();
}

class FakeDevice : public SoapySDR::Device
{
public:
    explicit FakeDevice(const SoapySDR::Kwargs& args)
        : serial_(arg(args, "serial", "GF1")), format_(arg(args, "format", SOAPY_SDR_CS16)),
          full_scale_(std::stod(arg(args, "fullscale", "32767"))), range_(arg(args, "rates", "list") == "range"),
          tone_(arg(args, "tone", "")), fault_(arg(args, "fault", "")), every_(std::stoi(arg(args, "every", "3"))),
          timed_(arg(args, "time", "") == "wall" || arg(args, "time", "") == "boot"),
          time_start_ns_(arg(args, "time", "") == "wall" ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                               std::chrono::system_clock::now().time_since_epoch())
                                                               .count()
                                                         : 0), paced_(arg(args, "paced", "1") != "0")
    {
        log_call("make serial=" + serial_);
        if (hold("make"))
            log_call("made serial=" + serial_);
        if (fault_ == "make")
            throw std::runtime_error("glintfake: cannot open " + serial_);
    }
    ~FakeDevice() override { log_call("unmake serial=" + serial_); }

    std::string getDriverKey() const override { return "glintfake"; }
    std::string getHardwareKey() const override { return "glintfake"; }
    size_t getNumChannels(const int) const override { return 1; }

    std::vector<std::string> getStreamFormats(const int, const size_t) const override { return {format_}; }
    std::string getNativeStreamFormat(const int, const size_t, double& full_scale) const override
    {
        full_scale = format_ == SOAPY_SDR_CF32 ? 1.0 : full_scale_;
        return format_;
    }

    SoapySDR::Stream* setupStream(const int, const std::string& format, const std::vector<size_t>&,
                                  const SoapySDR::Kwargs&) override
    {
        log_call("setupStream " + format);
        if (format != format_)
            throw std::runtime_error("glintfake: format " + format + " not offered");
        reads_ = 0;
        sample_ = 0;
        return reinterpret_cast<SoapySDR::Stream*>(this);
    }
    void closeStream(SoapySDR::Stream*) override { log_call("closeStream"); }
    size_t getStreamMTU(SoapySDR::Stream*) const override { return 16384; }
    int activateStream(SoapySDR::Stream*, const int, const long long, const size_t) override
    {
        log_call("activateStream");
        started_ = std::chrono::steady_clock::now();
        return fault_ == "activate" ? SOAPY_SDR_NOT_SUPPORTED : 0;
    }
    int deactivateStream(SoapySDR::Stream*, const int, const long long) override
    {
        log_call("deactivateStream");
        return 0;
    }

    int readStream(SoapySDR::Stream*, void* const* buffs, const size_t numElems, int& flags, long long& timeNs,
                   const long) override
    {
        flags = 0;
        const size_t n = std::min<size_t>(numElems, 16384);
        ++reads_;
        if (reads_ % every_ == 0) {
            if (fault_ == "overflow") {
                log_call("overflow");
                return SOAPY_SDR_OVERFLOW;
            }
            if (fault_ == "timeout")
                return SOAPY_SDR_TIMEOUT;
            if (fault_ == "fail")
                return SOAPY_SDR_STREAM_ERROR;
        }
        if (paced_) {
            const auto due = started_ + std::chrono::nanoseconds(std::int64_t(double(sample_ + n) * 1e9 / rate_));
            std::this_thread::sleep_until(due);
        }
        const double offset = tone_.empty() ? rate_ / 8 : std::stod(tone_);
        const double step = 2 * M_PI * offset / rate_;
        for (size_t i = 0; i < n; ++i) {
            const std::complex<double> v = 0.5 * std::polar(1.0, phase_);
            phase_ = std::fmod(phase_ + step, 2 * M_PI);
            if (format_ == SOAPY_SDR_CF32) {
                auto* out = static_cast<float*>(buffs[0]);
                out[2 * i] = float(v.real());
                out[2 * i + 1] = float(v.imag());
            } else {
                auto* out = static_cast<std::int16_t*>(buffs[0]);
                out[2 * i] = std::int16_t(std::lround(v.real() * full_scale_));
                out[2 * i + 1] = std::int16_t(std::lround(v.imag() * full_scale_));
            }
        }
        if (timed_) {
            flags |= SOAPY_SDR_HAS_TIME;
            timeNs = time_start_ns_ + std::int64_t(double(sample_) * 1e9 / rate_);
        }
        sample_ += n;
        return int(n);
    }

    std::vector<std::string> listGains(const int, const size_t) const override { return {"LNA", "VGA"}; }
    SoapySDR::Range getGainRange(const int, const size_t, const std::string& name) const override
    {
        return name == "LNA" ? SoapySDR::Range(0, 40, 1) : SoapySDR::Range(0, 62, 2);
    }
    void setGain(const int, const size_t, const std::string& name, const double value) override
    {
        log_call("setGain " + name + " " + number(value));
        gains_[name == "LNA" ? 0 : 1] = value;
    }
    double getGain(const int, const size_t, const std::string& name) const override
    {
        return gains_[name == "LNA" ? 0 : 1];
    }

    void setFrequency(const int, const size_t, const double frequency, const SoapySDR::Kwargs&) override
    {
        log_call("setFrequency " + number(frequency));
        frequency_ = frequency;
    }
    double getFrequency(const int, const size_t) const override { return frequency_; }
    SoapySDR::RangeList getFrequencyRange(const int, const size_t) const override
    {
        return {SoapySDR::Range(24e6, 1.7e9)};
    }

    void setSampleRate(const int, const size_t, const double rate) override
    {
        log_call("setSampleRate " + number(rate));
        rate_ = rate;
    }
    double getSampleRate(const int, const size_t) const override { return rate_; }
    std::vector<double> listSampleRates(const int, const size_t) const override
    {
        if (range_)
            return {};
        return {250e3, 1e6, 2e6};
    }
    SoapySDR::RangeList getSampleRateRange(const int, const size_t) const override
    {
        return {SoapySDR::Range(225e3, 3.2e6)};
    }

private:
    std::string serial_;
    std::string format_;
    double full_scale_;
    bool range_;
    std::string tone_;
    std::string fault_;
    int every_;
    bool timed_;
    long long time_start_ns_;
    bool paced_;
    double rate_ = 2e6;
    double frequency_ = 100e6;
    double gains_[2] = {0, 0};
    double phase_ = 0;
    long reads_ = 0;
    std::uint64_t sample_ = 0;
    std::chrono::steady_clock::time_point started_;
};

SoapySDR::KwargsList find_fake(const SoapySDR::Kwargs& hint)
{
    if (hint.count("driver") && hint.at("driver") != "glintfake")
        return {};
    log_call("find");
    if (hold("find"))
        log_call("found");
    const char* env = std::getenv("GLINTFAKE_SERIALS");
    std::stringstream serials(env ? env : "GF1");  // set but empty: none
    SoapySDR::KwargsList found;
    for (std::string serial; std::getline(serials, serial, ',');) {
        if (hint.count("serial") && hint.at("serial") != serial)
            continue;
        // The steering args go through to make(); like any module, others in the hint are not its own.
        SoapySDR::Kwargs device;
        for (const char* key : {"format", "fullscale", "rates", "tone", "fault", "every", "time", "paced"})
            if (hint.count(key))
                device[key] = hint.at(key);
        device["driver"] = "glintfake";
        device["serial"] = serial;
        device["label"] = "Glint fake " + serial;
        found.push_back(device);
    }
    return found;
}

SoapySDR::Device* make_fake(const SoapySDR::Kwargs& args)
{
    return new FakeDevice(args);
}

const SoapySDR::Registry registration("glintfake", &find_fake, &make_fake, SOAPY_SDR_ABI_VERSION);

}  // namespace
