#include "sources/scan_rtltcp_task.h"

#include "core/device_profile.h"
#include "core/exception.h"
#include "sources/sdr_config.h"

#include <QDebug>

#include <algorithm>
#include <cstdint>

namespace {

// As over USB: whole hertz, fractions cut off.
std::uint32_t hz(double value) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(value)); }

// Thrown by stream() for an answer that is not rtl_tcp's: never worth a retry.
class NotRtlTcp : public Exception
{
public:
    using Exception::Exception;
};

}  // namespace

ScanRtlTcpTask::ScanRtlTcpTask(const QString& server, BufferPool<unsigned char>* pool, const Band& band,
                               RtlSdrConfig* settings)
    : ScanTask(server, pool, band), profile(&DeviceProfile::rtlsdr), link_([this] { return stopping(); })
{
    requested_gains_ = settings->gains();
}

void ScanRtlTcpTask::send(RtlTcp::Command code, std::uint32_t argument)
{
    link_.write(RtlTcp::command(code, argument), connect_timeout);
}

QString ScanRtlTcpTask::write_gain(const Gain& gain)
{
    try {
        if (gain.key == QLatin1String("agc"))
            send(RtlTcp::Command::AgcMode, gain.value.toBool() ? 1 : 0);
        else if (gain.key == QLatin1String("gain_manual"))
            send(RtlTcp::Command::GainMode, gain.value.toBool() ? 1 : 0);
        else if (gain.key == QLatin1String("gain") && gain_in_effect(QStringLiteral("gain_manual")).toBool())
            send(RtlTcp::Command::Gain, std::uint32_t(gain.value.toInt()));
    } catch (const Exception& e) {
        return e.message();
    }
    return {};
}

bool ScanRtlTcpTask::rewrite_next(const Gain& written) const
{
    return written.key == QLatin1String("gain_manual") && written.value.toBool();
}

void ScanRtlTcpTask::run(Consumer consumer)
{
    mark_thread();
    qDebug() << "scan started";
    install(std::move(consumer));
    for (;;) {
        try {
            stream();
            link_.close();
            qDebug() << "scan finished";
            return;
        } catch (const Exception& e) {
            link_.close();
            if (stopping()) {  // the user's stop came first: what broke is no news
                qDebug() << "scan finished";
                return;
            }
            if (!streamed() || dynamic_cast<const NotRtlTcp*>(&e)) {
                qWarning().noquote() << "rtltcp:" << selector << e.message();
                throw Exception(QStringLiteral("Нет связи с сервером rtl_tcp %1: %2").arg(selector, e.message()));
            }
            if (wait_to_reconnect("rtltcp", selector, e.message())) {
                qDebug() << "scan finished";
                return;
            }
        }
    }
}

void ScanRtlTcpTask::stream()
{
    const std::optional<TcpLink::Address> address = TcpLink::parse(selector, default_port);
    if (!address)
        throw NotRtlTcp(QStringLiteral("address not of the form host:port"));
    qDebug().noquote() << "rtltcp: connecting to" << address->host << address->port;
    if (!link_.open(*address, connect_timeout))
        return;

    QByteArray hello(RtlTcp::greeting_size, '\0');
    if (!link_.read_all(hello.data(), std::size_t(hello.size()), idle_timeout))
        return;
    QString why;
    const std::optional<RtlTcp::Greeting> greeting = RtlTcp::parse_greeting(hello, &why);
    if (!greeting)
        throw NotRtlTcp(QStringLiteral("not an rtl_tcp server (%1)").arg(why));
    const QList<int> gains = RtlTcp::tuner_gains(greeting->tuner);
    qDebug().noquote() << "rtltcp: tuner" << RtlTcp::tuner_name(greeting->tuner) << "gains:" << greeting->gain_count
                       << "known:" << gains.size();
    report_choices(GainChoices{{}, {}, gains});

    // The same settings and order as over USB (the server has no bandwidth command).
    retune.store(false);
    take_gains();
    double tuned = center_.load();
    send(RtlTcp::Command::AgcMode, gain_in_effect(QStringLiteral("agc")).toBool() ? 1 : 0);
    send(RtlTcp::Command::SampleRate, hz(span_));
    send(RtlTcp::Command::Frequency, hz(tuned));
    send(RtlTcp::Command::GainMode, gain_in_effect(QStringLiteral("gain_manual")).toBool() ? 1 : 0);
    send(RtlTcp::Command::Gain, std::uint32_t(gain_in_effect(QStringLiteral("gain")).toInt()));
    qDebug() << "sample rate:" << hz(span_);
    qDebug() << "center_freq:" << hz(tuned);

    // Whatever the socket hands over is gathered in place until the block is
    // whole: every byte arrives, in order, so I and Q stay paired. A retune
    // waits for the block in hand, which is then labelled with one centre.
    // The server's own buffers still hold samples from before a retune.
    Vector<unsigned char> block;
    int filled = 0;
    while (!stopping()) {
        if (regain.load())
            apply_gains();
        if (!block)
            block = pool->acquire();
        const std::size_t n = link_.read_some(reinterpret_cast<char*>(block.data()) + filled,
                                              std::size_t(block.size() - filled), idle_timeout);
        filled += int(n);
        if (filled < block.size())
            continue;
        const unsigned long now = now_us();
        stream_up("rtltcp");
        count(filled / profile->sample_size);
        filled = 0;
        deliver(std::move(block), Band{tuned, span_}, now);
        if (const std::optional<double> center = take_retune()) {
            tuned = *center;
            send(RtlTcp::Command::Frequency, hz(tuned));
        }
    }
}
