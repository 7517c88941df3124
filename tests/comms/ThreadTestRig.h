// Test rig for the connection threads: a scripted device on each transport,
// a stand-in controller, and recorders for log lines and error events.
//
//  - SerialPeer: the master side of a pseudo-terminal; a thread reads the
//    64-byte frames the library writes to the slave, puts each command back
//    together and answers with what the script returns.
//  - UsbPeer: the fake HID backend (FakeHid.h) behind a thin wrapper that
//    hands every written report to the same script and queues its answer as
//    input reports.
//  - Rig: one connection (port or device, ThreadSyncData, two watchdogs, the
//    receive and the transmit thread), started as a transport's open does.
//
// The peers are deliberately small; the project's simulator is the faithful
// device model.  Every wait here has a deadline and ends on the awaited event.
#pragma once

#include "FakeHid.h"

#include "comms/CallbackSystem.h"
#include "comms/CommsConnection.h"
#include "comms/PacketCodec.h"
#include "comms/SerialRxThread.h"
#include "comms/SerialTxThread.h"
#include "comms/ThreadSyncData.h"
#include "comms/USBRxThread.h"
#include "comms/USBTxThread.h"
#include "comms/WatchDogThread.h"
#include "comms/hid/HidDevice.h"
#include "comms/serial/Serial.h"
#include "controller/IController.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace QuorixSDK::threadtest {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

/// Only a hang should ever reach this.
inline constexpr auto kPatience = 10s;

/// Waits until ready() holds or the timeout passes, looking every 2 ms; for
/// state that has no notification of its own (a thread's status).
template <typename Ready>
bool eventually(Ready ready, std::chrono::milliseconds timeout = kPatience)
{
    const auto deadline = SteadyClock::now() + timeout;
    while (!ready()) {
        if (SteadyClock::now() >= deadline)
            return ready();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Recorders
// ---------------------------------------------------------------------------

/// Every runtime-log line, captured synchronously through the log's sink
/// (the log runs in callback mode in these tests).
class LogCapture
{
public:
    static LogCapture& instance()
    {
        static LogCapture capture;
        return capture;
    }
    static void sink(LogSeverityCode /*severity*/, const char* line)
    {
        LogCapture& c = instance();
        {
            std::lock_guard lock(c.mutex_);
            c.lines_.emplace_back(line ? line : "");
        }
        c.changed_.notify_all();
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    /// Lines containing text.
    size_t count(const std::string& text) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& l : lines_)
            n += l.find(text) != std::string::npos;
        return n;
    }
    /// Waits until at least n lines contain text.
    bool waitFor(const std::string& text, size_t n = 1,
                 std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            size_t k = 0;
            for (const auto& l : lines_)
                k += l.find(text) != std::string::npos;
            return k >= n;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

/// Error events as the application receives them: through a registered
/// error callback, delivered by the event thread.
class ErrorEvents
{
public:
    /// A code no part of the library posts; drain() posts it as a marker.
    static constexpr uint32_t kMarker = 0x7E570001u;

    static ErrorEvents& instance()
    {
        static ErrorEvents events;
        return events;
    }
    static void callback(uint64_t handle, uint32_t code)
    {
        ErrorEvents& e = instance();
        {
            std::lock_guard lock(e.mutex_);
            e.events_.emplace_back(handle, code);
        }
        e.changed_.notify_all();
    }

    void clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    size_t count(uint32_t code) const
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const auto& e : events_)
            n += e.second == code;
        return n;
    }
    /// The codes in delivery order, markers left out.
    std::vector<uint32_t> codes() const
    {
        std::lock_guard lock(mutex_);
        std::vector<uint32_t> out;
        for (const auto& e : events_)
            if (e.second != kMarker)
                out.push_back(e.second);
        return out;
    }
    std::vector<std::pair<uint64_t, uint32_t>> all() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool waitFor(uint32_t code, size_t n = 1, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            size_t k = 0;
            for (const auto& e : events_)
                k += e.second == code;
            return k >= n;
        });
    }
    /// Everything posted before this call has been delivered when it returns
    /// true: events are delivered in posting order, so a marker posted now
    /// arrives after them.
    bool drain()
    {
        const size_t before = count(kMarker);
        CallbackSystem::postErrorEvent(0, kMarker);
        return waitFor(kMarker, before + 1);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<uint64_t, uint32_t>> events_;
};

/// Puts the process-wide services in a known state for one test: settings
/// reset, the log in callback mode feeding LogCapture, the callback system
/// with ErrorEvents registered; and takes them down again.
class CommsEnvironment
{
public:
    explicit CommsEnvironment(uint32_t loggingLevel = 0)
    {
        ResetSettings();
        SetCreateLogFile(false);
        SetLoggingLevel(loggingLevel);
        Log::destroy();
        CallbackSystem::getInstance();
        Log::setEventSink(&LogCapture::sink);
        Log::getInstance();
        LogCapture::instance().clear();
        ErrorEvents::instance().clear();
        CallbackSystem::registerErrorCallbackHandler(&ErrorEvents::callback);
    }
    ~CommsEnvironment()
    {
        CallbackSystem::unregisterErrorCallbackHandler(&ErrorEvents::callback);
        CallbackSystem::destroy();
        Log::setEventSink(&CallbackSystem::postLogEvent);
        Log::destroy();
        ResetSettings();
    }
    CommsEnvironment(const CommsEnvironment&) = delete;
    CommsEnvironment& operator=(const CommsEnvironment&) = delete;
};

// ---------------------------------------------------------------------------
// Stand-in controller
// ---------------------------------------------------------------------------

/// An IController that records the replies it is given and forwards its
/// queue operations to a transmit thread (when one is set).
class FakeController : public IController
{
public:
    FakeController() = default;

    std::atomic<TransmitThread*> tx{nullptr};
    std::atomic<uint32_t> transport{kControllerTransportSerial};
    std::atomic<uint32_t> model{0};
    std::atomic<int> sendCalls{0};
    std::atomic<int> existCalls{0};

    std::vector<Command> replies() const
    {
        std::lock_guard lock(mutex_);
        return replies_;
    }
    size_t replyCount() const
    {
        std::lock_guard lock(mutex_);
        return replies_.size();
    }
    bool waitForReplies(size_t n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return replies_.size() >= n; });
    }

    void parseReply(const Command* reply) override
    {
        if (!reply)
            return;
        {
            std::lock_guard lock(mutex_);
            replies_.push_back(*reply);
        }
        changed_.notify_all();
    }
    void sendCommand(uint16_t command, uint16_t length, uint16_t param1, uint16_t param2,
                     const void* data, bool expectReply) override
    {
        sendCalls.fetch_add(1);
        if (TransmitThread* t = tx.load())
            t->sendCommand(command, length, param1, param2, data, expectReply);
    }
    void flushCommandQueue() override
    {
        if (TransmitThread* t = tx.load())
            t->flushCommandQueue();
    }
    bool CommandExist(uint16_t command) override
    {
        existCalls.fetch_add(1);
        TransmitThread* t = tx.load();
        return t && t->CommandExist(command);
    }
    uint32_t type() override { return transport.load(); }
    ConnectionInformation getConnectionInformation() override
    {
        ConnectionInformation info{};
        info.controllerModel = model.load();
        return info;
    }

    // Not used by the threads.
    ControllerConfig getConfiguration() override { return 0; }
    ControllerStatus getStatus() override { return ControllerStatus{}; }
    uint32_t getControllerError() override { return 0; }
    bool getSerial(char*, uint32_t) override { return false; }
    bool getName(char*, uint32_t) override { return false; }
    Variant getMaxValue(StageValueType) override { return Variant{}; }
    Variant getMinValue(StageValueType) override { return Variant{}; }
    Variant getResolution(StageValueType, uint32_t) override { return Variant{}; }
    Variant getValue(StageValueType, Variant) override { return Variant{}; }
    bool setValue(StageValueType, Variant) override { return false; }
    bool applySampleCals(bool) override { return false; }
    bool saveSampleCals() override { return false; }
    Running getProgramState(uint32_t) override { return Running{}; }
    IInstrumentBusDevice* getInstrumentBusDevice(uint32_t) override { return nullptr; }
    IStage* getStage() override { return nullptr; }
    ICard* getCard(uint32_t) override { return nullptr; }
    uint16_t getCardType(uint32_t) override { return 0; }
    uint32_t getCardSlot(OptionBoardType) override { return 0; }
    ConnectionStatus open(CommsInfo*, USBDeviceInfo*, bool) override { return 0; }
    bool close() override { return true; }
    bool hasConnection() override { return true; }
    uint32_t getDataRate() override { return 0; }
    bool setDataRate(uint32_t) override { return false; }
    bool setRxTimeout(uint64_t) override { return false; }
    bool enableTriggerSignal() override { return false; }
    bool disableTriggerSignal() override { return false; }
    bool initialiseTriggerSignal() override { return false; }
    bool setTriggerSignalType(uint32_t, uint32_t) override { return false; }
    bool setTriggerSignalWidth(float) override { return false; }
    bool setMainsFrequency(uint32_t) override { return false; }
    bool getIDProgCommandReplyStatus() override { return false; }
    void resetIDProgCommandReplyStatus() override {}
    bool getIDProgCommandReply(void*, int) override { return false; }
    void setProgramState(uint32_t, const Running&) override {}
    void signalSuccess() override {}

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Command> replies_;
};

// ---------------------------------------------------------------------------
// Packets
// ---------------------------------------------------------------------------

/// A record with the given header and `payload` bytes of fill (0, 1, 2, ...
/// when fill is negative).
inline Command makeRecord(uint16_t code, size_t payload = 0, int fill = -1, uint16_t p1 = 0,
                          uint16_t p2 = 0)
{
    Command c = Command::make(code, p1, p2);
    c.length = static_cast<uint16_t>(payload);
    for (size_t i = 0; i < payload && i < kCommandPayloadCapacity; ++i)
        c.data[i] = static_cast<uint8_t>(fill < 0 ? i : fill);
    return c;
}

/// The 64-byte packets of a record, in the given framing.
inline std::vector<Bytes> packetsOf(const Framing& framing, const Command& record)
{
    ReplyPackets buffer{};
    const PackResult r = packReply(buffer, record, framing);
    std::vector<Bytes> out;
    for (size_t i = 0; i < r.packets; ++i)
        out.emplace_back(buffer.begin() + static_cast<long>(i * kPacketSize),
                         buffer.begin() + static_cast<long>((i + 1) * kPacketSize));
    return out;
}

/// One packet carrying only an index and a count (and, as a first packet,
/// the header of `code`): the raw material of broken replies.
inline Bytes rawPacket(const Framing& framing, uint8_t index, uint8_t count,
                       uint16_t code = eCMDC55_GETSTATUS)
{
    Bytes p(kPacketSize, 0);
    p[framing.indexOffset()] = index;
    p[framing.countOffset()] = count;
    if (index == 1) {
        p[framing.recordOffset()] = static_cast<uint8_t>(code & 0xFF);
        p[framing.recordOffset() + 1] = static_cast<uint8_t>(code >> 8);
    }
    for (size_t i = framing.recordOffset() + (index == 1 ? kCommandHeaderSize : 0);
         i < framing.recordOffset() + kRecordBytesPerPacket; ++i)
        p[i] = 0xA5;
    return p;
}

// ---------------------------------------------------------------------------
// Peers
// ---------------------------------------------------------------------------

/// What a peer answers: the packets to send for the command it has just
/// received; `occurrence` counts the commands with this code so far (1 for
/// the first).  Nothing returned: no answer (the test may send one later).
using PeerScript = std::function<std::vector<Bytes>(const Command& command, int occurrence)>;

/// The device side common to both transports: command reassembly, the
/// record of what arrived, and the script.
class Peer
{
public:
    struct Seen
    {
        Command command;
        SteadyClock::time_point at;
    };

    explicit Peer(const Framing& framing) : framing_(framing), reassembler_(framing) {}
    virtual ~Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const Framing& framing() const { return framing_; }

    /// Answers every command with a reply of its own header and payload.
    std::vector<Bytes> echo(const Command& c) const { return packetsOf(framing_, c); }

    void setScript(PeerScript script)
    {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    /// Sends packets now, from the calling thread.
    virtual void send(const std::vector<Bytes>& packets) = 0;

    std::vector<Seen> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<uint16_t> codes() const
    {
        std::lock_guard lock(mutex_);
        std::vector<uint16_t> out;
        for (const auto& s : seen_)
            out.push_back(s.command.command);
        return out;
    }
    size_t seenCount() const
    {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    bool waitForCommands(size_t n, std::chrono::milliseconds timeout = kPatience)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
    }
    /// Packets the host wrote that did not continue a command.
    int brokenPackets() const { return broken_.load(); }

protected:
    /// Takes one 64-byte packet as the host wrote it (in the peer's framing).
    void takePacket(const uint8_t* packet)
    {
        PeerScript script;
        Command complete;
        int occurrence = 0;
        {
            std::lock_guard lock(mutex_);
            const ReassemblyStatus s =
                reassembler_.feed(std::span<const uint8_t>(packet, kPacketSize));
            if (s == ReassemblyStatus::eIncomplete)
                return;
            if (s != ReassemblyStatus::eComplete) {
                broken_.fetch_add(1);
                return;
            }
            complete = reassembler_.command();
            seen_.push_back(Seen{complete, SteadyClock::now()});
            occurrence = ++occurrences_[complete.command];
            script = script_;
        }
        changed_.notify_all();
        const std::vector<Bytes> answer = script ? script(complete, occurrence) : echo(complete);
        if (!answer.empty())
            send(answer);
    }

private:
    const Framing framing_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Reassembler reassembler_;             // guarded by mutex_
    std::vector<Seen> seen_;              // guarded by mutex_
    std::map<uint16_t, int> occurrences_; // guarded by mutex_
    PeerScript script_;                   // guarded by mutex_
    std::atomic<int> broken_{0};
};

/// The device end of a pseudo-terminal.
class SerialPeer : public Peer
{
public:
    SerialPeer() : Peer(kSerialFraming)
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::system_error(errno, std::system_category(), "pseudo-terminal");
        char name[128] = {};
        if (::ptsname_r(master_, name, sizeof name) != 0)
            throw std::system_error(errno, std::system_category(), "ptsname_r");
        slavePath_ = name;
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        if (::pipe2(wake_, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::system_category(), "pipe2");
    }
    ~SerialPeer() override
    {
        stop();
        closeMaster();
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    const std::string& slavePath() const { return slavePath_; }

    /// Starts answering (after the port has been opened on the slave).
    void start()
    {
        if (!thread_.joinable())
            thread_ = std::thread([this] { loop(); });
    }
    void stop()
    {
        if (thread_.joinable()) {
            const uint8_t b = 1;
            (void)!::write(wake_[1], &b, 1);
            thread_.join();
        }
    }
    /// Unplugs the line: the far end of the port is gone.
    void closeMaster()
    {
        stop();
        std::lock_guard lock(writeMutex_);
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    /// Writes raw bytes to the host (stale input, echo).
    void sendBytes(const Bytes& bytes)
    {
        std::lock_guard lock(writeMutex_);
        size_t done = 0;
        while (master_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    void send(const std::vector<Bytes>& packets) override
    {
        // One write for the whole answer: a broken reply and the packets
        // behind it are in the host's input together, as from a real device.
        Bytes all;
        for (const auto& p : packets)
            all.insert(all.end(), p.begin(), p.end());
        sendBytes(all);
    }
    /// Echo every byte back instead of parsing commands (loopback plug).
    void setLoopback(bool on) { loopback_.store(on); }

private:
    void loop()
    {
        Bytes frame;
        uint8_t buffer[512];
        for (;;) {
            pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            if (fds[0].revents & POLLIN) {
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    if (loopback_.load()) {
                        sendBytes(Bytes(buffer, buffer + n));
                        continue;
                    }
                    frame.insert(frame.end(), buffer, buffer + n);
                    while (frame.size() >= kPacketSize) {
                        takePacket(frame.data());
                        frame.erase(frame.begin(), frame.begin() + kPacketSize);
                    }
                    continue;
                }
            }
            // Hang-up (no slave open) or a read error: wait for the stop
            // request a little instead of spinning on the descriptor.
            pollfd w{wake_[0], POLLIN, 0};
            if (::poll(&w, 1, 10) > 0)
                return;
        }
    }

    int master_ = -1;
    int wake_[2] = {-1, -1};
    std::string slavePath_;
    std::mutex writeMutex_;
    std::thread thread_;
    std::atomic<bool> loopback_{false};
};

/// A HID device on the fake backend whose written reports go to the script.
class UsbPeer : public Peer
{
public:
    static constexpr const char* kPath = "fake-hid:threads";

    UsbPeer() : Peer(kUsbFraming), fake_(std::make_shared<test::FakeHidBackend>())
    {
        device_ = fake_->addDevice(kPath, 0x1D50, 2);
        backend_ = std::make_shared<Backend>(*this);
    }

    std::shared_ptr<IHidBackend> backend() const { return backend_; }
    test::FakeHidDevice& device() { return *device_; }

    void send(const std::vector<Bytes>& packets) override
    {
        for (const auto& p : packets)
            device_->pushInput(Bytes(p.begin() + 1, p.end())); // without the report number
    }

private:
    class Handle : public IHidBackendDevice
    {
    public:
        Handle(UsbPeer& peer, std::unique_ptr<IHidBackendDevice> inner)
            : peer_(peer), inner_(std::move(inner))
        {}
        int setNonblocking(bool nonblocking) override
        {
            return inner_->setNonblocking(nonblocking);
        }
        int readTimeout(uint8_t* data, size_t length, int milliseconds) override
        {
            return inner_->readTimeout(data, length, milliseconds);
        }
        int write(const uint8_t* data, size_t length) override
        {
            const int n = inner_->write(data, length);
            if (n == static_cast<int>(kPacketSize) && length == kPacketSize)
                peer_.takePacket(data);
            return n;
        }

    private:
        UsbPeer& peer_;
        std::unique_ptr<IHidBackendDevice> inner_;
    };

    class Backend : public IHidBackend
    {
    public:
        explicit Backend(UsbPeer& peer) : peer_(peer) {}
        int init() override { return peer_.fake_->init(); }
        int exit() override { return peer_.fake_->exit(); }
        std::vector<HidBackendDeviceInfo> enumerate(uint16_t v, uint16_t p) override
        {
            return peer_.fake_->enumerate(v, p);
        }
        std::unique_ptr<IHidBackendDevice> openPath(const std::string& path) override
        {
            std::unique_ptr<IHidBackendDevice> inner = peer_.fake_->openPath(path);
            if (!inner)
                return nullptr;
            return std::make_unique<Handle>(peer_, std::move(inner));
        }

    private:
        UsbPeer& peer_;
    };

    std::shared_ptr<test::FakeHidBackend> fake_;
    std::shared_ptr<test::FakeHidDevice> device_;
    std::shared_ptr<IHidBackend> backend_;
};

// ---------------------------------------------------------------------------
// Connections and the rig
// ---------------------------------------------------------------------------

class TestSerialConnection : public ISerialConnection
{
public:
    IController* controllerPtr = nullptr;
    std::atomic<uint64_t> handle{0};
    serial::Serial* port = nullptr;

    IReplySink* replySink() override { return controllerPtr; }
    uint64_t connectionHandle() override { return handle.load(); }
    serial::Serial* serialPort() override { return port; }
};

class TestUsbConnection : public IUsbConnection
{
public:
    IController* controllerPtr = nullptr;
    std::atomic<uint64_t> handle{0};
    HidDevice* device = nullptr;

    IReplySink* replySink() override { return controllerPtr; }
    uint64_t connectionHandle() override { return handle.load(); }
    HidDevice* hidDevice() override { return device; }
};

/// One connection's threads against a scripted peer, on either transport.
class Rig
{
public:
    static constexpr uint64_t kHandle = 0xC0FFEE;

    virtual ~Rig() = default;
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    virtual CommsTransport transport() const = 0;
    virtual const char* name() const = 0;
    virtual Peer& peer() = 0;
    virtual TransmitThread& tx() = 0;
    virtual ReceiveThread& rx() = 0;
    /// The event a transmit thread posts when it gives a command up.
    virtual uint32_t sendFailedEvent() const = 0;
    /// Makes every further write and read fail: the device is gone.
    virtual void unplug() = 0;
    /// Makes every further write fail (on serial the line is gone altogether).
    virtual void failWrites() = 0;
    const Framing& framing() { return peer().framing(); }

    /// Starts the threads as a transport's open does: watchdogs (100 ms,
    /// expiry 2000 ms), the reply signal reset, the receive thread, then the
    /// transmit thread.
    void start(uint64_t rxTimeoutUs = 2000000, uint32_t txInterval = 50)
    {
        for (WatchDogThread* w : {&rxWatchdog, &txWatchdog}) {
            w->setInterval(100);
            w->start();
            w->setExpiryTime(2000);
        }
        sync.reset();
        rx().setRxTimeout(rxTimeoutUs);
        rx().setInterval(50);
        rx().start();
        tx().setInterval(txInterval);
        tx().start();
        controller.tx.store(&tx());
    }
    /// Stops the threads in a transport's close order; answers how long it took.
    std::chrono::milliseconds stop()
    {
        const auto t0 = SteadyClock::now();
        controller.tx.store(nullptr);
        tx().stop();
        rx().kill();
        tx().kill();
        rxWatchdog.kill();
        txWatchdog.kill();
        return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t0);
    }

    FakeController controller;
    ThreadSyncData sync;
    WatchDogThread rxWatchdog;
    WatchDogThread txWatchdog;

protected:
    Rig() = default;
};

class SerialRig : public Rig
{
public:
    SerialRig()
    {
        port_ = std::make_unique<serial::Serial>(peer_.slavePath(), 115200,
                                                 serial::Timeout::simpleTimeout(5));
        connection_.controllerPtr = &controller;
        connection_.handle.store(kHandle);
        connection_.port = port_.get();
        rx_ = std::make_unique<SerialRxThread>(&connection_, &sync, &rxWatchdog);
        tx_ = std::make_unique<SerialTxThread>(&connection_, &sync, &txWatchdog);
        peer_.start();
    }
    ~SerialRig() override
    {
        stop();
        tx_.reset();
        rx_.reset();
        port_.reset();
    }
    CommsTransport transport() const override { return CommsTransport::eSerial; }
    const char* name() const override { return "Serial"; }
    Peer& peer() override { return peer_; }
    SerialPeer& serialPeer() { return peer_; }
    TransmitThread& tx() override { return *tx_; }
    ReceiveThread& rx() override { return *rx_; }
    SerialTxThread& serialTx() { return *tx_; }
    SerialRxThread& serialRx() { return *rx_; }
    TestSerialConnection& connection() { return connection_; }
    uint32_t sendFailedEvent() const override { return eSDKErrorSerialSendFailed; }
    void unplug() override { peer_.closeMaster(); }
    void failWrites() override { peer_.closeMaster(); }

private:
    SerialPeer peer_;
    std::unique_ptr<serial::Serial> port_;
    TestSerialConnection connection_;
    std::unique_ptr<SerialRxThread> rx_;
    std::unique_ptr<SerialTxThread> tx_;
};

class UsbRig : public Rig
{
public:
    UsbRig() : backend_(peer_.backend())
    {
        device_ = hidOpenPath(UsbPeer::kPath);
        if (!device_)
            throw std::runtime_error("fake HID device did not open");
        connection_.controllerPtr = &controller;
        connection_.handle.store(kHandle);
        connection_.device = device_.get();
        controller.transport.store(kControllerTransportUSB);
        rx_ = std::make_unique<USBRxThread>(&connection_, &sync, &rxWatchdog);
        tx_ = std::make_unique<USBTxThread>(&connection_, &sync, &txWatchdog);
    }
    ~UsbRig() override
    {
        stop();
        tx_.reset();
        rx_.reset();
        device_.reset();
    }
    CommsTransport transport() const override { return CommsTransport::eUSB; }
    const char* name() const override { return "USB"; }
    Peer& peer() override { return peer_; }
    UsbPeer& usbPeer() { return peer_; }
    TransmitThread& tx() override { return *tx_; }
    ReceiveThread& rx() override { return *rx_; }
    uint32_t sendFailedEvent() const override { return eSDKErrorUSBSendFailed; }
    void unplug() override { peer_.device().unplug(); }
    void failWrites() override { peer_.device().setFailWrite(true); }

private:
    UsbPeer peer_;
    ScopedHidBackend backend_;
    std::unique_ptr<HidDevice> device_;
    TestUsbConnection connection_;
    std::unique_ptr<USBRxThread> rx_;
    std::unique_ptr<USBTxThread> tx_;
};

inline std::unique_ptr<Rig> makeRig(CommsTransport transport)
{
    if (transport == CommsTransport::eSerial)
        return std::make_unique<SerialRig>();
    return std::make_unique<UsbRig>();
}

} // namespace QuorixSDK::threadtest
