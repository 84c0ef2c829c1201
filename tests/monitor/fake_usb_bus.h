#pragma once
// A fake USB bus on a umockdev testbed, for tests of code that talks to the
// real libudev. The test binary must run under umockdev-wrapper (the preload
// redirects /sys and the netlink socket to the testbed). Kept free of Qt:
// the GLib headers it needs clash with Qt's keywords.

#include <map>
#include <string>

struct _UMockdevTestbed;

struct FakeUsbDevice
{
    std::string name;      // sysfs name, e.g. "1-1"
    std::string vendor_id; // "idVendor" as written in sysfs; empty leaves it out
    std::string product_id;
    std::string manufacturer;
    std::string product;
    std::string serial;
    bool with_interface = false; // adds the interface "<name>:1.0" below it, as real devices have
};

class FakeUsbBus
{
public:
    FakeUsbBus();
    ~FakeUsbBus();
    FakeUsbBus(const FakeUsbBus&) = delete;
    FakeUsbBus& operator=(const FakeUsbBus&) = delete;

    // False when not run under umockdev-wrapper: no fake sysfs and no events.
    bool mocked() const { return mocked_; }

    // Adds the device (and its interface); each emits an "add" event. Returns the device's sysfs path.
    std::string plug(const FakeUsbDevice& device, const std::string& parent = {});
    // Sends "remove" for the interface and the device, then deletes them from sysfs.
    void unplug(const std::string& path);

private:
    _UMockdevTestbed* testbed_;
    bool mocked_;
    std::map<std::string, std::string> interfaces_; // device path -> its interface's path
};
