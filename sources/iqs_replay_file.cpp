/*
 * Reads recorded blocks in sequence from one open file, whose position the header read, `rewind()`
 * and `read_block()` share. The constructor settles the block count; each pass over the blocks
 * then starts with `rewind()`.
 */
#include "sources/iqs_replay_file.h"

IqsReplayFile::IqsReplayFile(const QString& path) : file_(path)
{
    read_header(header_, file_);
    // A recording cut short (the program was killed) still says 0 blocks: replay what is there.
    block_count_ = header_.block_count();
    if (block_count_ == 0)
        block_count_ = blocks_present(file_.size(), header_.block_size());
}

bool IqsReplayFile::rewind(QString& error)
{
    if (file_.seek(FileHeader::size))
        return true;
    error = file_.errorString();
    return false;
}

bool IqsReplayFile::read_block(BlockHeader& block, unsigned char* buffer, std::size_t buffer_size, QString& error,
                               QString& what)
{
    bool header_failed = false;
    // The `::` picks the free function; unqualified, the member's own name would hide it.
    if (::read_block(file_, header_, block, buffer, buffer_size, error, header_failed))
        return true;
    what = header_failed ? QStringLiteral("Cannot read block header:") : QStringLiteral("Cannot read block data:");
    return false;
}
