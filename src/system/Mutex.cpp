#include "system/Mutex.h"

#include <cerrno>
#include <ctime>
#include <new>
#include <pthread.h>
#include <thread>

namespace QuorixSDK {

class MutexHandlePrivate
{
public:
    pthread_mutex_t mutex{};
    pthread_mutexattr_t attributes{};
    // The thread holding the mutex, written only by that thread while it
    // holds it.  Lets an unlock by a thread that does not hold the mutex be
    // refused with EPERM before it reaches the platform (the error-checking
    // mutex would refuse it too, but race detectors treat the attempt itself
    // as a fault), and lets a condition wait check that its caller holds it.
    std::atomic<std::thread::id> owner{};
};

namespace {

// The handle's private part, or null when the handle cannot be used.
MutexHandlePrivate* usable(MutexHandle* handle, MutexHandlePrivate* d)
{
    return handle != nullptr && handle->isValid() && d != nullptr ? d : nullptr;
}

int lockPlatform(MutexHandlePrivate* d)
{
    if (d == nullptr)
        return EINVAL;
    const int rc = pthread_mutex_lock(&d->mutex);
    if (rc == 0)
        d->owner.store(std::this_thread::get_id());
    return rc;
}

int unlockPlatform(MutexHandlePrivate* d)
{
    if (d == nullptr)
        return EINVAL;
    if (d->owner.load() != std::this_thread::get_id())
        return EPERM;
    d->owner.store(std::thread::id());
    const int rc = pthread_mutex_unlock(&d->mutex);
    if (rc != 0)
        d->owner.store(std::this_thread::get_id());
    return rc;
}

} // namespace

// --- MutexHandle ---------------------------------------------------------

MutexHandle::MutexHandle() : d_(new (std::nothrow) MutexHandlePrivate)
{
    if (!d_) {
        error_ = ENOMEM;
        return;
    }
    error_ = pthread_mutexattr_init(&d_->attributes);
    if (error_ != 0)
        return;
    error_ = pthread_mutexattr_settype(&d_->attributes, PTHREAD_MUTEX_ERRORCHECK);
    if (error_ == 0)
        error_ = pthread_mutex_init(&d_->mutex, &d_->attributes);
    pthread_mutexattr_destroy(&d_->attributes);
    valid_.store(error_ == 0);
}

MutexHandle::~MutexHandle()
{
    MutexHandle::destroy();
}

void MutexHandle::destroy()
{
    if (valid_.exchange(false))
        pthread_mutex_destroy(&d_->mutex);
}

bool MutexHandle::isValid() const
{
    return valid_.load();
}

int MutexHandle::error() const
{
    return error_;
}

// --- Mutex -----------------------------------------------------------------

Mutex::Mutex(MutexHandle* handle, const char* /*name*/)
{
    d_.handle = handle;
}

bool Mutex::lock()
{
    const int rc = lockPlatform(usable(d_.handle, d_.handle ? d_.handle->d_.get() : nullptr));
    d_.lockFailed.store(rc != 0);
    d_.error.store(rc);
    return rc == 0;
}

bool Mutex::release()
{
    MutexHandlePrivate* m = usable(d_.handle, d_.handle ? d_.handle->d_.get() : nullptr);
    int rc = EINVAL;
    if (m != nullptr)
        rc = d_.lockFailed.exchange(false) ? EPERM : unlockPlatform(m);
    d_.error.store(rc);
    return rc == 0;
}

int Mutex::error() const
{
    return d_.error.load();
}

// --- MutexRAII -------------------------------------------------------------

MutexRAII::MutexRAII(MutexHandle* handle, const char* /*name*/)
{
    d_.handle = handle;
    d_.error = lockPlatform(usable(handle, handle ? handle->d_.get() : nullptr));
    d_.locked = d_.error == 0;
}

MutexRAII::~MutexRAII()
{
    if (d_.locked)
        MutexRAII::release();
}

int MutexRAII::error() const
{
    return d_.error;
}

bool MutexRAII::release()
{
    MutexHandlePrivate* m = usable(d_.handle, d_.handle ? d_.handle->d_.get() : nullptr);
    if (m == nullptr) {
        d_.error = EINVAL;
        d_.locked = false;
        return false;
    }
    if (!d_.locked) {
        d_.error = EPERM;
        return false;
    }
    d_.error = unlockPlatform(m);
    d_.locked = false;
    return d_.error == 0;
}

// --- ConditionVariable -----------------------------------------------------

class ConditionVariablePrivate
{
public:
    pthread_cond_t cond{};
    bool valid = false;
};

ConditionVariable::ConditionVariable() : d_(new (std::nothrow) ConditionVariablePrivate)
{
    if (!d_)
        return;
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0)
        return;
    // Deadlines on the monotonic clock: a change of the system time must not
    // stretch or cut a wait.
    if (pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0)
        d_->valid = pthread_cond_init(&d_->cond, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
}

ConditionVariable::~ConditionVariable()
{
    if (d_ && d_->valid)
        pthread_cond_destroy(&d_->cond);
}

bool ConditionVariable::isValid() const
{
    return d_ && d_->valid;
}

namespace {

timespec monotonicAfter(uint32_t ms)
{
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(ms / 1000);
    end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_nsec -= 1000000000L;
        ++end.tv_sec;
    }
    return end;
}

// One platform wait; the caller holds the mutex.  The owner mark is handed
// over with the mutex: other threads may take and release it meanwhile.
int waitPlatform(pthread_cond_t* cond, MutexHandlePrivate* m, const timespec& end)
{
    m->owner.store(std::thread::id());
    const int rc = pthread_cond_timedwait(cond, &m->mutex, &end);
    m->owner.store(std::this_thread::get_id());
    return rc;
}

MutexHandlePrivate* heldByCaller(MutexHandle* handle, MutexHandlePrivate* d)
{
    MutexHandlePrivate* m = usable(handle, d);
    return m != nullptr && m->owner.load() == std::this_thread::get_id() ? m : nullptr;
}

} // namespace

bool ConditionVariable::waitFor(MutexHandle* handle, uint32_t ms)
{
    MutexHandlePrivate* m = heldByCaller(handle, handle ? handle->d_.get() : nullptr);
    if (m == nullptr || !isValid())
        return false;
    const timespec end = monotonicAfter(ms);
    return waitPlatform(&d_->cond, m, end) == 0;
}

bool ConditionVariable::waitFor(MutexHandle* handle, uint32_t ms,
                                const std::function<bool()>& ready)
{
    MutexHandlePrivate* m = heldByCaller(handle, handle ? handle->d_.get() : nullptr);
    if (m == nullptr || !isValid())
        return false;
    const timespec end = monotonicAfter(ms);
    while (!ready()) {
        const int rc = waitPlatform(&d_->cond, m, end);
        if (rc == ETIMEDOUT)
            return ready();
        if (rc != 0 && rc != EINTR)
            return false;
    }
    return true;
}

void ConditionVariable::notifyOne()
{
    if (isValid())
        pthread_cond_signal(&d_->cond);
}

void ConditionVariable::notifyAll()
{
    if (isValid())
        pthread_cond_broadcast(&d_->cond);
}

} // namespace QuorixSDK
