/*
 * Keeps the header as one byte array and converts to numbers only on access, so data() can be
 * filled from or written to a file with no packing step. The wider fields go through get and put,
 * which add a fixed offset and call read_le or write_le; single-byte fields index the array
 * directly. The result does not depend on the host's byte order or alignment. The offsets are the
 * file format, so a getter and its setter must always change together. Access checks nothing:
 * magic_ok only tells whether the first ten bytes match.
 */
#pragma once
// The 128-byte IQ samples file header, held byte for byte as stored.
// Multi-byte fields are little-endian and some are unaligned, so every
// field is read and written byte-wise.

#include <QMetaType>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

class FileHeader
{
public:
    static constexpr std::size_t size = 128;
    static constexpr std::size_t block_header_size = 16;
    static constexpr char magic_text[10] = {'I', 'Q', '-', 'S', 'A', 'M', 'P', 'L', 'E', 's'};

    FileHeader() { bytes_.fill(0); }

    // A fresh header: magic, version 1.1, one channel, centre-frequency mode.
    static FileHeader make(std::uint32_t sample_rate, std::uint64_t freq_low, std::uint64_t freq_high,
                           std::uint8_t data_type, std::uint8_t source, std::uint32_t block_size,
                           std::int64_t recorded_at);

    bool magic_ok() const;
    std::uint8_t version_major() const { return bytes_[10]; }
    std::uint8_t version_minor() const { return bytes_[11]; }
    std::uint32_t sample_rate() const { return get<std::uint32_t>(12); }
    std::uint64_t freq_low() const { return get<std::uint64_t>(16); }
    std::uint64_t freq_high() const { return get<std::uint64_t>(24); }
    std::uint8_t channels() const { return bytes_[32]; }
    std::uint8_t freq_mode() const { return bytes_[33]; }
    std::uint8_t data_type() const { return bytes_[34]; }
    std::uint8_t source() const { return bytes_[35]; }
    std::uint32_t block_size() const { return get<std::uint32_t>(36); }
    std::uint32_t block_count() const { return get<std::uint32_t>(40); }
    // Offset 44 is not a multiple of 8, one of the unaligned fields. The value passes through the
    // unsigned type, which keeps the bit pattern, so negative times survive a round trip.
    std::int64_t recorded_at() const { return static_cast<std::int64_t>(get<std::uint64_t>(44)); }
    std::uint32_t duration_ms() const { return get<std::uint32_t>(52); }

    void set_magic();
    void set_version(std::uint8_t major, std::uint8_t minor) { bytes_[10] = major; bytes_[11] = minor; }
    void set_sample_rate(std::uint32_t v) { put(12, v); }
    void set_freq_low(std::uint64_t v) { put(16, v); }
    void set_freq_high(std::uint64_t v) { put(24, v); }
    void set_channels(std::uint8_t v) { bytes_[32] = v; }
    void set_freq_mode(std::uint8_t v) { bytes_[33] = v; }
    void set_data_type(std::uint8_t v) { bytes_[34] = v; }
    void set_source(std::uint8_t v) { bytes_[35] = v; }
    void set_block_size(std::uint32_t v) { put(36, v); }
    void set_block_count(std::uint32_t v) { put(40, v); }
    void set_recorded_at(std::int64_t v) { put(44, static_cast<std::uint64_t>(v)); }
    void set_duration_ms(std::uint32_t v) { put(52, v); }

    // Centre (integer halving, as recorded) and width of the recorded band.
    double center() const { return static_cast<double>((freq_low() + freq_high()) / 2); }
    // Expects freq_high >= freq_low, since the subtraction is unsigned and happens before the
    // conversion to double.
    double span() const { return static_cast<double>(freq_high() - freq_low()); }

    // Bytes per complex sample for the data type; 0 when unsupported.
    int bytes_per_sample() const { return data_type() == 1 ? 2 : data_type() == 2 ? 4 : 0; }

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }

    // Compares all 128 bytes, including those that no field covers.
    friend bool operator==(const FileHeader&, const FileHeader&) = default;

    // Little-endian helpers shared with the block headers.
    template <typename T>
    static T read_le(const unsigned char* p)
    {
        T value = 0;
        // Each byte is widened to T before the shift; otherwise the upper bytes of a 64-bit value
        // would be shifted as an int. The bytes 34 12 00 00 read as 0x1234.
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<T>(p[i]) << (8 * i);
        return value;
    }
    template <typename T>
    static void write_le(unsigned char* p, T value)
    {
        for (std::size_t i = 0; i < sizeof(T); ++i)
            p[i] = static_cast<unsigned char>(value >> (8 * i));
    }

private:
    template <typename T> T get(std::size_t offset) const { return read_le<T>(bytes_.data() + offset); }
    // T comes from the argument, so its type decides how many bytes are written. A setter must
    // pass the field's exact width, or it would leave part of the field stale or overwrite the
    // next one.
    template <typename T> void put(std::size_t offset, T value) { write_le<T>(bytes_.data() + offset, value); }

    std::array<unsigned char, size> bytes_;
};

// Lets the optional header travel in a QVariant or a queued signal; register_meta_types adds the
// run-time registration.
Q_DECLARE_METATYPE(std::optional<FileHeader>)
