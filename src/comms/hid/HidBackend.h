// The operations a HID backend provides: the library's whole use of a HID
// stack, one virtual call per operation.
//
// Production uses hidapi's libusb back end (createHidApiBackend()); the
// simulator and the tests install in-process devices with setHidBackend() or
// ScopedHidBackend.  Callers never use a backend directly: they go through
// HidDevice.h, which adds the locking and the conversions, so a backend may be
// written as if it were called from one thread at a time:
//   - init, exit, enumerate and openPath are called under one process-wide
//     mutex, and so is the destruction of every IHidBackendDevice;
//   - on one device, readTimeout and setNonblocking are called by one thread
//     at a time, write by one thread at a time; a read and a write of the same
//     device may run at the same time (the library has a receive thread and a
//     transmit thread per device).
// The seam keeps a backend alive as long as a device it opened is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace QuorixSDK {

/// One HID interface as the backend reports it.  Strings are as the HID stack
/// gives them: wide characters (UTF-32 on Linux), std::nullopt when the device
/// has none.
struct HidBackendDeviceInfo
{
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::optional<std::wstring> serialNumber;
    std::optional<std::wstring> manufacturer;
    std::optional<std::wstring> product;
    uint16_t releaseNumber = 0;
    int interfaceNumber = -1;
};

/// An open device.  Destroying it closes it.
class IHidBackendDevice
{
public:
    virtual ~IHidBackendDevice() = default;

    /// nonblocking false: reads wait up to their timeout.  0 or -1.
    virtual int setNonblocking(bool nonblocking) = 0;
    /// Writes one output report; data[0] is the report number.  Bytes written
    /// (the report number byte included) or -1.
    virtual int write(const uint8_t* data, size_t length) = 0;
    /// Reads one input report without its report number: at most length bytes
    /// (the rest of a longer report is lost).  milliseconds -1 waits without
    /// limit, 0 answers at once.  Bytes read, 0 on timeout, -1 on error.
    virtual int readTimeout(uint8_t* data, size_t length, int milliseconds) = 0;
};

class IHidBackend
{
public:
    virtual ~IHidBackend() = default;

    /// 0 or -1.
    virtual int init() = 0;
    /// 0 or -1.
    virtual int exit() = 0;
    /// The devices with this vendor and product ID; 0 matches any.
    virtual std::vector<HidBackendDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) = 0;
    /// The device at path, or null when it cannot be opened.
    virtual std::unique_ptr<IHidBackendDevice> openPath(const std::string& path) = 0;
};

/// The production backend: hidapi on libusb.
std::shared_ptr<IHidBackend> createHidApiBackend();

/// Installs backend as the process-wide current backend and answers the one it
/// replaces.  Null reinstalls the production backend.  Devices already open
/// stay with the backend that opened them.  Any thread.
std::shared_ptr<IHidBackend> setHidBackend(std::shared_ptr<IHidBackend> backend);

/// The current backend (the production one unless another was installed).
std::shared_ptr<IHidBackend> currentHidBackend();

/// Installs a backend for the lifetime of the object, then puts the previous
/// one back.
class ScopedHidBackend
{
public:
    explicit ScopedHidBackend(std::shared_ptr<IHidBackend> backend)
        : previous_(setHidBackend(std::move(backend)))
    {}
    ~ScopedHidBackend() { setHidBackend(std::move(previous_)); }
    ScopedHidBackend(const ScopedHidBackend&) = delete;
    ScopedHidBackend& operator=(const ScopedHidBackend&) = delete;

private:
    std::shared_ptr<IHidBackend> previous_;
};

} // namespace QuorixSDK
