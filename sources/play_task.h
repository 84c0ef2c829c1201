#pragma once
// Replays a recording (.iqs or SigMF, see ReplayFile) into the pipeline, paced by the stored
// timestamps (see ReplayPacer), in a loop until stopped. Runs on the "play"
// thread; position is read from other threads (atomic).

#include "core/file_header.h"
#include "sources/play_clock.h"
#include "sources/scan_task.h"

#include <QString>

#include <atomic>

class PlayTask : public ScanTask
{
public:
    PlayTask(const QString& filename, BufferPool<unsigned char>* pool, PlayClock& clock = PlayClock::system());

    void run(Consumer consumer) override;

    float position() const { return position_.load(); }
    std::uint64_t block_index() const { return block_index_; }

private:
    QString filename_;
    PlayClock& clock_;
    bool loop = true;
    std::uint64_t block_index_ = 0;
    std::atomic<float> position_{0};
};
