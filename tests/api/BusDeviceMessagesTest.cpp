// The bus device messages through the dispatcher with the library's own
// device classes: presence by identifier range, the typed messages 18, 19,
// 27, 28, 64 to 66, 131 and 132, and how each is refused when its device,
// the stage or the controller is missing.
#include "ApiTestSupport.h"
#include "bus/InstrumentBusFactory.h"
#include "comms/Command.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

/// A controller whose bus devices are the library's classes, with a stage
/// that reports nothing (its humidity record reads as zeros).
class BusController : public DispatchController
{
public:
    // Makes a device of the given type from the library's factory, owned by this controller, and
    // feeds it its details record as each reply code the type listens for. The record is 224 zero
    // bytes with the identifier in the first four bytes (in host byte order) and "Device" from
    // byte 4; the zero byte 10 ends the name. kDetailsReplies.at throws for a type not in the
    // table. The device is stored under its type, replacing any earlier one, and the returned
    // pointer stays owned by devices_.
    IInstrumentBusDevice* addDevice(std::uint32_t type, std::uint32_t id)
    {
        BusDevicePtr device = InstrumentBusFactory::getInstance()->create(type, this);
        IInstrumentBusDevice* raw = device.get();
        std::vector<std::uint8_t> details(224, 0);
        std::memcpy(details.data(), &id, 4);
        std::memcpy(details.data() + 4, "Device", 6);
        // Built once, on the first call. HG55 gets two records, so after the letter change below
        // its second record (the cable's) names "Cevice". The other types get one record, and the
        // change after it has no effect.
        static const std::map<std::uint32_t, std::vector<std::uint16_t>> kDetailsReplies = {
            {eBusDeviceHG55, {eCMDC5X_GETHGDATA, eCMDC5X_GETHGVALUES}},
            {eBusDeviceLNP, {eCMDC5X_GETLNPDETAILS}},
            {eBusDeviceKeypod, {eCMDC5X_GETKEYPODDETAILS}},
            {eBusDeviceImagingStation, {eCMDC5X_GETIMAGINGSTATIONDETAILS}},
            {eBusDeviceCW56, {eCMDC55_CWDETAILS}},
        };
        for (std::uint16_t code : kDetailsReplies.at(type)) {
            Command reply = Command::make(code);
            reply.setPayload(details);
            raw->parseReply(&reply);
            details[4] = 'C'; // the cable's name differs from the unit's
        }
        devices_[type] = std::move(device);
        return raw;
    }
    // The dispatcher finds devices through this override. A type never added yields null, which
    // the messages treat as the device being absent.
    IInstrumentBusDevice* getInstrumentBusDevice(std::uint32_t type) override
    {
        const auto it = devices_.find(type);
        return it == devices_.end() ? nullptr : it->second.get();
    }

private:
    // At most one device per type; it is the only owner of the devices addDevice made.
    std::map<std::uint32_t, BusDevicePtr> devices_;
};

class BusDeviceMessagesTest : public ApiTest
{
protected:
    // The base set-up runs before initialise, and every test here starts with the library
    // initialised.
    void SetUp() override
    {
        ApiTest::SetUp();
        initialise();
    }
    /// Registers a controller (with a stage unless told otherwise).
    BusController* connect(bool withStage = true)
    {
        // The stage is set before registration, so the registered controller already has it when
        // the first message arrives.
        auto controller = std::make_unique<BusController>();
        if (withStage)
            controller->setStage(std::make_unique<RecordingStage>(eStageGroupStandard));
        // The pointer is taken before the move hands ownership to the registry, so it stays usable
        // while the connection is registered.
        BusController* raw = controller.get();
        // Each call overwrites handle_, so a test that needs an earlier connection must copy the
        // handle first.
        handle_ = registerController(std::move(controller));
        return raw;
    }
    std::uint64_t handle_ = 0;
};

TEST_F(BusDeviceMessagesTest, PresenceFollowsTheIdentifierRanges)
{
    struct Case
    {
        std::uint32_t type;
        std::uint32_t id;
        bool present;
    };
    // Each range is probed one below its low end, at both ends and one past the high end. For
    // example, HG55 is present at 21200 and 21299 but not at 21199 or 21300. HG55 also counts
    // 10006 and 10018, but not 10007. CW56 is present for any identifier, checked at 0 and 99999.
    const Case cases[] = {
        {eBusDeviceHG55, 21199, false},
        {eBusDeviceHG55, 21200, true},
        {eBusDeviceHG55, 21299, true},
        {eBusDeviceHG55, 21300, false},
        {eBusDeviceHG55, 10006, true},
        {eBusDeviceHG55, 10018, true},
        {eBusDeviceHG55, 10007, false},
        {eBusDeviceLNP, 10999, false},
        {eBusDeviceLNP, 11000, true},
        {eBusDeviceLNP, 11499, true},
        {eBusDeviceLNP, 11500, false},
        {eBusDeviceKeypod, 11499, false},
        {eBusDeviceKeypod, 11500, true},
        {eBusDeviceKeypod, 11999, true},
        {eBusDeviceKeypod, 12000, false},
        {eBusDeviceImagingStation, 11999, false},
        {eBusDeviceImagingStation, 12000, true},
        {eBusDeviceImagingStation, 12099, true},
        {eBusDeviceImagingStation, 12100, false},
        {eBusDeviceCW56, 0, true},
        {eBusDeviceCW56, 99999, true},
    };
    // Each case registers its own connection and closes it at the end of the iteration, so devices
    // of one case never leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", identifier " << c.id);
        BusController* controller = connect();
        controller->addDevice(c.type, c.id);
        // Starting from a poisoned value means a message that left the result unwritten could not
        // pass by chance.
        Variant result = poisoned();
        EXPECT_TRUE(
            message(eQuorixFunctionMsgCode_IsBusDeviceConnected, handle_, result, Variant(c.type)));
        EXPECT_EQ(result.vBoolean, c.present);
        // The identifier is handed back even when the range check says the device is absent.
        EXPECT_TRUE(
            message(eQuorixFunctionMsgCode_GetBusDeviceId, handle_, result, Variant(c.type)));
        EXPECT_EQ(result.vUint32, c.id);
        EXPECT_TRUE(message(eQuorixFunctionMsgCode_CloseComms, handle_, result));
    }
    // No device of the type, or a type without devices.
    connect();
    // No device was added to this connection, so every type, known or not, comes back absent.
    for (std::uint32_t type : {1U, 5U, 0U, 6U}) {
        Variant result = poisoned();
        EXPECT_TRUE(
            message(eQuorixFunctionMsgCode_IsBusDeviceConnected, handle_, result, Variant(type)));
        EXPECT_FALSE(result.vBoolean) << type;
    }
}

TEST_F(BusDeviceMessagesTest, TypedMessagesReachTheirDevices)
{
    BusController* controller = connect();
    controller->setConfiguration(ControllerConfig{1} << 46); // humidity control allowed
    // Each identifier lies inside its type's range, so all three devices count as present for the
    // messages below.
    controller->addDevice(eBusDeviceHG55, 21200);
    controller->addDevice(eBusDeviceLNP, 11000);
    controller->addDevice(eBusDeviceCW56, 15000);
    struct Case
    {
        const char* name;
        std::uint32_t code;
        Variant p1;
        std::uint16_t command;
        std::uint16_t id;
        float value;
    };
    // Each message must send exactly one command, whose block's first id and first float are
    // checked. The pump's automatic mode is sent as 255.0 on the same id that carries a speed, as
    // in 40 becoming 40.0.
    const Case cases[] = {
        {"humidity start", eQuorixFunctionMsgCode_StartHumidity, Variant(true), 0x0301, 0x03C8,
         1.0F},
        {"conditioning", eQuorixFunctionMsgCode_StartHumidityDesiccantConditioning, Variant(true),
         0x0301, 0x03D7, 3600.0F},
        {"pump automatic", eQuorixFunctionMsgCode_LnpSetMode, Variant(true), 0x0301, 0x0388,
         255.0F},
        {"pump speed", eQuorixFunctionMsgCode_LnpSetSpeed, Variant(40u), 0x0301, 0x0388, 40.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the commands added after this count are attributed to the current message.
        const std::size_t before = controller->sentCommands().size();
        Variant result = poisoned();
        EXPECT_TRUE(message(c.code, handle_, result, c.p1));
        EXPECT_TRUE(result.vBoolean);
        const auto sent = controller->sentCommands();
        // An ASSERT here ends the whole test, not just this case.
        ASSERT_EQ(sent.size(), before + 1);
        MultiCommand block;
        ASSERT_TRUE(MultiCommand::fromBytes(sent.back().data, block));
        EXPECT_EQ(block.ids[0], c.id);
        EXPECT_EQ(block.floatAt(0), c.value);
    }
    // Stopping humidity control that does not run: refused, nothing sent.
    const std::size_t before = controller->sentCommands().size();
    Variant result = poisoned();
    // The stop is refused even though a start was sent above, so the earlier command does not make
    // humidity control count as running.
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_StartHumidity, handle_, result, Variant(false)));
    EXPECT_FALSE(result.vBoolean);
    EXPECT_EQ(controller->sentCommands().size(), before);

    // The water cooling pump: the result untouched, the answer the pump's presence.
    for (std::uint32_t code : {eQuorixFunctionMsgCode_CW56Start, eQuorixFunctionMsgCode_CW56Stop}) {
        result = poisoned();
        EXPECT_TRUE(message(code, handle_, result));
        // The poisoned bits survive, so neither message writes the result.
        EXPECT_EQ(result.vUint64, poisoned().vUint64);
        // Start and stop both send the same parameter command, so only the last command sent is
        // checked after each.
        EXPECT_EQ(controller->sentCommands().back().command, eCMDC55_CWSETPARAMETERS);
    }

    // The cable's identity comes from the cable record (whose name starts 'C').
    char name[26];
    // 0x7F filler exposes any byte the message leaves unwritten or any missing terminator.
    std::memset(name, 0x7F, sizeof name);
    // The message receives only the pointer, so the 26 bytes are a size the test provides, not one
    // the call is told.
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_GetHG55CableName, handle_, result, pointer(name)));
    EXPECT_TRUE(result.vBoolean);
    EXPECT_STREQ(name, "Cevice");
}

TEST_F(BusDeviceMessagesTest, MissingDevicesRefuseTheirMessages)
{
    struct Case
    {
        const char* name;
        std::uint32_t code;
        Variant p1;
    };
    const Case cases[] = {
        {"humidity", eQuorixFunctionMsgCode_StartHumidity, Variant(true)},
        {"conditioning", eQuorixFunctionMsgCode_StartHumidityDesiccantConditioning, Variant(true)},
        {"pump mode", eQuorixFunctionMsgCode_LnpSetMode, Variant(true)},
        {"pump speed", eQuorixFunctionMsgCode_LnpSetSpeed, Variant(10u)},
    };
    // This connection has a stage but no devices; the second one has devices and the humidity
    // configuration but no stage.
    BusController* bare = connect();
    // Kept before the next connect overwrites handle_.
    const std::uint64_t bareHandle = handle_;
    BusController* noStage = connect(false);
    noStage->setConfiguration(ControllerConfig{1} << 46);
    noStage->addDevice(eBusDeviceHG55, 21200);
    noStage->addDevice(eBusDeviceLNP, 11000);
    const std::uint64_t noStageHandle = handle_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third handle was not returned by either connect. All three must refuse with false,
        // while the dispatcher call itself still reports success.
        for (std::uint64_t handle : {bareHandle, noStageHandle, std::uint64_t{987654}}) {
            Variant result = poisoned();
            EXPECT_TRUE(message(c.code, handle, result, c.p1));
            EXPECT_FALSE(result.vBoolean);
        }
    }
    for (std::uint32_t code : {eQuorixFunctionMsgCode_CW56Start, eQuorixFunctionMsgCode_CW56Stop}) {
        Variant result = poisoned();
        // Unlike the typed messages above, these report failure from the dispatcher itself and
        // leave the poisoned result in place.
        EXPECT_FALSE(message(code, bareHandle, result));
        EXPECT_EQ(result.vUint64, poisoned().vUint64);
    }
    for (std::uint32_t code :
         {eQuorixFunctionMsgCode_GetHG55CableName, eQuorixFunctionMsgCode_GetHG55CableSerial,
          eQuorixFunctionMsgCode_GetHG55CableVersion}) {
        char buffer[26];
        std::memset(buffer, 0x7F, sizeof buffer);
        Variant result = poisoned();
        EXPECT_TRUE(message(code, bareHandle, result, pointer(buffer)));
        EXPECT_FALSE(result.vBoolean) << code;
        EXPECT_EQ(buffer[0], 0) << "the buffer is cleared even when refused";
    }
    // None of the refusals above may reach the wire on either controller.
    EXPECT_TRUE(bare->sentCommands().empty());
    EXPECT_TRUE(noStage->sentCommands().empty());
}

} // namespace
} // namespace QuorixSDK::apitest
