// ConnectionManager: the registry that turns the application's 64-bit
// connection handles into controller objects.
//
// A controller is registered once it has opened (the manager takes ownership
// and issues its handle) and unregistered when its connection is closed
// (ownership goes back to the closer).  Every per-connection operation starts
// with getController(handle); internal threads use getHandle(controller) to
// stamp their events.  The manager also keeps, per connection, the CommsInfo
// it was opened with and the USBDeviceInfo of the device found.
//
// Handles.  A handle is a number drawn from one process-wide counter, never
// from the controller's address, and is never issued twice in the life of
// the process (not even across library exit and re-initialisation).  So a
// handle kept after its connection closed names nothing, even when a later
// controller occupies the same memory: a late call fails cleanly instead of
// driving another box.  Handles are never 0 (no connection) and never all
// ones (the flat interface's "no connection"); they ascend in registration
// order, so iteration order is the order the connections were opened.
//
// Leases.  getController() answers a ControllerLease, a shared reference
// that keeps the controller alive while the caller uses it.  If another
// thread closes the connection meanwhile, the entry is gone at once (new
// lookups fail), the closer closes the transport, and the object is deleted
// when the last reference goes — by the closer, or by the thread whose call
// was in flight, on that thread.  A call that reaches a closed controller
// gets its no-connection answers (nothing is queued or sent).  Rules for
// lease holders: keep a lease for one call (one dispatched message), never
// store it; the threads of a connection use their own controller pointer and
// take no lease of it, so the last reference is never dropped on a thread
// that the controller's destruction would have to join.
//
// The lock.  One std::mutex guards the map.  It is held only to read or
// change the map and copy records in or out; no controller operation runs
// while it is held, and no reference is dropped under it (moving a lease out
// of an entry leaves the entry empty).  Teardown (closeAll) takes the entries
// out under the lock and releases it before closing the controllers (side by
// side, one thread each): closing can take seconds and posts events, and the
// closer may call back into the manager.
#pragma once

#include "controller/IController.h"
#include "quorix/QuorixSDK.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace QuorixSDK {

/// Sole ownership of a controller that is not (or no longer) registered.
using ControllerOwner = std::unique_ptr<IController>;
/// A shared reference to a registered controller (see Leases above).
using ControllerLease = std::shared_ptr<IController>;

class ConnectionManager
{
public:
    /// Closes one connection that teardown has taken out of the map: called
    /// with its former handle and the last reference the manager held.  The
    /// library passes the closing steps of its close message (close when
    /// connected, release, post the disconnection event).
    using Closer = std::function<void(std::uint64_t handle, ControllerLease controller)>;

    /// The manager, created on first use; null when that allocation failed.
    /// Thread-safe: yes.
    static ConnectionManager* getInstance() noexcept;
    /// Tears the singleton down: closeAll(closer), then deletes it; the next
    /// getInstance() creates a new one.  A null closer closes connected
    /// controllers and releases them, posting nothing.  Thread-safe: no —
    /// library exit, while no other application call is in progress.
    static void destroy(const Closer& closer = nullptr) noexcept;

    /// An empty manager.  The library uses the singleton; tests may make their
    /// own (handles stay unique across all managers).
    ConnectionManager() = default;
    /// Closes what is still registered as destroy(nullptr) does.
    virtual ~ConnectionManager();

    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    /// Registers an opened controller: takes it out of `controller`, stores
    /// it with copies of `*info` and `*device` (zeros for a null pointer) and
    /// returns its new handle.  Returns 0 and leaves `controller` with the
    /// caller when it is null or the entry cannot be allocated.
    /// Thread-safe: yes.
    std::uint64_t registerConnection(ControllerOwner& controller, const CommsInfo* info,
                                     const USBDeviceInfo* device) noexcept;
    /// Removes the entry of `handle`: true, with the manager's reference in
    /// `controller`, when it was registered; false and a null `controller`
    /// otherwise.  The controller is not closed here: the caller closes it and
    /// releases the reference.  Of several threads closing one handle exactly
    /// one gets the controller.  Thread-safe: yes.
    bool unregisterConnection(std::uint64_t handle, ControllerLease& controller) noexcept;
    /// A lease on the controller registered under `handle`, or null.
    /// Thread-safe: yes.
    ControllerLease getController(std::uint64_t handle) const noexcept;
    /// The handle under which `controller` is registered, or 0.
    /// Thread-safe: yes.
    std::uint64_t getHandle(const IController* controller) const noexcept;
    /// The handle `controller` is registered under or was last registered
    /// under, for as long as the object lives; 0 when it never was.  A
    /// connection being closed has already been unregistered: its transport
    /// stamps the events of the close (a command it could not send) with
    /// this handle, the one the application knew.  Handles are never issued
    /// twice, so the answer names no other connection.  Thread-safe: yes.
    static std::uint64_t lastHandle(const IController* controller) noexcept;
    /// Copies the CommsInfo of `handle`; false, `info` untouched, when the
    /// handle is not registered.  Thread-safe: yes.
    bool getConnectionInfo(std::uint64_t handle, CommsInfo& info) const noexcept;
    /// Copies both records of `handle`; false, `pair` untouched, when the
    /// handle is not registered.  Thread-safe: yes.
    bool getConnectionInfo(std::uint64_t handle,
                           std::pair<CommsInfo, USBDeviceInfo>& pair) const noexcept;
    /// Appends one pair per registered connection, in handle order, to
    /// `list` (which it does not clear).  False when an element could not be
    /// allocated (the list then holds the pairs appended before).
    /// Thread-safe: yes.
    bool getConnectionInfoList(std::list<std::pair<CommsInfo, USBDeviceInfo>>& list) const noexcept;
    /// Leases on every registered controller, in handle order (empty when
    /// the list cannot be allocated).  Keep them for one call, as any lease.
    /// Thread-safe: yes.
    std::list<ControllerLease> controllers() const noexcept;
    /// Number of registered connections.  Thread-safe: yes.
    std::size_t connectionCount() const noexcept;

    /// Teardown: while connections are registered, takes every entry out
    /// and, with the lock released, hands each to `closer` (null: close when
    /// connected, then release) on a thread of its own, so the closes run
    /// side by side and the whole takes about one close's time; returns when
    /// all have finished.  The closer must therefore be safe to run on
    /// several threads at once.  Connections registered meanwhile are closed
    /// too.  An exception from a closer is swallowed; teardown goes on.
    /// Thread-safe: yes.
    void closeAll(const Closer& closer = nullptr) noexcept;

private:
    struct Entry
    {
        ControllerLease controller;
        CommsInfo info{};
        USBDeviceInfo device{};
    };

    /// Takes every entry out of the map, in handle order (just the first
    /// when the batch cannot grow); false when empty.
    bool takeAll(std::vector<std::pair<std::uint64_t, ControllerLease>>& batch) noexcept;

    mutable std::mutex mutex_; ///< guards entries_
    std::map<std::uint64_t, Entry> entries_;
};

} // namespace QuorixSDK
