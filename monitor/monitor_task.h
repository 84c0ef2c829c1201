#pragma once
// Watches USB receivers through libudev on its own thread: enumerates the
// supported devices once (`enumerated`), then polls the netlink monitor and
// reports every add/remove. `devices` is shared with the GUI thread and only
// touched under `mutex`; stop is set under the mutex and wakes the timed wait.
// The object lives on the GUI thread; its signals are emitted on the monitor
// thread and are meant for queued connections.

#include "core/types.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class QThread;
class QWidget;
struct udev_device;

class MonitorTask : public QObject
{
    Q_OBJECT

public:
    using Filter = std::function<bool(unsigned short vendor_id, unsigned short product_id)>;

    // The monitor body, run on the monitor thread until stop is requested.
    // Failures to create the udev objects are logged and end it quietly; any
    // other exception is rethrown after the udev objects are released and
    // "monitor finished" is logged. widget is not used.
    void start(std::chrono::milliseconds interval, QWidget* widget, const Filter& filter);
    // Sets stop under the mutex and wakes the monitor.
    void request_stop();

    // Copies of the known devices, taken under the mutex.
    std::vector<DeviceInfo> devices_copy();

    // The filter the Model uses: HackRF, Pluto and RTL-SDR ids.
    static bool supported(unsigned short vendor_id, unsigned short product_id);

    std::vector<DeviceInfo> devices;
    std::mutex mutex;
    bool stop = false;
    std::condition_variable wake;
    std::atomic<QThread*> thread{nullptr};
    // Set once the netlink monitor receives events: hot-plug events sent
    // before that are lost, as with the kernel's own socket.
    std::atomic_bool receiving{false};

signals:
    void device_attached(DeviceInfo device);
    void device_detached(DeviceInfo device);
    void enumerated();

private:
    void enumerate(struct udev* udev, const Filter& filter);
    void handle_event(udev_device* device);
    // True when stop was requested during the wait.
    bool wait_interval(std::chrono::milliseconds interval);
};
