/*
 * Opens a SoapySDR receiver, programs it and turns its stream into full 16-bit I/Q blocks for the
 * consumer. Session in run() holds the device and stream, while stream() fills it in step by step,
 * so a failure at any step releases what was opened up to then. Samples are read as CS16 or CF32
 * and, where needed, brought to full scale 32767 before delivery. Retunes and gain changes are
 * picked up at the top of the block loop, and device_ lends the open device to write_gain() while
 * streaming runs.
 */
#include "sources/scan_soapy_task.h"

#include "core/exception.h"
#include "sources/sdr_config.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.hpp>
#include <SoapySDR/Formats.hpp>

#include <volk/volk.h>

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// One I/Q pair is two 16-bit values, 4 bytes, so a 262144-byte block holds 65536 pairs.
constexpr int samples_per_block = 262144 / 4;
// Long enough for a remote device's round trip; a timeout is retried anyway.
constexpr long read_timeout_us = 200000;

QString soapy_text(int code)
{
    return QString::fromUtf8(SoapySDR::errToStr(code));
}

// Everything run() acquires, released in reverse order whichever way it leaves.
struct Session
{
    SoapySDR::Device* device = nullptr;
    SoapySDR::Stream* stream = nullptr;
    bool active = false;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        // The destructor must not throw, so errors are logged. The device has a try of its own
        // below: it is released even when closing the stream failed.
        try {
            if (active)
                device->deactivateStream(stream);
            if (stream)
                device->closeStream(stream);
        } catch (const std::exception& e) {
            qWarning() << "soapy: closing the stream failed:" << e.what();
        }
        if (device) {
            try {
                SoapySDR::Device::unmake(device);
            } catch (const std::exception& e) {
                qWarning() << "soapy: releasing the device failed:" << e.what();
            }
        }
    }
};

}  // namespace

ScanSoapyTask::ScanSoapyTask(const QString& args, BufferPool<unsigned char>* pool, const Band& band,
                             SoapyConfig* settings)
    : ScanTask(args, pool, band)
{
    requested_gains_ = settings->gains();
}

void ScanSoapyTask::convert_cf32(const float* src, std::int16_t* dst, std::size_t count)
{
    // VOLK rounds and saturates to the 16-bit range.
    volk_32f_s32f_convert_16i(dst, src, 32767.0f, unsigned(count));
}

bool ScanSoapyTask::needs_rescale(double full_scale)
{
    // A full scale of 0 means the device gave none, and the samples stay as they are. 32767 and
    // 32768 both pass as 16-bit, while 2048 gives true.
    return full_scale > 0 && std::abs(full_scale - 32767) > 1;
}

void ScanSoapyTask::rescale_cs16(std::int16_t* samples, std::size_t count, double full_scale, float* scratch)
{
    // Through floats and back: two VOLK passes cost less than one rounding loop.
    volk_16i_s32f_convert_32f(scratch, samples, float(full_scale), unsigned(count));
    // With full scale 2048, a sample of 1024 becomes 0.5 and then about half of 32767.
    convert_cf32(scratch, samples, count);
}

unsigned long ScanSoapyTask::block_time_us(long long device_ns, long long system_ns, std::optional<long long>& offset_ns)
{
    constexpr long long day_ns = 86'400'000'000'000LL;
    // Decided once, by the first timed block, and reused for the rest. A device clock at 2 s
    // against a system clock at 1,000,000 s gives an offset of 999,998 s, so a later block at 3 s
    // is dated 1,000,001 s.
    if (!offset_ns)
        offset_ns = std::llabs(device_ns - system_ns) < day_ns ? 0 : system_ns - device_ns;
    return static_cast<unsigned long>((device_ns + *offset_ns) / 1000);
}

QString ScanSoapyTask::write_gain(const Gain& gain)
{
    // Runs inside apply_gains() on the source thread, while device_ is set. A driver's exception
    // becomes the returned text, so a refused gain is reported and does not end the stream.
    try {
        const std::vector<std::string> names = device_->listGains(SOAPY_SDR_RX, 0);
        if (std::find(names.begin(), names.end(), gain.key.toStdString()) == names.end())
            return QStringLiteral("no gain named %1").arg(gain.key);
        device_->setGain(SOAPY_SDR_RX, 0, gain.key.toStdString(), gain.value.toDouble());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

void ScanSoapyTask::run(Consumer consumer)
{
    mark_thread();
    install(std::move(consumer));
    qDebug().noquote() << "soapy: open" << selector;
    // Declared outside the try blocks, so it outlives them: device_ is already null again when the
    // destructor releases the device.
    Session s;
    try {
        s.device = SoapySDR::Device::make(selector.toStdString());
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("SoapySDR: не удалось открыть %1: %2").arg(selector, QString::fromUtf8(e.what())));
    }
    device_ = s.device;
    try {
        stream(s.device, &s.stream, &s.active);
    } catch (const Exception&) {
        // This exception already carries its full text and passes on unchanged; the handler below
        // adds the prefix to those from the driver.
        device_ = nullptr;
        throw;
    } catch (const std::exception& e) {
        device_ = nullptr;
        throw Exception(QStringLiteral("SoapySDR: %1").arg(QString::fromUtf8(e.what())));
    }
    device_ = nullptr;
}

void ScanSoapyTask::stream(SoapySDR::Device* device, SoapySDR::Stream** stream, bool* active)
{
    // The flag is cleared before the centre is read: a retune landing in between sets it again and
    // is picked up by the loop, at worst tuning twice to the same centre.
    retune.store(false);
    take_gains();
    double tuned = center_.load();
    device->setSampleRate(SOAPY_SDR_RX, 0, span_);
    device->setFrequency(SOAPY_SDR_RX, 0, tuned);
    const std::vector<std::string> names = device->listGains(SOAPY_SDR_RX, 0);
    for (const Gain& gain : gains_in_effect_) {
        // The settings may hold gains this device lacks; at open they are skipped with a log line,
        // not treated as an error.
        if (std::find(names.begin(), names.end(), gain.key.toStdString()) != names.end())
            device->setGain(SOAPY_SDR_RX, 0, gain.key.toStdString(), gain.value.toDouble());
        else
            qDebug().noquote() << "soapy: the device has no gain" << gain.key;
    }

    double full_scale = 0;
    const std::string native = device->getNativeStreamFormat(SOAPY_SDR_RX, 0, full_scale);
    // CS16 only where it is the device's own format; any other is read as CF32 and converted
    // here, full scale to full scale, so no module's scaling of its own conversion matters.
    const bool cs16 = native == SOAPY_SDR_CS16;
    qDebug().noquote() << "soapy: native format" << QString::fromStdString(native) << "full scale" << full_scale
                       << "streaming" << (cs16 ? "CS16" : "CF32");
    *stream = device->setupStream(SOAPY_SDR_RX, cs16 ? SOAPY_SDR_CS16 : SOAPY_SDR_CF32);
    // The stream is already stored in the caller's Session here, so a failed start still gets it
    // closed; `active` stays false and no deactivation is tried.
    if (const int rc = device->activateStream(*stream); rc != 0)
        throw Exception(QStringLiteral("SoapySDR: поток не запущен: %1").arg(soapy_text(rc)));
    *active = true;

    const bool rescale = cs16 && needs_rescale(full_scale);
    // Two floats per I/Q pair. The buffer is the read target for CF32 and the scratch for
    // rescaling; CS16 at 16-bit full scale needs neither and leaves it empty.
    std::vector<float> floats(cs16 && !rescale ? 0 : 2 * samples_per_block);
    std::optional<long long> time_offset_ns;  // device clock to system clock, from the first timed block
    while (!stopping()) {
        // Checked once per block, before its first read, so the centre does not change while a
        // block is being filled.
        if (const std::optional<double> center = take_retune()) {
            tuned = *center;
            device->setFrequency(SOAPY_SDR_RX, 0, tuned);
        }
        if (regain.load())
            apply_gains();

        // One block is filled by as many reads as it takes; what arrived before an
        // overflow stays in it.
        Vector<unsigned char> buffer = pool->acquire();
        auto* out = reinterpret_cast<std::int16_t*>(buffer.data());
        int filled = 0;
        unsigned long time_us = 0;
        while (filled < samples_per_block && !stopping()) {
            // `filled` counts I/Q pairs, hence the factor 2: with 1000 pairs in place the next
            // read starts at value 2000.
            void* target = cs16 ? static_cast<void*>(out + 2 * filled) : static_cast<void*>(floats.data() + 2 * filled);
            void* const buffs[] = {target};
            int flags = 0;
            long long time_ns = 0;
            const int n = device->readStream(*stream, buffs, std::size_t(samples_per_block - filled), flags, time_ns,
                                             read_timeout_us);
            // Going round again rechecks the stop, so a silent device does not keep the thread
            // here.
            if (n == SOAPY_SDR_TIMEOUT)
                continue;
            if (n == SOAPY_SDR_OVERFLOW) {
                count_drop();
                continue;
            }
            if (n < 0)
                throw Exception(QStringLiteral("SoapySDR: ошибка чтения потока: %1").arg(soapy_text(n)));
            // The block takes the time of its first samples; later reads only add to it. Without a
            // device timestamp the system clock is used.
            if (filled == 0)
                time_us = (flags & SOAPY_SDR_HAS_TIME)
                              ? block_time_us(time_ns, static_cast<long long>(now_us()) * 1000, time_offset_ns)
                              : now_us();
            filled += n;
        }
        // A partly filled block is neither counted nor delivered.
        if (filled < samples_per_block)
            break;  // stopped mid-block
        if (rescale)
            rescale_cs16(out, 2 * std::size_t(samples_per_block), full_scale, floats.data());
        else if (!cs16)
            convert_cf32(floats.data(), out, floats.size());
        count(samples_per_block);
        // Labelled with the centre the device was set to for this block.
        deliver(std::move(buffer), Band{tuned, span_}, time_us);
    }
}
