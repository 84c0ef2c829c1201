#pragma once
// Turns complex float samples (1.0 = full scale) into a receiver's raw bytes:
// HackRF signed 8-bit I/Q, Pluto signed 16-bit little-endian I/Q (scaled to
// the 16-bit range the display assumes), RTL-SDR unsigned 8-bit I/Q centred
// on 127.5. Values beyond full scale are clipped, as an ADC would.

#include "core/types.h"

#include <cstdint>

class SampleEncoder
{
public:
    explicit SampleEncoder(DataSource source);

    int bytes_per_sample() const { return source_ == DataSource::Pluto ? 4 : 2; }

    // Writes count samples to out (count * bytes_per_sample() bytes); returns
    // how many components had to be clipped.
    std::int64_t encode(const float* re, const float* im, int count, unsigned char* out) const;

private:
    DataSource source_;
};
