#pragma once
// Small value types that travel between the engine, the sources and the UI.

#include <QDebug>
#include <QMetaType>
#include <QString>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

using Frequency = double;  // Hz

struct Band
{
    double center = 0;  // Hz
    double span = 0;    // Hz

    friend bool operator==(const Band&, const Band&) = default;
};

QDebug operator<<(QDebug debug, const Band& band);

enum class DataSource : std::uint8_t { File = 0, HackRF = 1, Pluto = 2, RtlSdr = 3, Soapy = 4 };
enum class DataTransp : std::uint8_t { Usb = 1, Ip = 2, File = 3 };

// "HackRF", "Pluto [IP]", ... ; "?" for anything not offered.
QString display_text(DataSource source, DataTransp transp);

enum class StatusMessage : std::int32_t { Info = 0, Error = 1 };

struct DeviceInfo
{
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    QString manufacturer;
    QString product;
    QString serial;
    QString path;

    // Identity is what the user sees; ids and sysfs path do not take part.
    friend bool operator==(const DeviceInfo& a, const DeviceInfo& b)
    {
        return a.manufacturer == b.manufacturer && a.product == b.product && a.serial == b.serial;
    }
};

// "1d50:6089"
QString usb_ids_text(const DeviceInfo& device);

// The receiver kind behind a USB id pair; nullopt for anything else.
std::optional<DataSource> device_kind(std::uint16_t vendor_id, std::uint16_t product_id);
inline std::optional<DataSource> device_kind(const DeviceInfo& d) { return device_kind(d.vendor_id, d.product_id); }

// Rounds halves away from zero, as the device interfaces and the file format expect.
inline long long round_half_away(double value) { return std::llround(value); }

QDebug operator<<(QDebug debug, std::chrono::milliseconds ms);

class QDataStream;
QDataStream& operator<<(QDataStream& out, DataSource v);
QDataStream& operator>>(QDataStream& in, DataSource& v);
QDataStream& operator<<(QDataStream& out, DataTransp v);
QDataStream& operator>>(QDataStream& in, DataTransp& v);
QDataStream& operator<<(QDataStream& out, StatusMessage v);
QDataStream& operator>>(QDataStream& in, StatusMessage& v);

#if QT_VERSION < QT_VERSION_CHECK(6, 7, 0)
// Qt learnt to print optionals in 6.7; same form here.
template <typename T>
    requires requires(QDebug d, const T& t) { d << t; }
QDebug operator<<(QDebug debug, const std::optional<T>& value)
{
    if (!value)
        return debug << "nullopt";
    QDebugStateSaver saver(debug);
    debug.nospace() << "std::optional(" << *value << ")";
    return debug;
}
#endif

// Registers every type above (and the optionals) with Qt's meta-type system.
void register_meta_types();

Q_DECLARE_METATYPE(Band)
Q_DECLARE_METATYPE(DataSource)
Q_DECLARE_METATYPE(DataTransp)
Q_DECLARE_METATYPE(StatusMessage)
Q_DECLARE_METATYPE(DeviceInfo)
Q_DECLARE_METATYPE(std::optional<Frequency>)
Q_DECLARE_METATYPE(std::optional<QString>)
