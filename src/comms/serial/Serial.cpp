#include "comms/serial/Serial.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

using Clock = std::chrono::steady_clock;
/// No value: wait without a limit.
using Deadline = std::optional<Clock::time_point>;

std::string systemText(int errorNumber)
{
    return std::system_category().message(errorNumber);
}

std::string describe(const std::string& description, int errorNumber)
{
    if (errorNumber == 0) {
        return description;
    }
    return description + ": " + systemText(errorNumber) + " (errno " + std::to_string(errorNumber) +
           ")";
}

/// What usually cures a failed open, by the system's reason; the reason
/// alone says little to someone who has never set up a serial port.
struct OpenAdvice
{
    int errorNumber;
    const char* advice;
};
constexpr OpenAdvice kOpenAdvice[] = {
    {EACCES, "no permission to use the port: make the user a member of the 'dialout' group "
             "(the group owning the port) and log in again"},
    {EPERM, "no permission to use the port: make the user a member of the 'dialout' group "
            "(the group owning the port) and log in again"},
    {EBUSY, "the port is in use by another program or connection"},
    {ENOENT, "no such port: check the name and that the adapter is plugged in"},
    {ENXIO, "no device behind the port: check that the adapter is plugged in"},
    {ENODEV, "no device behind the port: check that the adapter is plugged in"},
    {EISDIR, "the name is a directory, not a serial port"},
    {ENOTDIR, "a part of the name is not a directory: check the port name"},
};

std::string openFailure(const std::string& port, int errorNumber)
{
    std::string text = describe("failed to open serial port " + port, errorNumber);
    for (const OpenAdvice& entry : kOpenAdvice) {
        if (entry.errorNumber == errorNumber) {
            text += " - ";
            text += entry.advice;
            break;
        }
    }
    return text;
}

/// The deadline of an operation allowed `constant + count * perByte` ms; a
/// total that reaches Timeout::max() means no limit.
Deadline deadlineAfter(Clock::time_point start, uint32_t constant, uint32_t perByte, size_t count)
{
    if (constant == Timeout::max()) {
        return std::nullopt;
    }
    const uint64_t limit = Timeout::max();
    uint64_t total = constant;
    if (perByte != 0) {
        const uint64_t byteTotal = count > limit / perByte ? limit : uint64_t{perByte} * count;
        total = std::min(limit, total + byteTotal);
    }
    if (total >= limit) {
        return std::nullopt;
    }
    return start + std::chrono::milliseconds(total);
}

bool expired(const Deadline& deadline)
{
    return deadline && Clock::now() >= *deadline;
}

Deadline earlier(const Deadline& a, const Deadline& b)
{
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return std::min(*a, *b);
}

struct StandardRate
{
    uint32_t rate;
    speed_t code;
};

// The rates the terminal driver knows by name; any other goes through the
// serial driver's custom divisor.
constexpr StandardRate kStandardRates[] = {
    {0, B0},
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
};

std::optional<speed_t> standardRate(uint32_t rate)
{
    for (const StandardRate& entry : kStandardRates) {
        if (entry.rate == rate) {
            return entry.code;
        }
    }
    return std::nullopt;
}

int ioctlRetry(int fd, unsigned long request, void* argument)
{
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

int tcsetattrRetry(int fd, const termios& attributes)
{
    int result = 0;
    do {
        result = ::tcsetattr(fd, TCSANOW, &attributes);
    } while (result < 0 && errno == EINTR);
    return result;
}

struct Settings
{
    std::string port;
    uint32_t baudrate;
    Timeout timeout;
    bytesize_t bytesize;
    parity_t parity;
    stopbits_t stopbits;
    flowcontrol_t flowcontrol;
};

uint64_t byteTimeNs(const Settings& s)
{
    if (s.baudrate == 0) {
        return 0;
    }
    // Start bit, data bits, one parity bit when there is parity, stop bits.
    double bits = 1.0 + static_cast<double>(s.bytesize) + (s.parity == eParityNone ? 0.0 : 1.0);
    switch (s.stopbits) {
    case eStopbitsTwo:
        bits += 2.0;
        break;
    case eStopbitsOnePointFive:
        bits += 1.5;
        break;
    default:
        bits += 1.0;
        break;
    }
    return static_cast<uint64_t>(1e9 / static_cast<double>(s.baudrate) * bits);
}

void validate(const Settings& s)
{
    if (s.bytesize < eBytesize5 || s.bytesize > eBytesize8) {
        throw std::invalid_argument("invalid char len");
    }
    if (s.stopbits != eStopbitsOne && s.stopbits != eStopbitsTwo &&
        s.stopbits != eStopbitsOnePointFive) {
        throw std::invalid_argument("invalid stop bit");
    }
    if (s.parity < eParityNone || s.parity > eParitySpace) {
        throw std::invalid_argument("invalid parity");
    }
    if (s.flowcontrol < eFlowcontrolNone || s.flowcontrol > eFlowcontrolHardware) {
        throw std::invalid_argument("invalid flow control");
    }
}

} // namespace

IOException::IOException(const std::string& description, int errorNumber)
    : std::runtime_error(describe(description, errorNumber)), errorNumber_(errorNumber)
{}

IOException::IOException(Verbatim /*tag*/, const std::string& text, int errorNumber)
    : std::runtime_error(text), errorNumber_(errorNumber)
{}

PortNotOpenedException::PortNotOpenedException(const std::string& operation)
    : std::runtime_error(operation + ": the serial port is not open")
{}

// Locks: readMutex serialises the read side, writeMutex the write side,
// configMutex the settings and every change of the terminal attributes.  Taken
// together always in the order read, write, config.  The descriptor changes
// only under all three, and every user of it holds at least one, so it is
// never used after close.  closing and the wake eventfd let close() end the
// waits of the other threads before it takes the locks.
class SerialPrivate
{
public:
    explicit SerialPrivate(Settings s) : settings(std::move(s))
    {
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0) {
            throw IOException("failed to create the port's wake-up event", errno);
        }
    }
    ~SerialPrivate()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        ::close(wakeFd);
    }
    SerialPrivate(const SerialPrivate&) = delete;
    SerialPrivate& operator=(const SerialPrivate&) = delete;

    void checkOpen(const char* operation) const
    {
        if (!open.load(std::memory_order_acquire) || closing.load(std::memory_order_acquire)) {
            throw PortNotOpenedException(operation);
        }
    }

    /// Waits until fd reports one of `events` or the deadline passes; returns
    /// fd's revents, 0 on timeout.  A close() in progress ends the wait with
    /// PortNotOpenedException.  Caller holds the read or the write lock.
    short waitFor(short events, const Deadline& deadline, const char* operation) const
    {
        for (;;) {
            pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
            timespec remaining{};
            timespec* limit = nullptr;
            if (deadline) {
                const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                remaining.tv_sec = static_cast<time_t>(ns / 1000000000);
                remaining.tv_nsec = static_cast<long>(ns % 1000000000);
                limit = &remaining;
            }
            const int ready = ::ppoll(fds, 2, limit, nullptr);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw IOException(std::string(operation) + ": waiting for the port failed", errno);
            }
            if (fds[1].revents != 0 || closing.load(std::memory_order_acquire)) {
                throw PortNotOpenedException(operation);
            }
            if (ready == 0) {
                if (deadline && Clock::now() < *deadline) {
                    continue;
                }
                return 0;
            }
            if (fds[0].revents & POLLNVAL) {
                throw IOException(std::string(operation) + ": invalid file descriptor", EBADF);
            }
            return fds[0].revents;
        }
    }

    /// Sleeps until the deadline or until close() begins.
    void sleepUntil(const Deadline& deadline) const
    {
        while (!closing.load(std::memory_order_acquire) && !expired(deadline)) {
            pollfd wake{wakeFd, POLLIN, 0};
            timespec remaining{};
            timespec* limit = nullptr;
            if (deadline) {
                const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                remaining.tv_sec = static_cast<time_t>(ns / 1000000000);
                remaining.tv_nsec = static_cast<long>(ns % 1000000000);
                limit = &remaining;
            }
            const int ready = ::ppoll(&wake, 1, limit, nullptr);
            if (ready > 0 || (ready < 0 && errno != EINTR)) {
                return;
            }
        }
    }

    /// Bytes queued for reading; caller holds the read lock.
    size_t queuedInput(const char* operation) const
    {
        int count = 0;
        if (ioctlRetry(fd, FIONREAD, &count) < 0) {
            throw IOException(std::string(operation) + ": failed to query the input queue", errno);
        }
        return count > 0 ? static_cast<size_t>(count) : 0;
    }

    /// Applies `s` to the open descriptor.  Caller holds configMutex.  On any
    /// failure the port keeps its previous attributes.
    void configure(const Settings& s)
    {
        if (fd < 0) {
            throw IOException("Invalid file descriptor, is the serial port open?");
        }
        validate(s);

        termios previous{};
        if (::tcgetattr(fd, &previous) < 0) {
            const int error = errno;
            throw IOException(
                "failed to get attributes from port: ERROR(" + std::to_string(error) + ")", error);
        }
        termios t = previous;

        // Raw mode: bytes pass unchanged in both directions.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL |
                                            ECHOPRT | ECHOKE | ISIG | IEXTEN);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST | ONLCR | OCRNL);
        t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | INLCR | IGNCR | ICRNL | IUCLC |
                                            PARMRK | INPCK | ISTRIP | IXON | IXOFF | IXANY);

        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        constexpr tcflag_t kCharSize[] = {CS5, CS6, CS7, CS8};
        t.c_cflag |= kCharSize[s.bytesize - eBytesize5];

        if (s.stopbits == eStopbitsOne) {
            t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        } else {
            t.c_cflag |= CSTOPB;
        }

        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        switch (s.parity) {
        case eParityOdd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case eParityEven:
            t.c_cflag |= PARENB;
            break;
        case eParityMark:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case eParitySpace:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
        }

        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        if (s.flowcontrol == eFlowcontrolSoftware) {
            t.c_iflag |= IXON | IXOFF;
        } else if (s.flowcontrol == eFlowcontrolHardware) {
            t.c_cflag |= CRTSCTS;
        }

        // A read returns at once with what is there; the waiting is ours.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;

        const std::optional<speed_t> code = standardRate(s.baudrate);
        const speed_t speed = code ? *code : B38400;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        if (code) {
            clearCustomDivisor();
        } else {
            setCustomDivisor(s.baudrate);
        }

        if (tcsetattrRetry(fd, t) < 0) {
            const int error = errno;
            throw IOException("failed to set attributes of port", error);
        }

        // tcsetattr succeeds when any of the changes took: read back what the
        // driver kept so that a line it cannot drive as asked is an error here
        // instead of garbled bytes later.
        termios applied{};
        if (::tcgetattr(fd, &applied) < 0) {
            const int error = errno;
            tcsetattrRetry(fd, previous);
            throw IOException(
                "failed to get attributes from port: ERROR(" + std::to_string(error) + ")", error);
        }
        std::string refused;
        auto check = [&](bool kept, const char* what) {
            if (!kept) {
                refused += refused.empty() ? what : std::string(", ") + what;
            }
        };
        check((applied.c_cflag & CSIZE) == (t.c_cflag & CSIZE), "data bits");
        check((applied.c_cflag & (PARENB | PARODD | CMSPAR)) ==
                  (t.c_cflag & (PARENB | PARODD | CMSPAR)),
              "parity");
        check((applied.c_cflag & CSTOPB) == (t.c_cflag & CSTOPB), "stop bits");
        check((applied.c_cflag & CRTSCTS) == (t.c_cflag & CRTSCTS) &&
                  (applied.c_iflag & (IXON | IXOFF)) == (t.c_iflag & (IXON | IXOFF)),
              "flow control");
        check(::cfgetospeed(&applied) == speed && ::cfgetispeed(&applied) == speed, "rate");
        if (!refused.empty()) {
            tcsetattrRetry(fd, previous);
            throw IOException("the port does not support the requested settings (" + refused + ")");
        }
    }

    /// Sets a rate the terminal driver has no name for: the serial driver's
    /// base rate divided by a divisor, selected by the 38400 code.
    void setCustomDivisor(uint32_t rate)
    {
        serial_struct info{};
        if (ioctlRetry(fd, TIOCGSERIAL, &info) < 0) {
            const int error = errno;
            throw IOException("failed to set custom rate " + std::to_string(rate) +
                                  ": the serial driver settings cannot be read",
                              error);
        }
        if (info.baud_base <= 0) {
            throw IOException("failed to set custom rate " + std::to_string(rate) +
                              ": the serial driver reports no base rate");
        }
        const uint64_t base = static_cast<uint64_t>(info.baud_base);
        const uint64_t divisor = (base + rate / 2) / rate;
        const uint64_t actual = divisor == 0 ? 0 : base / divisor;
        const uint64_t error = actual > rate ? actual - rate : rate - actual;
        // More than 3 % off and the far end cannot decode the characters.
        if (divisor == 0 || divisor > 0xFFFF || error * 100 > uint64_t{rate} * 3) {
            throw IOException("failed to set custom rate " + std::to_string(rate) +
                              ": unreachable from the base rate " + std::to_string(base));
        }
        info.flags = (info.flags & ~ASYNC_SPD_MASK) | ASYNC_SPD_CUST;
        info.custom_divisor = static_cast<int>(divisor);
        if (ioctlRetry(fd, TIOCSSERIAL, &info) < 0) {
            const int err = errno;
            throw IOException("failed to set custom rate " + std::to_string(rate), err);
        }
        customDivisor = true;
    }

    /// Back to named rates after a custom one, so that 38400 means 38400 again.
    void clearCustomDivisor()
    {
        if (!customDivisor) {
            return;
        }
        serial_struct info{};
        if (ioctlRetry(fd, TIOCGSERIAL, &info) == 0) {
            info.flags &= ~ASYNC_SPD_MASK;
            info.custom_divisor = 0;
            ioctlRetry(fd, TIOCSSERIAL, &info);
        }
        customDivisor = false;
    }

    std::mutex readMutex;
    std::mutex writeMutex;
    mutable std::mutex configMutex;

    Settings settings;          // guarded by configMutex
    bool customDivisor = false; // guarded by configMutex
    int fd = -1;                // changed under all three locks, used under any one
    int wakeFd = -1;            // fixed for the object's life
    std::atomic<bool> open{false};
    std::atomic<bool> closing{false};
};

Serial::Serial(const std::string& port, uint32_t baudrate, Timeout timeout, bytesize_t bytesize,
               parity_t parity, stopbits_t stopbits, flowcontrol_t flowcontrol)
    : d_(std::make_unique<SerialPrivate>(
          Settings{port, baudrate, timeout, bytesize, parity, stopbits, flowcontrol}))
{
    if (!port.empty()) {
        open();
    }
}

Serial::~Serial()
{
    try {
        close();
    } catch (...) {
        // The descriptor is released either way; nothing to report to.
    }
}

void Serial::open()
{
    std::scoped_lock lock(d_->readMutex, d_->writeMutex, d_->configMutex);
    if (d_->settings.port.empty()) {
        throw std::invalid_argument("Empty port is invalid.");
    }
    if (d_->open.load()) {
        throw SerialException("Serial port already open.");
    }
    validate(d_->settings);

    int fd = -1;
    do {
        fd = ::open(d_->settings.port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE) {
            throw IOException("Too many file handles open.", error);
        }
        throw IOException(IOException::Verbatim{}, openFailure(d_->settings.port, error), error);
    }

    // One program, one connection per port: two writers interleave their
    // packets and two readers steal each other's replies.  The lock is what
    // holds (exclusive terminal mode does not stop a privileged process); it
    // goes with the descriptor.  A file system without locks is no reason to
    // refuse a port.  Only terminals are locked: anything else is refused by
    // configure() below, and must not be refused as busy instead.
    if (::isatty(fd) == 1) {
        int locked = -1;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked < 0 && errno == EINTR);
        if (locked < 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            throw IOException(IOException::Verbatim{}, openFailure(d_->settings.port, EBUSY),
                              EBUSY);
        }
        // Later opens of the terminal fail with EBUSY (unprivileged ones).
        [[maybe_unused]] const int exclusive = ::ioctl(fd, TIOCEXCL);
    }

    d_->fd = fd;
    try {
        d_->configure(d_->settings);
    } catch (...) {
        ::close(fd);
        d_->fd = -1;
        d_->customDivisor = false;
        throw;
    }
    d_->open.store(true, std::memory_order_release);
}

bool Serial::isOpen() const
{
    return d_->open.load(std::memory_order_acquire) && !d_->closing.load(std::memory_order_acquire);
}

void Serial::close()
{
    // Wake the waits of the other threads first, so that the locks come free
    // without waiting out their timeouts.
    d_->closing.store(true, std::memory_order_release);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(d_->wakeFd, &one, sizeof one);

    std::scoped_lock lock(d_->readMutex, d_->writeMutex, d_->configMutex);
    int error = 0;
    if (d_->open.load()) {
        // Exclusive mode belongs to the terminal, not to the descriptor: a
        // terminal that stays open elsewhere (a pseudo-terminal's own side)
        // would keep refusing every later open.
        [[maybe_unused]] const int shared = ::ioctl(d_->fd, TIOCNXCL);
        // No retry: Linux releases the descriptor even when close reports EINTR.
        if (::close(d_->fd) < 0 && errno != EINTR) {
            error = errno;
        }
        d_->fd = -1;
        d_->customDivisor = false;
        d_->open.store(false, std::memory_order_release);
    }
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t cleared = ::read(d_->wakeFd, &count, sizeof count);
    d_->closing.store(false, std::memory_order_release);
    if (error != 0) {
        throw IOException("failed to close serial port", error);
    }
}

size_t Serial::read(uint8_t* buffer, size_t size)
{
    static constexpr const char* kOperation = "Serial::read";
    std::lock_guard lock(d_->readMutex);
    d_->checkOpen(kOperation);
    if (size == 0) {
        return 0;
    }

    Timeout timeout;
    uint64_t byteTime = 0;
    {
        std::lock_guard config(d_->configMutex);
        timeout = d_->settings.timeout;
        byteTime = byteTimeNs(d_->settings);
    }
    const auto start = Clock::now();
    const Deadline deadline =
        deadlineAfter(start, timeout.readTimeoutConstant, timeout.readTimeoutMultiplier, size);
    const bool interByteLimit = timeout.interByteTimeout != Timeout::max();

    // With VMIN = VTIME = 0 the driver answers 0 for "nothing there"; hang-up
    // shows in poll's events below.
    auto readSome = [&](size_t got) -> ssize_t {
        ssize_t result = 0;
        do {
            result = ::read(d_->fd, buffer + got, size - got);
        } while (result < 0 && errno == EINTR);
        if (result < 0 && errno == EAGAIN) {
            return 0;
        }
        return result;
    };

    size_t got = 0;
    ssize_t first = readSome(0);
    if (first < 0) {
        throw IOException("failed to read from serial port", errno);
    }
    got = static_cast<size_t>(first);

    while (got < size) {
        if (expired(deadline)) {
            break;
        }
        Deadline waitLimit = deadline;
        if (interByteLimit && got > 0) {
            waitLimit = earlier(deadline,
                                Clock::now() + std::chrono::milliseconds(timeout.interByteTimeout));
        }
        const short events = d_->waitFor(POLLIN, waitLimit, kOperation);
        if (events == 0) {
            if (interByteLimit && got > 0) {
                break; // the line went quiet after the first byte
            }
            continue; // the loop head sees whether the whole time is up
        }
        const bool hangUp = (events & (POLLHUP | POLLERR)) != 0;

        // Let the rest of the expected bytes arrive before reading, instead of
        // reading them one system call at a time.
        if (!hangUp && !interByteLimit && size - got > 1 && byteTime != 0) {
            const size_t queued = d_->queuedInput(kOperation);
            if (got + queued < size) {
                const auto missing = static_cast<uint64_t>(size - got - queued);
                const auto wait = std::chrono::nanoseconds(missing * byteTime);
                d_->sleepUntil(earlier(deadline, Clock::now() + wait));
                if (d_->closing.load(std::memory_order_acquire)) {
                    throw PortNotOpenedException(kOperation);
                }
            }
        }

        const ssize_t result = readSome(got);
        if (result > 0) {
            got += static_cast<size_t>(result);
            continue;
        }
        if (got > 0) {
            break; // keep what arrived; the next call reports the failure
        }
        if (result < 0) {
            throw IOException("failed to read from serial port", errno);
        }
        if (hangUp) {
            throw IOException("serial port hung up (device disconnected?)");
        }
        throw SerialException(
            "device reports readiness to read but returned no data (device disconnected?)");
    }
    return got;
}

size_t Serial::write(const uint8_t* data, size_t size)
{
    static constexpr const char* kOperation = "Serial::write";
    std::lock_guard lock(d_->writeMutex);
    d_->checkOpen(kOperation);
    if (size == 0) {
        return 0;
    }

    Timeout timeout;
    {
        std::lock_guard config(d_->configMutex);
        timeout = d_->settings.timeout;
    }
    const Deadline deadline = deadlineAfter(Clock::now(), timeout.writeTimeoutConstant,
                                            timeout.writeTimeoutMultiplier, size);

    size_t written = 0;
    bool firstPass = true;
    while (written < size) {
        if (!firstPass && expired(deadline)) {
            break;
        }
        firstPass = false;
        const short events = d_->waitFor(POLLOUT, deadline, kOperation);
        if (events == 0) {
            break; // the write time is up
        }
        const bool hangUp = (events & (POLLHUP | POLLERR)) != 0;
        ssize_t result = 0;
        do {
            result = ::write(d_->fd, data + written, size - written);
        } while (result < 0 && errno == EINTR);
        if (result > 0) {
            written += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && errno == EAGAIN && !hangUp) {
            continue; // the room went to nobody else; poll again
        }
        if (written > 0) {
            break; // report what went out; the next call reports the failure
        }
        if (result < 0 && errno != EAGAIN) {
            throw IOException("failed to write to serial port", errno);
        }
        if (hangUp) {
            throw IOException("serial port hung up (device disconnected?)");
        }
        throw SerialException(
            "device reports readiness to write but returned no data (device disconnected?)");
    }
    return written;
}

bool Serial::waitReadable(uint32_t timeoutMs)
{
    static constexpr const char* kOperation = "Serial::waitReadable";
    std::lock_guard lock(d_->readMutex);
    d_->checkOpen(kOperation);
    const Deadline deadline = timeoutMs == Timeout::max()
                                  ? Deadline()
                                  : Deadline(Clock::now() + std::chrono::milliseconds(timeoutMs));
    const short events = d_->waitFor(POLLIN, deadline, kOperation);
    if (events & (POLLHUP | POLLERR)) {
        // Bytes that arrived before the hang-up are still worth reading.
        if (d_->queuedInput(kOperation) > 0) {
            return true;
        }
        throw IOException("serial port hung up (device disconnected?)");
    }
    return (events & POLLIN) != 0;
}

size_t Serial::available()
{
    std::lock_guard lock(d_->readMutex);
    d_->checkOpen("Serial::available");
    return d_->queuedInput("Serial::available");
}

void Serial::waitByteTimes(size_t count)
{
    const uint64_t byteTime = getByteTimeNs();
    d_->sleepUntil(Clock::now() + std::chrono::nanoseconds(byteTime * count));
}

void Serial::flush()
{
    static constexpr const char* kOperation = "Serial::flush";
    // The write lock only: draining concerns output, and taking the read lock
    // too would hold the writer behind a read that may wait a long time.
    std::lock_guard lock(d_->writeMutex);
    d_->checkOpen(kOperation);
    const uint64_t byteTime = getByteTimeNs();

    // Wait in slices while the driver still holds output, so that close() can
    // end the wait; tcdrain() itself cannot be interrupted by another thread.
    for (;;) {
        int pending = 0;
        if (ioctlRetry(d_->fd, TIOCOUTQ, &pending) < 0 || pending <= 0) {
            break;
        }
        const auto slice =
            std::clamp(std::chrono::nanoseconds(byteTime * static_cast<uint64_t>(pending)),
                       std::chrono::nanoseconds(std::chrono::milliseconds(1)),
                       std::chrono::nanoseconds(std::chrono::milliseconds(50)));
        d_->sleepUntil(Clock::now() + slice);
        if (d_->closing.load(std::memory_order_acquire)) {
            throw PortNotOpenedException(kOperation);
        }
    }
    int result = 0;
    do {
        result = ::tcdrain(d_->fd);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        throw IOException("failed to drain serial port output", errno);
    }
}

void Serial::flushInput()
{
    std::lock_guard lock(d_->readMutex);
    d_->checkOpen("Serial::flushInput");
    if (::tcflush(d_->fd, TCIFLUSH) < 0) {
        throw IOException("failed to discard serial port input", errno);
    }
}

void Serial::flushOutput()
{
    std::lock_guard lock(d_->writeMutex);
    d_->checkOpen("Serial::flushOutput");
    if (::tcflush(d_->fd, TCOFLUSH) < 0) {
        throw IOException("failed to discard serial port output", errno);
    }
}

namespace {

/// Changes one setting and, when the port is open, applies it; on failure the
/// previous value is put back.
template <typename Field, typename Value>
void changeSetting(SerialPrivate& d, Field Settings::*field, Value value, bool reconfigure = true)
{
    std::lock_guard config(d.configMutex);
    Settings wanted = d.settings;
    wanted.*field = value;
    if (reconfigure && d.open.load(std::memory_order_acquire)) {
        d.configure(wanted);
    } else if (reconfigure) {
        validate(wanted);
    }
    d.settings = std::move(wanted);
}

} // namespace

void Serial::setPort(const std::string& port)
{
    changeSetting(*d_, &Settings::port, port, false);
}

std::string Serial::getPort() const
{
    std::lock_guard config(d_->configMutex);
    return d_->settings.port;
}

void Serial::setTimeout(const Timeout& timeout)
{
    changeSetting(*d_, &Settings::timeout, timeout, false);
}

Timeout Serial::getTimeout() const
{
    std::lock_guard config(d_->configMutex);
    return d_->settings.timeout;
}

void Serial::setBaudrate(uint32_t baudrate)
{
    changeSetting(*d_, &Settings::baudrate, baudrate);
}

uint32_t Serial::getBaudrate() const
{
    std::lock_guard config(d_->configMutex);
    return d_->settings.baudrate;
}

void Serial::setBytesize(bytesize_t bytesize)
{
    changeSetting(*d_, &Settings::bytesize, bytesize);
}

bytesize_t Serial::getBytesize() const
{
    std::lock_guard config(d_->configMutex);
    return d_->settings.bytesize;
}

void Serial::setParity(parity_t parity)
{
    changeSetting(*d_, &Settings::parity, parity);
}

parity_t Serial::getParity() const
{
    std::lock_guard config(d_->configMutex);
    return d_->settings.parity;
}

void Serial::setStopbits(stopbits_t stopbits)
{
    changeSetting(*d_, &Settings::stopbits, stopbits);
}

stopbits_t Serial::getStopbits() const
{
    std::lock_guard config(d_->configMutex);
    return d_->settings.stopbits;
}

void Serial::setFlowcontrol(flowcontrol_t flowcontrol)
{
    changeSetting(*d_, &Settings::flowcontrol, flowcontrol);
}

flowcontrol_t Serial::getFlowcontrol() const
{
    std::lock_guard config(d_->configMutex);
    return d_->settings.flowcontrol;
}

uint64_t Serial::getByteTimeNs() const
{
    std::lock_guard config(d_->configMutex);
    return byteTimeNs(d_->settings);
}

} // namespace serial
