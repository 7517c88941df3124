#include "FuzzTargets.h"

#include "comms/CallbackSystem.h"
#include "comms/Command.h"
#include "controller/Controller.h"
#include "system/Log.h"
#include "system/Settings.h"
#include "system/ValueCatalogue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace QuorixSDK::fuzz {

namespace {

/// A controller with nothing behind it: commands it queues are dropped.
class DetachedController : public Controller
{
public:
    explicit DetachedController(uint32_t transport) : transport_(transport) {}

    void sendCommand(uint16_t, uint16_t, uint16_t, uint16_t, const void*, bool) override {}
    void flushCommandQueue() override {}
    bool CommandExist(uint16_t) override { return false; }
    ConnectionStatus open(CommsInfo*, USBDeviceInfo*, bool) override { return ConnectionStatus{}; }
    bool close() override { return true; }
    bool hasConnection() override { return true; }
    uint32_t type() override { return transport_; }
    uint32_t getDataRate() override { return 50; }
    bool setDataRate(uint32_t) override { return false; }
    bool setRxTimeout(uint64_t) override { return false; }

private:
    uint32_t transport_;
};

uint16_t u16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

/// The process-wide services every input shares, set up once: the runtime
/// log without a file and without a sink (lines are formatted, so the
/// formatting of device text is exercised, and dropped), and one callback
/// system whose event thread lives for the whole run.  Starting and joining
/// an event thread per input cost far more than parsing the input itself.
class SharedServices
{
public:
    static SharedServices& instance()
    {
        // Never destroyed: the event thread may still run while statics go.
        static SharedServices* const services = new SharedServices;
        return *services;
    }

    /// Ends an input.  The events an input posts reach no handler of
    /// interest, so the next input need not wait for them; every
    /// kInputsPerDrain inputs, though, the event thread must have delivered
    /// everything posted so far, so that its queue stays short.  A marker
    /// event goes behind the queued ones (delivery is in posting order); one
    /// that never arrives means a stuck event thread, a fault worth a crash
    /// report.
    void endInput()
    {
        if (++inputs_ % kInputsPerDrain != 0)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        const uint32_t marker = ++posted_;
        lock.unlock();
        CallbackSystem::postErrorEvent(kMarkerHandle, marker);
        lock.lock();
        if (!delivered_.wait_for(lock, std::chrono::seconds(30),
                                 [this, marker] { return seen_ >= marker; }))
            std::abort();
    }

    SharedServices(const SharedServices&) = delete;
    SharedServices& operator=(const SharedServices&) = delete;

private:
    /// No controller is registered, so no event of the library carries
    /// this handle.
    static constexpr uint64_t kMarkerHandle = ~uint64_t{0};
    static constexpr uint32_t kInputsPerDrain = 1;

    SharedServices()
    {
        ResetSettings();
        SetCreateLogFile(false);
        CallbackSystem::getInstance();
        Log::setEventSink(nullptr);
        CallbackSystem::registerErrorCallbackHandler(&SharedServices::onError);
        // The event thread is joined before the services it uses are torn
        // down at exit (they were created before this registration).
        std::atexit([] { CallbackSystem::destroy(); });
    }
    ~SharedServices() = default;

    static void onError(uint64_t handle, uint32_t code)
    {
        if (handle != kMarkerHandle)
            return;
        SharedServices& self = instance();
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            self.seen_ = std::max(self.seen_, code);
        }
        self.delivered_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable delivered_;
    uint32_t inputs_ = 0; // fuzzing thread only
    uint32_t posted_ = 0; // guarded by mutex_
    uint32_t seen_ = 0;   // guarded by mutex_
};

} // namespace

int parseReply(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    SharedServices& services = SharedServices::instance();
    const uint16_t group = data[0];
    const uint8_t options = data[1];
    data += 2;
    size -= 2;

    SetLoggingLevel(options & 3u);
    // A fresh controller per input, so that every input starts from a box
    // without stage, cards or bus devices and a crash replays from its input
    // alone; it finds its callbacks registered and the event thread running.
    auto controller = std::make_unique<DetachedController>(
        (options & 4u) != 0 ? kControllerTransportSerial : kControllerTransportUSB);
    // Its new-value handler only dumps the status into the log, after the
    // input; it would double the time per input and find nothing.
    CallbackSystem::unregisterNewValueCallbackHandler(&Controller::NewValueCallback);

    Command connection = Command::make(eCMDC5X_GETSTAGECONNECTION, group);
    controller->parseReply(&connection);

    while (size >= kCommandHeaderSize) {
        Command reply;
        reply.command = u16(data);
        reply.length = u16(data + 2);
        reply.param1 = u16(data + 4);
        reply.param2 = u16(data + 6);
        data += kCommandHeaderSize;
        size -= kCommandHeaderSize;
        // The wire does not check the length against the bytes sent: the
        // record may announce more than it carries.
        const size_t carried = std::min<size_t>({reply.length, size, kCommandPayloadCapacity});
        std::memcpy(reply.data, data, carried);
        data += carried;
        size -= carried;
        controller->parseReply(&reply);
    }

    // Everything the replies left behind must read back without harm.
    std::array<uint8_t, 2048> buffer{};
    for (const StageValueInfo& value : ValueCatalogue::all()) {
        Variant in{};
        in.vPtr = buffer.data();
        (void)controller->getValue(value.type, in);
        (void)controller->getMaxValue(value.type);
        (void)controller->getMinValue(value.type);
        (void)controller->getResolution(value.type, 0);
    }
    (void)controller->getStatus();
    (void)controller->getConnectionInformation();
    (void)controller->getConfiguration();
    for (uint32_t program = 0; program < 4; ++program)
        (void)controller->getProgramState(program);
    controller.reset();
    services.endInput();
    return 0;
}

} // namespace QuorixSDK::fuzz
