// UsbAccess: why a controller that is plugged in cannot be opened.
//
// The library reports "device not found" both when no controller is plugged
// in and when one is but the user may not open it.  Looking at sysfs tells
// the two apart without opening anything.
//
// Thread safety: pure functions over the file system.
#pragma once

#include <string>

namespace quorix_tool {

/// "3c4e:0002 at /dev/bus/usb/001/005" for the first controller whose device
/// node the user may not open, empty when there is none.
std::string inaccessibleUsbController();

/// Number of controllers with the vendor ID that sysfs lists.
int pluggedUsbControllers();

/// The udev rule that gives the logged-in user access to the controllers.
std::string udevRule();

} // namespace quorix_tool
