/*
 * Keeps the five callback registries in one process-wide system, published through a Lifetime
 * record that is never freed. The lock of that record guards the instance pointer and the use
 * count of each system. Every static operation builds a Use, which takes a count on the published
 * system (creating it only for registration) and drops it on scope exit. destroy() unpublishes
 * first, waits for the count to reach zero, then deletes. Posts hand events to the
 * EventProcessorThread, which later calls the invoke methods, each running
 * CallbackRegistry::deliver over a snapshot.
 */
#include "comms/CallbackSystem.h"

#include "comms/EventProcessorThread.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <algorithm>
#include <new>

namespace QuorixSDK {

// --- CallbackRegistry -------------------------------------------------------

template <typename Entry> bool CallbackRegistry<Entry>::add(const Entry& entry) noexcept
{
    // push_back can throw while growing the vector; the catch turns that into a plain false and
    // keeps the noexcept promise.
    try {
        MutexRAII guard(&listLock_, "");
        if (!guard.locked())
            return false;
        // Duplicates are refused, so a registry holds each function at most once and remove()
        // finds at most one match.
        if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end())
            return false;
        entries_.push_back(entry);
        return true;
    } catch (...) {
        return false; // out of memory: not registered
    }
}

// Takes the delivery lock before the list lock, the same order deliver() uses, so a removal and a
// delivery never each hold one lock while waiting for the other.
template <typename Entry>
bool CallbackRegistry<Entry>::remove(const Entry& entry, bool waitForDelivery) noexcept
{
    // Waiting for the delivery lock makes the removal final: when it returns,
    // the event thread is not inside this registry's callbacks and will not
    // call the function again.  (A guard on no handle takes nothing.)
    MutexRAII delivery(waitForDelivery ? &deliveryLock_ : nullptr, "");
    MutexRAII guard(&listLock_, "");
    if (!guard.locked())
        return false;
    const auto end = std::remove(entries_.begin(), entries_.end(), entry);
    if (end == entries_.end())
        return false;
    entries_.erase(end, entries_.end());
    // The counter lets deliver() skip its per-entry search for as long as no removal has happened
    // since its snapshot.
    ++removals_;
    return true;
}

template <typename Entry> bool CallbackRegistry<Entry>::contains(const Entry& entry) noexcept
{
    MutexRAII guard(&listLock_, "");
    return guard.locked() && std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
}

// The delivery lock is held for the whole event, not per callback, so a waiting remove() returns
// only after every callback of this event has run.
template <typename Entry> template <typename Call> void CallbackRegistry<Entry>::deliver(Call call)
{
    MutexRAII delivery(&deliveryLock_, "");
    std::vector<Entry> snapshot;
    uint64_t removalsSeen = 0;
    {
        MutexRAII guard(&listLock_, "");
        if (!guard.locked())
            return;
        snapshot = entries_; // may throw: the event is then not delivered
        removalsSeen = removals_;
    }
    // The callbacks run without the list lock, so they may add and remove
    // callbacks of this kind.  One that an earlier callback removed is skipped.
    for (const Entry& entry : snapshot) {
        {
            MutexRAII guard(&listLock_, "");
            // Example: the snapshot is [A, B, C] and A unregisters B. removals_ has moved on and B
            // is gone from entries_, so B is skipped, while C, still listed, is called. With no
            // removal at all, the search is never made.
            if (removals_ != removalsSeen &&
                std::find(entries_.begin(), entries_.end(), entry) == entries_.end())
                continue;
        }
        // Catching here keeps one throwing callback from stopping the later ones of the same event
        // or from escaping into the event thread.
        try {
            call(entry);
        } catch (...) {
            QUORIX_LOG_ERROR("An application callback threw an exception." QUORIX_AT);
        }
    }
}

template <typename Entry> void CallbackRegistry<Entry>::clear() noexcept
{
    MutexRAII guard(&listLock_, "");
    if (!guard.locked())
        return;
    // Counts one removal only when something was cleared. That is enough for a running deliver()
    // to search, find nothing and skip every remaining entry.
    removals_ += entries_.empty() ? 0 : 1;
    entries_.clear();
}

// --- Lifetime ---------------------------------------------------------------

namespace {

// Process-wide and never freed, so that a late caller during process exit
// still finds valid locks.
struct Lifetime
{
    MutexHandle lock;           // guards instance and every system's users_
    ConditionVariable released; // users_ of some system dropped to 0
    MutexHandle createLock;     // serialises creation
    CallbackSystem* instance = nullptr;
};

Lifetime* lifetime() noexcept
{
    // A function-local static is initialised once even under concurrent first calls. The nothrow
    // new yields null when allocation fails, which getInstance, destroy, exists and Use's
    // constructor test.
    static Lifetime* const l = new (std::nothrow) Lifetime;
    return l;
}

} // namespace

// A use count on the published system for the duration of a static
// operation.  New uses never wait for a destroy() in progress: they find no
// system, so nothing that destroy() waits for can wait for destroy().
class CallbackSystem::Use
{
public:
    // Works in two passes. The first takes a count on the published system. If none is published
    // and create is set, getInstance() publishes one and the second pass takes the count under the
    // lock. If destroy() unpublishes in between, the second pass finds nothing and the Use stays
    // empty.
    explicit Use(bool create) noexcept
    {
        Lifetime* l = lifetime();
        if (l == nullptr)
            return;
        for (int attempt = 0; attempt < 2; ++attempt) {
            {
                MutexRAII guard(&l->lock, "");
                if (!guard.locked())
                    return;
                if (l->instance != nullptr) {
                    system_ = l->instance;
                    ++system_->users_;
                    return;
                }
            }
            // The pointer getInstance() returns is not used directly, because it could be deleted
            // before a count is held on it.
            if (!create || getInstance() == nullptr)
                return;
        }
    }

    // A null system_ means no count was taken. Dropping the last count wakes a destroy() blocked
    // in waitUnused().
    ~Use()
    {
        if (system_ == nullptr)
            return;
        Lifetime* l = lifetime();
        MutexRAII guard(&l->lock, "");
        if (--system_->users_ == 0)
            l->released.notifyAll();
    }

    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    CallbackSystem* get() const { return system_; }

    /// Waits until no operation uses system (unpublished already).
    static void waitUnused(CallbackSystem* system) noexcept
    {
        Lifetime* l = lifetime();
        MutexRAII guard(&l->lock, "");
        // Each wait is bounded and the count is re-checked in the loop, so the loop ends once the
        // count is seen at zero, even without a notification.
        while (guard.locked() && system->users_ > 0)
            l->released.waitFor(&l->lock, 1000, [system] { return system->users_ == 0; });
    }

private:
    CallbackSystem* system_ = nullptr;
};

// Creation is double-checked. The fast path only reads the published pointer, and createLock lets
// a single caller build. The second check catches a system that another caller published while
// this one waited for createLock.
CallbackSystem* CallbackSystem::getInstance() noexcept
{
    Lifetime* l = lifetime();
    if (l == nullptr)
        return nullptr;
    {
        MutexRAII guard(&l->lock, "");
        if (l->instance != nullptr)
            return l->instance;
    }
    MutexRAII creating(&l->createLock, "");
    if (!creating.locked())
        return nullptr;
    {
        MutexRAII guard(&l->lock, "");
        if (l->instance != nullptr)
            return l->instance;
    }
    // The system is built without the lifetime lock held. Its constructor starts a thread and may
    // log, and once the sink is installed a log write posts through Use, which takes that lock.
    // With no instance published yet, that post does nothing.
    CallbackSystem* system = nullptr;
    try {
        system = new (std::nothrow) CallbackSystem;
    } catch (...) {
        system = nullptr;
    }
    if (system == nullptr)
        return nullptr;
    {
        MutexRAII guard(&l->lock, "");
        // Publishing only after construction means no Use ever sees a half-built system.
        l->instance = system;
    }
    // The sink posts through the published system and does nothing without
    // one, so it stays installed across destroy() and re-creation.
    Log::setEventSink(&CallbackSystem::postLogEvent);
    return system;
}

void CallbackSystem::destroy() noexcept
{
    Lifetime* l = lifetime();
    if (l == nullptr)
        return;
    CallbackSystem* system = nullptr;
    {
        MutexRAII guard(&l->lock, "");
        if (!guard.locked())
            return;
        system = l->instance;
        l->instance = nullptr; // from here on posts do nothing
    }
    if (system == nullptr)
        return;
    if (system->onEventThread()) {
        // Called from inside a callback: the event thread cannot wait for
        // itself.  It ends after this callback and deletes the system.
        system->thread_->stopAndReleaseOwner();
        return;
    }
    // Uses that began before the unpublish may still be pushing or registering. Deleting only
    // after they end keeps thread_ and the registries alive for them.
    Use::waitUnused(system);
    delete system;
}

// The same wait-then-delete as destroy(), run by the event thread once the callback that called
// destroy() has returned, so it no longer waits for itself.
void CallbackSystem::finishDeferredDestroy(CallbackSystem* system) noexcept
{
    Use::waitUnused(system);
    delete system;
}

bool CallbackSystem::exists() noexcept
{
    Lifetime* l = lifetime();
    if (l == nullptr)
        return false;
    MutexRAII guard(&l->lock, "");
    return l->instance != nullptr;
}

// A failed allocation or start does not fail construction: getInstance() publishes the system
// either way, so registration still succeeds.
CallbackSystem::CallbackSystem() noexcept
{
    try {
        thread_ = new (std::nothrow) EventProcessorThread(this);
    } catch (...) {
        thread_ = nullptr;
    }
    if (thread_ == nullptr)
        return;               // no thread: every post is dropped
    thread_->setPriority(-2); // refused under the default policy; the thread runs at 0
    if (thread_->start(0) && thread_->status() == IThread::eThreadStatusRunning) {
        thread_->setPriority(0);
        if (LoggingLevel() >= 1)
            if (Log* log = Log::getInstance())
                log->writeInformation("The event processor thread has started operation.");
    } else {
        // The thread object stays: posts are queued, nothing delivers them.
        QUORIX_LOG_ERROR("Failed to start event processor thread." QUORIX_AT);
        PrintTechnicalSupportMessage();
    }
}

// The thread is stopped and freed before the registries are cleared, so no delivery runs over a
// list that is being emptied.
CallbackSystem::~CallbackSystem()
{
    Log* log = CreateLogFile() ? Log::getInstance() : nullptr;
    if (log != nullptr)
        log->writeInformation("Closing event processor thread.");
    if (thread_ != nullptr) {
        thread_->stop();
        thread_->kill(); // delivers what is queued, then ends; from itself: no wait
        delete thread_;
        thread_ = nullptr;
    }
    if (log != nullptr)
        log->writeInformation("Callback error thread closed.");
    connected_.clear();
    disconnected_.clear();
    newValue_.clear();
    error_.clear();
    log_.clear();
}

bool CallbackSystem::onEventThread() const noexcept
{
    return thread_ != nullptr && thread_->isCurrentThread();
}

bool CallbackSystem::eventThreadRunning() const noexcept
{
    return thread_ != nullptr && thread_->status() == IThread::eThreadStatusRunning;
}

// --- Registration -----------------------------------------------------------

// Each registration operation is the same few lines around its registry and
// the entry it stores; the older-style ones store the second member of a pair.
#define QUORIX_REGISTRATION(Name, registry, Function, entry)                                       \
    bool CallbackSystem::register##Name##CallbackHandler(Function fn) noexcept                     \
    {                                                                                              \
        if (fn == nullptr)                                                                         \
            return false;                                                                          \
        Use use(true);                                                                             \
        return use.get() != nullptr && use.get()->registry.add(entry);                             \
    }

// A removal made from a callback runs on the event thread, which may already hold this registry's
// delivery lock inside deliver(). Waiting there would wait for itself, so it removes without
// waiting, and deliver()'s removal count skips the entry instead.
#define QUORIX_UNREGISTRATION(Name, registry, Function, entry)                                     \
    bool CallbackSystem::unregister##Name##CallbackHandler(Function fn) noexcept                   \
    {                                                                                              \
        if (fn == nullptr)                                                                         \
            return false;                                                                          \
        Use use(false);                                                                            \
        CallbackSystem* system = use.get();                                                        \
        return system != nullptr && system->registry.remove(entry, !system->onEventThread());      \
    }

// Both styles share one registry: a new-style function goes in the first member and an older-style
// one in the second.
QUORIX_REGISTRATION(Connected, connected_, QuorixConnectedCallback, (ConnectedEntry{fn, nullptr}))
QUORIX_REGISTRATION(Disconnected, disconnected_, QuorixDisconnectedCallback,
                    (DisconnectedEntry{fn, nullptr}))
QUORIX_REGISTRATION(NewValue, newValue_, QuorixNewValueCallback, (NewValueEntry{fn, nullptr}))
QUORIX_REGISTRATION(Error, error_, QuorixErrorCallback, (ErrorEntry{fn}))
QUORIX_REGISTRATION(Log, log_, QuorixLogCallback, (LogEntry{fn}))
QUORIX_REGISTRATION(DeprecatedConnected, connected_, QuorixDeprecatedConnectedCallback,
                    (ConnectedEntry{nullptr, fn}))
QUORIX_REGISTRATION(DeprecatedDisconnected, disconnected_, QuorixDeprecatedDisconnectedCallback,
                    (DisconnectedEntry{nullptr, fn}))
QUORIX_REGISTRATION(DeprecatedNewValue, newValue_, QuorixDeprecatedNewValueCallback,
                    (NewValueEntry{nullptr, fn}))

QUORIX_UNREGISTRATION(Connected, connected_, QuorixConnectedCallback, (ConnectedEntry{fn, nullptr}))
QUORIX_UNREGISTRATION(Disconnected, disconnected_, QuorixDisconnectedCallback,
                      (DisconnectedEntry{fn, nullptr}))
QUORIX_UNREGISTRATION(NewValue, newValue_, QuorixNewValueCallback, (NewValueEntry{fn, nullptr}))
QUORIX_UNREGISTRATION(Error, error_, QuorixErrorCallback, (ErrorEntry{fn}))
QUORIX_UNREGISTRATION(Log, log_, QuorixLogCallback, (LogEntry{fn}))
QUORIX_UNREGISTRATION(DeprecatedConnected, connected_, QuorixDeprecatedConnectedCallback,
                      (ConnectedEntry{nullptr, fn}))
QUORIX_UNREGISTRATION(DeprecatedNewValue, newValue_, QuorixDeprecatedNewValueCallback,
                      (NewValueEntry{nullptr, fn}))

#undef QUORIX_REGISTRATION
#undef QUORIX_UNREGISTRATION

bool CallbackSystem::isDeprecatedConnectedCallbackRegistered(
    QuorixDeprecatedConnectedCallback fn) noexcept
{
    // Use(false) means a query never creates the system; with none, it answers false.
    Use use(false);
    return fn != nullptr && use.get() != nullptr &&
           use.get()->connected_.contains(ConnectedEntry{nullptr, fn});
}

bool CallbackSystem::isDeprecatedNewValueCallbackRegistered(
    QuorixDeprecatedNewValueCallback fn) noexcept
{
    Use use(false);
    return fn != nullptr && use.get() != nullptr &&
           use.get()->newValue_.contains(NewValueEntry{nullptr, fn});
}

// --- Posting ----------------------------------------------------------------

void CallbackSystem::postConnectionEvent(uint64_t handle) noexcept
{
    // The Use count keeps destroy() from deleting the system, and so thread_, while the event is
    // pushed.
    Use use(false);
    if (use.get() != nullptr && use.get()->thread_ != nullptr)
        use.get()->thread_->pushConnectionEvent(handle);
}

void CallbackSystem::postDisconnectionEvent(uint64_t handle) noexcept
{
    Use use(false);
    if (use.get() != nullptr && use.get()->thread_ != nullptr)
        use.get()->thread_->pushDisconnectionEvent(handle);
}

void CallbackSystem::postNewValueEvent(uint64_t handle, ControllerStatus status) noexcept
{
    Use use(false);
    if (use.get() != nullptr && use.get()->thread_ != nullptr)
        use.get()->thread_->pushNewValueEvent(handle, status);
}

void CallbackSystem::postErrorEvent(uint64_t handle, uint32_t code) noexcept
{
    Use use(false);
    if (use.get() != nullptr && use.get()->thread_ != nullptr)
        use.get()->thread_->pushErrorEvent(handle, code);
}

void CallbackSystem::postLogEvent(LogSeverityCode severity, const char* text) noexcept
{
    Use use(false);
    if (use.get() != nullptr && use.get()->thread_ != nullptr)
        use.get()->thread_->pushLogEvent(severity, text);
}

// --- Delivery ---------------------------------------------------------------

void CallbackSystem::invokeConnectedHandlers(uint64_t handle)
{
    // The older-style connected function takes no arguments, so the handle is dropped for it.
    connected_.deliver([handle](const ConnectedEntry& e) {
        if (e.newStyle != nullptr)
            e.newStyle(handle);
        else if (e.oldStyle != nullptr)
            e.oldStyle();
    });
}

void CallbackSystem::invokeDisconnectedHandlers(uint64_t handle)
{
    disconnected_.deliver([handle](const DisconnectedEntry& e) {
        if (e.newStyle != nullptr)
            e.newStyle(handle);
        else if (e.oldStyle != nullptr)
            e.oldStyle();
    });
}

void CallbackSystem::invokeNewValueHandlers(uint64_t handle, ControllerStatus status)
{
    // An older-style new-value function receives the handle but not the status.
    newValue_.deliver([handle, status](const NewValueEntry& e) {
        if (e.newStyle != nullptr)
            e.newStyle(handle, status);
        else if (e.oldStyle != nullptr)
            e.oldStyle(handle);
    });
}

void CallbackSystem::invokeErrorHandlers(uint64_t handle, uint32_t code)
{
    // No null test is made here: registration refuses null functions, so every entry holds one.
    error_.deliver([handle, code](const ErrorEntry& e) { e.function(handle, code); });
}

void CallbackSystem::invokeLogHandlers(LogSeverityCode severity, const char* text)
{
    log_.deliver([severity, text](const LogEntry& e) { e.function(severity, text); });
}

} // namespace QuorixSDK
