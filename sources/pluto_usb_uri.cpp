/*
 * Turns a selected serial into the URI libiio should open. scan() copies the URI and description
 * of each context it finds, and choose() compares the serial that serial_of() cuts from each
 * description with the wanted one, falling back to a sole device or a bare "usb:". Only scan()
 * touches the hardware.
 */
#include "sources/pluto_usb_uri.h"

#include "core/exception.h"

#include <iio.h>

#include <QDebug>
#include <QStringList>

#include <cerrno>

namespace {
const QString serial_key = QStringLiteral(", serial=");
}

QString PlutoUsbUri::serial_of(const QString& description)
{
    const qsizetype at = description.lastIndexOf(serial_key);
    if (at < 0)
        return {};
    return description.mid(at + serial_key.size()).trimmed();
}

QString PlutoUsbUri::choose(const QString& serial, const std::vector<Context>& contexts)
{
    if (contexts.empty())
        return QStringLiteral("usb:");
    // An empty serial must skip the search, or it would match the first context whose description
    // has no serial.
    if (!serial.isEmpty())
        for (const Context& c : contexts)
            if (serial_of(c.description) == serial)
                return c.uri;
    if (contexts.size() == 1) {
        qWarning() << "the only USB Pluto" << contexts.front().description << "does not report the selected serial"
                   << serial << "- opening it anyway";
        return contexts.front().uri;
    }
    QStringList found;
    for (const Context& c : contexts)
        found.append(serial_of(c.description));
    // Serial and list go in through one arg() call, so a "%3" inside the serial is not replaced in
    // turn.
    throw Exception(QStringLiteral("%1 Plutos are attached and none has serial %2 (found: %3)")
                        .arg(contexts.size())
                        .arg(serial.isEmpty() ? QStringLiteral("\"\"") : serial, found.join(QStringLiteral(", "))));
}

std::vector<PlutoUsbUri::Context> PlutoUsbUri::scan()
{
    std::vector<Context> out;
    // Plutos only (the monitor's USB ids), not every IIO device on the bus.
    errno = 0;
    iio_scan_context* scan = iio_create_scan_context("usb=0456:b673", 0);
    if (!scan) {
        qWarning() << "cannot scan USB for Pluto contexts, errno" << errno;
        return out;
    }
    iio_context_info** list = nullptr;
    const ssize_t n = iio_scan_context_get_info_list(scan, &list);
    if (n < 0)
        qWarning() << "USB scan for Pluto contexts failed:" << n;
    // Copies the strings before the list that owns them is freed; a negative n gives no passes and
    // an empty result.
    for (ssize_t i = 0; i < n; ++i)
        out.push_back({QString::fromUtf8(iio_context_info_get_uri(list[i])),
                       QString::fromUtf8(iio_context_info_get_description(list[i]))});
    if (list)
        iio_context_info_list_free(list);
    iio_scan_context_destroy(scan);
    return out;
}
