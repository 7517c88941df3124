#include "FuzzTargets.h"

#include "comms/CallbackSystem.h"
#include "comms/Command.h"
#include "controller/Controller.h"
#include "system/Log.h"
#include "system/Settings.h"
#include "system/ValueCatalogue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace QuorixSDK::fuzz {

namespace {

/// A controller with nothing behind it: commands it queues are dropped.
class DetachedController : public Controller
{
public:
    DetachedController() = default;
    DetachedController(const DetachedController&) = delete;
    DetachedController& operator=(const DetachedController&) = delete;
    // A stage made from an input may run a thread of its own (the tensile
    // jaw control) that calls back into this controller: it stops here,
    // while the overrides are still this class's.
    ~DetachedController() override
    {
        shutdown([] {});
    }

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

    void setTransport(uint32_t transport) { transport_ = transport; }

private:
    uint32_t transport_ = kControllerTransportUSB;
};

uint16_t u16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

/// Fresh controllers, one per input, so that every input starts from a box
/// without stage, cards or bus devices and a find replays from its input
/// alone.  A controller registers its callbacks when built, which starts the
/// event thread when no callback system exists; starting and joining that
/// thread for each input cost more than the input itself.  So controllers
/// are built in batches while one event thread runs, which is then stopped:
/// the inputs run on the fuzzing thread alone, their events dropped (posts
/// do nothing without a callback system), as in a process without
/// callbacks.
///
/// The runtime log has no file and no sink: lines are formatted, so the
/// formatting of device text is exercised, and dropped.
class ControllerPool
{
public:
    static ControllerPool& instance()
    {
        // Never destroyed: the controllers left at exit would log into a
        // runtime log that may be gone by then.
        static ControllerPool* const pool = new ControllerPool;
        return *pool;
    }

    std::unique_ptr<DetachedController> take(uint32_t transport)
    {
        if (ready_.empty())
            refill();
        std::unique_ptr<DetachedController> controller = std::move(ready_.back());
        ready_.pop_back();
        controller->setTransport(transport);
        return controller;
    }

    ControllerPool(const ControllerPool&) = delete;
    ControllerPool& operator=(const ControllerPool&) = delete;

private:
    static constexpr size_t kBatch = 512;

    ControllerPool()
    {
        ResetSettings();
        SetCreateLogFile(false);
    }
    ~ControllerPool() = default;

    void refill()
    {
        ready_.reserve(kBatch);
        for (size_t i = 0; i < kBatch; ++i)
            ready_.push_back(std::make_unique<DetachedController>());
        CallbackSystem::destroy();
        Log::setEventSink(nullptr);
    }

    std::vector<std::unique_ptr<DetachedController>> ready_;
};

bool fullReadBack = false;

} // namespace

void setFullReadBack(bool full)
{
    fullReadBack = full;
}

int parseReply(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    ControllerPool& pool = ControllerPool::instance();
    const uint16_t group = data[0];
    const uint8_t options = data[1];
    data += 2;
    size -= 2;

    SetLoggingLevel(options & 3u);
    const std::unique_ptr<DetachedController> controller =
        pool.take((options & 4u) != 0 ? kControllerTransportSerial : kControllerTransportUSB);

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

    // Everything the replies left behind must read back without harm.  The
    // read-back of the whole catalogue costs several times the replies;
    // while fuzzing, an input reads one eighth of it (its own choice, so a
    // find replays) and the run covers all of it.
    const uint32_t eighth = (options >> 3) & 7u;
    std::array<uint8_t, 2048> buffer{};
    for (const StageValueInfo& value : ValueCatalogue::all()) {
        if (!fullReadBack && static_cast<uint32_t>(value.type) % 8 != eighth)
            continue;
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
    return 0;
}

} // namespace QuorixSDK::fuzz
