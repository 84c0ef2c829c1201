#pragma once
// Readiness of a worker task: the task opens the gate once its start-up work is
// done (the spectrum task's FFT plan, the heat task's map), and a source waits on
// it before it opens its device, so that no block arrives at a task still busy
// starting. A task that stops or fails opens it too, so nobody waits for a task
// that will never be ready.
// Threads: the task's own thread and the GUI thread (stop) call open(); the
// source thread calls wait().

#include <atomic>
#include <condition_variable>
#include <mutex>

class StartGate
{
public:
    void open();

    // Blocks until the gate is open or the waiter's `stop` flag is set; true when the waiter may go on.
    bool wait(const std::atomic_bool& stop);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
};
