// serial::Serial: one RS-232 port (a UART or a USB-serial adapter) over POSIX
// terminal control.
//
// The port is opened read-write, non-blocking, without becoming the
// controlling terminal and closed on exec.  Every wait is a poll() with a
// deadline on the monotonic clock; every system call is retried on EINTR and
// its errno is captured into the exception at the place of the failure.
//
// Errors:
//   - std::invalid_argument: an empty port name ("Empty port is invalid.") or a
//     setting outside its enumeration ("invalid char len", "invalid parity",
//     "invalid stop bit", "invalid flow control").
//   - serial::SerialException: the port is already open, or it reports readiness
//     but moves no data.
//   - serial::IOException: the operating system refused; getErrorNumber() holds
//     the errno (0 when there was none).  A device that went away (an unplugged
//     USB-serial adapter, the far side of a pseudo-terminal closed) reports
//     hang-up: read, write, waitReadable and the flushes then throw
//     IOException at once instead of timing out.
//   - serial::PortNotOpenedException: an operation needed an open port, or the
//     port was closed while the operation waited.
//
// Thread safety.  The operations fall into two groups, each serialised by its
// own lock, so one reader thread and one writer thread can use the port at the
// same time without waiting for each other:
//   - the read side: read, waitReadable, available, flushInput;
//   - the write side: write, flush, flushOutput.
// close() may be called from any thread at any time: it wakes a read or write
// side call that is waiting (that call throws PortNotOpenedException), then
// waits for calls in progress to leave before it releases the descriptor, so a
// descriptor is never used after it was closed (nor its number reused under a
// caller).  open(), the setters and the getters may also be called from any
// thread; a setter that reconfigures an open port runs alongside reads and
// writes (the kernel applies the new settings between bytes).  Several threads
// on the same side are safe but take turns.  The destructor must not run
// concurrently with any other call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace serial {

// The enumerations have a fixed underlying type so that any value an
// application hands in (the connection settings are plain integers) can be
// held and then refused by open() instead of being undefined.

/// Data bits per character.
enum bytesize_t : int
{
    eBytesize5 = 5,
    eBytesize6 = 6,
    eBytesize7 = 7,
    eBytesize8 = 8,
};

/// Parity; mark and space use the line's stick-parity setting.
enum parity_t : int
{
    eParityNone = 0,
    eParityOdd = 1,
    eParityEven = 2,
    eParityMark = 3,
    eParitySpace = 4,
};

/// Stop bits; one and a half is what the hardware gives for two stop bits at
/// five data bits.
enum stopbits_t : int
{
    eStopbitsOne = 1,
    eStopbitsTwo = 2,
    eStopbitsOnePointFive = 3,
};

/// Flow control: software is XON/XOFF on input and output, hardware RTS/CTS.
enum flowcontrol_t : int
{
    eFlowcontrolNone = 0,
    eFlowcontrolSoftware = 1,
    eFlowcontrolHardware = 2,
};

/// Time limits of read and write, in milliseconds.
///
/// A read of n bytes may take readTimeoutConstant + n * readTimeoutMultiplier
/// in all; a write likewise with the write values.  max() means no limit.  The
/// inter-byte timeout ends a read early when, after its first byte, no further
/// byte arrives within that time; max() disables it.
struct Timeout
{
    static constexpr uint32_t max() { return 0xFFFFFFFFu; }

    /// ms for a whole read and for a whole write, no inter-byte limit.
    static constexpr Timeout simpleTimeout(uint32_t ms) { return Timeout(max(), ms, 0, ms, 0); }

    constexpr explicit Timeout(uint32_t interByte = 0, uint32_t readConstant = 0,
                               uint32_t readMultiplier = 0, uint32_t writeConstant = 0,
                               uint32_t writeMultiplier = 0)
        : interByteTimeout(interByte), readTimeoutConstant(readConstant),
          readTimeoutMultiplier(readMultiplier), writeTimeoutConstant(writeConstant),
          writeTimeoutMultiplier(writeMultiplier)
    {}

    uint32_t interByteTimeout;
    uint32_t readTimeoutConstant;
    uint32_t readTimeoutMultiplier;
    uint32_t writeTimeoutConstant;
    uint32_t writeTimeoutMultiplier;

    friend constexpr bool operator==(const Timeout&, const Timeout&) = default;
};

/// The port misbehaved without an operating-system error (already open,
/// readiness without data).
class SerialException : public std::runtime_error
{
public:
    explicit SerialException(const std::string& what) : std::runtime_error(what) {}
};

/// The operating system refused an operation on the port.  what() is the
/// description followed, when there is one, by the system's text for the errno.
class IOException : public std::runtime_error
{
public:
    explicit IOException(const std::string& description, int errorNumber = 0);
    /// what() is `text` exactly as given (it already names the system's
    /// reason); getErrorNumber() answers errorNumber.
    struct Verbatim
    {};
    IOException(Verbatim /*tag*/, const std::string& text, int errorNumber);
    int getErrorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

/// An operation that needs an open port was called while the port was closed
/// or closing.  what() names the operation ("Serial::read", ...).
class PortNotOpenedException : public std::runtime_error
{
public:
    explicit PortNotOpenedException(const std::string& operation);
};

class SerialPrivate;

class Serial
{
public:
    /// Stores the settings and, when port is not empty, opens the port at once
    /// (throwing what open() throws).  With an empty name the object stays
    /// closed until setPort() and open().
    explicit Serial(const std::string& port = std::string(), uint32_t baudrate = 9600,
                    Timeout timeout = Timeout(), bytesize_t bytesize = eBytesize8,
                    parity_t parity = eParityNone, stopbits_t stopbits = eStopbitsOne,
                    flowcontrol_t flowcontrol = eFlowcontrolNone);
    /// Closes the port; errors of that close are swallowed.
    ~Serial();

    Serial(const Serial&) = delete;
    Serial& operator=(const Serial&) = delete;

    /// Opens and configures the port.  A port that opens but refuses the
    /// settings is closed again before the exception leaves.
    void open();
    /// True while the port is open (false as soon as a close has begun).
    bool isOpen() const;
    /// Closes the port; a no-op when it is not open.  See the thread-safety
    /// notes above.
    void close();

    /// Reads up to size bytes: returns when size bytes have arrived, when the
    /// read time has run out or, with an inter-byte limit, when the line went
    /// quiet after the first byte.  Returns the number of bytes read, 0 possible.
    /// Bytes already read are returned even when the device fails afterwards;
    /// the next call reports the failure.
    size_t read(uint8_t* buffer, size_t size);
    /// Writes size bytes within the write time; returns the number written,
    /// fewer when the time ran out.
    size_t write(const uint8_t* data, size_t size);

    /// Waits at most timeoutMs for input; true when there is some.
    bool waitReadable(uint32_t timeoutMs);
    /// Number of bytes received and not yet read.
    size_t available();
    /// Sleeps for the line time of count characters at the current settings;
    /// ends early when the port is closed.
    void waitByteTimes(size_t count);

    /// Waits until all output has been transmitted.  The wait ends early, with
    /// PortNotOpenedException, when the port is closed meanwhile (output held
    /// back by flow control would otherwise keep the caller forever).
    void flush();
    /// Discards input received but not yet read.
    void flushInput();
    /// Discards output not yet transmitted.
    void flushOutput();

    /// The settings.  A setter on an open port reconfigures it; when the port
    /// refuses, the previous setting stays in force and in the object, and the
    /// exception leaves.  setPort takes effect at the next open().
    void setPort(const std::string& port);
    std::string getPort() const;
    void setTimeout(const Timeout& timeout);
    Timeout getTimeout() const;
    void setBaudrate(uint32_t baudrate);
    uint32_t getBaudrate() const;
    void setBytesize(bytesize_t bytesize);
    bytesize_t getBytesize() const;
    void setParity(parity_t parity);
    parity_t getParity() const;
    void setStopbits(stopbits_t stopbits);
    stopbits_t getStopbits() const;
    void setFlowcontrol(flowcontrol_t flowcontrol);
    flowcontrol_t getFlowcontrol() const;

    /// Line time of one character at the current settings, in nanoseconds
    /// (0 at rate 0).
    uint64_t getByteTimeNs() const;

private:
    std::unique_ptr<SerialPrivate> d_;
};

} // namespace serial
