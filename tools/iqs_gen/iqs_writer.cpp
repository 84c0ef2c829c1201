/*
 * Collects blocks in a memory batch and sends each file write through write(), which turns a short
 * or failed write into an Exception. The constructor opens the file and puts down a provisional
 * header, write_block() fills the batch, and finish() empties it before going back to the start of
 * the file. Until finish() sets finished_, the destructor treats an open file as incomplete.
 */
#include "iqs_writer.h"

#include "core/exception.h"

#include <QFileInfo>

#include <cstring>

namespace {
constexpr std::size_t blocks_per_write = 16;  // 4 MB per write
}

IqsWriter::IqsWriter(const QString& path, const FileHeader& header, bool overwrite)
    : file_(path), header_(header), block_bytes_(FileHeader::block_header_size + header.block_size())
{
    const QFileInfo info(path);
    if (info.exists() && !overwrite)
        throw Exception(QStringLiteral("%1 already exists (use --force to overwrite it)").arg(path));
    if (info.isDir())
        throw Exception(QStringLiteral("%1 is a directory").arg(path));
    // NewOnly keeps the refusal honest even if the file appears meanwhile.
    const QIODevice::OpenMode mode =
        overwrite ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::WriteOnly | QIODevice::NewOnly;
    if (!file_.open(mode))
        throw Exception(QStringLiteral("cannot create %1: %2").arg(path, file_.errorString()));
    batch_.resize(blocks_per_write * block_bytes_);
    // Reserves the header's place so that blocks land at their final offsets.
    write(header_.data(), FileHeader::size);
}

IqsWriter::~IqsWriter()
{
    if (!finished_ && file_.isOpen()) {
        file_.close();
        file_.remove();
    }
}

void IqsWriter::write_block(std::uint64_t timestamp_us, std::uint64_t center_freq, const unsigned char* samples)
{
    // A full batch is written only when another block arrives: of 17 blocks, 16 go out with the
    // 17th call and the last in finish().
    if (batch_used_ == blocks_per_write)
        flush();
    unsigned char* block = batch_.data() + batch_used_ * block_bytes_;
    FileHeader::write_le<std::uint64_t>(block, timestamp_us);
    FileHeader::write_le<std::uint64_t>(block + 8, center_freq);
    // Copied, so the caller may reuse samples as soon as this returns.
    std::memcpy(block + FileHeader::block_header_size, samples, block_bytes_ - FileHeader::block_header_size);
    ++batch_used_;
    ++block_count_;
}

void IqsWriter::flush()
{
    write(batch_.data(), static_cast<qint64>(batch_used_ * block_bytes_));
    batch_used_ = 0;
}

void IqsWriter::write(const unsigned char* data, qint64 size)
{
    if (file_.write(reinterpret_cast<const char*>(data), size) != size)
        throw Exception(QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
}

void IqsWriter::finish(std::uint32_t duration_ms)
{
    // Must precede the seek, or the remaining blocks would be written over the start of the file.
    flush();
    header_.set_block_count(block_count_);
    header_.set_duration_ms(duration_ms);
    if (!file_.seek(0))
        throw Exception(QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
    write(header_.data(), FileHeader::size);
    // QFile buffers writes, so an error may surface only here or on closing.
    if (!file_.flush())
        throw Exception(QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
    file_.close();
    if (file_.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("cannot write %1: %2").arg(file_.fileName(), file_.errorString()));
    finished_ = true;
}
