#pragma once
// Writes the running device's raw blocks into an IQ samples file.
// Threads: start/stop on the GUI thread, append on whichever thread delivers
// device blocks (and on the GUI thread when a stop writes the blocks RecordFeed
// still has queued), progress on the GUI thread (statistics); all under `mutex`.
// The file always holds exactly the blocks its header counts once stop() or a
// failed write has finalised it; a file cut short by a crash counts none.

#include "core/file_header.h"
#include "sources/record_format.h"
#include "sources/sigmf_writer.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

class QFile;

class Recorder
{
public:
    Recorder();
    ~Recorder();

    // Opens a new file at `path` (never overwriting: a clash gets a suffix) and writes the
    // header. Throws Exception with the file's error text when it cannot be opened.
    // Returns the path actually used. With SigMF the pair shares the base name and its
    // suffix; for SigMF alone the path returned is the .sigmf-meta file. `hw` goes to core:hw.
    QString start(const QString& path, const FileHeader& header, RecordFormat format = RecordFormat::Iqs,
                  const QString& hw = {});
    // Appends one block; a block that races with stop() is dropped ("not recording").
    // A failed write (disk full) ends the recording here: the partial block is cut off,
    // the header finalised with the blocks written, and failed() becomes true. When not
    // one block made it, the file is removed instead (see discarded()).
    // Returns false when this write failed and so ended the recording (see failed()).
    bool append(std::uint64_t timestamp_us, std::uint64_t center_freq, const unsigned char* data, std::size_t size);
    // Rewrites the header with the final count and duration and closes the file. The
    // header's start is the first block's timestamp, its duration runs from there to the
    // last block's (the time given to start() stands until a block is written).
    // Returns the duration in seconds.
    float stop();

    struct Progress
    {
        std::uint64_t bytes = 0;
        float seconds = 0;
    };
    Progress progress();

    bool active();
    QString filename();
    // Set when a block write failed (disk full): the recording was ended early.
    // Cleared by the next start().
    bool failed();
    // Set when the failed recording got no block and its file was removed; cleared by start().
    bool discarded();
    QString error_text();

private:
    void fail(const QString& text);
    bool finalise();
    bool open_iqs(QFile& f, const QString& path);

    bool sigmf_open() const { return sigmf && sigmf->is_open(); }

    std::unique_ptr<SigmfWriter> sigmf;  // null when the recording has no SigMF pair
    bool iqs_ = true;
    std::mutex mutex;
    bool active_ = false;
    std::unique_ptr<QFile> file;
    QString filename_;
    std::uint64_t first_us_ = 0;  // timestamp of the file's first block
    FileHeader header;
    std::uint64_t bytes_ = 0;  // size of the file: header plus whole blocks
    bool failed_ = false;
    bool discarded_ = false;
    QString error_;
};
