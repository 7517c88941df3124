// The production HID backend: hidapi on libusb.
//
// What this back end does and does not do, and why the seam is shaped as it
// is: it keeps a queue of at most about 30 input reports per open device and
// silently drops the oldest beyond that; it has no call that empties that
// queue (HidDevice::flushQueue drains it with zero-timeout reads); its
// hid_error() gives no text, so the library reports its own messages; and
// init, exit, enumerate, open and close are not safe against each other, so
// the seam calls them under its process-wide mutex.
#include "comms/hid/HidBackend.h"

#include <hidapi/hidapi.h>

namespace QuorixSDK {

namespace {

std::optional<std::wstring> wide(const wchar_t* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::wstring(text);
}

class HidApiDevice final : public IHidBackendDevice
{
public:
    explicit HidApiDevice(hid_device* device) : device_(device) {}
    ~HidApiDevice() override { hid_close(device_); }
    HidApiDevice(const HidApiDevice&) = delete;
    HidApiDevice& operator=(const HidApiDevice&) = delete;

    int setNonblocking(bool nonblocking) override
    {
        return hid_set_nonblocking(device_, nonblocking ? 1 : 0);
    }

    int write(const uint8_t* data, size_t length) override
    {
        return hid_write(device_, data, length);
    }

    int readTimeout(uint8_t* data, size_t length, int milliseconds) override
    {
        return hid_read_timeout(device_, data, length, milliseconds);
    }

private:
    hid_device* device_;
};

class HidApiBackend final : public IHidBackend
{
public:
    int init() override { return hid_init(); }
    int exit() override { return hid_exit(); }

    std::vector<HidBackendDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        std::vector<HidBackendDeviceInfo> devices;
        // Freed on every way out, an allocation failure while copying included.
        const std::unique_ptr<hid_device_info, decltype(&hid_free_enumeration)> list(
            hid_enumerate(vendorId, productId), &hid_free_enumeration);
        for (const hid_device_info* entry = list.get(); entry != nullptr; entry = entry->next) {
            HidBackendDeviceInfo info;
            info.path = entry->path != nullptr ? entry->path : "";
            info.vendorId = entry->vendor_id;
            info.productId = entry->product_id;
            info.serialNumber = wide(entry->serial_number);
            info.manufacturer = wide(entry->manufacturer_string);
            info.product = wide(entry->product_string);
            info.releaseNumber = entry->release_number;
            info.interfaceNumber = entry->interface_number;
            devices.push_back(std::move(info));
        }
        return devices;
    }

    std::unique_ptr<IHidBackendDevice> openPath(const std::string& path) override
    {
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) {
            return nullptr;
        }
        return std::make_unique<HidApiDevice>(device);
    }
};

} // namespace

std::shared_ptr<IHidBackend> createHidApiBackend()
{
    return std::make_shared<HidApiBackend>();
}

} // namespace QuorixSDK
