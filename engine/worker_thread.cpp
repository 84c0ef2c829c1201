#include "engine/worker_thread.h"

#include <utility>

WorkerThread::WorkerThread(std::function<void()> body) : body_(std::move(body)) {}

WorkerThread::~WorkerThread()
{
    // Owners that join with QThread::wait() and then delete the thread get the same
    // ordering here, before they destroy what the body used.
    (void)done_.load(std::memory_order_acquire);
}

bool WorkerThread::join(QDeadlineTimer deadline)
{
    if (!wait(deadline))
        return false;
    (void)done_.load(std::memory_order_acquire);
    return true;
}

void WorkerThread::run()
{
    struct Publish
    {
        std::atomic_bool& done;
        ~Publish() { done.store(true, std::memory_order_release); }
    } publish{done_};
    body_();
}
