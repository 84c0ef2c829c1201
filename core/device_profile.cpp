#include "core/device_profile.h"

const DeviceProfile DeviceProfile::hackrf{DataSource::HackRF, QStringLiteral("HackRF"), 1, 1e6, 7.2e9, 262144, 2};
const DeviceProfile DeviceProfile::pluto{DataSource::Pluto, QStringLiteral("Pluto"), 2, 70e6, 6e9, 262144, 4};
const DeviceProfile DeviceProfile::rtlsdr{DataSource::RtlSdr, QStringLiteral("RTL-SDR"), 1, 24e6, 1.766e9, 262144, 2};

const DeviceProfile* DeviceProfile::for_source(DataSource source)
{
    switch (source) {
    case DataSource::HackRF: return &hackrf;
    case DataSource::Pluto: return &pluto;
    case DataSource::RtlSdr: return &rtlsdr;
    default: return nullptr;
    }
}
