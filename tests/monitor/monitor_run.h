#pragma once
// Runs a MonitorTask on its own thread and records what it reports, stamped
// on the monitor thread, so tests can check order and pacing.

#include "engine/worker_thread.h"
#include "monitor/monitor_task.h"

#include <QString>

#include <chrono>
#include <mutex>
#include <vector>


class MonitorRun
{
public:
    enum class Kind { Attached, Detached, Enumerated, Error };
    struct Report
    {
        Kind kind;
        DeviceInfo device;
        std::chrono::steady_clock::time_point at;
        QString error;
    };

    explicit MonitorRun(std::chrono::milliseconds interval, MonitorTask::Filter filter = &MonitorTask::supported);
    ~MonitorRun();
    MonitorRun(const MonitorRun&) = delete;
    MonitorRun& operator=(const MonitorRun&) = delete;

    std::vector<Report> reports();
    std::vector<DeviceInfo> devices(Kind kind);
    int count(Kind kind);

    // Requests stop and waits up to `limit` for the thread; false if it is still running.
    bool stop(std::chrono::milliseconds limit);

    MonitorTask task;

private:
    void record(Kind kind, const DeviceInfo& device, const QString& error = {});

    std::mutex mutex_;
    std::vector<Report> reports_;
    WorkerThread* thread_ = nullptr;
};
