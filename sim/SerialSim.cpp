/*
 * Simulates a box on a serial line through a pseudo-terminal: the constructor creates a wake-up
 * eventfd and the terminal and then starts one thread running run(). That thread polls the eventfd
 * and the master side, runs tasks that other threads post through runOnThread, so master_,
 * ownSlave_ and the line state are touched only there after construction. Input goes through
 * onBytes, which honours the handshake and cuts the byte stream into kPacketSize frames for the
 * SimDevice, while flushOutput writes replies that have fallen due through a bounded pending
 * buffer. Paths, error text and the plugged flag are guarded by stateLock_; online, handshake
 * count and line speed are atomics so any thread can read them.
 */
#include "SerialSim.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace QuorixSDK::sim {

namespace {

// The two handshake bytes; 0xF9 alone is held back until the next byte shows whether it starts a
// handshake.
constexpr uint8_t kHandshake0 = 0xF9;
constexpr uint8_t kHandshake1 = 0x0D;
/// Output kept for a host that does not read; beyond it replies are lost,
/// as they would be on a line nobody listens to.
constexpr size_t kMaxPendingOutput = size_t{64} * 1024;

/// The system's text for an error number; strerror_r, as other threads of
/// the process may be formatting errors at the same time.
std::string systemError(int error)
{
    // The GNU form of strerror_r is used: its char* result may point at text or at a static
    // string, and it is copied into the returned std::string.
    char text[128] = {};
    return ::strerror_r(error, text, sizeof text);
}

struct SpeedEntry
{
    speed_t code;
    uint32_t baud;
};

// Maps termios speed codes to baud rates for logging line-speed changes.
constexpr std::array<SpeedEntry, 31> kSpeeds{{
    {B0, 0},
    {B50, 50},
    {B75, 75},
    {B110, 110},
    {B134, 134},
    {B150, 150},
    {B200, 200},
    {B300, 300},
    {B600, 600},
    {B1200, 1200},
    {B1800, 1800},
    {B2400, 2400},
    {B4800, 4800},
    {B9600, 9600},
    {B19200, 19200},
    {B38400, 38400},
    {B57600, 57600},
    {B115200, 115200},
    {B230400, 230400},
    {B460800, 460800},
    {B500000, 500000},
    {B576000, 576000},
    {B921600, 921600},
    {B1000000, 1000000},
    {B1152000, 1152000},
    {B1500000, 1500000},
    {B2000000, 2000000},
    {B2500000, 2500000},
    {B3000000, 3000000},
    {B3500000, 3500000},
    {B4000000, 4000000},
}};

// A code not in the table gives 0, the same as B0.
uint32_t baudOf(speed_t code)
{
    for (const SpeedEntry& entry : kSpeeds) {
        if (entry.code == code) {
            return entry.baud;
        }
    }
    return 0;
}

} // namespace

// The box starts on line when no handshake is required; if the eventfd or the terminal cannot be
// made, no thread starts and error_ holds the reason, so ok() is false.
SerialSim::SerialSim(SimConfig config, SerialSimOptions options)
    : device_(std::move(config), kSerialFraming), options_(std::move(options))
{
    online_ = !options_.requireHandshake;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::string failure;
    if (wakeFd_ < 0) {
        failure = std::string("eventfd: ") + systemError(errno);
    } else if (openTerminal(failure)) {
        // The thread starts only after openTerminal has set master_, so run() never sees a
        // half-built terminal.
        thread_ = std::thread([this] { run(); });
        return;
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    error_ = failure;
}

// stop_ and a wake make poll() return; the join comes before closeTerminal so the thread is no
// longer using the descriptors, and only a symbolic link at linkPath is removed, never a regular
// file.
SerialSim::~SerialSim()
{
    stop_ = true;
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    closeTerminal();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
    if (!options_.linkPath.empty()) {
        struct stat st
        {};
        if (::lstat(options_.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            ::unlink(options_.linkPath.c_str());
        }
    }
}

bool SerialSim::ok() const
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return error_.empty() && plugged_;
}

std::string SerialSim::error() const
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return error_;
}

std::string SerialSim::slavePath() const
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return slavePath_;
}

std::string SerialSim::portPath() const
{
    if (!options_.linkPath.empty()) {
        return options_.linkPath;
    }
    return slavePath();
}

bool SerialSim::plugged() const
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return plugged_;
}

bool SerialSim::openTerminal(std::string& error)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        error = std::string("posix_openpt: ") + systemError(errno);
        return false;
    }
    char name[PATH_MAX] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        error = std::string("pseudo-terminal setup: ") + systemError(errno);
        ::close(master);
        return false;
    }
    int slave = -1;
    // open() is retried when a signal interrupts it.
    do {
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (slave < 0 && errno == EINTR);
    if (slave < 0) {
        error = std::string("open ") + name + ": " + systemError(errno);
        ::close(master);
        return false;
    }
    // Raw line from the start: no echo back into the master, no translation.
    // The speed starts away from 19200 so the host's own setting shows.
    termios tio{};
    // The slave starts raw at 9600 baud, so a host switching to 19200 shows up as a logged speed
    // change.
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&tio, B9600);
        ::cfsetospeed(&tio, B9600);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The master was made non-blocking just above, so run()'s reads and writes return EAGAIN
    // instead of stalling the thread.
    master_ = master;
    ownSlave_ = slave;
    // A new terminal is a new session: partial frame, unsent output, held 0xF9 and receiver state
    // are all reset.
    lineSpeed_ = 9600;
    frame_.clear();
    pendingOut_.clear();
    sawF9_ = false;
    online_ = !options_.requireHandshake;
    device_.resetReceiver();
    device_.discardOutput();
    if (!options_.linkPath.empty()) {
        struct stat st
        {};
        // An old link from an earlier terminal is replaced; if something other than a link sits at
        // linkPath, symlink() fails below.
        if (::lstat(options_.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            ::unlink(options_.linkPath.c_str());
        }
        if (::symlink(name, options_.linkPath.c_str()) != 0) {
            error = "symlink " + options_.linkPath + ": " + systemError(errno);
            // On a failed link the terminal is closed again, which also clears plugged_, so the
            // caller sees a clean failure.
            closeTerminal();
            return false;
        }
    }
    // Published under stateLock_ because slavePath() and portPath() read it from other threads.
    std::lock_guard<std::mutex> guard(stateLock_);
    slavePath_ = name;
    plugged_ = true;
    return true;
}

// Closing the master gives the host's open port a hang-up; closing our own slave as well lets the
// pseudo-terminal go away entirely.
void SerialSim::closeTerminal()
{
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (ownSlave_ >= 0) {
        ::close(ownSlave_);
        ownSlave_ = -1;
    }
    online_ = false;
    std::lock_guard<std::mutex> guard(stateLock_);
    plugged_ = false;
}

// Adds one to the eventfd counter; a full or failed write is ignored, since any pending count
// already wakes poll().
void SerialSim::wake()
{
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

// Runs the task inline when there is no thread or when already on it, which avoids waiting on
// itself; otherwise it takes a ticket (tasksPosted_ going from 4 to 5 means waiting until
// tasksRun_ reaches 5) or returns once stop_ is set, in which case the task may not have run.
void SerialSim::runOnThread(std::function<void()> task)
{
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) {
        task();
        return;
    }
    std::unique_lock<std::mutex> guard(taskLock_);
    tasks_.push_back(std::move(task));
    const uint64_t mine = ++tasksPosted_;
    wake();
    taskDone_.wait(guard, [&] { return tasksRun_ >= mine || stop_.load(); });
}

void SerialSim::unplug()
{
    // A second unplug finds master_ closed and logs nothing.
    runOnThread([this] {
        if (master_ < 0) {
            return;
        }
        closeTerminal();
        device_.resetReceiver();
        device_.discardOutput();
        logEvent(WireEvent::Unplugged, 0, {});
    });
}

// result is written through a reference; runOnThread returns only after the task ran or the thread
// stopped, and a failed replug stores the reason in error_ and leaves plugged_ false.
bool SerialSim::replug()
{
    bool result = false;
    runOnThread([this, &result] {
        closeTerminal();
        std::string failure;
        result = openTerminal(failure);
        if (result) {
            logEvent(WireEvent::Plugged, 0, slavePath());
        } else {
            std::lock_guard<std::mutex> guard(stateLock_);
            error_ = failure;
        }
    });
    return result;
}

void SerialSim::logEvent(WireEvent event, uint32_t baud, std::string note)
{
    WireRecord record;
    record.event = event;
    record.time = device_.elapsed();
    record.baud = baud;
    record.note = std::move(note);
    device_.wireLog().add(std::move(record));
}

// The master's terminal settings report the speed the host set on the slave; only a change is
// logged, e.g. 9600 to 19200 once the host configures the port.
void SerialSim::sampleSpeed()
{
    if (master_ < 0) {
        return;
    }
    termios tio{};
    if (::tcgetattr(master_, &tio) != 0) {
        return;
    }
    const uint32_t baud = baudOf(::cfgetospeed(&tio));
    if (baud != lineSpeed_.load()) {
        lineSpeed_ = baud;
        logEvent(WireEvent::SpeedChange, baud, {});
    }
}

void SerialSim::onBytes(const uint8_t* bytes, size_t n)
{
    const auto now = std::chrono::steady_clock::now();
    // A partial frame older than frameTimeout is dropped before the new bytes, so they start a
    // fresh frame.
    if (!frame_.empty() && now - lastByte_ > options_.frameTimeout) {
        logEvent(WireEvent::Garbage, lineSpeed_.load(),
                 std::to_string(frame_.size()) + " bytes of an incomplete frame dropped");
        frame_.clear();
        device_.resetReceiver();
    }
    lastByte_ = now;
    size_t offline = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t byte = bytes[i];
        // The handshake is honoured wherever a frame could start.
        if (frame_.empty() && sawF9_) {
            sawF9_ = false;
            if (byte == kHandshake1) {
                ++handshakes_;
                online_ = true;
                device_.resetReceiver();
                logEvent(WireEvent::Handshake, lineSpeed_.load(), {});
                // Bytes ignored earlier in this same chunk are not reported once a handshake
                // follows them.
                offline = 0;
                continue;
            }
            if (!online_) {
                ++offline; // the 0xF9 we held back
            } else {
                onFrameByte(kHandshake0);
            }
        }
        // A 0xF9 at a frame start is held; if the chunk ends here, sawF9_ carries the decision
        // into the next call.
        if (frame_.empty() && byte == kHandshake0) {
            sawF9_ = true;
            continue;
        }
        if (!online_) {
            ++offline;
            continue;
        }
        onFrameByte(byte);
    }
    if (offline > 0) {
        logEvent(WireEvent::Garbage, lineSpeed_.load(),
                 std::to_string(offline) + " bytes before the handshake ignored");
    }
}

// Each full kPacketSize frame goes to the SimDevice as one packet and the buffer restarts empty.
void SerialSim::onFrameByte(uint8_t byte)
{
    frame_.push_back(byte);
    if (frame_.size() == kPacketSize) {
        device_.receivePacket(frame_);
        frame_.clear();
    }
}

void SerialSim::flushOutput()
{
    if (master_ < 0) {
        return;
    }
    for (auto& bytes : device_.takeDue(std::chrono::steady_clock::now())) {
        // A reply that would push the unsent bytes past 64 KiB is dropped whole and logged,
        // keeping earlier replies intact.
        if (pendingOut_.size() + bytes.size() > kMaxPendingOutput) {
            logEvent(WireEvent::Garbage, lineSpeed_.load(), "host not reading: reply lost");
            continue;
        }
        pendingOut_.insert(pendingOut_.end(), bytes.begin(), bytes.end());
    }
    while (!pendingOut_.empty()) {
        const ssize_t n = ::write(master_, pendingOut_.data(), pendingOut_.size());
        if (n > 0) {
            // Partial writes remove only what the master took; the rest waits for POLLOUT.
            pendingOut_.erase(pendingOut_.begin(), pendingOut_.begin() + n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break; // EAGAIN: wait for POLLOUT; other errors: the line is gone
    }
}

void SerialSim::run()
{
    using Clock = std::chrono::steady_clock;
    std::array<uint8_t, 4096> buffer{};
    bool slaveGone = false;
    while (!stop_.load()) {
        // Requests from other threads.
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard<std::mutex> guard(taskLock_);
            // Swapping the queue out lets tasks run without holding taskLock_, so other threads
            // can post meanwhile.
            tasks.swap(tasks_);
        }
        if (!tasks.empty()) {
            for (auto& task : tasks) {
                task();
            }
            {
                std::lock_guard<std::mutex> guard(taskLock_);
                tasksRun_ += tasks.size();
            }
            taskDone_.notify_all();
            // A task may have replaced the master, so a hang-up seen on the old one no longer
            // applies.
            slaveGone = false;
        }

        flushOutput();

        // How long to sleep: until the next reply is due, or a partial frame
        // expires; otherwise until something happens.
        int timeout = -1;
        const auto now = Clock::now();
        auto consider = [&](Clock::time_point at) {
            // Rounding up avoids waking a moment early and looping: a reply due in 2.3 ms gives a
            // 3 ms timeout; past times clamp to 0.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
            const int t = static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
            timeout = timeout < 0 ? t : std::min(timeout, t);
        };
        if (master_ >= 0) {
            if (const auto due = device_.nextDue()) {
                consider(*due);
            }
            if (!frame_.empty()) {
                consider(lastByte_ + options_.frameTimeout);
            }
            if (slaveGone) {
                // After a hang-up the master is looked at again in 100 ms.
                consider(now + std::chrono::milliseconds(100));
            }
        }
        std::array<pollfd, 2> fds{};
        fds[0] = {wakeFd_, POLLIN, 0};
        nfds_t count = 1;
        // The master is left out of poll() after a hang-up so a lasting POLLHUP cannot make the
        // loop spin.
        if (master_ >= 0 && !slaveGone) {
            fds[1] = {master_, static_cast<short>(POLLIN | (pendingOut_.empty() ? 0 : POLLOUT)), 0};
            count = 2;
        }
        const int ready = ::poll(fds.data(), count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Reading the eventfd resets its counter so the next poll() blocks again.
        if (fds[0].revents & POLLIN) {
            uint64_t value = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &value, sizeof value);
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(master_, buffer.data(), buffer.size());
            if (n > 0) {
                // The speed is sampled before the bytes are handled, so a handshake is logged with
                // the speed the host set for it.
                sampleSpeed();
                onBytes(buffer.data(), static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // No slave open (cannot happen while our own descriptor is
                // open, but never spin on it): look again later.
                slaveGone = true;
            }
        } else {
            // Any pass where the master was not readable, including the 100 ms retry with the
            // master left out, puts it back into the next poll().
            slaveGone = false;
        }
        // Checked after every poll so a partial frame is dropped at its timeout even when no
        // further byte arrives.
        if (master_ >= 0 && !frame_.empty() && Clock::now() - lastByte_ > options_.frameTimeout) {
            logEvent(WireEvent::Garbage, lineSpeed_.load(),
                     std::to_string(frame_.size()) + " bytes of an incomplete frame dropped");
            frame_.clear();
            device_.resetReceiver();
        }
    }
    {
        // Marking every posted task as run releases runOnThread callers; tasks still queued are
        // never run.
        std::lock_guard<std::mutex> guard(taskLock_);
        tasksRun_ = tasksPosted_;
    }
    taskDone_.notify_all();
}

} // namespace QuorixSDK::sim
