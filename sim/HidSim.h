// HidSim: simulated boxes on USB, as in-process HID devices behind the
// library's HID seam.
//
// HidSim is an IHidBackend.  Attach any number of devices (different product
// IDs and serial numbers), install the backend, and the library's discovery,
// receive and transmit threads talk to the simulated boxes as to real ones:
//
//     auto hid = std::make_shared<HidSim>();
//     auto box = hid->attach(SimConfig::forKind(SimKind::Standard));
//     ScopedHidBackend installed(hid);
//     ... open a USB connection; assert on box->device().wireLog() ...
//
// Each device behaves like a HID interface under hidapi's libusb back end:
//   - it opens once at a time (a second open of an open device fails, as the
//     interface is claimed);
//   - while open, replies become input reports in a queue of at most 30
//     reports; beyond that the oldest report is lost;
//   - reads block up to their timeout on a condition variable (no polling);
//   - closing drops the queue and any reply not yet sent;
//   - unplug() makes reads and writes of open handles fail and hides the
//     device from enumeration and open; plug() brings it back for new opens
//     (old handles stay dead, as after a real unplug).
//
// Thread safety: every member may be called from any thread.
#pragma once

#include "SimDevice.h"
#include "comms/hid/HidBackend.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QuorixSDK::sim {

class HidSimDevice : public std::enable_shared_from_this<HidSimDevice>
{
public:
    /// Input reports a device queues before the oldest is dropped.
    static constexpr size_t kInputQueueLimit = 30;

    HidSimDevice(SimConfig config, std::string path);

    SimDevice& device() { return device_; }
    const SimConfig& config() const { return config_; }
    const std::string& path() const { return path_; }

    /// Pulls the device out: open handles fail, it is neither listed nor
    /// opened until plug().
    void unplug();
    void plug();
    bool plugged() const;
    /// Whether a handle is open.
    bool isOpen() const;
    /// How many times the device was opened.
    unsigned opens() const;
    /// Reports lost because the queue was full.
    unsigned droppedReports() const;

    HidBackendDeviceInfo info() const;

    // Used by the backend's handles.
    std::unique_ptr<IHidBackendDevice> open();
    void close(unsigned generation);
    int write(unsigned generation, const uint8_t* data, size_t length);
    int read(unsigned generation, uint8_t* data, size_t length, int milliseconds);

private:
    void collectDue();                     // lock_ held
    bool alive(unsigned generation) const; // lock_ held

    const SimConfig config_;
    const std::string path_;
    SimDevice device_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> reports_;
    bool plugged_ = true;
    bool open_ = false;
    unsigned generation_ = 0; // of the open handle
    unsigned opens_ = 0;
    unsigned dropped_ = 0;
};

class HidSim : public IHidBackend
{
public:
    HidSim() = default;

    /// Adds a device; answers it (it lives as long as the backend or a handle
    /// needs it).  Its path is "sim-hid:<n>".
    std::shared_ptr<HidSimDevice> attach(SimConfig config);
    /// Removes a device for good (handles already open fail).
    void detach(const std::shared_ptr<HidSimDevice>& device);
    std::vector<std::shared_ptr<HidSimDevice>> devices() const;

    int init() override;
    int exit() override;
    std::vector<HidBackendDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override;
    std::unique_ptr<IHidBackendDevice> openPath(const std::string& path) override;

    /// init() and exit() calls so far.
    unsigned inits() const;
    unsigned exits() const;

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<HidSimDevice>> devices_;
    unsigned next_ = 0;
    unsigned inits_ = 0;
    unsigned exits_ = 0;
};

} // namespace QuorixSDK::sim
