#include "sources/iq_file.h"

#include "core/exception.h"

#include <QFile>

#include <algorithm>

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
}

void read_header(FileHeader& header, QFile& file)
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
QString read_error(const QFile& file)
{
    return file.error() == QFileDevice::NoError ? QStringLiteral("unexpected end of file") : file.errorString();
}
}

bool read_block(QFile& file, const FileHeader& header, BlockHeader& block, unsigned char* buffer,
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
