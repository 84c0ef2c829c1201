/*
 * Runs a MonitorTask on a WorkerThread from construction on and collects its signals as
 * time-stamped reports. The monitor thread appends through record() while the test thread reads
 * copies, with one mutex between them. An exception from the task ends up as a report of kind
 * Error.
 */
#include "monitor_run.h"

#include <QThread>

#include <exception>

MonitorRun::MonitorRun(std::chrono::milliseconds interval, MonitorTask::Filter filter)
{
    // Direct connections: the reports are stamped on the monitor thread.
    QObject::connect(
        &task, &MonitorTask::device_attached, &task, [this](DeviceInfo device) { record(Kind::Attached, device); },
        Qt::DirectConnection);
    QObject::connect(
        &task, &MonitorTask::device_detached, &task, [this](DeviceInfo device) { record(Kind::Detached, device); },
        Qt::DirectConnection);
    QObject::connect(
        &task, &MonitorTask::enumerated, &task, [this] { record(Kind::Enumerated, {}); }, Qt::DirectConnection);
    thread_ = new WorkerThread([this, interval, filter] {
        try {
            task.start(interval, nullptr, filter);
        } catch (const std::exception& e) {
            record(Kind::Error, {}, QString::fromUtf8(e.what()));
        }
    });
    thread_->start();
}

// The thread must have ended before the members go, because its lambda and the connections use
// `this`. This also waits for a thread that stop() gave up on.
MonitorRun::~MonitorRun()
{
    task.request_stop();
    thread_->join();
    delete thread_;
}

bool MonitorRun::stop(std::chrono::milliseconds limit)
{
    task.request_stop();
    return thread_->join(QDeadlineTimer(limit));
}

void MonitorRun::record(Kind kind, const DeviceInfo& device, const QString& error)
{
    std::lock_guard lock(mutex_);
    reports_.push_back({kind, device, std::chrono::steady_clock::now(), error});
}

// Returns a copy, so callers can loop over it while the monitor thread goes on appending.
std::vector<MonitorRun::Report> MonitorRun::reports()
{
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<DeviceInfo> MonitorRun::devices(Kind kind)
{
    std::vector<DeviceInfo> out;
    for (const auto& report : reports())
        if (report.kind == kind)
            out.push_back(report.device);
    return out;
}

int MonitorRun::count(Kind kind)
{
    int n = 0;
    for (const auto& report : reports())
        n += report.kind == kind;
    return n;
}
