#pragma once
// Converts an .iqs recording into a SigMF pair beside it (same base name), block by block
// so memory stays constant and the caller can show progress and cancel between steps.
// Threads: any one thread at a time (the export action drives it from GUI-thread timer
// slices). A conversion not carried to the end, cancelled or failed, leaves no files.

#include "core/file_header.h"
#include "sources/sigmf_writer.h"

#include <QFile>
#include <QString>

#include <vector>

class SigmfExport
{
public:
    // Opens and validates `iqs_path` and creates the pair; throws Exception (RecordException
    // for a bad recording) with a text for the user, creating nothing.
    explicit SigmfExport(const QString& iqs_path);
    ~SigmfExport();

    QString meta_path() const { return SigmfWriter::meta_path(base); }
    std::uint32_t total_blocks() const { return total; }
    std::uint32_t done_blocks() const { return done; }
    // Converts up to `blocks` more blocks; returns true once the pair is complete. Throws
    // Exception on a read or write failure, after removing the pair.
    bool step(std::uint32_t blocks);
    // Removes the unfinished pair.
    void cancel();

private:
    QFile source;
    FileHeader header;
    QString base;
    SigmfWriter writer;
    std::vector<unsigned char> buffer;
    std::uint32_t total = 0;
    std::uint32_t done = 0;
    bool finished = false;
};
