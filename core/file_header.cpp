/*
 * Builds a fresh header from the constructor's zeroed bytes, so those no setter touches, 56 to
 * 127, stay 0, and stamps or checks the magic.
 */
#include "core/file_header.h"

#include <cstring>

FileHeader FileHeader::make(std::uint32_t sample_rate, std::uint64_t freq_low, std::uint64_t freq_high,
                            std::uint8_t data_type, std::uint8_t source, std::uint32_t block_size,
                            std::int64_t recorded_at)
{
    FileHeader h;
    h.set_magic();
    h.set_version(1, 1);
    h.set_sample_rate(sample_rate);
    h.set_freq_low(freq_low);
    h.set_freq_high(freq_high);
    h.set_channels(1);
    h.set_freq_mode(1);
    h.set_data_type(data_type);
    h.set_source(source);
    h.set_block_size(block_size);
    h.set_block_count(0);
    h.set_recorded_at(recorded_at);
    h.set_duration_ms(0);
    return h;
}

bool FileHeader::magic_ok() const
{
    // magic_text has no terminating zero, so sizeof is exactly 10 and the version byte at offset
    // 10 stays out of the comparison.
    return std::memcmp(bytes_.data(), magic_text, sizeof magic_text) == 0;
}

void FileHeader::set_magic()
{
    std::memcpy(bytes_.data(), magic_text, sizeof magic_text);
}
