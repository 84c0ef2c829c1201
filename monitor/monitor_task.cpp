/*
 * Keeps a list of USB devices current through libudev: one scan fills it, then a loop on the
 * calling thread turns hot-plug events into list changes and signals. start() runs the scan, opens
 * the netlink monitor and then alternates a non-blocking poll with a timed wait until
 * request_stop() cuts that wait short. The list and the stop flag share one mutex, which is
 * released before a signal is emitted, so a directly connected slot may take it again. The
 * caller's filter applies to the scan alone.
 */
#include "monitor/monitor_task.h"

#include <QDebug>
#include <QThread>

#include <libudev.h>
#include <poll.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// One deleter for four libudev types: overload resolution on the pointer picks the matching unref,
// so a reference is dropped on early returns and exceptions too.
struct UdevRelease
{
    void operator()(udev* p) const { udev_unref(p); }
    void operator()(udev_enumerate* p) const { udev_enumerate_unref(p); }
    void operator()(udev_device* p) const { udev_device_unref(p); }
    void operator()(udev_monitor* p) const { udev_monitor_unref(p); }
};

template <typename T> using UdevPtr = std::unique_ptr<T, UdevRelease>;

QString sysattr(udev_device* device, const char* name)
{
    // libudev returns null for an absent attribute, which fromUtf8 turns into a null QString; a
    // device without a serial therefore gets an empty one.
    return QString::fromUtf8(udev_device_get_sysattr_value(device, name));
}

// A USB id attribute as 16 bits: 0 when absent (interfaces have none), nullopt
// when present but not hexadecimal, so one odd device cannot end the watching.
std::optional<std::uint16_t> id_attribute(udev_device* device, const char* name)
{
    const char* value = udev_device_get_sysattr_value(device, name);
    if (!value)
        return 0;
    try {
        // The ids are hexadecimal text without a prefix: "0bda" gives 3034, while text with no
        // leading hex digit throws invalid_argument.
        return static_cast<std::uint16_t>(std::stoul(value, nullptr, 16));
    } catch (const std::logic_error&) { // invalid_argument, out_of_range
        qWarning() << "monitor: unreadable" << name << QString::fromUtf8(value) << "of"
                   << QString::fromUtf8(udev_device_get_syspath(device));
        return std::nullopt;
    }
}

DeviceInfo make_device_info(udev_device* device, std::uint16_t vendor_id, std::uint16_t product_id, const char* path)
{
    DeviceInfo info;
    info.vendor_id = vendor_id;
    info.product_id = product_id;
    info.manufacturer = sysattr(device, "manufacturer");
    info.product = sysattr(device, "product");
    info.serial = sysattr(device, "serial");
    info.path = QString::fromUtf8(path);
    return info;
}

} // namespace

bool MonitorTask::supported(unsigned short vendor_id, unsigned short product_id)
{
    return device_kind(vendor_id, product_id).has_value();
}

std::vector<DeviceInfo> MonitorTask::devices_copy()
{
    // The result is copied before the lock is released; without it the monitor thread could
    // reallocate the vector in the middle of the copy.
    std::lock_guard lock(mutex);
    return devices;
}

void MonitorTask::request_stop()
{
    {
        // Set without the mutex, the flag could change between the waiter's check and its sleep;
        // the wake-up would then be lost and the stop delayed by up to one interval.
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_all();
}

void MonitorTask::start(std::chrono::milliseconds interval, QWidget* /*widget*/, const Filter& filter)
{
    qDebug() << "monitor started";
    thread = QThread::currentThread();
    try {
        UdevPtr<udev> context(udev_new());
        if (!context) {
            qCritical() << "Failed to create udev object";
            qDebug() << "monitor finished";
            return;
        }

        enumerate(context.get(), filter);
        emit enumerated();

        UdevPtr<udev_monitor> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
        if (!monitor) {
            qCritical() << "Failed to create udev monitor";
            qDebug() << "monitor finished";
            return;
        }
        // Added before receiving is enabled, so unwanted events do not queue up. The device type
        // leaves interfaces out: a receiver with two interfaces yields one "add".
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device");
        udev_monitor_enable_receiving(monitor.get());
        const int fd = udev_monitor_get_fd(monitor.get());
        receiving = true;

        // Never block on the socket: the only wait is the interval, which a
        // stop request cuts short. One event per interval; the rest queue in
        // the socket. poll rather than select, which cannot take a descriptor
        // above FD_SETSIZE.
        do {
            pollfd descriptor{fd, POLLIN, 0};
            if (::poll(&descriptor, 1, 0) > 0 && (descriptor.revents & POLLIN)) {
                // A readable socket may still yield no device, for instance when a message fails
                // the filter; the loop then just waits for the next round.
                if (UdevPtr<udev_device> device{udev_monitor_receive_device(monitor.get())})
                    handle_event(device.get());
            }
        } while (!wait_interval(interval));
    } catch (...) {
        qDebug() << "monitor finished";
        throw;
    }
    qDebug() << "monitor finished";
}

void MonitorTask::enumerate(udev* context, const Filter& filter)
{
    UdevPtr<udev_enumerate> enumerator(udev_enumerate_new(context));
    if (!enumerator)
        return;
    udev_enumerate_add_match_subsystem(enumerator.get(), "usb");
    udev_enumerate_scan_devices(enumerator.get());

    // Collected locally so that the mutex is held for the final append only, not during the slow
    // sysfs reads.
    std::vector<DeviceInfo> found;
    udev_list_entry* entry = udev_enumerate_get_list_entry(enumerator.get());
    for (; entry; entry = udev_list_entry_get_next(entry)) {
        const char* path = udev_list_entry_get_name(entry);
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context, path));
        if (!device) // gone since the scan
            continue;
        const auto vendor_id = id_attribute(device.get(), "idVendor");
        const auto product_id = id_attribute(device.get(), "idProduct");
        // Only unreadable ids are skipped here. Interfaces get past with ids 0 and 0, and it is up
        // to the filter to turn them down.
        if (!vendor_id || !product_id)
            continue;
        if (filter(*vendor_id, *product_id))
            found.push_back(make_device_info(device.get(), *vendor_id, *product_id, path));
    }

    std::lock_guard lock(mutex);
    devices.insert(devices.end(), found.begin(), found.end());
}

void MonitorTask::handle_event(udev_device* device)
{
    const char* action = udev_device_get_action(device);
    const char* path = udev_device_get_syspath(device);
    if (!action || !path)
        return;

    // Actions other than "add" and "remove", such as "change", match neither branch and leave the
    // list alone.
    if (std::string_view(action) == "add") {
        // Hot-plugged devices are reported whatever they are; an unreadable id
        // reads as 0 so the user still hears of the device.
        const auto info = make_device_info(device, id_attribute(device, "idVendor").value_or(0),
                                           id_attribute(device, "idProduct").value_or(0), path);
        {
            std::lock_guard lock(mutex);
            devices.push_back(info);
        }
        emit device_attached(info);
    } else if (std::string_view(action) == "remove") {
        // Erased before the report so that whoever rebuilds on it no longer sees it.
        std::optional<DeviceInfo> removed;
        {
            std::lock_guard lock(mutex);
            const QString syspath = QString::fromUtf8(path);
            // Matched by syspath because the attributes of a removed device can no longer be read;
            // the stored entry supplies its ids and serial for the report.
            const auto it =
                std::find_if(devices.begin(), devices.end(), [&](const DeviceInfo& d) { return d.path == syspath; });
            if (it != devices.end()) {
                removed = *it;
                devices.erase(it);
            }
        }
        // Empty for a device the scan's filter left out, so its removal goes unreported.
        if (removed)
            emit device_detached(*removed);
    }
}

bool MonitorTask::wait_interval(std::chrono::milliseconds interval)
{
    std::unique_lock lock(mutex);
    // A fixed deadline keeps spurious wake-ups from stretching the interval. The predicate is
    // tested before sleeping, so a stop requested earlier, during event handling, returns true at
    // once.
    const auto deadline = std::chrono::steady_clock::now() + interval;
    return wake.wait_until(lock, deadline, [this] { return stop; });
}
