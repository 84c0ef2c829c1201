/*
 * Maps a receiver kind and transport to a new scan task paired with its thread name.
 * make_device_task() switches on the source and passes the settings through settings_of_kind(),
 * which checks their type before the task is built. Failure is reported by exception, so a
 * returned DeviceTask holds a task.
 */
#include "sources/device_task_factory.h"

#include "sources/scan_hackrf_task.h"
#include "sources/scan_pluto_task.h"
#include "sources/scan_rtlsdr_task.h"
#include "sources/scan_rtltcp_task.h"
#include "sources/scan_soapy_task.h"
#include "sources/sdr_config.h"

#include <stdexcept>
#include <typeinfo>

namespace {
template <typename Settings>
Settings& settings_of_kind(SDRConfig* settings)
{
    // The pointer form of dynamic_cast gives null for a wrong type and for null settings alike, so
    // both end in bad_cast.
    auto* typed = dynamic_cast<Settings*>(settings);
    if (!typed)
        throw std::bad_cast();
    return *typed;
}
}

DeviceTask make_device_task(DataSource source, DataTransp transp, const QString& selector,
                            BufferPool<unsigned char>* pool, const Band& band, SDRConfig* settings)
{
    switch (source) {
    case DataSource::HackRF:
        return {std::make_unique<ScanHackrfTask>(selector, pool, band, &settings_of_kind<HackRFConfig>(settings)),
                "hackrf"};
    case DataSource::Pluto: {
        // With Ip and the selector "host" the URI is "ip:host" and the serial argument stays
        // empty.
        QString uri;
        if (transp == DataTransp::Usb)
            uri = QStringLiteral("usb:");
        else if (transp == DataTransp::Ip)
            uri = QStringLiteral("ip:%1").arg(selector);
        else
            throw std::invalid_argument("Unsupported data transport");
        // Over USB the selector is the udev serial: the task looks up its URI.
        return {std::make_unique<ScanPlutoTask>(uri, pool, band, &settings_of_kind<PlutoConfig>(settings),
                                                transp == DataTransp::Usb ? selector : QString()),
                "pluto"};
    }
    case DataSource::RtlSdr:
        // Over the network the selector is the rtl_tcp server's "host:port".
        if (transp == DataTransp::Ip)
            return {std::make_unique<ScanRtlTcpTask>(selector, pool, band, &settings_of_kind<RtlSdrConfig>(settings)),
                    "rtltcp"};
        // Reached for every transport but Ip; transp is not checked further here.
        return {std::make_unique<ScanRtlSdrTask>(selector, pool, band, &settings_of_kind<RtlSdrConfig>(settings)),
                "rtlsdr"};
    case DataSource::Soapy:
        return {std::make_unique<ScanSoapyTask>(selector, pool, band, &settings_of_kind<SoapyConfig>(settings)),
                "soapy"};
    default:
        throw std::runtime_error("Unsupported source type");
    }
}
