#pragma once
// Writes small IQ samples files for tests: a header and blocks filled by a callback.

#include "core/device_profile.h"
#include "core/file_header.h"
#include "sources/iq_file.h"

#include <QFile>
#include <QString>

#include <cmath>
#include <functional>
#include <vector>

namespace test_recording {

struct Block
{
    std::uint64_t timestamp_us;
    std::uint64_t center_freq;
};

// fill(block index, bytes) writes the samples of one block.
inline bool write(const QString& path, FileHeader header, const std::vector<Block>& blocks,
                  const std::function<void(std::size_t, unsigned char*)>& fill = {}, bool finalise = true)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    if (finalise)
        header.set_block_count(std::uint32_t(blocks.size()));
    f.write(reinterpret_cast<const char*>(header.data()), FileHeader::size);
    std::vector<unsigned char> data(header.block_size(), 0);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        unsigned char head[FileHeader::block_header_size];
        write_block_header(head, BlockHeader{blocks[i].timestamp_us, blocks[i].center_freq});
        f.write(reinterpret_cast<const char*>(head), sizeof head);
        if (fill)
            fill(i, data.data());
        f.write(reinterpret_cast<const char*>(data.data()), qint64(data.size()));
    }
    return true;
}

// A header as the recorder and iqs-gen write it for `device`: the band is centre +- rate/2,
// each edge rounded and cast to unsigned (an edge below 0 Hz wraps).
inline FileHeader header(const DeviceProfile& device, double center, double rate)
{
    return FileHeader::make(std::uint32_t(rate), std::uint64_t(std::llround(center - rate / 2)),
                            std::uint64_t(std::llround(center + rate / 2)), device.data_type,
                            std::uint8_t(device.source), std::uint32_t(device.block_size), 1700000000000ll);
}

inline FileHeader hackrf_header(double center = 2410e6, double rate = 20e6)
{
    return FileHeader::make(std::uint32_t(rate), std::uint64_t(std::llround(center - rate / 2)),
                            std::uint64_t(std::llround(center + rate / 2)), 1, 1, 262144, 1700000000000ll);
}

// A complex tone at `bin` of a 2048-point transform, signed 8-bit I/Q.
inline void hackrf_tone(unsigned char* bytes, int bin, double amplitude = 100)
{
    for (int n = 0; n < 131072; ++n) {
        const double phase = 2 * M_PI * bin * n / 2048.0;
        bytes[2 * n] = static_cast<unsigned char>(static_cast<signed char>(std::lround(amplitude * std::cos(phase))));
        bytes[2 * n + 1] = static_cast<unsigned char>(static_cast<signed char>(std::lround(amplitude * std::sin(phase))));
    }
}

}
