#include "UsbAccess.h"

#include "quorix/QuorixSDK.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quorix_tool {
namespace {

namespace fs = std::filesystem;

std::string readLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string vendorText()
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(QUORIX_DEFAULT_VENDOR_ID));
    return text;
}

template <typename Visit> void forEachController(Visit visit)
{
    std::error_code error;
    const fs::path root = "/sys/bus/usb/devices";
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (readLine(it->path() / "idVendor") == vendorText()) {
            visit(it->path());
        }
    }
}

} // namespace

std::string inaccessibleUsbController()
{
    std::string found;
    forEachController([&found](const fs::path& device) {
        if (!found.empty()) {
            return;
        }
        const std::string bus = readLine(device / "busnum");
        const std::string number = readLine(device / "devnum");
        if (bus.empty() || number.empty()) {
            return;
        }
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", std::atoi(bus.c_str()),
                      std::atoi(number.c_str()));
        if (access(node, R_OK | W_OK) != 0) {
            found = vendorText() + ":" + readLine(device / "idProduct") + " at " + node;
        }
    });
    return found;
}

int pluggedUsbControllers()
{
    int count = 0;
    forEachController([&count](const fs::path&) { ++count; });
    return count;
}

std::string udevRule()
{
    return "SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" + vendorText() +
           "\", MODE=\"0660\", TAG+=\"uaccess\"";
}

} // namespace quorix_tool
