/*
 * Turns a FakeUsbDevice into sysfs entries and uevents on a umockdev testbed. plug() collects the
 * attributes and properties in two Pairs, adds the device and, if asked, an interface below it,
 * and remembers the interface under the device's path. unplug() needs exactly the path that plug()
 * returned to find that interface again. The testbed lives as long as the FakeUsbBus.
 */
#include "fake_usb_bus.h"

#include <umockdev.h>

#include <vector>

namespace {

// add_devicev wants NULL-terminated name/value arrays.
struct Pairs
{
    void add(const char* key, const std::string& value)
    {
        // An empty value means the attribute is absent, as on a stick without a serial number, not
        // present and empty.
        if (value.empty())
            return;
        keys.push_back(key);
        values.push_back(value);
    }
    // The result points into `keys` and `values`, so call this after the last add() and keep the
    // Pairs alive while the array is used: growing `values` may move its strings.
    std::vector<const char*> array()
    {
        std::vector<const char*> out;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            out.push_back(keys[i]);
            out.push_back(values[i].c_str());
        }
        out.push_back(nullptr);
        return out;
    }
    std::vector<const char*> keys;
    std::vector<std::string> values;
};

} // namespace

FakeUsbBus::FakeUsbBus()
    : testbed_(umockdev_testbed_new()),
      // Asked only now: the answer is cached, and is "no" before a testbed exists.
      mocked_(umockdev_in_mock_environment())
{
}

FakeUsbBus::~FakeUsbBus()
{
    g_object_unref(testbed_); // removes the testbed directory
}

std::string FakeUsbBus::plug(const FakeUsbDevice& device, const std::string& parent)
{
    Pairs attributes;
    attributes.add("idVendor", device.vendor_id);
    attributes.add("idProduct", device.product_id);
    attributes.add("manufacturer", device.manufacturer);
    attributes.add("product", device.product);
    attributes.add("serial", device.serial);
    attributes.add("busnum", "1");
    attributes.add("speed", "480");
    Pairs properties;
    properties.add("DEVTYPE", "usb_device");
    // Built from both IDs, for example "0bda/2838/100"; with either one missing the property is
    // left out.
    if (!device.vendor_id.empty() && !device.product_id.empty())
        properties.add("PRODUCT", device.vendor_id + "/" + device.product_id + "/100");

    auto attribute_array = attributes.array();
    auto property_array = properties.array();
    gchar* path = umockdev_testbed_add_devicev(
        testbed_, "usb", device.name.c_str(), parent.empty() ? nullptr : parent.c_str(),
        const_cast<gchar**>(attribute_array.data()), const_cast<gchar**>(property_array.data()));
    // If the device could not be added, the result is an empty string and no interface is tried.
    std::string result = path ? path : "";
    g_free(path);

    if (device.with_interface && !result.empty()) {
        const char* interface_attributes[] = {"bInterfaceClass", "ff", "bInterfaceNumber", "00", nullptr};
        const char* interface_properties[] = {"DEVTYPE", "usb_interface", "INTERFACE", "255/0/0", nullptr};
        gchar* interface = umockdev_testbed_add_devicev(testbed_, "usb", (device.name + ":1.0").c_str(), result.c_str(),
                                                        const_cast<gchar**>(interface_attributes),
                                                        const_cast<gchar**>(interface_properties));
        if (interface)
            interfaces_[result] = interface;
        g_free(interface);
    }
    return result;
}

void FakeUsbBus::unplug(const std::string& path)
{
    // Children first, and each "remove" while its sysfs directory still exists.
    if (const auto it = interfaces_.find(path); it != interfaces_.end()) {
        umockdev_testbed_uevent(testbed_, it->second.c_str(), "remove");
        umockdev_testbed_remove_device(testbed_, it->second.c_str());
        interfaces_.erase(it);
    }
    umockdev_testbed_uevent(testbed_, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, path.c_str());
}
