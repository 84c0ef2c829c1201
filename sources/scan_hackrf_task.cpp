#include "sources/scan_hackrf_task.h"

#include "core/device_profile.h"
#include "core/exception.h"
#include "sources/sdr_config.h"

#include <hackrf.h>

#include <QDebug>

#include <chrono>
#include <cstdint>
#include <utility>

namespace {

void check(int result)
{
    if (result != HACKRF_SUCCESS)
        throw Exception(QString::fromUtf8(hackrf_error_name(static_cast<hackrf_error>(result))));
}

// A stream that ends by itself (device error, unplugged) is noticed within this time.
constexpr auto streaming_poll = std::chrono::milliseconds(150);

}  // namespace

ScanHackrfTask::ScanHackrfTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, HackRFConfig* settings)
    : ScanTask(selector, pool, band), profile(&DeviceProfile::hackrf), settings(settings)
{
    requested_gains_ = settings->gains();
}

std::uint32_t ScanHackrfTask::filter_bandwidth(double sample_rate)
{
    if (sample_rate == 20000000.0)
        return 15000000;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(sample_rate));
}

bool ScanHackrfTask::stop()
{
    const bool previous = Task::stop();
    if (device)
        hackrf_stop_rx(device);
    return previous;
}

int ScanHackrfTask::receive(void* context)
{
    auto* transfer = static_cast<hackrf_transfer*>(context);
    auto* self = static_cast<ScanHackrfTask*>(transfer->rx_ctx);
    const unsigned long now = now_us();
    self->count(transfer->valid_length / self->profile->sample_size);
    // The first transfer after opening carries stale samples: counted, never shown.
    if (self->blocks_.count() > 1 && !self->callback_failed_.load()) {
        try {
            self->deliver(transfer->buffer, std::size_t(std::max(transfer->valid_length, 0)),
                          Band{self->tuned_.load(), self->span_}, now);
        } catch (...) {
            // Nothing may unwind into libhackrf: hand the error to run() and end the stream.
            // No task mutex here: stop() holds it while libhackrf waits for this callback.
            self->callback_error_ = std::current_exception();
            self->callback_failed_.store(true);
            self->cond.notify_all();
            return 1;
        }
    }
    return self->retune.load() || self->stopping() ? 1 : 0;
}

void ScanHackrfTask::run(Consumer consumer)
{
    mark_thread();
    qDebug() << "scan started";
    bool inited = false;
    try {
        check(hackrf_init());
        inited = true;
        const QByteArray serial = selector.toUtf8();
        hackrf_device* opened = nullptr;
        check(hackrf_open_by_serial(serial.constData(), &opened));
        {
            std::lock_guard lock(mutex);
            device = opened;
        }
        install(std::move(consumer));
        take_gains();
        // The stop flag is not cleared here: a stop requested while the device
        // was opening must still end the run.
        stream();
    } catch (...) {
        release(inited);
        throw;
    }
    release(inited);
}

void ScanHackrfTask::stream()
{
    const auto adapter = [](hackrf_transfer* t) { return receive(t); };
    while (!stopping()) {
        const double rate = settings->sample_rate;
        check(hackrf_set_sample_rate(device, rate));
        check(hackrf_set_baseband_filter_bandwidth(device, filter_bandwidth(rate)));
        for (const char* key : {"amp", "lna_gain", "vga_gain"})
            check(program_gain(QLatin1String(key), gain_in_effect(QLatin1String(key))));
        check(hackrf_set_antenna_enable(device, 0));
        // Cleared before the centre is read, so a retune arriving meanwhile is not lost.
        retune.store(false);
        const double center = center_.load();
        check(hackrf_set_freq(device, static_cast<std::uint64_t>(center)));
        tuned_.store(center);
        check(hackrf_start_rx(device, adapter, this));

        int ended = HACKRF_TRUE;
        {
            std::unique_lock lock(mutex);
            while (!stopping() && !retune.load() && !callback_failed_.load()) {
                if (regain.load()) {
                    // Written while the transfers go on: no stop, no gap in the samples.
                    lock.unlock();
                    apply_gains();
                    lock.lock();
                    continue;
                }
                ended = hackrf_is_streaming(device);
                if (ended != HACKRF_TRUE)
                    break;
                cond.wait_for(lock, streaming_poll);
            }
        }
        hackrf_stop_rx(device);
        if (callback_failed_.load())
            std::rethrow_exception(callback_error_);
        if (ended != HACKRF_TRUE && !stopping() && !retune.load())
            check(ended);  // the stream ended by itself: the device failed or went away
    }
}

int ScanHackrfTask::program_gain(const QString& key, const QVariant& value)
{
    if (key == QLatin1String("amp"))
        return hackrf_set_amp_enable(device, value.toBool() ? 1 : 0);
    if (key == QLatin1String("lna_gain"))
        return hackrf_set_lna_gain(device, std::uint32_t(value.toInt()));
    if (key == QLatin1String("vga_gain"))
        return hackrf_set_vga_gain(device, std::uint32_t(value.toInt()));
    return HACKRF_ERROR_INVALID_PARAM;
}

QString ScanHackrfTask::write_gain(const Gain& gain)
{
    const int result = program_gain(gain.key, gain.value);
    return result == HACKRF_SUCCESS ? QString()
                                    : QString::fromUtf8(hackrf_error_name(static_cast<hackrf_error>(result)));
}

void ScanHackrfTask::release(bool inited)
{
    // The stream is always stopped by stream() before it returns or throws.
    // The handle is taken away under the mutex first, so that a concurrent
    // stop() never uses a closed device.
    hackrf_device* opened;
    {
        std::lock_guard lock(mutex);
        opened = std::exchange(device, nullptr);
    }
    if (opened)
        hackrf_close(opened);
    if (inited)
        hackrf_exit();
    qDebug() << "scan finished";
}
