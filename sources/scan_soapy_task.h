#pragma once
// Any receiver a SoapySDR module drives, opened by its args string
// ("driver=x,serial=y"; "remote=host" reaches a SoapyRemote server). Streams
// CS16 when that is the device's own format, else CF32 converted to 16 bits (full scale
// 1.0 to 32767), in 65536-sample blocks. Threads: run(), the device calls and
// the consumer on the "soapy" thread; the GUI thread requests the stop,
// retunes and changes gains (flags under the task mutex), honoured between
// two reads. An overflow is counted as a drop and streaming goes on; a read
// timeout is retried; any other error ends the run. The stream and the
// device are released on every way out of run().

#include "sources/scan_task.h"

#include <cstdint>
#include <optional>
#include <vector>

class SoapyConfig;
namespace SoapySDR {
class Device;
class Stream;
}

class ScanSoapyTask : public ScanTask
{
public:
    // The gains to program at open are taken from `settings`; the rate is band.span.
    ScanSoapyTask(const QString& args, BufferPool<unsigned char>* pool, const Band& band, SoapyConfig* settings);

    void run(Consumer consumer) override;

    // Converts CF32 to CS16: full scale 1.0 to 32767, larger values clipped. `count` floats.
    static void convert_cf32(const float* src, std::int16_t* dst, std::size_t count);
    // CS16 samples of a device whose full scale is not 16 bits (a 12-bit converter's 2048)
    // are scaled to 32767 in place, through `scratch` (`count` floats).
    static bool needs_rescale(double full_scale);
    static void rescale_cs16(std::int16_t* samples, std::size_t count, double full_scale, float* scratch);
    // A block's time in µs since the epoch from the device's time of its first sample. A device
    // clock within a day of the system's (set from GPS or the host) is kept as it is; one that
    // counts from power-up gets the offset to the system clock at the first block in `offset_ns`,
    // so recordings are dated and blocks keep the device's own spacing.
    static unsigned long block_time_us(long long device_ns, long long system_ns, std::optional<long long>& offset_ns);

protected:
    QString write_gain(const Gain& gain) override;

private:
    // Programs the device and streams until the stop; what it opens is left in *stream and *active.
    void stream(SoapySDR::Device* device, SoapySDR::Stream** stream, bool* active);

    SoapySDR::Device* device_ = nullptr;  // the open device; run() only
};
