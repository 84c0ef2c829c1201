#pragma once
// A recording the replay reads block by block, whatever its format: an .iqs file or a
// SigMF pair. Each block is what the pipeline takes: block_size bytes of samples in the
// device format the header names, with its timestamp and centre. Opened and read on the
// "play" thread; the model opens one on the GUI thread only to read its header.

#include "core/file_header.h"
#include "sources/iq_file.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>

class ReplayFile
{
public:
    virtual ~ReplayFile() = default;

    // Opens `path` by its name: ".sigmf-meta" or ".sigmf-data" as SigMF, anything else
    // as .iqs. Throws RecordException with the reason, for the status bar.
    static std::unique_ptr<ReplayFile> open(const QString& path);
    static bool is_sigmf(const QString& path);
    // The file chooser's filters: each format the replay reads, then all files.
    static QStringList name_filters();
    // Bytes on disk of the recording's samples: the .sigmf-data of a SigMF pair.
    static qint64 stored_size(const QString& path);

    // What the rest of the program knows of a recording: rate, band, device kind, time.
    const FileHeader& header() const { return header_; }
    virtual std::uint64_t block_count() const = 0;

    // Back to the first block, for the next pass of the loop.
    virtual bool rewind(QString& error) = 0;
    // The next block into `buffer` (at most `buffer_size` bytes of it). False when the file
    // runs short: `what` says which read failed ("Cannot read block data:"), `error` why.
    virtual bool read_block(BlockHeader& block, unsigned char* buffer, std::size_t buffer_size, QString& error,
                            QString& what) = 0;
    // Called after each pass: a place to log what the pass had to adjust.
    virtual void pass_done() {}

protected:
    FileHeader header_;
};
