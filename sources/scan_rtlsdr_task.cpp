#include "sources/scan_rtlsdr_task.h"

#include "core/device_profile.h"
#include "core/exception.h"
#include "sources/sdr_config.h"

#include <rtl-sdr.h>

#include <QDebug>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// librtlsdr takes whole hertz; fractions are cut off, not rounded.
std::uint32_t hz(double value) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(value)); }

}  // namespace

ScanRtlSdrTask::ScanRtlSdrTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, RtlSdrConfig* settings)
    : ScanTask(selector, pool, band), profile(&DeviceProfile::rtlsdr), settings(settings)
{
    requested_gains_ = settings->gains();
}

void ScanRtlSdrTask::close()
{
    if (device) {
        rtlsdr_close(device);
        device = nullptr;
    }
    qDebug() << "scan finished";
}

void ScanRtlSdrTask::report_tuner_gains()
{
    const int n = rtlsdr_get_tuner_gains(device, nullptr);
    if (n <= 0)
        return;
    std::vector<int> gains(std::size_t(n), 0);
    const int got = rtlsdr_get_tuner_gains(device, gains.data());
    GainChoices choices;
    for (int i = 0; i < std::min(got, n); ++i)
        choices.values.append(gains[std::size_t(i)]);
    report_choices(choices);
}

QString ScanRtlSdrTask::write_gain(const Gain& gain)
{
    int result = 0;
    if (gain.key == QLatin1String("agc"))
        result = rtlsdr_set_agc_mode(device, gain.value.toBool() ? 1 : 0);
    else if (gain.key == QLatin1String("gain_manual"))
        result = rtlsdr_set_tuner_gain_mode(device, gain.value.toBool() ? 1 : 0);
    else if (gain.key == QLatin1String("gain") && gain_in_effect(QStringLiteral("gain_manual")).toBool())
        result = rtlsdr_set_tuner_gain(device, gain.value.toInt());
    // librtlsdr has no error texts: its results are libusb's negative codes.
    return result < 0 ? QStringLiteral("librtlsdr error %1").arg(result) : QString();
}

bool ScanRtlSdrTask::rewrite_next(const Gain& written) const
{
    return written.key == QLatin1String("gain_manual") && written.value.toBool();
}

void ScanRtlSdrTask::run(Consumer consumer)
{
    mark_thread();
    qDebug() << "scan started";
    const QByteArray serial = selector.toUtf8();
    const int index = rtlsdr_get_index_by_serial(serial.constData());
    if (rtlsdr_open(&device, static_cast<std::uint32_t>(index)) < 0) {
        device = nullptr;
        close();
        throw Exception(QStringLiteral("Cannot open RTL-SDR device"));
    }

    // Setter results are ignored: the device keeps its previous setting, and
    // the lines below show what it actually reports.
    retune.store(false);
    take_gains();
    double tuned = center_.load();
    rtlsdr_set_agc_mode(device, gain_in_effect(QStringLiteral("agc")).toBool() ? 1 : 0);
    rtlsdr_set_sample_rate(device, hz(span_));
    rtlsdr_set_center_freq(device, hz(tuned));
    rtlsdr_set_tuner_gain_mode(device, gain_in_effect(QStringLiteral("gain_manual")).toBool() ? 1 : 0);
    rtlsdr_set_tuner_gain(device, gain_in_effect(QStringLiteral("gain")).toInt());
    rtlsdr_set_tuner_bandwidth(device, hz(settings->sample_rate));
    rtlsdr_reset_buffer(device);
    qDebug() << "sample rate:" << rtlsdr_get_sample_rate(device);
    qDebug() << "center_freq:" << rtlsdr_get_center_freq(device);
    qDebug() << "gain:" << rtlsdr_get_tuner_gain(device);
    report_tuner_gains();

    // The stop flag is not cleared: a stop requested while opening must end the run.
    install(std::move(consumer));
    // librtlsdr may return less than was asked. The display and the recorder
    // take whole blocks only, so short reads are gathered in place until the
    // block is full: every sample is delivered, in order. A retune waits for
    // the block in hand, which is then labelled with one centre.
    Vector<unsigned char> block;
    int filled = 0;
    try {
        while (!stopping()) {
            if (regain.load())
                apply_gains();
            if (!block)
                block = pool->acquire();
            int n = 0;
            if (rtlsdr_read_sync(device, block.data() + filled, block.size() - filled, &n) < 0)
                throw Exception(QStringLiteral("Cannot read RTL-SDR"));
            filled += std::clamp(n, 0, block.size() - filled);
            if (filled < block.size())
                continue;
            const unsigned long now = now_us();
            count(filled / profile->sample_size);
            filled = 0;
            // Labelled with the centre the stick was tuned to while reading.
            deliver(std::move(block), Band{tuned, span_}, now);
            if (const std::optional<double> center = take_retune()) {
                tuned = *center;
                rtlsdr_set_center_freq(device, hz(tuned));
            }
        }
    } catch (...) {
        close();
        throw;
    }
    close();
}
