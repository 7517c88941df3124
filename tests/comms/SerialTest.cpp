// serial::Serial on a pseudo-terminal: the test holds the master side, the
// port under test opens the slave side as if it were a serial device.  The
// kernel drives a pseudo-terminal at 8 data bits without parity and has no
// serial-driver settings, so parity, data bits and custom rates are tested
// here for their error paths only.
#include "comms/serial/Serial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Shared deadline for every wait in this file: Pty::receive, each future wait and the elapsed-time
// checks all end here. A hang then fails the test instead of blocking the run.
constexpr auto kPatience = 10s; // generous: only a hang should reach it

/// The master side of a pseudo-terminal in raw mode.
class Pty
{
public:
    // Opens a fresh master, grants it and unlocks it so the slave path can be opened like a
    // device. Any failure throws std::system_error carrying errno, so a fixture that cannot get a
    // terminal errors out before its test body runs.
    Pty()
    {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        // O_CLOEXEC keeps the descriptor out of child processes.
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The || chain short-circuits, so grantpt and unlockpt run only on a valid descriptor, and
        // errno still belongs to the call that failed.
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::system_error(errno, std::system_category(), "pseudo-terminal");
        }
        // Zeroed so the name stays terminated. ptsname_r is the reentrant form and is safe while
        // other tests run threads.
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0) {
            throw std::system_error(errno, std::system_category(), "ptsname_r");
        }
        slavePath_ = name;
        // Raw mode on the master side stops it from translating or swallowing bytes, which every
        // byte-for-byte comparison below relies on. The return values of these termios calls are
        // not checked.
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
    }
    // Goes through closeMaster, so a master already closed by a hang-up test is not closed a
    // second time.
    ~Pty() { closeMaster(); }
    // Copying is deleted because two copies would close the same descriptor.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slavePath() const { return slavePath_; }

    // Idempotent: master_ set to -1 marks the master as closed. Closing the master is how the
    // hang-up tests make the slave side see its far end vanish.
    void closeMaster()
    {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

    // Loops because write may accept only part of the buffer. EINTR is retried. A zero or failed
    // write records a fatal failure and returns from send only, leaving the rest unsent.
    void send(const Bytes& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Without this check, a write returning 0 would loop forever.
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<size_t>(n);
        }
    }

    /// Reads until count bytes have arrived or the patience runs out.
    Bytes receive(size_t count)
    {
        // Bytes are appended across reads. For example, asking for 16 when 10 arrive first makes
        // the next read ask for at most 6.
        Bytes got;
        const auto deadline = Clock::now() + kPatience;
        // Stops on whichever comes first: count reached or deadline passed. On timeout the caller
        // gets the shorter vector and its EXPECT_EQ shows what was missing.
        while (got.size() < count && Clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            // Polls in 100 ms slices so the deadline is checked even when nothing arrives. A
            // timeout or an interrupted poll (<= 0) just loops back.
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            uint8_t buffer[4096];
            // Capped at the bytes still wanted, so surplus input stays in the terminal for a later
            // receive.
            const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
            // End of file or a read error (for instance once no slave is open) ends the loop early
            // with what was gathered.
            if (n <= 0) {
                break;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

private:
    // -1 means closed; closeMaster and the destructor test for it.
    int master_ = -1;
    std::string slavePath_;
};

// Counts the process's open descriptors. Tests take this before and after failed opens to show no
// descriptor leaked. Only differences between calls are compared, so whatever the directory
// iteration itself holds cancels out.
size_t openDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

/// Bytes a cooked terminal would alter: CR, LF, NUL, XON, XOFF, ^C, ^Z, ^D,
/// DEL, escape, the parity-mark byte and high bytes.
const Bytes kAwkwardBytes = {0x0D, 0x0A, 0x00, 0x11, 0x13, 0x03, 0x1A, 0x04,
                             0x7F, 0x1B, 0xFF, 0x80, 0xF9, 0x0D, 'O',  'K'};

// Fixture: each TEST_F gets its own pseudo-terminal, constructed before the body and closed after
// it.
class SerialTest : public ::testing::Test
{
protected:
    Pty pty;
};

// Close must be repeatable. open() with no arguments must reopen the name kept from the
// constructor, and a write proves the new descriptor is live.
TEST_F(SerialTest, OpenCloseAndReopen)
{
    // The constructor opens the port because a name is given; isOpen is true straight away.
    serial::Serial port(pty.slavePath(), 19200, serial::Timeout::simpleTimeout(1000));
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.getPort(), pty.slavePath());

    port.close();
    EXPECT_FALSE(port.isOpen());
    port.close(); // a second close is a no-op

    port.open();
    ASSERT_TRUE(port.isOpen());
    const Bytes hello = {'h', 'i'};
    EXPECT_EQ(port.write(hello.data(), hello.size()), hello.size());
    EXPECT_EQ(pty.receive(hello.size()), hello);
}

// Both directions must carry the awkward bytes untouched. Any cooked-mode setting left on the
// slave would alter or drop some of them.
TEST_F(SerialTest, BytesPassUnchangedInBothDirections)
{
    serial::Serial port(pty.slavePath(), 115200, serial::Timeout::simpleTimeout(2000));

    EXPECT_EQ(port.write(kAwkwardBytes.data(), kAwkwardBytes.size()), kAwkwardBytes.size());
    // Flushes before the master starts reading.
    port.flush();
    EXPECT_EQ(pty.receive(kAwkwardBytes.size()), kAwkwardBytes);

    pty.send(kAwkwardBytes);
    Bytes got(kAwkwardBytes.size());
    // One read must return all 16 bytes within its 2000 timeout.
    EXPECT_EQ(port.read(got.data(), got.size()), got.size());
    EXPECT_EQ(got, kAwkwardBytes);
}

// A single read asked for 10 bytes must keep collecting across two separate arrivals of 4 and 6
// rather than returning after the first.
TEST_F(SerialTest, ReadCollectsBytesArrivingInPieces)
{
    serial::Serial port(pty.slavePath(), 115200, serial::Timeout::simpleTimeout(10000));
    std::promise<void> reading;
    auto reader = std::async(std::launch::async, [&] {
        Bytes got(10);
        // Signals just before the read starts. If the sends land before read is entered, the bytes
        // wait in the terminal and the result is the same.
        reading.set_value();
        got.resize(port.read(got.data(), got.size()));
        return got;
    });
    reading.get_future().wait();
    pty.send({1, 2, 3, 4});
    pty.send({5, 6, 7, 8, 9, 10});
    // A bounded wait, so a read that never returns fails here instead of hanging.
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
    // The extra parentheses keep the braced list's commas from splitting the macro arguments.
    EXPECT_EQ(reader.get(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Each case opens a fresh port on the same terminal and always asks for 10 bytes, more than is
// ever sent, so the read can end only by its time rules. For "per-byte time adds up" the case
// expects 10 + 4 × 10 = 50 ms for the 10 bytes asked.
TEST_F(SerialTest, ReadEndsWhenItsTimeRunsOut)
{
    struct Case
    {
        const char* name;
        // Passed straight to the constructor; the cases use both simpleTimeout and the
        // five-argument form.
        serial::Timeout timeout;
        Bytes sent;
        std::chrono::milliseconds atLeast; // a read may not give up earlier
    };
    const Case cases[] = {
        {"nothing arrives", serial::Timeout::simpleTimeout(50), {}, 50ms},
        {"fewer bytes than asked", serial::Timeout::simpleTimeout(50), {1, 2, 3}, 50ms},
        {"per-byte time adds up", serial::Timeout(serial::Timeout::max(), 10, 4, 0, 0), {}, 50ms},
        {"line quiet after the first bytes", serial::Timeout(20, 60000, 0, 0, 0), {1, 2, 3}, 0ms},
        {"zero time reads what is there",
         serial::Timeout(serial::Timeout::max(), 0, 0, 0, 0),
         {},
         0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens and then closes its own port, while the terminal's master stays open
        // across all cases.
        serial::Serial port(pty.slavePath(), 115200, c.timeout);
        // An empty vector sends nothing; send's loop does not run.
        pty.send(c.sent);
        if (!c.sent.empty()) {
            // Waits until the bytes are readable before the clock starts, so the measured time
            // covers only the read's own waiting.
            ASSERT_TRUE(port.waitReadable(10000));
        }
        Bytes got(10);
        const auto start = Clock::now();
        // For "line quiet after the first bytes", the read should return the three bytes after the
        // line goes quiet, far below its 60000 total.
        const size_t n = port.read(got.data(), got.size());
        const auto elapsed = Clock::now() - start;
        got.resize(n);
        EXPECT_EQ(got, c.sent);
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, kPatience);
    }
}

// Nothing drains the master, so the terminal's buffer fills and the write must return a short
// count once its time runs out instead of blocking.
TEST_F(SerialTest, WriteEndsWhenItsTimeRunsOut)
{
    // Nobody reads the master side, so the terminal's buffer fills up.
    serial::Serial port(pty.slavePath(), 115200, serial::Timeout::simpleTimeout(50));
    // 4 << 20 = 4,194,304 bytes, more than the terminal buffers.
    const Bytes lots(4 << 20, 0x55);
    const auto start = Clock::now();
    const size_t written = port.write(lots.data(), lots.size());
    EXPECT_LT(written, lots.size());
    EXPECT_LT(Clock::now() - start, kPatience);
}

// Input must be discarded by flushInput; flushOutput and flush on an open port must only not
// throw.
TEST_F(SerialTest, FlushInputDiscardsUnreadInput)
{
    serial::Serial port(pty.slavePath(), 115200, serial::Timeout::simpleTimeout(20));
    pty.send({1, 2, 3, 4, 5});
    const auto deadline = Clock::now() + kPatience;
    // Bytes cross the terminal asynchronously, so available() is polled until all 5 are counted
    // before flushing.
    while (port.available() < 5 && Clock::now() < deadline) {
        port.waitReadable(100);
    }
    ASSERT_EQ(port.available(), 5u);

    port.flushInput();
    EXPECT_EQ(port.available(), 0u);
    uint8_t byte = 0;
    // With the 20 timeout and nothing left, the read returns 0 rather than a stale byte.
    EXPECT_EQ(port.read(&byte, 1), 0u);
    port.flushOutput();
    port.flush();
}

// Out-of-range enum values must be refused with std::invalid_argument and the exact message, and
// no descriptor may stay open afterwards.
TEST_F(SerialTest, InvalidSettingsAreRefusedWithoutLeakingTheDescriptor)
{
    struct Case
    {
        const char* expected;
        serial::bytesize_t bytesize;
        serial::parity_t parity;
        serial::stopbits_t stopbits;
        serial::flowcontrol_t flowcontrol;
    };
    using namespace serial;
    const Case cases[] = {
        {"invalid char len", static_cast<bytesize_t>(4), eParityNone, eStopbitsOne,
         eFlowcontrolNone},
        {"invalid char len", static_cast<bytesize_t>(9), eParityNone, eStopbitsOne,
         eFlowcontrolNone},
        {"invalid parity", eBytesize8, static_cast<parity_t>(5), eStopbitsOne, eFlowcontrolNone},
        {"invalid stop bit", eBytesize8, eParityNone, static_cast<stopbits_t>(0), eFlowcontrolNone},
        {"invalid stop bit", eBytesize8, eParityNone, static_cast<stopbits_t>(4), eFlowcontrolNone},
        {"invalid flow control", eBytesize8, eParityNone, eStopbitsOne,
         static_cast<flowcontrol_t>(3)},
    };
    // Taken after the fixture opened its master, so only the Serial's own descriptors can change
    // the count.
    const size_t descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        try {
            Serial port(pty.slavePath(), 9600, Timeout(), c.bytesize, c.parity, c.stopbits,
                        c.flowcontrol);
            // Non-fatal, so the remaining cases still run.
            ADD_FAILURE() << "opened with an invalid setting";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
        // Checked after each case; a leak shows against the case named by SCOPED_TRACE.
        EXPECT_EQ(openDescriptors(), descriptors);
    }

    // The same values through the setters of an open port leave it as it was.
    Serial port(pty.slavePath(), 9600, Timeout::simpleTimeout(1000));
    // Refused setters must leave the stored values as they were, as the getters below confirm, and
    // must not close the port.
    EXPECT_THROW(port.setParity(static_cast<parity_t>(7)), std::invalid_argument);
    EXPECT_THROW(port.setBytesize(static_cast<bytesize_t>(3)), std::invalid_argument);
    EXPECT_EQ(port.getParity(), eParityNone);
    EXPECT_EQ(port.getBytesize(), eBytesize8);
    EXPECT_TRUE(port.isOpen());
}

// Three kinds of refusal: an empty name, a second open of an open port, and paths that are not
// terminals. Each failing path must report its errno, a fixed text and the system's description of
// that errno, and must leave no descriptor behind.
TEST_F(SerialTest, OpenErrors)
{
    // Default-constructed: no name, so nothing is opened.
    serial::Serial unnamed;
    EXPECT_FALSE(unnamed.isOpen());
    try {
        unnamed.open();
        ADD_FAILURE() << "opened an empty port name";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Empty port is invalid.");
    }

    // Given only a name, the constructor opens the port, which is why the explicit open below must
    // fail.
    serial::Serial port(pty.slavePath());
    try {
        port.open();
        ADD_FAILURE() << "opened twice";
    } catch (const serial::SerialException& e) {
        EXPECT_STREQ(e.what(), "Serial port already open.");
    }
    port.close();

    // Baseline taken after close, so the failing constructors below are measured against a
    // terminal with no slave open.
    const size_t descriptors = openDescriptors();
    struct Case
    {
        const char* path;
        int errorNumber;
        const char* text;
    };
    const Case cases[] = {
        {"/nonexistent/ttyUSB0", ENOENT, "failed to open serial port /nonexistent/ttyUSB0"},
        {"/dev/null", ENOTTY, "failed to get attributes from port: ERROR(25)"},
        {"/", EISDIR,
         "failed to open serial port /: Is a directory (errno 21) - the name is a "
         "directory, not a serial port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            serial::Serial bad(c.path);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const serial::IOException& e) {
            EXPECT_EQ(e.getErrorNumber(), c.errorNumber);
            const std::string what = e.what();
            EXPECT_NE(what.find(c.text), std::string::npos) << what;
            // std::system_category().message yields the operating system's wording for the errno,
            // which the exception text must contain.
            EXPECT_NE(what.find(std::system_category().message(c.errorNumber)), std::string::npos)
                << what;
        }
    }
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST(SerialOpenAdvice, APermissionRefusalNamesTheDialoutGroup)
{
    // A read-only kernel attribute refuses writing even to a privileged user.
    constexpr const char* kReadOnly = "/sys/kernel/notes";
    // The expected outcome is an IOException; reaching the next line means the open succeeded.
    try {
        serial::Serial port(kReadOnly);
        ADD_FAILURE() << "opened " << kReadOnly;
    } catch (const serial::IOException& e) {
        // GTEST_SKIP returns from the test, so the advice text is checked only when the refusal
        // really was EACCES.
        if (e.getErrorNumber() != EACCES)
            GTEST_SKIP() << kReadOnly << " is refused otherwise here: " << e.what();
        const std::string what = e.what();
        EXPECT_NE(what.find("Permission denied"), std::string::npos) << what;
        EXPECT_NE(what.find("member of the 'dialout' group"), std::string::npos) << what;
    }
}

// A second Serial on a slave that is already held must fail with EBUSY and close what it opened.
// The holder must keep working, and closing it must release the port.
TEST_F(SerialTest, APortIsHeldByOneOpenAtATime)
{
    serial::Serial first(pty.slavePath(), 19200, serial::Timeout::simpleTimeout(1000));
    ASSERT_TRUE(first.isOpen());
    // Baseline taken with the first port open, so only the second attempt's descriptors are
    // measured.
    const size_t descriptors = openDescriptors();
    try {
        serial::Serial second(pty.slavePath());
        ADD_FAILURE() << "a held port opened a second time";
    } catch (const serial::IOException& e) {
        EXPECT_EQ(e.getErrorNumber(), EBUSY);
        EXPECT_NE(std::string(e.what()).find("in use by another program or connection"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(openDescriptors(), descriptors);

    // The holder is untouched, and once it lets go the port opens again.
    const Bytes hello = {'h', 'i'};
    EXPECT_EQ(first.write(hello.data(), hello.size()), hello.size());
    EXPECT_EQ(pty.receive(hello.size()), hello);
    first.close();
    // Succeeds only if close released the hold taken by the first port.
    serial::Serial again(pty.slavePath());
    EXPECT_TRUE(again.isOpen());
}

// A pseudo-terminal cannot drive parity, other data widths or a custom rate. Opening with each
// must throw an IOException that names the setting, and must leave no descriptor open.
TEST_F(SerialTest, LineSettingsThePortCannotDriveAreErrors)
{
    struct Case
    {
        const char* name;
        uint32_t baudrate;
        serial::bytesize_t bytesize;
        serial::parity_t parity;
        const char* text;
    };
    using namespace serial;
    const Case cases[] = {
        {"odd parity", 9600, eBytesize8, eParityOdd, "parity"},
        {"even parity", 9600, eBytesize8, eParityEven, "parity"},
        {"mark parity", 9600, eBytesize8, eParityMark, "parity"},
        {"space parity", 9600, eBytesize8, eParitySpace, "parity"},
        {"seven data bits", 9600, eBytesize7, eParityNone, "data bits"},
        {"five data bits", 9600, eBytesize5, eParityNone, "data bits"},
        {"custom rate", 250001, eBytesize8, eParityNone, "custom rate 250001"},
    };
    const size_t descriptors = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Stop bits and flow control take their defaults, so each case varies one setting.
            Serial port(pty.slavePath(), c.baudrate, Timeout(), c.bytesize, c.parity);
            ADD_FAILURE() << "a pseudo-terminal accepted " << c.name;
        } catch (const IOException& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
        EXPECT_EQ(openDescriptors(), descriptors);
    }
}

// Refused changes on an open port must leave both the port's view and the terminal's actual
// settings at what they were before.
TEST_F(SerialTest, RefusedChangeLeavesAnOpenPortAsItWas)
{
    serial::Serial port(pty.slavePath(), 19200, serial::Timeout::simpleTimeout(2000));

    try {
        port.setBaudrate(12345);
        ADD_FAILURE() << "custom divisor on a pseudo-terminal";
    } catch (const serial::IOException& e) {
        // The errno must come through in the exception.
        EXPECT_EQ(e.getErrorNumber(), ENOTTY) << e.what();
    }
    EXPECT_THROW(port.setParity(serial::eParityEven), serial::IOException);
    EXPECT_EQ(port.getBaudrate(), 19200u);
    EXPECT_EQ(port.getParity(), serial::eParityNone);

    // Still at 19200 and still working.
    termios t{};
    // A separate plain open of the slave, used only to read the kernel's current settings.
    const int probe = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    ::tcgetattr(probe, &t);
    ::close(probe);
    EXPECT_EQ(::cfgetospeed(&t), B19200);
    // Masking PARENB and CSIZE together must leave exactly CS8: parity off and 8 data bits.
    EXPECT_EQ(t.c_cflag & (PARENB | CSIZE), static_cast<tcflag_t>(CS8));
    const Bytes ping = {'p'};
    EXPECT_EQ(port.write(ping.data(), 1), 1u);
    EXPECT_EQ(pty.receive(1), ping);
}

// Each standard rate must be stored and must reach the kernel as its speed code, for input and
// output alike. One open port is reused, so every case also changes the rate from the previous
// one.
TEST_F(SerialTest, StandardRatesAreSetAsSuch)
{
    struct Case
    {
        uint32_t rate;
        speed_t code;
    };
    const Case cases[] = {{50, B50},         {19200, B19200},   {38400, B38400},
                          {115200, B115200}, {921600, B921600}, {4000000, B4000000}};
    serial::Serial port(pty.slavePath(), 9600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        port.setBaudrate(c.rate);
        EXPECT_EQ(port.getBaudrate(), c.rate);
        termios t{};
        const int probe = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(probe, 0);
        ::tcgetattr(probe, &t);
        ::close(probe);
        EXPECT_EQ(::cfgetospeed(&t), c.code);
        EXPECT_EQ(::cfgetispeed(&t), c.code);
    }
}

// The byte time is 1e9 / rate × frame bits in nanoseconds. For 9600 with a 10-bit frame that is
// 1e9 / 9600 × 10 ≈ 1,041,666.7 ns, within the 1 ns tolerance.
TEST(SerialByteTime, FollowsTheCharacterFrame)
{
    // Closed ports: the byte time depends on the settings only.
    struct Case
    {
        uint32_t rate;
        serial::bytesize_t bytesize;
        serial::parity_t parity;
        serial::stopbits_t stopbits;
        double bits;
    };
    using namespace serial;
    // The frame bits count the start bit, data bits, any parity bit and stop bits: 1+8+1=10,
    // 1+8+1+1=11, 1+7+1+2=11, 1+5+1.5=7.5.
    const Case cases[] = {
        {9600, eBytesize8, eParityNone, eStopbitsOne, 10},
        {9600, eBytesize8, eParityEven, eStopbitsOne, 11},
        {9600, eBytesize8, eParitySpace, eStopbitsOne, 11},
        {9600, eBytesize7, eParityOdd, eStopbitsTwo, 11},
        {9600, eBytesize5, eParityNone, eStopbitsOnePointFive, 7.5},
        {0, eBytesize8, eParityNone, eStopbitsOne, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // The empty name keeps the port closed, so only the settings are exercised.
        Serial port("", c.rate, Timeout(), c.bytesize, c.parity, c.stopbits);
        // Rate 0 must give 0, so the expected value avoids a division by zero.
        const double expected = c.rate == 0 ? 0.0 : 1e9 / c.rate * c.bits;
        EXPECT_NEAR(static_cast<double>(port.getByteTimeNs()), expected, 1.0);
    }
}

// Every I/O call on a closed port must throw PortNotOpenedException, and its message must name the
// method called.
TEST_F(SerialTest, OperationsOnAClosedPortThrowPortNotOpened)
{
    serial::Serial port(pty.slavePath());
    port.close();
    uint8_t byte = 0;
    // std::function lets lambdas of different types share one array.
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"Serial::read", [&] { port.read(&byte, 1); }},
        {"Serial::write", [&] { port.write(&byte, 1); }},
        {"Serial::flush", [&] { port.flush(); }},
        {"Serial::flushInput", [&] { port.flushInput(); }},
        {"Serial::flushOutput", [&] { port.flushOutput(); }},
        {"Serial::waitReadable", [&] { port.waitReadable(10); }},
        {"Serial::available", [&] { port.available(); }},
    };
    for (const auto& [name, call] : operations) {
        SCOPED_TRACE(name);
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const serial::PortNotOpenedException& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

// A closed master is what an unplugged USB-serial adapter looks like to the
// port: the terminal hangs up.  Every operation must say so at once, not wait
// out its timeout and not spin.
TEST(SerialHangUp, OperationsThrowIOExceptionPromptly)
{
    // A shared buffer, zero-filled, that is large enough for both read and write.
    uint8_t buffer[64] = {};
    const std::pair<const char*, std::function<void(serial::Serial&)>> operations[] = {
        {"read", [&](serial::Serial& port) { port.read(buffer, sizeof buffer); }},
        {"write", [&](serial::Serial& port) { port.write(buffer, sizeof buffer); }},
        {"waitReadable", [&](serial::Serial& port) { port.waitReadable(60000); }},
        {"flush", [&](serial::Serial& port) { port.flush(); }},
    };
    for (const auto& [name, call] : operations) {
        SCOPED_TRACE(name);
        // A fresh terminal and port for each operation, so one operation's hang-up cannot affect
        // the next.
        Pty pty;
        // 60000 far exceeds kPatience, so an operation that waited out its timeout would fail the
        // elapsed-time check below.
        serial::Serial port(pty.slavePath(), 115200, serial::Timeout::simpleTimeout(60000));
        pty.closeMaster();
        const auto start = Clock::now();
        // Three attempts show that the error persists after the first report.
        for (int attempt = 0; attempt < 3; ++attempt) { // and again: it stays an error
            EXPECT_THROW(call(port), serial::IOException);
        }
        EXPECT_LT(Clock::now() - start, kPatience);
        // Close must still work on a port whose line has hung up.
        port.close();
        EXPECT_FALSE(port.isOpen());
    }
}

// A read already blocked with a 60000 timeout must end with an IOException once the master closes,
// not wait its time out.
TEST_F(SerialTest, HangUpWhileReadingEndsTheRead)
{
    serial::Serial port(pty.slavePath(), 115200, serial::Timeout::simpleTimeout(60000));
    std::promise<void> reading;
    auto reader = std::async(std::launch::async, [&] {
        uint8_t buffer[8];
        reading.set_value();
        port.read(buffer, sizeof buffer);
    });
    reading.get_future().wait();
    pty.closeMaster();
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
    // get() rethrows the exception raised on the reader's thread.
    EXPECT_THROW(reader.get(), serial::IOException);
}

// The receive thread reads and the transmit thread writes at the same time;
// the connection's close may come from a third thread.
TEST_F(SerialTest, ReaderAndWriterRunConcurrently)
{
    // The port is read, written and queried from three threads at once, against an echo thread
    // acting as the device.
    serial::Serial port(pty.slavePath(), 115200, serial::Timeout::simpleTimeout(10000));
    Bytes sent(8192);
    for (size_t i = 0; i < sent.size(); ++i) {
        // The cast keeps the low 8 bits of i × 7, so neighbouring bytes differ and a lost or
        // reordered chunk changes the comparison.
        sent[i] = static_cast<uint8_t>(i * 7);
    }

    auto echo = std::async(std::launch::async, [&] {
        // The device: echoes what it receives.
        size_t echoed = 0;
        while (echoed < sent.size()) {
            // Takes at most 512 bytes per round. An empty result means nothing came within
            // kPatience, and the echo gives up.
            Bytes chunk = pty.receive(std::min<size_t>(512, sent.size() - echoed));
            if (chunk.empty()) {
                return;
            }
            pty.send(chunk);
            echoed += chunk.size();
        }
    });
    auto writer = std::async(std::launch::async, [&] {
        for (size_t at = 0; at < sent.size(); at += 64) {
            // An ASSERT inside the lambda returns from the lambda only; 8192 / 64 = 128 writes.
            ASSERT_EQ(port.write(sent.data() + at, 64), 64u);
            port.flush();
        }
    });
    Bytes received(sent.size());
    size_t got = 0;
    while (got < received.size()) {
        const size_t n = port.read(received.data() + got, received.size() - got);
        // Zero means the 10000 read timeout passed with no echo arriving.
        ASSERT_GT(n, 0u);
        got += n;
        // Results are ignored; the calls run the accessors while the writer thread is also using
        // the port.
        port.isOpen();
        port.getBaudrate();
    }
    // get() waits for both threads and rethrows anything they raised.
    writer.get();
    echo.get();
    EXPECT_EQ(received, sent);
}

// Read and write calls with no time limit, blocked on other threads, must both end with
// PortNotOpenedException when close is called. Afterwards the port must reopen and work.
TEST_F(SerialTest, CloseFromAnotherThreadEndsBlockedCalls)
{
    // No time limits: without the wake-up the reader and the writer would wait
    // forever.
    const serial::Timeout forever(serial::Timeout::max(), serial::Timeout::max(), 0,
                                  serial::Timeout::max(), 0);
    // With these timeouts the read waits for bytes indefinitely and the write waits for buffer
    // space indefinitely.
    serial::Serial port(pty.slavePath(), 115200, forever);
    std::promise<void> readerStarted;
    std::promise<void> writerStarted;
    auto reader = std::async(std::launch::async, [&] {
        uint8_t buffer[16];
        readerStarted.set_value();
        port.read(buffer, sizeof buffer);
    });
    auto writer = std::async(std::launch::async, [&] {
        const Bytes lots(4 << 20, 0xAA); // more than the terminal buffers
        writerStarted.set_value();
        port.write(lots.data(), lots.size());
    });
    // Both threads have reached their calls before close runs. A call that starts after the close
    // still throws, because the port is already closed.
    readerStarted.get_future().wait();
    writerStarted.get_future().wait();
    port.close();
    ASSERT_EQ(reader.wait_for(kPatience), std::future_status::ready);
    ASSERT_EQ(writer.wait_for(kPatience), std::future_status::ready);
    EXPECT_THROW(reader.get(), serial::PortNotOpenedException);
    EXPECT_THROW(writer.get(), serial::PortNotOpenedException);
    EXPECT_FALSE(port.isOpen());

    // Set while the port is closed, so the check read below gives up after 20 instead of waiting
    // forever.
    port.setTimeout(serial::Timeout::simpleTimeout(20));
    port.open(); // the port is usable again after the close
    EXPECT_TRUE(port.isOpen());
    uint8_t byte = 0;
    // Nothing was sent, so the read times out and returns 0.
    EXPECT_EQ(port.read(&byte, 1), 0u);
}

} // namespace
