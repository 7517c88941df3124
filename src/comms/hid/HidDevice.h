// HID access for the whole library: the process-wide calls (hidInit,
// hidExit, hidEnumerate, hidOpenPath) and the open device (HidDevice).  Every
// HID operation of the library goes through here, to the current backend of
// HidBackend.h.
//
// Locking:
//   - hidInit, hidExit, hidEnumerate, hidOpenPath and the closing of a device
//     run under one process-wide mutex: the HID stack is not safe when these
//     overlap (discovery runs while other connections read).
//   - a HidDevice has a read lock (readTimeout, flushQueue, setNonblocking) and
//     a write lock (write).  The receive thread reads and the transmit thread
//     writes at the same time; both discard queued input (flushQueue), which
//     therefore takes the read lock and waits for a read in progress on the
//     other thread (at most that read's timeout).
//   - lock order: a device's read lock, its write lock, the process-wide mutex.
//     Nothing waits for a device while holding the process-wide mutex.
//
// Use:
//     std::vector<HidDeviceInfo> found = hidEnumerate(vendorId, productId);
//     std::unique_ptr<HidDevice> device = hidOpenPath(found[0].path);
//     device->setNonblocking(false);
//     device->write(report, 64);                     // transmit thread
//     int n = device->readTimeout(buffer, 63, 1000); // receive thread
//     device->flushQueue();                          // either
//     device.reset();                                // closes it
#pragma once

#include "comms/hid/HidBackend.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace QuorixSDK {

/// One enumerated HID interface; strings are UTF-8, empty when the device has
/// none.
struct HidDeviceInfo
{
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    uint16_t releaseNumber = 0;
    int interfaceNumber = -1;
};

/// An open HID device; owns the backend's handle and closes it on destruction.
class HidDevice
{
public:
    /// The most reports one flushQueue() reads.  The libusb back end queues at
    /// most 30 input reports per device, so this empties a full queue even
    /// while new reports keep arriving, yet a device that never stops sending
    /// cannot keep the caller.
    static constexpr int kFlushQueueLimit = 64;
    /// Largest input report the library expects (64-byte packets).
    static constexpr size_t kMaxReportSize = 64;

    HidDevice(std::shared_ptr<IHidBackend> backend, std::unique_ptr<IHidBackendDevice> device,
              std::string path);
    /// close().
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    /// false: reads wait up to their timeout; true: reads answer at once.
    /// 0, or -1 when closed or refused.  Read lock.
    int setNonblocking(bool nonblocking);
    /// Writes one report, data[0] being the report number (0).  Bytes written
    /// or -1 (closed, unplugged).  Write lock.
    int write(const uint8_t* data, size_t length);
    /// One input report without the report number, at most length bytes:
    /// bytes read, 0 when none came within milliseconds (-1 without limit, 0
    /// at once), -1 on error or when closed.  Read lock.
    int readTimeout(uint8_t* data, size_t length, int milliseconds);

    /// Discards the input reports already queued for the device and not yet
    /// read.  Drains with zero-timeout reads until one answers 0 (the queue is
    /// empty), at most kFlushQueueLimit reports, so it never waits for the
    /// device.  Survivors: reports still in flight on the bus, reports that
    /// arrive after the call, and, from a device that sends faster than the
    /// drain, whatever is beyond the limit.  Returns the number discarded, or
    /// -1 when a read failed (device gone, closed).  Read lock: may wait for a
    /// read in progress on another thread.
    int flushQueue();

    /// Closes the device; later calls answer -1.  Waits for the read and the
    /// write in progress.  Safe to call twice.
    void close();
    bool isOpen() const { return open_.load(std::memory_order_acquire); }
    const std::string& path() const { return path_; }

private:
    std::mutex readMutex_;
    std::mutex writeMutex_;
    const std::shared_ptr<IHidBackend> backend_;
    std::unique_ptr<IHidBackendDevice> device_; // reset under both locks and the process-wide mutex
    const std::string path_;
    std::atomic<bool> open_;
};

/// Initialises the HID stack; 0 or -1.  Any thread.
int hidInit();
/// Releases the HID stack; 0 or -1.  Refused (-1, the stack stays) while a
/// device opened through the seam is still open, because releasing it would
/// pull the stack from under that device's reads.  Any thread.
int hidExit();
/// The devices with this vendor and product ID (0 matches any), strings
/// converted to UTF-8.  Any thread.
std::vector<HidDeviceInfo> hidEnumerate(uint16_t vendorId, uint16_t productId);
/// Opens the device at path with the current backend; null on failure.  Any
/// thread.
std::unique_ptr<HidDevice> hidOpenPath(const std::string& path);

/// Wide text (UTF-32 on Linux) to UTF-8.  A value that is no Unicode scalar
/// (a surrogate, or above U+10FFFF) becomes U+FFFD.
std::string toUtf8(std::wstring_view text);
/// toUtf8 of an optional C string; null gives "".
std::string toUtf8(const wchar_t* text);
/// The longest prefix of UTF-8 text with at most maxBytes bytes that does not
/// cut a character.
std::string truncateUtf8(std::string_view text, size_t maxBytes);

} // namespace QuorixSDK
