/*
 * Lists USB controllers and serial ports through udev, so the tool can explain why a box cannot be
 * opened. `forEachDevice` scans one subsystem, optionally matches a sysfs attribute and a devtype,
 * and hands each device to a callback, with every udev object released by the `unique_ptr`
 * wrappers. `forEachController` narrows this to USB devices with the library's default vendor ID,
 * which `inaccessibleUsbController`, `pluggedUsbControllers` and `udevRule` build on.
 * `serialPorts` scans all ttys and keeps those with hardware behind them, sorted by path.
 */
#include "UsbAccess.h"

#include "quorix/QuorixSDK.h"

#include <libudev.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace quorix_tool {
namespace {

// One deleter with an overload for each udev type lets the three `unique_ptr` aliases share it.
struct UdevDeleter
{
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumerate) const { udev_enumerate_unref(enumerate); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
using Udev = std::unique_ptr<udev, UdevDeleter>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevDeleter>;
using UdevDevice = std::unique_ptr<udev_device, UdevDeleter>;

std::string text(const char* value)
{
    return value != nullptr ? value : "";
}

std::string vendorText()
{
    char hex[8];
    // Four lowercase hex digits, the form the sysfs idVendor attribute is compared in.
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(QUORIX_DEFAULT_VENDOR_ID));
    return hex;
}

/// Calls `visit` with every device of `subsystem` (and `devtype`, when not
/// null) whose `attribute` is `value` (any, when null).  Without udev
/// (a container without /sys) nothing is visited.
template <typename Visit>
void forEachDevice(const char* subsystem, const char* devtype, const char* attribute,
                   const char* value, Visit visit)
{
    const Udev context(udev_new());
    if (!context) {
        return;
    }
    const UdevEnumerate enumerate(udev_enumerate_new(context.get()));
    if (!enumerate) {
        return;
    }
    udev_enumerate_add_match_subsystem(enumerate.get(), subsystem);
    if (attribute != nullptr) {
        udev_enumerate_add_match_sysattr(enumerate.get(), attribute, value);
    }
    // A failed scan visits nothing, the same as a system without udev.
    if (udev_enumerate_scan_devices(enumerate.get()) < 0) {
        return;
    }
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get()))
    {
        // Each list entry's name is a sysfs path; the device made from it is released at the end
        // of each pass.
        const UdevDevice device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) {
            continue;
        }
        // The USB subsystem also lists interfaces, so the devtype filter keeps only whole devices.
        if (devtype != nullptr && text(udev_device_get_devtype(device.get())) != devtype) {
            continue;
        }
        visit(device.get());
    }
}

template <typename Visit> void forEachController(Visit visit)
{
    const std::string vendor = vendorText();
    forEachDevice("usb", "usb_device", "idVendor", vendor.c_str(), visit);
}

bool accessible(const std::string& node)
{
    // `access` checks read and write permission for the process's real user and group.
    return access(node.c_str(), R_OK | W_OK) == 0;
}

/// What a tty is, or empty when it has no hardware behind it.
std::string serialDescription(udev_device* tty)
{
    // A parent found this way belongs to `tty` and is not released here.
    udev_device* parent = udev_device_get_parent(tty); // owned by `tty`
    if (parent == nullptr) {
        return {}; // virtual terminals, pseudo-terminals
    }
    // The nearest USB device above the tty supplies the vendor, product and serial text.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
        usb != nullptr) {
        std::string description = "USB serial " +
                                  text(udev_device_get_sysattr_value(usb, "idVendor")) + ":" +
                                  text(udev_device_get_sysattr_value(usb, "idProduct"));
        const std::string product = text(udev_device_get_sysattr_value(usb, "product"));
        if (!product.empty()) {
            description += " " + product;
        }
        const std::string serial = text(udev_device_get_sysattr_value(usb, "serial"));
        if (!serial.empty()) {
            description += ", serial " + serial;
        }
        return description;
    }
    // The 8250 driver makes a port for every UART it might have; a port of
    // type 0 has no UART.
    const std::string type = text(udev_device_get_sysattr_value(tty, "type"));
    if (type.empty() || type == "0") {
        return {};
    }
    return "built-in serial port";
}

} // namespace

std::string inaccessibleUsbController()
{
    std::string found;
    forEachController([&found](udev_device* device) {
        const std::string node = text(udev_device_get_devnode(device));
        // Only the first controller without read-write access is reported; devices without a
        // device node are skipped.
        if (found.empty() && !node.empty() && !accessible(node)) {
            found = vendorText() + ":" + text(udev_device_get_sysattr_value(device, "idProduct")) +
                    " at " + node;
        }
    });
    return found;
}

int pluggedUsbControllers()
{
    int count = 0;
    forEachController([&count](udev_device*) { ++count; });
    return count;
}

std::string udevRule()
{
    // The rule opens the vendor's USB devices to the group and, through the uaccess tag, to the
    // logged-in user.
    return "SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" + vendorText() +
           "\", MODE=\"0660\", TAG+=\"uaccess\"";
}

std::vector<SerialPortInfo> serialPorts()
{
    std::vector<SerialPortInfo> ports;
    forEachDevice("tty", nullptr, nullptr, nullptr, [&ports](udev_device* tty) {
        const std::string node = text(udev_device_get_devnode(tty));
        const std::string description = serialDescription(tty);
        // Ttys without a node or without a description, such as pseudo-terminals and empty UART
        // slots, are left out.
        if (!node.empty() && !description.empty()) {
            ports.push_back({node, description, accessible(node)});
        }
    });
    // Sorted by path so the list comes out in a stable order whatever order udev returns.
    std::sort(ports.begin(), ports.end(),
              [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.path < b.path; });
    return ports;
}

} // namespace quorix_tool
