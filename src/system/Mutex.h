// Mutexes: an owned platform mutex (MutexHandle) and two ways of taking it,
// explicitly (Mutex) or for a scope (MutexRAII).
//
// The handle is an error-checking mutex: a second lock by the thread that
// already holds it fails with 35 (EDEADLK) instead of deadlocking, unlocking
// a mutex the thread does not hold fails with 1 (EPERM).  A missing or invalid
// handle makes every operation record 22 (EINVAL) without blocking.  A failed
// lock leaves the caller running without the lock for that section, so code
// must not lock a handle it already holds.
//
//     MutexHandle queueLock;                 // owned by the guarded object
//     {
//         MutexRAII guard(&queueLock, "");   // locks here
//         queue.push_back(item);
//     }                                      // unlocks here
//
// ConditionVariable lets a thread holding a MutexHandle wait for a condition
// with a deadline on the monotonic clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace QuorixSDK {

class IMutexHandle
{
public:
    virtual void destroy() = 0;
    virtual bool isValid() const = 0;
    virtual int error() const = 0;
    virtual ~IMutexHandle() = default;
};

class MutexHandlePrivate;
class ConditionVariable;

class MutexHandle : public IMutexHandle
{
public:
    /// Creates the error-checking mutex; on failure the handle is invalid and
    /// error() holds the platform code.  Thread-safe: n/a (constructor).
    MutexHandle();
    /// Destroys the mutex.  Nobody may hold or wait on it.
    ~MutexHandle() override;

    MutexHandle(const MutexHandle&) = delete;
    MutexHandle& operator=(const MutexHandle&) = delete;

    /// Releases the platform mutex when valid; the handle is invalid afterwards.
    /// Thread-safe: no — nobody may hold, lock or wait on the handle meanwhile.
    void destroy() override;
    /// True while the platform mutex exists.  Thread-safe: yes (atomic).
    bool isValid() const override;
    /// The creation result (0 on success).  Thread-safe: yes.
    int error() const override;

private:
    friend class Mutex;
    friend class MutexRAII;
    friend class ConditionVariable;
    std::unique_ptr<MutexHandlePrivate> d_;
    std::atomic<bool> valid_{false};
    int error_ = 0;
};

class IMutex
{
public:
    virtual bool lock() = 0;
    virtual bool release() = 0;
    virtual int error() const = 0;
    virtual ~IMutex() = default;
};

/// Platform part of a Mutex: the borrowed handle and the last result.
struct MutexPrivate
{
    MutexHandle* handle = nullptr;
    std::atomic<int> error{0};
    /// Set when the last lock() failed: release() must not then unlock a
    /// mutex that this object did not lock.
    std::atomic<bool> lockFailed{false};
};

/// Explicit locking of a borrowed handle.  The object may be shared between
/// threads; the usual pattern is a local object per locked section.
class Mutex : public IMutex
{
public:
    /// Does not lock and does not own the handle; name serves diagnosis only.
    /// Thread-safe: n/a (constructor).
    explicit Mutex(MutexHandle* handle, const char* name = "");
    ~Mutex() override = default;

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// Locks the handle and records the platform result (35 when this thread
    /// already holds it, without blocking); records 22 for a missing or
    /// invalid handle.  True when the lock was taken.  Thread-safe: yes.
    bool lock() override;
    /// Unlocks and records the result; true on success.  False (recording 22)
    /// for a missing or invalid handle; false (recording 1) when the thread
    /// does not hold the lock or when the last lock() through this object
    /// failed — that lock found the mutex held by an outer section of the
    /// same thread, which must keep it.  Thread-safe: yes.
    bool release() override;
    /// The last recorded code, 0 after success.  Thread-safe: yes (atomic).
    int error() const override;

private:
    MutexPrivate d_;
};

class IMutexRAII
{
public:
    virtual int error() const = 0;
    virtual bool release() = 0;
    virtual ~IMutexRAII() = default;
};

/// Platform part of a MutexRAII: the borrowed handle, the last result and
/// whether this guard holds the lock.
struct MutexRAIIPrivate
{
    MutexHandle* handle = nullptr;
    int error = 0;
    bool locked = false;
};

/// Scope guard: locks in the constructor, unlocks in the destructor.  It only
/// ever unlocks what it locked itself: after a failed lock (e.g. 35, the same
/// thread already holds the mutex) or after release() the destructor leaves
/// the mutex alone, so a nested guard cannot drop an outer section's lock.
/// A guard belongs to one thread and one scope.
class MutexRAII : public IMutexRAII
{
public:
    /// Locks as Mutex::lock() does (22 for a missing or invalid handle,
    /// without blocking).  Thread-safe: n/a (constructor).
    explicit MutexRAII(MutexHandle* handle, const char* name = "");
    /// Unlocks when this guard still holds the lock.
    ~MutexRAII() override;

    MutexRAII(const MutexRAII&) = delete;
    MutexRAII& operator=(const MutexRAII&) = delete;

    /// The last recorded code: 0 after success.  Thread-safe: owning thread only.
    int error() const override;
    /// Unlocks early; true on success.  False recording 22 for a missing or
    /// invalid handle, false recording 1 when the guard does not hold the
    /// lock (failed lock, or released already).  Thread-safe: owning thread only.
    bool release() override;
    /// True while this guard holds the lock.  Thread-safe: owning thread only.
    bool locked() const { return d_.locked; }

private:
    MutexRAIIPrivate d_;
};

class ConditionVariablePrivate;

/// A condition variable on the monotonic clock, used with a MutexHandle
/// that the waiting thread holds (through Mutex or MutexRAII).  While waiting
/// the handle is released; it is held again when the wait returns.
///
///     MutexRAII guard(&sync.lock, "");
///     bool got = sync.signal.waitFor(&sync.lock, 2000, [&] { return sync.replied; });
///
/// The notifier changes the state under the same handle, then notifies.
class ConditionVariable
{
public:
    /// Thread-safe: n/a (constructor).  On failure isValid() is false and
    /// waits return at once.
    ConditionVariable();
    /// Nobody may wait on it any more.
    ~ConditionVariable();

    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    /// Thread-safe: yes.
    bool isValid() const;
    /// Waits up to ms milliseconds for a notification.  The caller holds
    /// handle.  True when notified (or woken spuriously), false on timeout,
    /// and false at once for a missing/invalid handle or condition or a
    /// handle the calling thread does not hold.  Thread-safe: yes.
    bool waitFor(MutexHandle* handle, uint32_t ms);
    /// Waits until ready() is true or ms milliseconds passed; returns ready()
    /// at the end (false at once, as above, when the wait is impossible).
    /// ready() runs with handle held.  Thread-safe: yes.
    bool waitFor(MutexHandle* handle, uint32_t ms, const std::function<bool()>& ready);
    /// Wakes one waiter.  Thread-safe: yes, with or without the handle held.
    void notifyOne();
    /// Wakes every waiter.  Thread-safe: yes, with or without the handle held.
    void notifyAll();

private:
    std::unique_ptr<ConditionVariablePrivate> d_;
};

} // namespace QuorixSDK
