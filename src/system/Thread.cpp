#include "system/Thread.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace QuorixSDK {

class ThreadPrivate;

// Hands the platform thread's calls back to the owning Thread.  The platform
// thread shares ownership of the delegate, so it stays valid even when a
// thread deletes its own object; the owner pointer is then cleared and the
// remaining calls are skipped.  Only the platform thread itself clears it,
// so it is never read and cleared concurrently.
class ThreadDelegate
{
public:
    ThreadDelegate(Thread* owner, const ThreadPrivate* impl) : owner_(owner), impl_(impl) {}

    int initialise() { return owner_ ? owner_->initialise() : 0; }
    int run() { return owner_ ? owner_->run() : 0; }
    void cleanup()
    {
        if (owner_)
            owner_->cleanup();
    }
    int error() const { return owner_ ? owner_->error() : 0; }
    void setError(int error)
    {
        if (owner_)
            owner_->setError(error);
    }
    void setStatus(IThread::Status status)
    {
        if (owner_)
            owner_->setStatus(status);
    }
    void orphan() { owner_ = nullptr; }
    const ThreadPrivate* impl() const { return impl_; }

private:
    Thread* owner_;
    const ThreadPrivate* impl_;
};

namespace {

// The ThreadPrivate whose platform thread is the calling one, if any.  Used
// only for comparison, never dereferenced.
thread_local const ThreadPrivate* tCurrentThread = nullptr;

void* threadEntry(void* argument)
{
    std::shared_ptr<ThreadDelegate> delegate;
    {
        auto* holder = static_cast<std::shared_ptr<ThreadDelegate>*>(argument);
        delegate = std::move(*holder);
        delete holder;
    }
    tCurrentThread = delegate->impl();

    int result = delegate->initialise();
    delegate->setError(result);
    if (result == 0) {
        delegate->setStatus(IThread::eThreadStatusRunning);
        result = delegate->run();
        delegate->setError(result);
        delegate->setStatus(result == 0 ? IThread::eThreadStatusStopped
                                        : IThread::eThreadStatusError);
    } else {
        delegate->setStatus(IThread::eThreadStatusError);
    }
    delegate->cleanup();

    tCurrentThread = nullptr;
    return nullptr;
}

// The signals a process receives from outside (Ctrl-C, a terminal hang-up,
// kill, timers, children).  The kernel hands a process-directed signal to any
// thread that does not block it; were that a library thread, the
// application's handler would run there, at a moment the application does
// not expect (and under a sanitizer, perhaps only long after).  Library
// threads block them, so they reach the application's own threads.  Faults
// (SIGSEGV, SIGBUS, ...) stay unblocked: they belong to the thread that
// caused them.
constexpr int kAsynchronousSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                                        SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH};

/// Blocks the asynchronous signals in the calling thread for its lifetime, so
/// that a thread created meanwhile inherits the mask; the caller's own mask
/// is restored afterwards.
class AsynchronousSignalsBlocked
{
public:
    AsynchronousSignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : kAsynchronousSignals)
            sigaddset(&blocked, signal);
        restore_ = pthread_sigmask(SIG_BLOCK, &blocked, &previous_) == 0;
    }
    ~AsynchronousSignalsBlocked()
    {
        if (restore_)
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    AsynchronousSignalsBlocked(const AsynchronousSignalsBlocked&) = delete;
    AsynchronousSignalsBlocked& operator=(const AsynchronousSignalsBlocked&) = delete;

private:
    sigset_t previous_{};
    bool restore_ = false;
};

} // namespace

// The platform part of a Thread.
//
// Locks: joinLock_ serialises start(), kill() and destroy() across callers
// (it is held while joining); controlLock_ guards the platform handle and the
// delegate and is never held while waiting for the thread; waitLock_ guards
// the wake-up event.  Order: joinLock_, then controlLock_; waitLock_ alone.
class ThreadPrivate : public IThread
{
public:
    explicit ThreadPrivate(Thread* owner) : owner_(owner) {}
    ~ThreadPrivate() override { ThreadPrivate::destroy(); }

    ThreadPrivate(const ThreadPrivate&) = delete;
    ThreadPrivate& operator=(const ThreadPrivate&) = delete;

    bool start(int stackSize) override;
    void stop() override { setTerminate(); }
    bool kill() override;
    bool setPriority(int priority) override;
    bool setAffinity(int mask) override;
    Status status() const override { return status_.load(); }
    int error() const override { return error_.load(); }
    void destroy() override;
    bool terminate() const override { return terminate_.load(); }
    void setTerminate() override;
    void setError(int error) override { error_.store(error); }
    void setStatus(Status status) override { status_.store(status); }

    void wake();
    bool waitFor(uint32_t ms);
    bool waitUntil(uint32_t ms, const std::function<bool()>& ready);
    bool isCurrentThread() const { return tCurrentThread == this; }

private:
    void joinPlatformThread();

    Thread* const owner_;

    std::mutex joinLock_;
    std::mutex controlLock_;
    pthread_t handle_{};
    bool joinable_ = false;
    int stackSize_ = 0;
    std::shared_ptr<ThreadDelegate> delegate_;

    std::atomic<int> error_{0};
    std::atomic<Status> status_{eThreadStatusIdle};
    std::atomic<bool> terminate_{false};

    std::mutex waitLock_;
    std::condition_variable waitCondition_;
    bool wakePending_ = false;
};

bool ThreadPrivate::start(int stackSize)
{
    // Joining our own platform thread (to start anew) would never return.
    if (isCurrentThread())
        return false;
    std::lock_guard<std::mutex> serial(joinLock_);
    if (status_.load() == eThreadStatusRunning)
        return false;
    // The previous run has ended or is in its last steps (cleanup): reap it.
    joinPlatformThread();

    terminate_.store(false);
    {
        std::lock_guard<std::mutex> wait(waitLock_);
        wakePending_ = false;
    }

    std::lock_guard<std::mutex> control(controlLock_);
    auto fail = [this](int code) {
        error_.store(code);
        status_.store(eThreadStatusStartFailed);
        return false;
    };

    std::shared_ptr<ThreadDelegate>* holder = nullptr;
    try {
        delegate_ = std::make_shared<ThreadDelegate>(owner_, this);
        holder = new std::shared_ptr<ThreadDelegate>(delegate_);
    } catch (const std::bad_alloc&) {
        delegate_.reset();
        return fail(ENOMEM);
    }

    pthread_attr_t attributes;
    int rc = pthread_attr_init(&attributes);
    if (rc != 0) {
        delete holder;
        return fail(rc);
    }
    rc = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    if (rc == 0 && stackSize > 0)
        rc = pthread_attr_setstacksize(&attributes, static_cast<size_t>(stackSize));
    if (rc != 0) {
        pthread_attr_destroy(&attributes);
        delete holder;
        return fail(rc);
    }
    stackSize_ = stackSize > 0 ? stackSize : 0;

    // Running before the thread exists: the new thread may finish (and set
    // stopped or error) before pthread_create returns, and must not be
    // overwritten afterwards.
    error_.store(0);
    status_.store(eThreadStatusRunning);
    {
        const AsynchronousSignalsBlocked blocked;
        rc = pthread_create(&handle_, &attributes, threadEntry, holder);
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        delete holder;
        return fail(rc);
    }
    joinable_ = true;
    return true;
}

void ThreadPrivate::joinPlatformThread()
{
    pthread_t handle{};
    bool joinable = false;
    {
        std::lock_guard<std::mutex> control(controlLock_);
        handle = handle_;
        joinable = joinable_;
        // Cleared before joining: nobody may use the handle once the join
        // has freed it.
        joinable_ = false;
    }
    if (joinable)
        pthread_join(handle, nullptr);
}

void ThreadPrivate::setTerminate()
{
    terminate_.store(true);
    // Taking the lock orders this with a waiter between its check of the
    // flag and its wait, so the notification cannot be missed.
    {
        std::lock_guard<std::mutex> wait(waitLock_);
    }
    waitCondition_.notify_all();
}

bool ThreadPrivate::kill()
{
    ThreadPrivate::setTerminate();
    if (isCurrentThread())
        return false;
    std::lock_guard<std::mutex> serial(joinLock_);
    joinPlatformThread();
    return true;
}

void ThreadPrivate::destroy()
{
    if (isCurrentThread()) {
        // A thread deleting its own object: it cannot wait for itself, so it
        // lets the platform thread finish on its own and cuts it loose.
        ThreadPrivate::setTerminate();
        std::lock_guard<std::mutex> control(controlLock_);
        if (joinable_)
            pthread_detach(handle_);
        joinable_ = false;
        if (delegate_)
            delegate_->orphan();
        delegate_.reset();
        tCurrentThread = nullptr;
    } else {
        ThreadPrivate::kill();
        std::lock_guard<std::mutex> control(controlLock_);
        delegate_.reset();
    }
    std::lock_guard<std::mutex> control(controlLock_);
    error_.store(0);
    status_.store(eThreadStatusIdle);
    terminate_.store(false);
    stackSize_ = 0;
}

bool ThreadPrivate::setPriority(int priority)
{
    std::lock_guard<std::mutex> control(controlLock_);
    if (!joinable_)
        return false;
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(handle_, &policy, &param) != 0)
        return false;
    if (priority < sched_get_priority_min(policy) || priority > sched_get_priority_max(policy))
        return false;
    param.sched_priority = priority;
    return pthread_setschedparam(handle_, policy, &param) == 0;
}

bool ThreadPrivate::setAffinity(int mask)
{
    const auto bits = static_cast<uint32_t>(mask);
    if (bits == 0)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (unsigned cpu = 0; cpu < 32; ++cpu)
        if ((bits >> cpu) & 1u)
            CPU_SET(cpu, &set);
    std::lock_guard<std::mutex> control(controlLock_);
    if (!joinable_)
        return false;
    return pthread_setaffinity_np(handle_, sizeof(set), &set) == 0;
}

void ThreadPrivate::wake()
{
    {
        std::lock_guard<std::mutex> wait(waitLock_);
        wakePending_ = true;
    }
    waitCondition_.notify_all();
}

bool ThreadPrivate::waitFor(uint32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(waitLock_);
    waitCondition_.wait_until(lock, deadline, [this] { return wakePending_ || terminate_.load(); });
    const bool early = wakePending_ || terminate_.load();
    wakePending_ = false;
    return early;
}

bool ThreadPrivate::waitUntil(uint32_t ms, const std::function<bool()>& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(waitLock_);
    while (!ready() && !terminate_.load()) {
        // A wake() only says "look again"; ready() has just been checked.
        wakePending_ = false;
        if (!waitCondition_.wait_until(lock, deadline,
                                       [this] { return wakePending_ || terminate_.load(); }))
            break;
    }
    wakePending_ = false;
    return ready();
}

// --- Thread ------------------------------------------------------------------

Thread::Thread() : impl_(new (std::nothrow) ThreadPrivate(this)) {}

Thread::~Thread()
{
    if (impl_)
        impl_->destroy();
}

bool Thread::start(int stackSize)
{
    return impl_ ? impl_->start(stackSize) : false;
}

void Thread::stop()
{
    if (impl_)
        impl_->stop();
}

bool Thread::kill()
{
    return impl_ ? impl_->kill() : false;
}

bool Thread::setPriority(int priority)
{
    return impl_ ? impl_->setPriority(priority) : false;
}

bool Thread::setAffinity(int mask)
{
    return impl_ ? impl_->setAffinity(mask) : false;
}

IThread::Status Thread::status() const
{
    return impl_ ? impl_->status() : eThreadStatusIdle;
}

int Thread::error() const
{
    return impl_ ? impl_->error() : 0;
}

void Thread::setInterval(uint32_t ms)
{
    interval_.store(ms);
}

uint32_t Thread::interval() const
{
    return interval_.load();
}

void Thread::destroy()
{
    if (impl_)
        impl_->destroy();
}

bool Thread::terminate() const
{
    return impl_ ? impl_->terminate() : false;
}

void Thread::setTerminate()
{
    if (impl_)
        impl_->setTerminate();
}

void Thread::setError(int error)
{
    if (impl_)
        impl_->setError(error);
}

void Thread::setStatus(Status status)
{
    if (impl_)
        impl_->setStatus(status);
}

int Thread::initialise()
{
    return 0;
}

void Thread::cleanup() {}

int Thread::run()
{
    return 0;
}

void Thread::wake()
{
    if (impl_)
        impl_->wake();
}

bool Thread::waitFor(uint32_t ms)
{
    return impl_ ? impl_->waitFor(ms) : false;
}

bool Thread::waitUntil(uint32_t ms, const std::function<bool()>& ready)
{
    return impl_ ? impl_->waitUntil(ms, ready) : ready();
}

bool Thread::isCurrentThread() const
{
    return impl_ ? impl_->isCurrentThread() : false;
}

} // namespace QuorixSDK
