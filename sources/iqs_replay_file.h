#pragma once
// The .iqs recording as a ReplayFile (see sources/iq_file.h). Play thread.

#include "sources/replay_file.h"

#include <QFile>

class IqsReplayFile final : public ReplayFile
{
public:
    // Reads and validates the header; throws RecordException.
    explicit IqsReplayFile(const QString& path);

    std::uint64_t block_count() const override { return block_count_; }
    bool rewind(QString& error) override;
    bool read_block(BlockHeader& block, unsigned char* buffer, std::size_t buffer_size, QString& error,
                    QString& what) override;

private:
    QFile file_;
    std::uint64_t block_count_ = 0;
};
