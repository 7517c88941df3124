#include "controller/ConnectionManager.h"

#include "system/Log.h"
#include "system/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <new>
#include <unordered_map>
#include <vector>

namespace QuorixSDK {

namespace {

std::atomic<ConnectionManager*> gInstance{nullptr};
std::mutex gInstanceMutex;

// The source of handles, shared by every manager of the process: a handle is
// never issued twice, even after the singleton was destroyed and made again.
std::atomic<std::uint64_t> gLastHandle{0};

// Every controller a manager has registered, with its handle, until the
// object is deleted (see lastHandle).  Process-wide, like the handles.
std::mutex gLastHandlesMutex;
std::unordered_map<const IController*, std::uint64_t> gLastHandles;

void forgetLastHandle(const IController* controller) noexcept
{
    std::lock_guard<std::mutex> lock(gLastHandlesMutex);
    gLastHandles.erase(controller);
}

/// Owns a registered controller; the leases point into it.  The handle is
/// forgotten before the object goes, so a later controller at the same
/// address never inherits it.
struct RegisteredController
{
    ControllerOwner controller;
    RegisteredController() = default;
    RegisteredController(const RegisteredController&) = delete;
    RegisteredController& operator=(const RegisteredController&) = delete;
    RegisteredController(RegisteredController&&) = delete;
    RegisteredController& operator=(RegisteredController&&) = delete;
    ~RegisteredController() { forgetLastHandle(controller.get()); }
};

constexpr std::uint64_t kNoConnection = 0;
constexpr std::uint64_t kFlatNoConnection = std::numeric_limits<std::uint64_t>::max();

std::uint64_t issueHandle() noexcept
{
    std::uint64_t handle = 0;
    do {
        handle = gLastHandle.fetch_add(1, std::memory_order_relaxed) + 1;
    } while (handle == kNoConnection || handle == kFlatNoConnection);
    return handle;
}

void closeQuietly(const ConnectionManager::Closer& closer, std::uint64_t handle,
                  ControllerLease controller) noexcept
{
    try {
        if (closer) {
            closer(handle, std::move(controller));
            return;
        }
        if (controller->hasConnection()) {
            controller->close();
        }
    } catch (...) {
        // Teardown must get through every connection; a failing close leaves
        // nothing of this one to retry.
    }
}

/// Counts the closes of one teardown batch still running.
class PendingCloses
{
public:
    explicit PendingCloses(std::size_t count) : left_(count) {}
    void finished() noexcept
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --left_;
        }
        changed_.notify_all();
    }
    /// True when every close finished before the deadline.
    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return left_ == 0; });
    }
    std::size_t left() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return left_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t left_;
};

/// One connection's close during teardown, on a thread of its own.
class CloseThread : public Thread
{
public:
    CloseThread(const ConnectionManager::Closer& closer, std::uint64_t handle,
                ControllerLease controller, PendingCloses& pending)
        : closer_(closer), handle_(handle), controller_(std::move(controller)), pending_(pending)
    {}
    CloseThread(const CloseThread&) = delete;
    CloseThread& operator=(const CloseThread&) = delete;
    CloseThread(CloseThread&&) = delete;
    CloseThread& operator=(CloseThread&&) = delete;
    ~CloseThread() override { kill(); }

    /// Closes on the caller's thread instead (this thread did not start).
    void closeHere() noexcept { run(); }

    int run() override
    {
        closeQuietly(closer_, handle_, std::move(controller_));
        controller_ = nullptr;
        pending_.finished();
        return 0;
    }

private:
    const ConnectionManager::Closer& closer_;
    const std::uint64_t handle_;
    ControllerLease controller_;
    PendingCloses& pending_;
};

/// Every close of a teardown batch normally ends well within this (a serial
/// close waits up to 2 s for its disconnect commands, plus the reply deadlines
/// of what was still queued).  Past it the teardown says so in the log and
/// waits on: the closes are bounded by their own deadlines, and the
/// services they use are destroyed after the teardown, so none may be left
/// behind.
constexpr std::chrono::milliseconds kTeardownPatience{60000};

/// Closes a batch of connections side by side, so that library exit takes
/// about one close's time however many connections are open.
void closeSideBySide(const ConnectionManager::Closer& closer,
                     std::vector<std::pair<std::uint64_t, ControllerLease>>& batch) noexcept
{
    if (batch.size() == 1) {
        closeQuietly(closer, batch.front().first, std::move(batch.front().second));
        return;
    }
    PendingCloses pending(batch.size());
    std::vector<std::unique_ptr<CloseThread>> threads;
    std::vector<std::unique_ptr<CloseThread>> unstarted;
    try {
        threads.reserve(batch.size());
        unstarted.reserve(batch.size());
    } catch (...) {
        // No room to track threads: close one after the other.
        for (auto& [handle, controller] : batch)
            closeQuietly(closer, handle, std::move(controller));
        return;
    }
    for (auto& [handle, controller] : batch) {
        std::unique_ptr<CloseThread> thread(new (std::nothrow)
                                                CloseThread(closer, handle, controller, pending));
        if (!thread) {
            closeQuietly(closer, handle, std::move(controller));
            pending.finished();
            continue;
        }
        controller = nullptr; // the thread holds the reference now
        if (thread->start())
            threads.push_back(std::move(thread));
        else
            unstarted.push_back(std::move(thread)); // closed below, after the others started
    }
    for (auto& thread : unstarted)
        thread->closeHere();
    if (!pending.waitFor(kTeardownPatience)) {
        if (Log* log = Log::getInstance())
            log->writeWarning("Still closing [%u] connections after [%u] ms, waiting for them to "
                              "finish.",
                              static_cast<unsigned>(pending.left()),
                              static_cast<unsigned>(kTeardownPatience.count()));
    }
    threads.clear(); // joins
}

} // namespace

ConnectionManager* ConnectionManager::getInstance() noexcept
{
    ConnectionManager* manager = gInstance.load(std::memory_order_acquire);
    if (manager != nullptr) {
        return manager;
    }
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    manager = gInstance.load(std::memory_order_relaxed);
    if (manager == nullptr) {
        manager = new (std::nothrow) ConnectionManager;
        gInstance.store(manager, std::memory_order_release);
    }
    return manager;
}

void ConnectionManager::destroy(const Closer& closer) noexcept
{
    // The manager stays reachable while its connections close: their
    // threads still look up handles until they have stopped.
    ConnectionManager* manager = gInstance.load(std::memory_order_acquire);
    if (manager == nullptr) {
        return;
    }
    manager->closeAll(closer);
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        gInstance.store(nullptr, std::memory_order_release);
    }
    delete manager;
}

ConnectionManager::~ConnectionManager()
{
    closeAll(nullptr);
}

std::uint64_t ConnectionManager::registerConnection(ControllerOwner& controller,
                                                    const CommsInfo* info,
                                                    const USBDeviceInfo* device) noexcept
{
    if (!controller) {
        return kNoConnection;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t handle = issueHandle();
    // The entry is allocated before ownership moves, so every failure leaves
    // the controller with the caller.
    decltype(entries_)::iterator entry;
    try {
        entry = entries_.try_emplace(handle).first;
    } catch (...) {
        return kNoConnection;
    }
    // Everything that can fail is done before ownership moves.
    std::shared_ptr<RegisteredController> holder;
    try {
        holder = std::make_shared<RegisteredController>();
        std::lock_guard<std::mutex> handles(gLastHandlesMutex);
        gLastHandles[controller.get()] = handle;
    } catch (...) {
        entries_.erase(entry);
        return kNoConnection;
    }
    holder->controller = std::move(controller);
    entry->second.controller = ControllerLease(holder, holder->controller.get());
    if (info != nullptr) {
        entry->second.info = *info;
    }
    if (device != nullptr) {
        entry->second.device = *device;
    }
    // Set under the lock, so no lookup can see the entry before the
    // controller knows its handle.
    entry->second.controller->setConnectionHandle(handle);
    return handle;
}

bool ConnectionManager::unregisterConnection(std::uint64_t handle,
                                             ControllerLease& controller) noexcept
{
    ControllerLease previous = std::move(controller);
    controller = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto entry = entries_.find(handle);
        if (entry != entries_.end()) {
            controller = std::move(entry->second.controller);
            entries_.erase(entry);
        }
    }
    // A reference the caller passed in goes only now, outside the lock.
    previous.reset();
    return controller != nullptr;
}

ControllerLease ConnectionManager::getController(std::uint64_t handle) const noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = entries_.find(handle);
    return entry != entries_.end() ? entry->second.controller : nullptr;
}

std::uint64_t ConnectionManager::getHandle(const IController* controller) const noexcept
{
    if (controller == nullptr) {
        return kNoConnection;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [handle, entry] : entries_) {
        if (entry.controller.get() == controller) {
            return handle;
        }
    }
    return kNoConnection;
}

std::uint64_t ConnectionManager::lastHandle(const IController* controller) noexcept
{
    std::lock_guard<std::mutex> lock(gLastHandlesMutex);
    auto found = gLastHandles.find(controller);
    return found != gLastHandles.end() ? found->second : kNoConnection;
}

bool ConnectionManager::getConnectionInfo(std::uint64_t handle, CommsInfo& info) const noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = entries_.find(handle);
    if (entry == entries_.end()) {
        return false;
    }
    info = entry->second.info;
    return true;
}

bool ConnectionManager::getConnectionInfo(std::uint64_t handle,
                                          std::pair<CommsInfo, USBDeviceInfo>& pair) const noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto entry = entries_.find(handle);
    if (entry == entries_.end()) {
        return false;
    }
    pair.first = entry->second.info;
    pair.second = entry->second.device;
    return true;
}

bool ConnectionManager::getConnectionInfoList(
    std::list<std::pair<CommsInfo, USBDeviceInfo>>& list) const noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        for (const auto& [handle, entry] : entries_) {
            list.emplace_back(entry.info, entry.device);
        }
    } catch (...) {
        return false;
    }
    return true;
}

std::list<ControllerLease> ConnectionManager::controllers() const noexcept
{
    std::list<ControllerLease> leases;
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        for (const auto& [handle, entry] : entries_)
            leases.push_back(entry.controller);
    } catch (...) {
        leases.clear(); // no reference is the last one while entries hold theirs
    }
    return leases;
}

std::size_t ConnectionManager::connectionCount() const noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

bool ConnectionManager::takeAll(
    std::vector<std::pair<std::uint64_t, ControllerLease>>& batch) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) {
        return false;
    }
    try {
        batch.reserve(entries_.size());
    } catch (...) {
        // No room for the batch: one at a time.
        auto first = entries_.begin();
        batch.emplace_back(first->first, std::move(first->second.controller));
        entries_.erase(first);
        return true;
    }
    for (auto& [handle, entry] : entries_) {
        batch.emplace_back(handle, std::move(entry.controller));
    }
    entries_.clear();
    return true;
}

void ConnectionManager::closeAll(const Closer& closer) noexcept
{
    std::vector<std::pair<std::uint64_t, ControllerLease>> batch;
    while (takeAll(batch)) {
        closeSideBySide(closer, batch);
        batch.clear();
    }
}

} // namespace QuorixSDK
