#pragma once
// Reading IQ samples files: the 128-byte header with its checks, and the
// fixed 16-byte block headers that follow it.

#include "core/file_header.h"

#include <QString>

#include <cstdint>

class QFile;

struct BlockHeader
{
    std::uint64_t timestamp_us = 0;
    std::uint64_t center_freq = 0;
};

// Opens `file` read-only, reads and validates the header; throws RecordException.
// On success the file stays open at offset 128.
void read_header(FileHeader& header, QFile& file);

// Parses and validates a header already in memory (the checks after the read).
void validate_header(const FileHeader& header);

BlockHeader parse_block_header(const unsigned char* bytes);
void write_block_header(unsigned char* bytes, const BlockHeader& header);

// Number of whole blocks the file really holds after the header.
std::uint64_t blocks_present(std::int64_t file_size, std::uint32_t block_size);
