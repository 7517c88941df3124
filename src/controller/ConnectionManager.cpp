#include "controller/ConnectionManager.h"

#include <atomic>
#include <limits>
#include <new>
#include <unordered_map>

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

bool ConnectionManager::takeFirst(std::uint64_t& handle, ControllerLease& controller) noexcept
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) {
        return false;
    }
    auto first = entries_.begin();
    handle = first->first;
    controller = std::move(first->second.controller);
    entries_.erase(first);
    return true;
}

void ConnectionManager::closeAll(const Closer& closer) noexcept
{
    std::uint64_t handle = 0;
    ControllerLease controller;
    while (takeFirst(handle, controller)) {
        closeQuietly(closer, handle, std::move(controller));
        controller = nullptr;
    }
}

} // namespace QuorixSDK
