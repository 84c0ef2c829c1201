/*
 * Turns the source, the transport and the remembered selector into a list to choose from and one
 * chosen entry. rebuild() gathers candidates per transport, keeps the remembered selector if it is
 * among them, otherwise takes the first, and writes the result back into the settings.
 * selector_text() only changes how an entry is shown; the raw selector stays the key.
 */
#include "monitor/source_list.h"

#include "app/config.h"
#include "sources/sdr_config.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

SourceList SourceList::rebuild(DataSource source, DataTransp transp, const std::vector<DeviceInfo>& devices,
                               const PlutoConfig& pluto, const QString& filename, SDRConfig* settings,
                               const std::optional<QString>& current)
{
    SourceList list;
    QString wanted = settings ? settings->selector : QString();

    // Null for another source, null settings or settings of another kind; the Soapy branch then
    // offers no listed devices.
    auto* soapy = source == DataSource::Soapy ? dynamic_cast<SoapyConfig*>(settings) : nullptr;
    switch (transp) {
    case DataTransp::Usb: {
        if (source == DataSource::Soapy) {  // what the catalog listed, local and remote
            for (const SoapyDeviceInfo& device : soapy ? soapy->devices() : QList<SoapyDeviceInfo>())
                list.selectors.append(device.args);
            // The remembered device stays offered while it is not listed: a scan still
            // running, a server discovery does not reach; its args open it all the same.
            if (!wanted.isEmpty() && wanted != soapy_refresh && !list.selectors.contains(wanted))
                list.selectors.append(wanted);
            break;
        }
        std::vector<const DeviceInfo*> matching;
        for (const auto& device : devices)
            if (device_kind(device) == source)
                matching.push_back(&device);
        // QString's operator< compares UTF-16 code units, case-sensitively.
        std::sort(matching.begin(), matching.end(),
                  [](const DeviceInfo* a, const DeviceInfo* b) { return a->serial < b->serial; });
        for (const auto* device : matching)
            list.selectors.append(device->serial);
        break;
    }
    case DataTransp::Ip: {
        // rtl_tcp servers are RTL-SDR settings; anything else on the network is a Pluto.
        const auto* rtl = source == DataSource::RtlSdr ? dynamic_cast<const RtlSdrConfig*>(settings) : nullptr;
        list.selectors = rtl ? rtl->servers : source == DataSource::RtlSdr ? QStringList() : pluto.ips;
        break;
    }
    case DataTransp::File:
        list.selectors.append(QFileInfo(filename).baseName());
        if (source == DataSource::File) {
            // Returns before the write-back below, so a replay does not overwrite the remembered
            // selector.
            list.selector = current;
            return list;
        }
        break;
    default:
        wanted.clear();
        break;
    }

    // With A and C on offer, a remembered B is dropped and A is chosen; a remembered C stays.
    if (!list.selectors.contains(wanted))
        wanted.clear();
    if (wanted.isEmpty() && !list.selectors.isEmpty())
        wanted = list.selectors.first();
    if (!wanted.isEmpty())
        list.selector = wanted;
    // Appended after the choice, so the refresh entry is not picked as the first device when
    // nothing else is listed.
    if (source == DataSource::Soapy)
        list.selectors.append(soapy_refresh);

    // Having no candidates, or a transport without a case above, also leads here, with an empty
    // wanted that clears the remembered selector.
    if (settings && settings->selector != wanted) {
        settings->selector = wanted;
        list.settings_changed = true;
    }
    return list;
}

const QString SourceList::soapy_refresh = QStringLiteral("refresh");

QString SourceList::selector_text(DataSource source, const QString& selector)
{
    if (source == DataSource::Soapy) {
        if (selector == soapy_refresh)
            return QStringLiteral("Refresh");
        const SoapyDeviceInfo* device = config().soapy.device(selector);
        return device && !device->label.isEmpty() ? device->label : selector;
    }
    if (source != DataSource::HackRF)
        return selector;
    static const QRegularExpression leading_zeros(QStringLiteral("^0+"));
    // The copy is needed because replace() edits in place: 00a1 is shown as a1, and a10 keeps its
    // zero.
    return QString(selector).replace(leading_zeros, QString());
}
