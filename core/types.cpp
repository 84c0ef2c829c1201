/*
 * Turns the shared value types into log text, user text and stream data, and makes them known to
 * Qt. The enum stream operators all pass through one pair of templates, so an enum's underlying
 * type alone sets its size in a stream: one byte for DataSource and DataTransp, four for
 * StatusMessage.
 */
#include "core/types.h"

#include "core/file_header.h"

#include <QDataStream>

// A center of 100e6 and a span of 20e6 print as "Band(center=100.0MHz, span=20.0MHz,
// [90.0..110.0])".
QDebug operator<<(QDebug debug, const Band& band)
{
    const auto mhz = [](double hz) { return QString::number(hz / 1e6, 'f', 1); };
    // Restores the caller's spacing and quoting on return; noquote() is needed because mhz()
    // yields QStrings, which QDebug would put in quotes.
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "Band(center=" << mhz(band.center) << "MHz, span=" << mhz(band.span) << "MHz, ["
                              << mhz(band.center - band.span / 2) << ".." << mhz(band.center + band.span / 2)
                              << "])";
    return debug;
}

QDebug operator<<(QDebug debug, std::chrono::milliseconds ms)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << ms.count() << "ms";
    return debug;
}

QString display_text(DataSource source, DataTransp transp)
{
    switch (source) {
    case DataSource::File: return QStringLiteral("File");
    case DataSource::HackRF: return QStringLiteral("HackRF");
    case DataSource::Pluto:
        // Pluto names both transports explicitly, so DataTransp::File ends in "?"; RTL-SDR below
        // treats everything but Ip as the plain device.
        if (transp == DataTransp::Usb)
            return QStringLiteral("Pluto");
        if (transp == DataTransp::Ip)
            return QStringLiteral("Pluto [IP]");
        return QStringLiteral("?");
    case DataSource::RtlSdr: return transp == DataTransp::Ip ? QStringLiteral("RTL-SDR [IP]") : QStringLiteral("RTL-SDR");
    case DataSource::Soapy: return QStringLiteral("SoapySDR");
    }
    // Reached only by a value outside the enum, which a cast from a raw number can produce.
    return QStringLiteral("?");
}

QString usb_ids_text(const DeviceInfo& device)
{
    // Pads with zeros to four lowercase digits, so 0x0bda prints as "0bda".
    return QString::asprintf("%04x:%04x", device.vendor_id, device.product_id);
}

// Both ids must match, since a vendor id alone does not settle the kind.
std::optional<DataSource> device_kind(std::uint16_t vendor_id, std::uint16_t product_id)
{
    if (vendor_id == 0x1d50 && product_id == 0x6089)
        return DataSource::HackRF;
    if (vendor_id == 0x0456 && product_id == 0xb673)
        return DataSource::Pluto;
    if (vendor_id == 0x0bda && product_id == 0x2838)
        return DataSource::RtlSdr;
    return std::nullopt;
}

namespace {
template <typename E>
QDataStream& write_enum(QDataStream& out, E value)
{
    return out << static_cast<std::underlying_type_t<E>>(value);
}
template <typename E>
QDataStream& read_enum(QDataStream& in, E& value)
{
    // QDataStream yields 0 when the data runs out, and that overwrites `value` too, so the
    // stream's status has to tell a failed read from a real 0.
    std::underlying_type_t<E> raw{};
    in >> raw;
    value = static_cast<E>(raw);
    return in;
}
}

QDataStream& operator<<(QDataStream& out, DataSource v) { return write_enum(out, v); }
QDataStream& operator>>(QDataStream& in, DataSource& v) { return read_enum(in, v); }
QDataStream& operator<<(QDataStream& out, DataTransp v) { return write_enum(out, v); }
QDataStream& operator>>(QDataStream& in, DataTransp& v) { return read_enum(in, v); }
QDataStream& operator<<(QDataStream& out, StatusMessage v) { return write_enum(out, v); }
QDataStream& operator>>(QDataStream& in, StatusMessage& v) { return read_enum(in, v); }

// Queued signals can carry these types only once Qt knows them, so this belongs before such
// connections are used. Repeating a registration returns the same id.
void register_meta_types()
{
    qRegisterMetaType<Band>();
    qRegisterMetaType<DataSource>();
    qRegisterMetaType<DataTransp>();
    qRegisterMetaType<StatusMessage>();
    qRegisterMetaType<DeviceInfo>();
    qRegisterMetaType<std::optional<Frequency>>();
    qRegisterMetaType<std::optional<QString>>();
    qRegisterMetaType<std::optional<FileHeader>>();
    qRegisterMetaType<std::chrono::milliseconds>();
    qRegisterMetaType<Qt::Key>();
}
