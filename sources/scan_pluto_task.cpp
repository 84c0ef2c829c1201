#include "sources/scan_pluto_task.h"

#include "core/device_profile.h"
#include "core/exception.h"
#include "sources/pluto_usb_uri.h"
#include "sources/sdr_config.h"

#include <ad9361.h>
#include <iio.h>

#include <QDebug>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

QString iio_text(int code)
{
    char text[256] = {};
    iio_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

Exception iio_error(int code)
{
    return Exception(iio_text(code));
}

// A text attribute, or an empty string when it cannot be read.
QString read_attr(iio_channel* chan, const char* attr)
{
    char text[1024] = {};
    const ssize_t n = iio_channel_attr_read(chan, attr, text, sizeof text);
    return n > 0 ? QString::fromUtf8(text).trimmed() : QString();
}

// The gain modes and the hardware gain range ("[min step max]") the AD9361 offers.
GainChoices read_gain_choices(iio_channel* rx_chan)
{
    GainChoices choices;
    choices.modes = read_attr(rx_chan, "gain_control_mode_available").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QStringList range = read_attr(rx_chan, "hardwaregain_available")
                                  .remove(QLatin1Char('[')).remove(QLatin1Char(']'))
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<double> numbers;
    for (const QString& text : range) {
        bool ok = false;
        numbers.append(text.toDouble(&ok));
        if (!ok)
            return choices;
    }
    if (numbers.size() == 3 && numbers[1] > 0 && numbers[0] <= numbers[2])
        choices.range = numbers;
    return choices;
}

// The errno a failed libiio call left, or `fallback` when it left none.
int errno_or(int fallback)
{
    return errno ? errno : fallback;
}

// Attribute and rate writes are best effort: the device keeps what it had.
void ignored(long long) {}

// Everything run() acquires, released in reverse order whichever way it leaves.
struct Session
{
    iio_context* ctx = nullptr;
    iio_channel* i_chan = nullptr;
    iio_channel* q_chan = nullptr;
    iio_buffer* buf = nullptr;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session()
    {
        if (buf)
            iio_buffer_destroy(buf);
        if (i_chan)
            iio_channel_disable(i_chan);
        if (q_chan)
            iio_channel_disable(q_chan);
        if (ctx)
            iio_context_destroy(ctx);
    }
};

iio_device* find_device(iio_context* ctx, const char* name)
{
    iio_device* dev = iio_context_find_device(ctx, name);
    if (!dev)
        throw iio_error(ENODEV);
    return dev;
}

iio_channel* find_channel(iio_device* dev, const char* name, bool output)
{
    iio_channel* chan = iio_device_find_channel(dev, name, output);
    if (!chan)
        throw iio_error(ENOENT);
    return chan;
}

}  // namespace

ScanPlutoTask::ScanPlutoTask(const QString& selector, BufferPool<unsigned char>* pool, const Band& band, PlutoConfig* settings,
                             const QString& usb_serial)
    : ScanTask(selector, pool, band), profile(&DeviceProfile::pluto), settings(settings), usb_serial_(usb_serial)
{
    set_uri(selector);
    requested_gains_ = settings->gains();
}

void ScanPlutoTask::set_uri(const QString& uri)
{
    const QByteArray utf8 = uri.toUtf8();
    uri_.assign(utf8.constData(), utf8.constData() + utf8.size());
    uri_.push_back('\0');
}

void ScanPlutoTask::ignore_sigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

QString ScanPlutoTask::write_gain(const Gain& gain)
{
    long long result = 0;
    if (gain.key == QLatin1String("gain_mode"))
        result = iio_channel_attr_write(rx_chan_, "gain_control_mode", gain.value.toString().toUtf8().constData());
    else if (gain.key == QLatin1String("gain") && gain_in_effect(QStringLiteral("gain_mode")) == QStringLiteral("manual"))
        result = iio_channel_attr_write_double(rx_chan_, "hardwaregain", gain.value.toDouble());
    return result < 0 ? iio_text(int(-result)) : QString();
}

bool ScanPlutoTask::rewrite_next(const Gain& written) const
{
    return written.key == QLatin1String("gain_mode") && written.value == QStringLiteral("manual");
}

void ScanPlutoTask::run(Consumer consumer)
{
    ignore_sigpipe();
    mark_thread();
    if (!usb_serial_.isEmpty()) {
        qDebug() << "USB Pluto serial:" << usb_serial_;
        set_uri(PlutoUsbUri::choose(usb_serial_, PlutoUsbUri::scan()));
    }
    install(std::move(consumer));
    // A network stream that broke is opened again until the stop. A first
    // connection that fails ends the run as before: the address may be wrong.
    const bool network = std::string_view(uri_.data()).starts_with("ip:");
    const QString uri = QString::fromUtf8(uri_.data());  // libiio shortens the copy it is given
    for (;;) {
        try {
            stream();
            return;
        } catch (const Exception& e) {
            if (!network || !streamed())
                throw;
            if (stopping())  // the user's stop came first: what broke is no news
                return;
            set_uri(uri);
            if (wait_to_reconnect("pluto", uri, e.message()))
                return;
        }
    }
}

void ScanPlutoTask::stream()
{
    qDebug() << "create context, uri:" << QString::fromUtf8(uri_.data());

    Session s;
    errno = 0;
    s.ctx = iio_create_context_from_uri(uri_.data());
    if (!s.ctx)
        throw iio_error(errno_or(EIO));
    if (iio_context_get_devices_count(s.ctx) == 0)
        throw iio_error(ENODEV);
    iio_device* phy = find_device(s.ctx, "ad9361-phy");
    iio_device* rx = find_device(s.ctx, "cf-ad9361-lpc");

    iio_channel* rx_chan = find_channel(phy, "voltage0", false);
    iio_channel* lo_rx = find_channel(phy, "altvoltage0", true);
    iio_channel* lo_tx = find_channel(phy, "altvoltage1", true);

    retune.store(false);
    take_gains();
    rx_chan_ = rx_chan;
    double tuned = center_.load();
    const QByteArray gain_mode = gain_in_effect(QStringLiteral("gain_mode")).toString().toUtf8();
    ignored(iio_channel_attr_write_bool(lo_rx, "powerdown", false));
    ignored(iio_channel_attr_write_bool(lo_tx, "powerdown", true));  // the transmit LO stays off
    ignored(iio_channel_attr_write(rx_chan, "rf_port_select", "A_BALANCED"));
    ignored(iio_channel_attr_write_longlong(lo_rx, "frequency", round_half_away(tuned)));
    ignored(iio_channel_attr_write_bool(rx_chan, "filter_fir_en", true));
    ignored(iio_channel_attr_write_longlong(rx_chan, "sampling_frequency", round_half_away(span_)));
    ignored(iio_channel_attr_write(rx_chan, "gain_control_mode", gain_mode.constData()));
    ignored(iio_channel_attr_write_double(rx_chan, "hardwaregain", gain_in_effect(QStringLiteral("gain")).toDouble()));
    ignored(iio_channel_attr_write_longlong(rx_chan, "rf_bandwidth", round_half_away(settings->sample_rate)));
    ignored(ad9361_set_bb_rate(phy, static_cast<unsigned long>(round_half_away(span_))));
    report_choices(read_gain_choices(rx_chan));

    iio_channel* i_chan = find_channel(rx, "voltage0", false);
    iio_channel* q_chan = find_channel(rx, "voltage1", false);
    iio_channel_enable(i_chan);
    s.i_chan = i_chan;
    iio_channel_enable(q_chan);
    s.q_chan = q_chan;
    // Only meaningful once the capture channels are enabled. Every later step
    // reads 16-bit I and Q: any other layout would be shown as noise.
    const ssize_t sample_size = iio_device_get_sample_size(rx);
    qDebug() << "Sample size: " << sample_size;
    if (sample_size != profile->sample_size)
        throw Exception(QStringLiteral("Unsupported Pluto sample format: %1 bytes per sample, expected %2 (16-bit I and Q)")
                            .arg(sample_size)
                            .arg(profile->sample_size));

    errno = 0;
    s.buf = iio_device_create_buffer(rx, std::size_t(profile->block_size / profile->sample_size), false);
    if (!s.buf)
        throw iio_error(errno_or(EIO));

    // The stop flag is not cleared: a stop requested while connecting must end the run.
    while (!stopping()) {
        if (const std::optional<double> center = take_retune()) {
            tuned = *center;
            ignored(iio_channel_attr_write_longlong(lo_rx, "frequency", round_half_away(tuned)));
        }
        if (regain.load())
            apply_gains();
        // libiio returns the error as a negative code and leaves errno alone.
        const ssize_t n = iio_buffer_refill(s.buf);
        const unsigned long now = now_us();
        if (n < 0)
            throw iio_error(int(-n));
        stream_up("pluto");
        count(std::int64_t(n) / profile->sample_size);
        const auto* p = static_cast<const unsigned char*>(iio_buffer_first(s.buf, i_chan));
        // Labelled with the centre the LO was set to for this refill.
        deliver(p, std::size_t(n), Band{tuned, span_}, now);
    }
}
