// CallbackSystem: the application's callback registries and the thread that
// delivers events to them.
//
// Five registries (connected, disconnected, new value, error, log), each a
// list called in registration order.  The connected, disconnected and
// new-value lists hold new-style and older-style functions side by side; an
// entry is one or the other.  Producers never call callbacks themselves: they
// post an event, which the event thread (EventProcessorThread) delivers
// later, one at a time, in posting order across every kind.
//
// Posting (static, from any thread; returns at once, never throws):
//
//     CallbackSystem::postErrorEvent(handle, eSDKErrorReceiveTimeout);
//     CallbackSystem::postNewValueEvent(handle, status);
//
// A post does nothing when no callback system exists (before it is first
// created, or after destroy()); it never creates one.  Registration creates
// the system when none exists, so a callback registered before
// initialisation starts the event thread at that moment.
//
// Delivery and re-entrancy.  The event thread calls a registry's callbacks
// over a copy of the list taken under the list's lock and holds no list lock
// while they run, so a callback may call any library operation, including
// registering or removing callbacks of its own kind:
//  - a callback added during a delivery is first called for the next event;
//  - a callback removed during a delivery — by an earlier callback of the
//    same event — is not called for it any more;
//  - a removal from another thread waits for a delivery of that kind that is
//    in progress, so once it returns the function is neither running nor
//    called again (the application may then free what the callback uses).
//    A callback must therefore not wait for a thread that is removing a
//    callback of the same kind.
//
// Lifetime.  getInstance() and destroy() as for every process-wide service.
// Every static operation holds a use count on the system for its duration;
// destroy() unpublishes the system first (later posts do nothing), waits for
// the operations in progress to finish, then stops the event thread — which
// delivers what was queued before — and deletes the system.  destroy() from
// inside a callback cannot wait for the event thread: the system is then
// unpublished at once and deleted by the event thread when that callback
// returns.
#pragma once

#include "quorix/QuorixSDK.h"
#include "system/Mutex.h"

#include <cstdint>
#include <vector>

namespace QuorixSDK {

class EventProcessorThread;

/// One registry: a list of entries, its lock, and a delivery lock that the
/// event thread holds while it calls the registry's callbacks.
template <typename Entry> class CallbackRegistry
{
public:
    /// Appends entry unless an equal one is registered.  Thread-safe: yes.
    bool add(const Entry& entry) noexcept;
    /// Removes every entry equal to entry; true when there was one.  With
    /// waitForDelivery, first waits for a delivery in progress to end.
    /// Thread-safe: yes (waitForDelivery only off the event thread).
    bool remove(const Entry& entry, bool waitForDelivery) noexcept;
    /// True when an equal entry is registered.  Thread-safe: yes.
    bool contains(const Entry& entry) noexcept;
    /// Calls call(entry) for each entry in registration order, over a copy
    /// of the list, skipping entries removed by an earlier call.
    /// Event thread only.
    template <typename Call> void deliver(Call call);
    /// Removes every entry.  Thread-safe: yes.
    void clear() noexcept;

private:
    MutexHandle listLock_;
    MutexHandle deliveryLock_;
    std::vector<Entry> entries_; // guarded by listLock_
    uint64_t removals_ = 0;      // guarded by listLock_; counts removals
};

/// A registry element of the paired kinds: exactly one member is set.
template <typename NewStyle, typename OldStyle> struct CallbackPair
{
    NewStyle newStyle = nullptr;
    OldStyle oldStyle = nullptr;
    bool operator==(const CallbackPair&) const = default;
};

/// A registry element of the single kinds.
template <typename Function> struct CallbackSingle
{
    Function function = nullptr;
    bool operator==(const CallbackSingle&) const = default;
};

class CallbackSystem
{
public:
    using ConnectedEntry = CallbackPair<QuorixConnectedCallback, QuorixDeprecatedConnectedCallback>;
    using DisconnectedEntry =
        CallbackPair<QuorixDisconnectedCallback, QuorixDeprecatedDisconnectedCallback>;
    using NewValueEntry = CallbackPair<QuorixNewValueCallback, QuorixDeprecatedNewValueCallback>;
    using ErrorEntry = CallbackSingle<QuorixErrorCallback>;
    using LogEntry = CallbackSingle<QuorixLogCallback>;

    /// Creates the system on first use — registries, the event thread, and
    /// the runtime log's event sink — and returns it; null when it cannot be
    /// allocated.  The pointer stays valid until destroy(); code that may
    /// race with destroy() uses the static operations below instead.
    /// Thread-safe: yes.
    static CallbackSystem* getInstance() noexcept;
    /// Stops the event thread (after it delivered what was queued) and
    /// deletes the system; see Lifetime above.  Thread-safe: yes.
    static void destroy() noexcept;
    /// True while a system exists.  Thread-safe: yes.
    static bool exists() noexcept;

    // --- Registration -----------------------------------------------------
    // Create the system when none exists.  register: true when added, false
    // when the function is registered already in that registry (or is null,
    // or the system cannot be created).  unregister: true when it was
    // registered and has been removed.  Thread-safe: yes, also from inside
    // callbacks (see Delivery and re-entrancy).

    static bool registerConnectedCallbackHandler(QuorixConnectedCallback fn) noexcept;
    static bool registerDisconnectedCallbackHandler(QuorixDisconnectedCallback fn) noexcept;
    static bool registerNewValueCallbackHandler(QuorixNewValueCallback fn) noexcept;
    static bool registerErrorCallbackHandler(QuorixErrorCallback fn) noexcept;
    static bool registerLogCallbackHandler(QuorixLogCallback fn) noexcept;
    static bool unregisterConnectedCallbackHandler(QuorixConnectedCallback fn) noexcept;
    static bool unregisterDisconnectedCallbackHandler(QuorixDisconnectedCallback fn) noexcept;
    static bool unregisterNewValueCallbackHandler(QuorixNewValueCallback fn) noexcept;
    static bool unregisterErrorCallbackHandler(QuorixErrorCallback fn) noexcept;
    static bool unregisterLogCallbackHandler(QuorixLogCallback fn) noexcept;

    /// Older-style functions of the flat interface, stored and compared as
    /// the older-style member of the pair.  There is no older-style removal
    /// for the disconnected registry.
    static bool
    registerDeprecatedConnectedCallbackHandler(QuorixDeprecatedConnectedCallback fn) noexcept;
    static bool
    registerDeprecatedDisconnectedCallbackHandler(QuorixDeprecatedDisconnectedCallback fn) noexcept;
    static bool
    registerDeprecatedNewValueCallbackHandler(QuorixDeprecatedNewValueCallback fn) noexcept;
    static bool
    unregisterDeprecatedConnectedCallbackHandler(QuorixDeprecatedConnectedCallback fn) noexcept;
    static bool
    unregisterDeprecatedNewValueCallbackHandler(QuorixDeprecatedNewValueCallback fn) noexcept;
    /// True when fn is registered as an older-style function of that kind
    /// (the flat interface toggles on it).  Thread-safe: yes.
    static bool
    isDeprecatedConnectedCallbackRegistered(QuorixDeprecatedConnectedCallback fn) noexcept;
    static bool
    isDeprecatedNewValueCallbackRegistered(QuorixDeprecatedNewValueCallback fn) noexcept;

    // --- Posting ----------------------------------------------------------
    // Queue one event and return at once; nothing when no system or no event
    // thread object exists.  Thread-safe: yes, from any thread, including
    // callbacks and the runtime log (postLogEvent is its sink).

    static void postConnectionEvent(uint64_t handle) noexcept;
    static void postDisconnectionEvent(uint64_t handle) noexcept;
    static void postNewValueEvent(uint64_t handle, ControllerStatus status) noexcept;
    static void postErrorEvent(uint64_t handle, uint32_t code) noexcept;
    static void postLogEvent(LogSeverityCode severity, const char* text) noexcept;

    // --- Delivery ---------------------------------------------------------
    // Call the registry's functions in registration order: the new-style
    // member with every argument, or the older-style one with the arguments
    // it takes.  Exceptions thrown by a callback are caught and logged.
    // Event thread only.

    void invokeConnectedHandlers(uint64_t handle);
    void invokeDisconnectedHandlers(uint64_t handle);
    void invokeNewValueHandlers(uint64_t handle, ControllerStatus status);
    void invokeErrorHandlers(uint64_t handle, uint32_t code);
    void invokeLogHandlers(LogSeverityCode severity, const char* text);

    /// True when the event thread exists and runs.  Thread-safe: yes.
    bool eventThreadRunning() const noexcept;

    /// Deletes a system that destroy() unpublished from inside a callback,
    /// once no operation uses it any more.  Called by its event thread.
    static void finishDeferredDestroy(CallbackSystem* system) noexcept;

    CallbackSystem(const CallbackSystem&) = delete;
    CallbackSystem& operator=(const CallbackSystem&) = delete;

private:
    class Use;
    friend class Use;

    CallbackSystem() noexcept;
    ~CallbackSystem();

    bool onEventThread() const noexcept;

    CallbackRegistry<ConnectedEntry> connected_;
    CallbackRegistry<DisconnectedEntry> disconnected_;
    CallbackRegistry<NewValueEntry> newValue_;
    CallbackRegistry<ErrorEntry> error_;
    CallbackRegistry<LogEntry> log_;
    EventProcessorThread* thread_ = nullptr; // owned; null when it could not be allocated
    int users_ = 0; // static operations in progress; guarded by the lifetime lock
};

} // namespace QuorixSDK
