#pragma once
// Reading IQ samples files: the 128-byte header with its checks, and the
// fixed 16-byte block headers that follow it.

#include "core/file_header.h"

#include <QString>

#include <cstddef>
#include <cstdint>

class QIODevice;

// Bytes of samples per block, the same for every receiver.
inline constexpr std::uint32_t block_size = 262144;

struct BlockHeader
{
    std::uint64_t timestamp_us = 0;
    std::uint64_t center_freq = 0;
};

// Opens `file` read-only (unless open already), reads and validates the header; throws
// RecordException. On success the file stays open at offset 128. Any random-access
// device will do (a QFile, or a QBuffer holding a whole file).
void read_header(FileHeader& header, QIODevice& file);

// Validates a header already in memory (the checks after the read): the layout, then that
// rate, data type and band fit each other and the recording device; throws RecordException.
void validate_header(const FileHeader& header);

BlockHeader parse_block_header(const unsigned char* bytes);
void write_block_header(unsigned char* bytes, const BlockHeader& header);

// Reads the next block: 16 header bytes, then the header's block_size bytes of which the
// first `buffer_size` land in `buffer` (the rest is skipped). Returns false and leaves
// `error` set on a short read ("Cannot read block header:" / "Cannot read block data:").
bool read_block(QIODevice& file, const FileHeader& header, BlockHeader& block, unsigned char* buffer,
                std::size_t buffer_size, QString& error, bool& header_failed);

// Number of whole blocks the file really holds after the header.
std::uint64_t blocks_present(std::int64_t file_size, std::uint32_t block_size);
