// An in-memory HID backend for tests: devices with IDs and strings, a queue
// of input reports that behaves like the libusb back end's (at most 30, the
// oldest dropped), recorded writes, failure injection and unplugging.
//
// It also watches how it is called: the process-wide calls and, per device,
// reads and writes count how many threads are inside at once.  A backend
// call that overlaps another one it must not overlap shows up in
// maxProcessWideOverlap() / maxReadOverlap() / maxWriteOverlap(); under
// ThreadSanitizer the unsynchronised scratch fields below also make it a
// reported race, as the real HID stack's unguarded state would be.
#pragma once

#include "comms/hid/HidBackend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace QuorixSDK::test {

/// Counts the threads inside a section and keeps the largest count seen.
class OverlapMeter
{
public:
    class Scope
    {
    public:
        explicit Scope(OverlapMeter& meter) : meter_(meter)
        {
            const int inside = meter_.inside_.fetch_add(1) + 1;
            int seen = meter_.max_.load();
            while (inside > seen && !meter_.max_.compare_exchange_weak(seen, inside)) {
            }
        }
        ~Scope() { meter_.inside_.fetch_sub(1); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        OverlapMeter& meter_;
    };

    int max() const { return max_.load(); }

private:
    std::atomic<int> inside_{0};
    std::atomic<int> max_{0};
};

/// The device side of a fake HID device, shared by the backend and its open
/// handles.  pushInput and the setters may be called from any thread.
class FakeHidDevice
{
public:
    static constexpr size_t kQueueCapacity = 30;

    explicit FakeHidDevice(HidBackendDeviceInfo info) : info_(std::move(info)) {}

    const HidBackendDeviceInfo& info() const { return info_; }

    /// Queues one input report (without report number); beyond the capacity the
    /// oldest report is dropped, as the libusb back end does.
    void pushInput(std::vector<uint8_t> report)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(report));
            if (queue_.size() > kQueueCapacity) {
                queue_.pop_front();
                ++dropped_;
            }
        }
        changed_.notify_all();
    }

    size_t queued() const
    {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }
    size_t dropped() const
    {
        std::lock_guard lock(mutex_);
        return dropped_;
    }
    std::vector<std::vector<uint8_t>> writes() const
    {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    /// Every read finds a report: a device that never stops sending.
    void setEndlessInput(bool endless)
    {
        {
            std::lock_guard lock(mutex_);
            endless_ = endless;
        }
        changed_.notify_all();
    }
    /// Reads and writes fail (-1), opening fails; blocked reads end at once.
    void unplug()
    {
        {
            std::lock_guard lock(mutex_);
            unplugged_ = true;
        }
        changed_.notify_all();
    }
    void setFailOpen(bool fail) { failOpen_.store(fail); }
    void setFailWrite(bool fail) { failWrite_.store(fail); }
    /// Reads fail (-1) while writes still work; blocked reads end at once.
    void setFailRead(bool fail)
    {
        {
            std::lock_guard lock(mutex_);
            failRead_ = fail;
        }
        changed_.notify_all();
    }

    bool unplugged() const
    {
        std::lock_guard lock(mutex_);
        return unplugged_;
    }
    bool failOpen() const { return failOpen_.load(); }
    int opens() const { return opens_.load(); }
    int closes() const { return closes_.load(); }
    int readCalls() const { return readCalls_.load(); }
    int maxReadOverlap() const { return readMeter_.max(); }
    int maxWriteOverlap() const { return writeMeter_.max(); }

    // Called by the fake's handles.
    void opened() { opens_.fetch_add(1); }
    void closed() { closes_.fetch_add(1); }

    int read(uint8_t* data, size_t length, int milliseconds, bool nonblocking)
    {
        OverlapMeter::Scope scope(readMeter_);
        readCalls_.fetch_add(1);
        std::unique_lock lock(mutex_);
        auto ready = [&] { return unplugged_ || failRead_ || endless_ || !queue_.empty(); };
        if (nonblocking || milliseconds == 0) {
            // answer at once
        } else if (milliseconds < 0) {
            changed_.wait(lock, ready);
        } else {
            changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
        }
        if (unplugged_ || failRead_) {
            return -1;
        }
        std::vector<uint8_t> report;
        if (!queue_.empty()) {
            report = std::move(queue_.front());
            queue_.pop_front();
        } else if (endless_) {
            report.assign(63, 0xEE);
        } else {
            return 0;
        }
        const size_t n = std::min(length, report.size());
        std::copy_n(report.begin(), n, data);
        return static_cast<int>(n);
    }

    int write(const uint8_t* data, size_t length)
    {
        OverlapMeter::Scope scope(writeMeter_);
        std::lock_guard lock(mutex_);
        if (unplugged_ || failWrite_.load()) {
            return -1;
        }
        writes_.emplace_back(data, data + length);
        return static_cast<int>(length);
    }

private:
    const HidBackendDeviceInfo info_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<std::vector<uint8_t>> writes_;
    size_t dropped_ = 0;
    bool endless_ = false;
    bool unplugged_ = false;
    bool failRead_ = false;
    std::atomic<bool> failOpen_{false};
    std::atomic<bool> failWrite_{false};
    std::atomic<int> opens_{0};
    std::atomic<int> closes_{0};
    std::atomic<int> readCalls_{0};
    OverlapMeter readMeter_;
    OverlapMeter writeMeter_;
};

class FakeHidBackend : public IHidBackend
{
public:
    /// Adds a device; serial, manufacturer and product may be absent.
    std::shared_ptr<FakeHidDevice>
    addDevice(const std::string& path, uint16_t vendorId, uint16_t productId,
              std::optional<std::wstring> serial = std::nullopt,
              std::optional<std::wstring> manufacturer = std::nullopt,
              std::optional<std::wstring> product = std::nullopt)
    {
        HidBackendDeviceInfo info;
        info.path = path;
        info.vendorId = vendorId;
        info.productId = productId;
        info.serialNumber = std::move(serial);
        info.manufacturer = std::move(manufacturer);
        info.product = std::move(product);
        info.interfaceNumber = 0;
        auto device = std::make_shared<FakeHidDevice>(std::move(info));
        std::lock_guard lock(devicesMutex_);
        devices_.push_back(device);
        return device;
    }

    int init() override
    {
        ProcessWide call(*this);
        ++inits_;
        return 0;
    }
    int exit() override
    {
        ProcessWide call(*this);
        ++exits_;
        return 0;
    }

    std::vector<HidBackendDeviceInfo> enumerate(uint16_t vendorId, uint16_t productId) override
    {
        ProcessWide call(*this);
        std::vector<HidBackendDeviceInfo> found;
        for (const auto& device : snapshot()) {
            const HidBackendDeviceInfo& info = device->info();
            if (!device->unplugged() && (vendorId == 0 || info.vendorId == vendorId) &&
                (productId == 0 || info.productId == productId)) {
                found.push_back(info);
            }
        }
        return found;
    }

    std::unique_ptr<IHidBackendDevice> openPath(const std::string& path) override
    {
        ProcessWide call(*this);
        for (const auto& device : snapshot()) {
            if (device->info().path == path && !device->unplugged() && !device->failOpen()) {
                device->opened();
                return std::make_unique<Handle>(*this, device);
            }
        }
        return nullptr;
    }

    int inits() const { return inits_; }
    int exits() const { return exits_; }
    int maxProcessWideOverlap() const { return processWideMeter_.max(); }

private:
    /// Marks a call that the seam must serialise across the process.
    class ProcessWide
    {
    public:
        explicit ProcessWide(FakeHidBackend& backend)
            : backend_(backend), scope_(backend.processWideMeter_)
        {
            ++backend_.processWideScratch_;
        }

    private:
        FakeHidBackend& backend_;
        OverlapMeter::Scope scope_;
    };

    class Handle final : public IHidBackendDevice
    {
    public:
        Handle(FakeHidBackend& backend, std::shared_ptr<FakeHidDevice> device)
            : backend_(backend), device_(std::move(device))
        {}
        ~Handle() override
        {
            ProcessWide call(backend_); // closing is a process-wide call too
            device_->closed();
        }
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

        int setNonblocking(bool nonblocking) override
        {
            nonblocking_ = nonblocking;
            return device_->unplugged() ? -1 : 0;
        }
        int write(const uint8_t* data, size_t length) override
        {
            ++writeScratch_;
            return device_->write(data, length);
        }
        int readTimeout(uint8_t* data, size_t length, int milliseconds) override
        {
            ++readScratch_;
            return device_->read(data, length, milliseconds, nonblocking_);
        }

    private:
        FakeHidBackend& backend_; // the seam keeps the backend alive while the handle lives
        std::shared_ptr<FakeHidDevice> device_;
        // Unguarded per-handle state, like the real handle's: one reader and one
        // writer at a time, or ThreadSanitizer reports a race.
        bool nonblocking_ = false;
        unsigned readScratch_ = 0;
        unsigned writeScratch_ = 0;
    };

    std::vector<std::shared_ptr<FakeHidDevice>> snapshot() const
    {
        std::lock_guard lock(devicesMutex_);
        return devices_;
    }

    mutable std::mutex devicesMutex_;
    std::vector<std::shared_ptr<FakeHidDevice>> devices_;
    OverlapMeter processWideMeter_;
    unsigned processWideScratch_ = 0; // unguarded, like the HID stack's global state
    int inits_ = 0;
    int exits_ = 0;
};

} // namespace QuorixSDK::test
