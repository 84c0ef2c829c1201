#pragma once
// Base of every worker task. The Model creates a task per start, runs it on a
// QThread of its own and destroys it after joining that thread.
// Threads: the worker thread runs the task body; the GUI thread calls
// request_stop, update_rates and update_params. `mutex`/`cond` guard the job
// queue and anything the Model writes into a running task (retune); the
// stats mutex guards the rates. Lock order: task mutex before pool mutex.

#include "engine/start_gate.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class QThread;

class Task
{
public:
    Task() = default;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Stop hook: sets the stop flag and returns its previous value.
    virtual bool stop();
    virtual ~Task();
    virtual void update_rates() {}
    virtual void update_params() {}

    // Logs "stop" with the thread name, then calls the hook, opens `ready` and wakes every waiter.
    void request_stop();

    bool stopping() const { return stop_flag.load(); }
    QString thread_name() const;

    std::atomic<QThread*> thread{nullptr};
    std::mutex mutex;
    std::condition_variable cond;
    std::atomic_bool stop_flag{false};
    std::mutex stats_mutex;
    // Opened by the task's thread once it can take jobs; a source waits on it before delivering.
    StartGate ready;
};
