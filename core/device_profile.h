#pragma once

#include "core/types.h"

#include <QString>

// Constant description of one receiver kind.
struct DeviceProfile
{
    DataSource source;
    QString name;
    std::uint8_t data_type;  // 1 = 8-bit components, 2 = 16-bit
    double freq_min;         // Hz
    double freq_max;         // Hz
    std::int32_t block_size; // bytes of raw samples per block
    std::int32_t sample_size;// bytes per complex sample
    double rate_min;         // sample rates the receiver can run, Hz
    double rate_max;

    static const DeviceProfile hackrf;
    static const DeviceProfile pluto;
    static const DeviceProfile rtlsdr;
    // Any receiver a SoapySDR module drives: 16-bit samples, and ranges wide enough for
    // all of them until the chosen device tells its own (SoapyConfig::profile).
    static const DeviceProfile soapy;

    // The profile of a device kind; nullptr for File or unknown codes.
    static const DeviceProfile* for_source(DataSource source);
    static const DeviceProfile* for_code(unsigned code) { return code <= 4 ? for_source(DataSource(code)) : nullptr; }

    bool usable_rate(double hz) const { return hz >= rate_min && hz <= rate_max; }
};
