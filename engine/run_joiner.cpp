/*
 * Ends a stopped run's threads and frees their tasks: at once if the first worker's thread
 * finishes within the grace period, otherwise later, through queued reap() calls. Until then the
 * run is parked in runs_.
 */
#include "engine/run_joiner.h"

#include "engine/task.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>

RunJoiner::~RunJoiner()
{
    wait_all();
}

bool RunJoiner::retire(std::vector<Worker> workers, std::chrono::milliseconds grace)
{
    // Only the front worker gets the time limit; once it has ended, destroy() waits for the others
    // without one.
    QThread* source = workers.empty() ? nullptr : workers.front().thread;
    if (!source || source->wait(QDeadlineTimer(grace))) {
        destroy(workers);
        return true;
    }
    qWarning() << "source still busy" << grace.count() << "ms after stop, the run ends in the background";
    for (const Worker& w : workers)
        if (w.thread)
            connect(w.thread, &QThread::finished, this, &RunJoiner::reap, Qt::QueuedConnection);
    runs_.push_back(std::move(workers));
    // A thread may have finished before it was connected.
    QMetaObject::invokeMethod(this, &RunJoiner::reap, Qt::QueuedConnection);
    return false;
}

void RunJoiner::wait_all()
{
    // Blocks until the parked threads end; a reap() still queued afterwards finds runs_ empty and
    // does nothing.
    for (Run& run : runs_)
        destroy(run);
    const bool had_runs = !runs_.empty();
    runs_.clear();
    if (had_runs)
        qDebug() << "background run ended";
}

void RunJoiner::reap()
{
    for (auto it = runs_.begin(); it != runs_.end();) {
        if (ended(*it)) {
            destroy(*it);
            it = runs_.erase(it);
            qDebug() << "background run ended";
        } else {
            ++it;
        }
    }
}

bool RunJoiner::ended(const Run& run)
{
    for (const Worker& w : run)
        if (w.thread && w.thread->isRunning())
            return false;
    return true;
}

void RunJoiner::destroy(Run& run)
{
    for (Worker& w : run) {
        if (w.thread) {
            // Destroying a running QThread is fatal, and the task must outlive its thread, hence
            // this order.
            w.thread->wait();
            delete w.thread;
            w.thread = nullptr;
        }
        w.task.reset();
    }
}
