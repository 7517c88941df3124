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

/// The runtime log without a file and without a sink: lines are formatted
/// (so the formatting of device text is exercised) and dropped.
void quietServices()
{
    static const bool done = [] {
        ResetSettings();
        SetCreateLogFile(false);
        Log::setEventSink(nullptr);
        return true;
    }();
    (void)done;
}

} // namespace

int parseReply(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    quietServices();
    const uint16_t group = data[0];
    const uint8_t options = data[1];
    data += 2;
    size -= 2;

    SetLoggingLevel(options & 3u);
    auto controller = std::make_unique<DetachedController>(
        (options & 4u) != 0 ? kControllerTransportSerial : kControllerTransportUSB);
    // The controller registers its callbacks, which starts the event thread;
    // without it events are dropped, and nothing outlives the input.
    CallbackSystem::destroy();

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
    return 0;
}

} // namespace QuorixSDK::fuzz
