// UsbAccess: what udev knows about the ports a controller can be on.
//
// The library reports "device not found" both when no controller is plugged
// in and when one is but the user may not open it.  Asking udev tells the
// two apart without opening anything, and finds the serial ports a box can
// be plugged into.
//
// Thread safety: each call makes its own udev context; any thread.
#pragma once

#include <string>
#include <vector>

namespace quorix_tool {

/// "3c4e:0002 at /dev/bus/usb/001/005" for the first controller whose device
/// node the user may not open, empty when there is none.
std::string inaccessibleUsbController();

/// Number of controllers with the vendor ID that udev lists.
int pluggedUsbControllers();

/// The udev rule that gives the logged-in user access to the controllers.
std::string udevRule();

/// A serial port a controller box could be plugged into.
struct SerialPortInfo
{
    std::string path;        // "/dev/ttyUSB0"
    std::string description; // "USB serial 0403:6001 FT232R", "built-in serial port"
    bool accessible = false; // the user may open it for reading and writing
};

/// The serial ports with hardware behind them (USB adapters, ACM devices,
/// UARTs that exist), by path.  Virtual terminals and the placeholder
/// ports of absent UARTs are left out.
std::vector<SerialPortInfo> serialPorts();

} // namespace quorix_tool
