#pragma once
// A receiver that comes back resumes by itself. When the monitor reports the
// running USB receiver gone, the run is stopped (a recording ends with it);
// the same receiver (kind and serial) plugged in again within `window`
// starts again with its settings as they are then. A user's stop, another
// start or a source change in between forgets it; so does a later return.
// A run that failed just before its receiver was reported gone (the device
// call noticed first) counts as unplugged too. For a network receiver (Pluto,
// rtl_tcp) the source's reconnect reports become status-bar texts, and a
// recording ends at the loss. GUI thread only; the reports are queued to it.

#include "core/types.h"
#include "sources/scan_task.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class Model;

class DeviceResume : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // How long an unplugged receiver is waited for.
    static constexpr std::chrono::seconds window{60};
    // How long after its run failed a receiver's removal still counts as the cause.
    static constexpr std::chrono::seconds failure_grace{5};

    // Connects to the model's signals; the model owns it.
    explicit DeviceResume(Model& model);
    // Tests put in a clock of their own; steady_clock by default.
    void set_clock(Clock clock) { clock_ = std::move(clock); }

    // From the Model, for devices of the selected kind: detached() before it
    // rebuilds its selectors, attached() after, before anyone else hears of it.
    void detached(const DeviceInfo& device);
    void attached(const DeviceInfo& device);
    // From the Model, for every new source task of a run.
    void watch(ScanTask& task);

    // A receiver is waited for.
    bool waiting() const { return pending_.has_value(); }

signals:
    // Rich text for the status bar.
    void report(QString text, StatusMessage status);

private:
    struct Device
    {
        DataSource source;
        QString serial;
    };
    struct Pending
    {
        Device device;
        std::chrono::steady_clock::time_point since;
    };

    void started();
    void stopped();
    void failed();
    void forget(const char* why);
    void reconnect_reported(std::uint64_t run, const QString& name, const ScanTask::Reconnect& step);
    bool is_run_device(const DeviceInfo& device) const;

    Model& model_;
    Clock clock_;
    std::optional<Device> run_device_;  // the USB receiver of the current or last run
    std::optional<Pending> pending_;
    std::optional<std::chrono::steady_clock::time_point> failed_at_;  // the last run ended by a failure
    bool unplug_stop_ = false;  // the stop under way is ours
    std::uint64_t run_ = 0;     // counts runs, so that late reconnect reports of an old run are dropped
};
