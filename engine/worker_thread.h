#pragma once
// A QThread running one function, with a join that ThreadSanitizer can follow.
// QThread::wait() learns of the thread's end through Qt's own futex-based QMutex,
// which the tool does not see; without more, everything a worker did looks
// unordered with what its owner does after the join (reads results, deletes the
// task). The body's end is published with a release store that join() and the
// destructor acquire: one atomic store and load per thread.
// Threads: created, started, joined and deleted by its owner; the body runs on
// the new thread.

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <functional>

class WorkerThread : public QThread
{
public:
    explicit WorkerThread(std::function<void()> body);
    // Only once the thread has finished (join() returned true), as for any QThread.
    ~WorkerThread() override;

    // QThread::wait(); true when the thread has finished, and then the caller sees
    // everything the body did.
    bool join(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

protected:
    void run() override;

private:
    std::function<void()> body_;
    std::atomic_bool done_{false};
};
