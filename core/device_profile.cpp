/*
 * Defines one constant profile per receiver kind and maps a source to a pointer at that shared
 * static object, which callers must not delete.
 */
#include "core/device_profile.h"

// Sample rates: the HackRF's supported 2 to 20 MS/s, the AD9361's 0.52 to 61.44 MS/s,
// and librtlsdr's 225 kS/s to 3.2 MS/s.
const DeviceProfile DeviceProfile::hackrf{DataSource::HackRF, QStringLiteral("HackRF"), 1, 1e6, 7.2e9, 262144, 2, 2e6, 20e6};
const DeviceProfile DeviceProfile::pluto{DataSource::Pluto, QStringLiteral("Pluto"), 2, 70e6, 6e9, 262144, 4, 520834, 61.44e6};
// The limits are inclusive in usable_rate, so 225000 Hz is refused and 225001 Hz passes.
const DeviceProfile DeviceProfile::rtlsdr{DataSource::RtlSdr, QStringLiteral("RTL-SDR"), 1, 24e6, 1.766e9, 262144, 2,
                                          225001, 3.2e6};

const DeviceProfile DeviceProfile::soapy{DataSource::Soapy, QStringLiteral("SoapySDR"), 2, 0, 1e11, 262144, 4, 1e3, 1e9};

const DeviceProfile* DeviceProfile::for_source(DataSource source)
{
    switch (source) {
    case DataSource::HackRF: return &hackrf;
    case DataSource::Pluto: return &pluto;
    case DataSource::RtlSdr: return &rtlsdr;
    case DataSource::Soapy: return &soapy;
    // for_code casts numbers up to 4, so one without a profile yields null here.
    default: return nullptr;
    }
}
