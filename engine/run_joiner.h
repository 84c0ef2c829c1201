#pragma once
// Ends the worker threads of a stopped run without holding up the GUI thread.
// The Model asks every task of a run to stop and hands the tasks and their
// threads over, the source first. Only the source waits on a device; when it
// ends within a short grace time the run is joined and deleted at once, as a
// stop always did (the other tasks only finish the block in hand). A source
// still busy after that (stuck in a device call, e.g. a network Pluto that
// stopped answering) keeps the whole run here, since the others are fed by
// it, until its last thread has finished; until then busy() is true and the
// Model refuses a new start, so an old run never shares a device, a pool or
// the FFTW planner with a new one.
// Threads: GUI thread only; the threads' finished signals are queued to it.

#include "engine/task.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

class QThread;

class RunJoiner : public QObject
{
    Q_OBJECT

public:
    struct Worker
    {
        std::unique_ptr<Task> task;
        QThread* thread = nullptr;  // owned; not yet started threads are fine too
    };

    RunJoiner() = default;
    ~RunJoiner() override;

    // Takes over a run whose tasks were asked to stop; workers are deleted in
    // this order, each thread before its task. True when the first worker (the
    // source) ended within `grace` and the run is gone already.
    bool retire(std::vector<Worker> workers, std::chrono::milliseconds grace);

    // A retired run has not ended yet.
    bool busy() const { return !runs_.empty(); }

    // Blocks until every retired run has ended, then deletes them (shutdown).
    void wait_all();

private:
    using Run = std::vector<Worker>;

    void reap();
    static bool ended(const Run& run);
    static void destroy(Run& run);

    std::vector<Run> runs_;
};
