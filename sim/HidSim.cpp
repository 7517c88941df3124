/*
 * Simulates HID devices in process: HidSim keeps a list of HidSimDevice objects under its own
 * mutex and enumerates and opens them by path, while each HidSimDevice wraps a SimDevice with USB
 * framing and keeps its plug and open state, a generation counter and a bounded queue of input
 * reports under one mutex. open() bumps the generation and returns a HidSimHandle that forwards
 * write, read and close with that generation, so calls from a handle of an earlier open, or from
 * before an unplug, fail. Writes are padded to kPacketSize and handed to the SimDevice. Reads move
 * replies that have fallen due into the queue and wait on a condition variable until a report
 * arrives, the timeout passes or the next reply falls due.
 */
#include "HidSim.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace QuorixSDK::sim {

namespace {

// Copies each char into a wchar_t one for one, with no UTF-8 decoding.
std::wstring widen(const std::string& text)
{
    // Descriptor strings of the simulator are ASCII.
    return std::wstring(text.begin(), text.end());
}

/// An open handle: a borrowed claim on the device, valid for one generation.
class HidSimHandle : public IHidBackendDevice
{
public:
    // The shared_ptr keeps the device alive after HidSim::detach drops it from the list, so a late
    // read or write still reaches an object that can refuse it.
    HidSimHandle(std::shared_ptr<HidSimDevice> device, unsigned generation)
        : device_(std::move(device)), generation_(generation)
    {}
    // Closing with the handle's own generation: after an unplug, or after a newer open, close()
    // sees open_ false or a different generation and changes nothing.
    ~HidSimHandle() override { device_->close(generation_); }
    // Copies are barred because each copy would call close() in its destructor.
    HidSimHandle(const HidSimHandle&) = delete;
    HidSimHandle& operator=(const HidSimHandle&) = delete;

    // Reads take their own timeout, as hid_read_timeout does whatever the
    // blocking mode.
    int setNonblocking(bool /*nonblocking*/) override { return 0; }
    int write(const uint8_t* data, size_t length) override
    {
        return device_->write(generation_, data, length);
    }
    int readTimeout(uint8_t* data, size_t length, int milliseconds) override
    {
        return device_->read(generation_, data, length, milliseconds);
    }

private:
    const std::shared_ptr<HidSimDevice> device_;
    const unsigned generation_;
};

} // namespace

HidSimDevice::HidSimDevice(SimConfig config, std::string path)
    : config_(config), path_(std::move(path)), device_(std::move(config), kUsbFraming)
{}

// Caller holds lock_; a handle is alive only while the device is plugged, open and still on the
// generation it was given.
bool HidSimDevice::alive(unsigned generation) const
{
    return plugged_ && open_ && generation_ == generation;
}

// Clearing the queue, the SimDevice's pending output and its receiver here means a later open
// starts with no stale replies or half-received packets.
void HidSimDevice::unplug()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!plugged_) {
            return;
        }
        plugged_ = false;
        open_ = false; // the old handle is dead; its close() finds another generation
        reports_.clear();
        device_.discardOutput();
        device_.resetReceiver();
    }
    // The wire log entry is written after lock_ is released, and notify_all wakes readers blocked
    // in read() so they see alive() fail and return -1.
    WireRecord record;
    record.event = WireEvent::Unplugged;
    record.time = device_.elapsed();
    device_.wireLog().add(std::move(record));
    changed_.notify_all();
}

// Plugging does not reopen: open_ stays false, so handles from before the unplug stay dead and
// only a new open() can talk to the device.
void HidSimDevice::plug()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (plugged_) {
            return;
        }
        plugged_ = true;
    }
    WireRecord record;
    record.event = WireEvent::Plugged;
    record.time = device_.elapsed();
    device_.wireLog().add(std::move(record));
}

bool HidSimDevice::plugged() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return plugged_;
}

bool HidSimDevice::isOpen() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return open_;
}

unsigned HidSimDevice::opens() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return opens_;
}

unsigned HidSimDevice::droppedReports() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
}

HidBackendDeviceInfo HidSimDevice::info() const
{
    HidBackendDeviceInfo info;
    info.path = path_;
    info.vendorId = config_.vendorId;
    info.productId = config_.productId;
    info.serialNumber = widen(config_.effectiveUsbSerial());
    info.manufacturer = widen(config_.manufacturer);
    info.product = widen(config_.product);
    // Release number and interface number are fixed; only path, IDs and the descriptor strings
    // vary per device.
    info.releaseNumber = 0x0100;
    info.interfaceNumber = 0;
    return info;
}

// Fails with nullptr when unplugged or already open; otherwise the generation goes up by one (the
// first open gets 1, as generation_ starts at 0) and the queue and SimDevice buffers are cleared
// for a fresh session.
std::unique_ptr<IHidBackendDevice> HidSimDevice::open()
{
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!plugged_ || open_) {
            return nullptr; // gone, or the interface is claimed already
        }
        open_ = true;
        generation = ++generation_;
        ++opens_;
        reports_.clear();
        device_.discardOutput();
        device_.resetReceiver();
    }
    // shared_from_this needs the device to be owned by a shared_ptr, as attach() makes it.
    return std::make_unique<HidSimHandle>(shared_from_this(), generation);
}

// A stale generation is ignored, so a handle destroyed late cannot close the session of a newer
// handle.
void HidSimDevice::close(unsigned generation)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!open_ || generation_ != generation) {
            return;
        }
        open_ = false;
        reports_.clear();
        device_.discardOutput();
        device_.resetReceiver();
    }
    changed_.notify_all();
}

// A 10-byte write is zero-padded to kPacketSize and returns 10; bytes past kPacketSize are cut off
// and the return is capped at kPacketSize.
int HidSimDevice::write(unsigned generation, const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0) {
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!alive(generation)) {
            return -1;
        }
        // The report as the device receives it, padded to the report size.
        std::array<uint8_t, kPacketSize> packet{};
        std::memcpy(packet.data(), data, std::min(length, packet.size()));
        device_.receivePacket(packet);
    }
    // Wakes a reader outside the lock, as receivePacket may have scheduled a reply due sooner than
    // the time the reader waits for.
    changed_.notify_all();
    return static_cast<int>(std::min(length, kPacketSize));
}

// Caller holds lock_; with 30 reports queued, each new frame pops the oldest first, so the queue
// stays at 30 and dropped_ grows by one per frame.
void HidSimDevice::collectDue()
{
    for (auto& frame : device_.takeDue(SimDevice::Clock::now())) {
        if (reports_.size() >= kInputQueueLimit) {
            reports_.pop_front();
            ++dropped_;
        }
        reports_.push_back(std::move(frame));
    }
}

// Returns -1 for a dead handle, 0 on timeout, otherwise the bytes copied; a report longer than
// length is cut and the rest of it is lost.
int HidSimDevice::read(unsigned generation, uint8_t* data, size_t length, int milliseconds)
{
    using Clock = SimDevice::Clock;
    const bool forever = milliseconds < 0;
    // A negative timeout waits without limit and leaves deadline unused; zero makes deadline now,
    // so one pass either returns a queued report or 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (!alive(generation)) {
            return -1;
        }
        collectDue();
        if (!reports_.empty()) {
            std::vector<uint8_t> report = std::move(reports_.front());
            reports_.pop_front();
            const size_t n = std::min(length, report.size());
            if (n > 0 && data != nullptr) {
                std::memcpy(data, report.data(), n);
            }
            return static_cast<int>(n);
        }
        const auto now = Clock::now();
        if (!forever && now >= deadline) {
            return 0;
        }
        const auto due = device_.nextDue();
        // With no limit and no reply scheduled, only a notify (write, unplug, close) can bring new
        // data, so the wait has no end time.
        if (forever && !due) {
            changed_.wait(guard);
        } else {
            // Otherwise sleep until the earlier of deadline and the next due reply: with a 500 ms
            // timeout and a reply due in 20 ms, it wakes at 20 ms, collects it and returns it.
            auto until = forever ? *due : deadline;
            if (due && *due < until) {
                until = *due;
            }
            changed_.wait_until(guard, until);
        }
    }
}

// --- backend ----------------------------------------------------------------

std::shared_ptr<HidSimDevice> HidSim::attach(SimConfig config)
{
    std::lock_guard<std::mutex> guard(lock_);
    // next_ only grows, so the first device is "sim-hid:0" and a path is not handed out again
    // after a detach.
    auto device =
        std::make_shared<HidSimDevice>(std::move(config), "sim-hid:" + std::to_string(next_++));
    devices_.push_back(device);
    return device;
}

void HidSim::detach(const std::shared_ptr<HidSimDevice>& device)
{
    if (!device) {
        return;
    }
    // Unplugging first makes open handles fail; the device object lives on while a handle still
    // holds it.
    device->unplug();
    std::lock_guard<std::mutex> guard(lock_);
    devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

std::vector<std::shared_ptr<HidSimDevice>> HidSim::devices() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return devices_;
}

// init() and exit() only count calls, for assertions on how the library drives the backend.
int HidSim::init()
{
    std::lock_guard<std::mutex> guard(lock_);
    ++inits_;
    return 0;
}

int HidSim::exit()
{
    std::lock_guard<std::mutex> guard(lock_);
    ++exits_;
    return 0;
}

unsigned HidSim::inits() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return inits_;
}

unsigned HidSim::exits() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return exits_;
}

// A zero vendor or product ID matches any; devices() returns a copy, so each device's own lock is
// taken without holding HidSim's lock_.
std::vector<HidBackendDeviceInfo> HidSim::enumerate(uint16_t vendorId, uint16_t productId)
{
    std::vector<HidBackendDeviceInfo> found;
    for (const auto& device : devices()) {
        const HidBackendDeviceInfo info = device->info();
        if ((vendorId == 0 || info.vendorId == vendorId) &&
            (productId == 0 || info.productId == productId) && device->plugged()) {
            found.push_back(info);
        }
    }
    return found;
}

// Finds the device by exact path; an unplugged or already open device yields nullptr from open().
std::unique_ptr<IHidBackendDevice> HidSim::openPath(const std::string& path)
{
    for (const auto& device : devices()) {
        if (device->path() == path) {
            return device->open();
        }
    }
    return nullptr;
}

} // namespace QuorixSDK::sim
