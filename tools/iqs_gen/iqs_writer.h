#pragma once
// Writes an IQ samples file: the 128-byte header, then blocks of a 16-byte
// block header (timestamp_us, center_freq) and block_size sample bytes.
// Blocks are gathered and written several at a time; finish() rewrites the
// header with the final block count and duration. A writer destroyed
// without finish() removes its unfinished file.

#include "core/file_header.h"

#include <QFile>

#include <cstdint>
#include <vector>

class IqsWriter
{
public:
    // Throws Exception when the file exists (unless overwrite) or cannot be created.
    IqsWriter(const QString& path, const FileHeader& header, bool overwrite);
    ~IqsWriter();

    IqsWriter(const IqsWriter&) = delete;
    IqsWriter& operator=(const IqsWriter&) = delete;

    // Appends one block: its header and block_size (from the file header) sample bytes.
    void write_block(std::uint64_t timestamp_us, std::uint64_t center_freq, const unsigned char* samples);

    void finish(std::uint32_t duration_ms);

    std::uint32_t block_count() const { return block_count_; }

private:
    void flush();
    void write(const unsigned char* data, qint64 size);

    QFile file_;
    FileHeader header_;
    std::size_t block_bytes_;   // block header + samples
    std::vector<unsigned char> batch_;
    std::size_t batch_used_ = 0;
    std::uint32_t block_count_ = 0;
    bool finished_ = false;
};
