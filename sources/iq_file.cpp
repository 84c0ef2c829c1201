#include "sources/iq_file.h"

#include "core/device_profile.h"
#include "core/exception.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace {
// "8 бит" for the 8-bit components of type 1, "16 бит" for type 2, empty for any other.
QString component_bits(unsigned type)
{
    return type == 1 ? QStringLiteral("8 бит") : type == 2 ? QStringLiteral("16 бит") : QString();
}

QString data_type_text(unsigned type)
{
    const QString bits = component_bits(type);
    return bits.isEmpty() ? QString::number(type) : QStringLiteral("%1 (%2)").arg(type).arg(bits);
}

RecordException bad_header(const QString& what)
{
    return RecordException(QStringLiteral("Неверный заголовок файла: ") + what);
}

// What the replay and the display take from the header must make sense together: a rate,
// samples in the device's own format, and a band the device could have recorded.
void check_consistent(const FileHeader& header)
{
    if (header.sample_rate() == 0)
        throw bad_header(QStringLiteral("частота дискретизации 0"));
    const DeviceProfile* device = DeviceProfile::for_code(header.source());
    if (device && header.data_type() != device->data_type)
        throw bad_header(QStringLiteral("тип данных %1 не подходит устройству %2 (%3)")
                             .arg(data_type_text(header.data_type()), device->name, component_bits(device->data_type)));

    // The writers store each edge as a rounded signed value cast to unsigned, so a lower
    // edge below 0 Hz (a wide band at a device's lowest centre) wraps to just under 2^64.
    const auto low = static_cast<std::int64_t>(header.freq_low());
    const auto high = static_cast<std::int64_t>(header.freq_high());
    const QString band = QStringLiteral("полоса %1 - %2 Гц").arg(low).arg(high);
    if (high <= low)
        throw bad_header(band + QStringLiteral(", верхняя граница не выше нижней"));
    // No receiver tunes below 0 Hz or near 1 THz, and no edge lies further below 0 Hz than
    // half the widest rate; within these the centre needs no more than 64 bits.
    constexpr std::int64_t highest = 1'000'000'000'000;
    constexpr std::int64_t lowest = -(std::int64_t(1) << 32);
    if (high > highest || low < lowest || low + high < 0)
        throw bad_header(band + QStringLiteral(" вне допустимого диапазона"));
    if (device) {
        // The recorder and iqs-gen write centres within the tunable range; allow for rounding.
        constexpr double slack = 1000;
        const double center = double((low + high) / 2);
        if (center < device->freq_min - slack || center > device->freq_max + slack)
            throw bad_header(band + QStringLiteral(" вне диапазона ") + device->name);
    }
}
}

void validate_header(const FileHeader& header)
{
    if (!header.magic_ok())
        throw RecordException(QStringLiteral("Not an IQ-samples file"));
    if (header.version_major() != 1 || header.version_minor() != 1)
        throw RecordException(QStringLiteral("Unsupported IQ-samples file version"));
    if (header.channels() != 1)
        throw RecordException(QStringLiteral("Only 1 channel IQ-samples supported"));
    if (header.freq_mode() != 1)
        throw RecordException(QStringLiteral("Only center frequency IQ-samples supported"));
    // The pipeline's sample buffers hold exactly one block of this size; anything else
    // was not written by a receiver we know and would be cut or overrun.
    if (header.block_size() != block_size)
        throw RecordException(QStringLiteral("Unsupported block size: %1").arg(header.block_size()));
    check_consistent(header);
}

void read_header(FileHeader& header, QIODevice& file)
{
    if (!file.isOpen() && !file.open(QIODevice::ReadOnly))
        throw RecordException(file.errorString());
    if (!file.seek(0) || file.read(reinterpret_cast<char*>(header.data()), FileHeader::size) != qint64(FileHeader::size))
        throw RecordException(QStringLiteral("Cannot read record header"));
    validate_header(header);
}

BlockHeader parse_block_header(const unsigned char* bytes)
{
    return BlockHeader{FileHeader::read_le<std::uint64_t>(bytes), FileHeader::read_le<std::uint64_t>(bytes + 8)};
}

void write_block_header(unsigned char* bytes, const BlockHeader& header)
{
    FileHeader::write_le<std::uint64_t>(bytes, header.timestamp_us);
    FileHeader::write_le<std::uint64_t>(bytes + 8, header.center_freq);
}

namespace {
// A short read at the end of the file is no device error; say what happened.
QString read_error(const QIODevice& device)
{
    const auto* file = qobject_cast<const QFileDevice*>(&device);
    return !file || file->error() == QFileDevice::NoError ? QStringLiteral("unexpected end of file")
                                                           : device.errorString();
}
}

bool read_block(QIODevice& file, const FileHeader& header, BlockHeader& block, unsigned char* buffer,
                std::size_t buffer_size, QString& error, bool& header_failed)
{
    unsigned char head[FileHeader::block_header_size];
    header_failed = false;
    if (file.read(reinterpret_cast<char*>(head), sizeof head) != qint64(sizeof head)) {
        header_failed = true;
        error = read_error(file);
        return false;
    }
    block = parse_block_header(head);
    const std::size_t block_size = header.block_size();
    // Never read past the block nor past the caller's buffer.
    const std::size_t wanted = std::min(block_size, buffer_size);
    if (file.read(reinterpret_cast<char*>(buffer), qint64(wanted)) != qint64(wanted)) {
        error = read_error(file);
        return false;
    }
    if (wanted < block_size && !file.seek(file.pos() + qint64(block_size - wanted))) {
        error = read_error(file);
        return false;
    }
    return true;
}

std::uint64_t blocks_present(std::int64_t file_size, std::uint32_t block_size)
{
    if (file_size <= std::int64_t(FileHeader::size))
        return 0;
    return std::uint64_t(file_size - std::int64_t(FileHeader::size)) /
           (std::uint64_t(block_size) + FileHeader::block_header_size);
}
