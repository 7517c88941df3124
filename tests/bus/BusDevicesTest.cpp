// The five instrument bus devices against a controller without a box: their
// records from the replies, identity texts, values and limits, and the
// commands they send (or refuse to send) for each state the box reports.
#include "bus/CW56.h"
#include "bus/HG55.h"
#include "bus/ImagingStation.h"
#include "bus/InstrumentBusFactory.h"
#include "bus/Keypod.h"
#include "bus/LiquidNitrogenPump.h"
#include "comms/Command.h"
#include "controller/FakeController.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace QuorixSDK {
namespace {

using test::SentCommand;

/// A controller whose stage reports a humidity and a cooling record.
class RecordController : public test::FakeController
{
public:
    // The 52-byte humidity record: tests put floats at offsets 0 to 44 and state bytes at 48 and
    // 49.
    std::array<std::uint8_t, 52> humidity{};
    // The 32-byte cooling record; getUnitData hands back at most these 32 bytes.
    std::array<std::uint8_t, 32> cooling{};

    // Copies the whole record into the buffer at in.vPtr and answers true, so the caller's buffer
    // must hold at least 52 or 32 bytes; a null buffer or any other type answers a zeroed Variant,
    // which reads as false.
    Variant getValue(StageValueType type, Variant in) override
    {
        Variant out{};
        if (in.vPtr == nullptr)
            return out;
        if (type == eStageValueTypeHumidityData) {
            std::memcpy(in.vPtr, humidity.data(), humidity.size());
            out.vBoolean = true;
        } else if (type == eStageValueTypeWaterCoolingData) {
            std::memcpy(in.vPtr, cooling.data(), cooling.size());
            out.vBoolean = true;
        }
        return out;
    }
    // Stores the float's raw bytes in host order with no bounds check, so offset plus 4 must stay
    // within 52.
    void putHumidityFloat(std::size_t offset, float value)
    {
        std::memcpy(humidity.data() + offset, &value, 4);
    }
};

// Stands for a reply from the box: a command of that code carrying the given payload.
Command reply(std::uint16_t code, const std::vector<std::uint8_t>& payload)
{
    Command c = Command::make(code);
    c.setPayload(payload);
    return c;
}

// The command lives only for the duration of this call, so parseReply must take what it needs
// before returning.
void feed(IInstrumentBusDevice& device, std::uint16_t code,
          const std::vector<std::uint8_t>& payload)
{
    const Command c = reply(code, payload);
    device.parseReply(&c);
}

/// A details record of `size` bytes: model code, then the four texts, each
/// filling its whole field when `full` (no terminator anywhere).
std::vector<std::uint8_t> detailsRecord(std::size_t size, std::uint32_t model, bool full = false)
{
    // At least 4 bytes so the model code always fits; the code goes in lowest byte first, so 11234
    // (0x2BE2) gives E2 2B 00 00.
    std::vector<std::uint8_t> r(std::max<std::size_t>(size, 4), 0);
    for (std::size_t i = 0; i < 4; ++i)
        r[i] = static_cast<std::uint8_t>(model >> (8 * i));
    // Writes one text field, zero-padded to its width, or with full a repeating A to Z run that
    // leaves no terminator; writes stop at the record's end.
    auto put = [&](std::size_t offset, std::size_t width, const std::string& text) {
        for (std::size_t i = 0; i < width && offset + i < size; ++i)
            r[offset + i] = full ? static_cast<std::uint8_t>('A' + i % 26)
                                 : (i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    };
    // Field layout: name 25 bytes from 4, serial 17 from 29, hardware 6 from 46, firmware up to 20
    // from 52.
    put(4, 25, "Name");
    put(29, 17, "Serial");
    put(46, 6, "1.2");
    // A 64-byte record gives a 12-byte firmware field; below 52 bytes the subtraction wraps, min
    // picks 20, and put's size check then writes nothing.
    put(52, std::min<std::size_t>(20, size - 52), "V3.4");
    return r;
}

/// The (ID, raw bits) pairs of a parameter block command.
std::vector<std::pair<std::uint16_t, std::uint32_t>> parameters(const SentCommand& sent)
{
    MultiCommand block;
    std::vector<std::pair<std::uint16_t, std::uint32_t>> out;
    // A block that fails to decode yields an empty list, which differs from every expected
    // non-empty list.
    if (!MultiCommand::fromBytes(sent.data, block))
        return out;
    for (std::size_t i = 0; i < block.parameterCount(); ++i)
        out.emplace_back(block.ids[i], block.bitsAt(i));
    return out;
}

std::uint32_t bits(float value)
{
    // The parameter block carries floats as raw IEEE bits, e.g. 100.0F as 0x42C80000.
    return std::bit_cast<std::uint32_t>(value);
}

// ---------------------------------------------------------------------------
// Records and identity
// ---------------------------------------------------------------------------

TEST(BusDevices, DetailsRepliesFillTheirRecordsCutToSize)
{
    struct Case
    {
        const char* name;
        std::uint32_t type;
        std::uint16_t code;
        std::size_t size;
    };
    // Each device type with the reply code that carries its details and the record size it keeps.
    const Case cases[] = {
        {"nitrogen pump", eBusDeviceLNP, eCMDC5X_GETLNPDETAILS, 64},
        {"keypad", eBusDeviceKeypod, eCMDC5X_GETKEYPODDETAILS, 104},
        {"imaging station", eBusDeviceImagingStation, eCMDC5X_GETIMAGINGSTATIONDETAILS, 224},
        {"water cooling", eBusDeviceCW56, eCMDC55_CWDETAILS, 96},
        {"humidity, whole unit record", eBusDeviceHG55, eCMDC5X_GETHGDATA, 112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeController controller;
        BusDevicePtr device = InstrumentBusFactory::getInstance()->create(c.type, &controller);
        ASSERT_NE(device, nullptr);
        // A reply longer than the record: only the record's size is kept.
        std::vector<std::uint8_t> payload(240, 0xAB);
        // The payload is 240 bytes of 0xAB with the record at its start; the 0xAB tail past c.size
        // must not end up in the record.
        const auto details = detailsRecord(c.size, 11234);
        std::copy(details.begin(), details.end(), payload.begin());
        feed(*device, c.code, payload);
        // 256 bytes of 0xEE is larger than the biggest record (224), so the byte just past the
        // record shows any overrun.
        std::vector<std::uint8_t> info(256, 0xEE);
        // getInfo answers the record size, not the buffer size.
        EXPECT_EQ(device->getInfo(info.data(), static_cast<std::uint32_t>(info.size())), c.size);
        EXPECT_TRUE(std::equal(details.begin(), details.end(), info.begin()));
        EXPECT_EQ(info[c.size], 0xEE) << "nothing written past the record";
        // Replies of other codes leave it as it is.
        feed(*device, eCMDC55_GETSTATUS, std::vector<std::uint8_t>(64, 0x55));
        std::vector<std::uint8_t> again(c.size);
        device->getInfo(again.data(), static_cast<std::uint32_t>(again.size()));
        EXPECT_TRUE(std::equal(details.begin(), details.end(), again.begin()));
        // A null buffer answers 0.
        EXPECT_EQ(device->getInfo(nullptr, 10), 0U);
    }
}

TEST(BusDevices, IdentityTextsStayWithinTheirFields)
{
    // Fields filled to their width without a terminator: each text is cut at
    // its width, and the 64-byte pump record gives a 12-byte firmware text.
    const auto full = detailsRecord(64, 11000, true);
    // Full fields without terminators: each text is cut at its width, and 64 minus 52 leaves 12
    // bytes of firmware.
    const DetailsText text(full);
    EXPECT_EQ(text.modelCode, 11000U);
    EXPECT_EQ(text.name.size(), 25U);
    EXPECT_EQ(text.serial.size(), 17U);
    EXPECT_EQ(text.hardware.size(), 6U);
    EXPECT_EQ(text.firmware.size(), 12U);

    // 104 bytes with terminated texts read back exactly as written.
    const DetailsText plain(detailsRecord(104, 11500));
    EXPECT_EQ(plain.name, "Name");
    EXPECT_EQ(plain.serial, "Serial");
    EXPECT_EQ(plain.hardware, "1.2");
    EXPECT_EQ(plain.firmware, "V3.4");

    // A record too short for the later fields.
    const std::vector<std::uint8_t> shortRecord(30, 'x');
    // Thirty bytes of 'x': the name fills bytes 4 to 28, the serial starts at 29 and gets only the
    // last byte, and the later fields start past the end.
    const DetailsText cut(shortRecord);
    EXPECT_EQ(cut.name.size(), 25U);
    EXPECT_EQ(cut.serial, "x");
    EXPECT_TRUE(cut.hardware.empty());
    EXPECT_TRUE(cut.firmware.empty());
}

TEST(BusDevices, HumidityPiecesBuildTheUnitAndCableRecords)
{
    test::FakeController controller;
    HG55 hg(&controller);
    const auto unit = detailsRecord(112, 21234);
    const auto cable = detailsRecord(132, 21299);
    // The C55 way: five pieces, in any order.
    feed(hg, eCMDC55_HGDETAILS, {unit.begin() + 52, unit.end()});
    feed(hg, eCMDC55_HGSTATUS, {unit.begin(), unit.begin() + 52});
    feed(hg, eCMDC55_HGVALUES, {cable.begin(), cable.begin() + 52});
    feed(hg, eCMDC55_HGCABLEDATA, {cable.begin() + 52, cable.begin() + 104});
    // No success signal until the last cable piece.
    EXPECT_EQ(controller.successSignals(), 0);
    feed(hg, eCMDC55_HGCABLEDETAILS, {cable.begin() + 104, cable.end()});
    // The cable details complete the controller's stage-connection wait.
    EXPECT_EQ(controller.successSignals(), 1);

    // Unit record at bytes 0 to 111, cable record from 112.
    const auto data = hg.getData();
    EXPECT_TRUE(std::equal(unit.begin(), unit.end(), data.begin()));
    EXPECT_TRUE(std::equal(cable.begin(), cable.end(), data.begin() + 112));

    // The C5X way: each record whole.
    HG55 whole(&controller);
    // Whole records give identical data, and the count stays at 1: these C5X replies do not signal
    // the controller.
    feed(whole, eCMDC5X_GETHGDATA, unit);
    feed(whole, eCMDC5X_GETHGVALUES, cable);
    EXPECT_EQ(whole.getData(), data);
    EXPECT_EQ(controller.successSignals(), 1);
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

TEST(BusDevices, HumidityValuesReadTheStagesRecord)
{
    RecordController controller;
    // Offset k holds 10 + k, e.g. 42.0 at offset 32; offsets 28 and 44 are written but not looked
    // up below.
    for (std::size_t offset = 0; offset < 48; offset += 4)
        controller.putHumidityFloat(offset, 10.0F + static_cast<float>(offset));
    HG55 hg(&controller);
    const std::pair<StageValueType, std::size_t> cases[] = {
        {eStageValueTypeHumidity, 0},
        {eStageValueTypeHumiditySetPoint, 4},
        {eStageValueTypeHumidityTemp, 8},
        {eStageValueTypeHumidityDryTime, 12},
        {eStageValueTypeHumiditySetDryTime, 16},
        {eStageValueTypeHumiditySwapTime, 20},
        {eStageValueTypeHumiditySetSwapTime, 24},
        {eStageValueTypeHumidityTubeSetPoint, 32},
        {eStageValueTypeHumidityWaterTemp, 36},
        {eStageValueTypeHumidityWaterSetPoint, 40},
    };
    for (const auto& [type, offset] : cases) {
        Variant out{};
        // The input Variant carries no buffer and RecordController answers only a non-null one, so
        // a match shows the device passes its own buffer.
        ASSERT_TRUE(hg.getValue(type, Variant{}, out)) << type;
        EXPECT_FLOAT_EQ(out.vFloat32, 10.0F + static_cast<float>(offset)) << type;
    }
    Variant out{};
    // A type the device does not own is refused; parameter 967 can be written, as tested later,
    // but not read.
    EXPECT_FALSE(hg.getValue(eStageValueTypeHeater1Temp, Variant{}, out));
    EXPECT_FALSE(hg.getValue(eStageValueTypeHumidityParam967, Variant{}, out)); // set only

    // Without a controller the record reads as zeros.
    HG55 alone(nullptr);
    // With no controller the read still answers true, with zero.
    ASSERT_TRUE(alone.getValue(eStageValueTypeHumidity, Variant{}, out));
    EXPECT_EQ(out.vUint32, 0U);
}

TEST(BusDevices, LimitsAndResolutions)
{
    test::FakeController controller;
    HG55 hg(&controller);
    LiquidNitrogenPump pump(&controller);
    Keypod keypad(&controller);
    // owned is whether max and min are answered; places and step are what resolutions 0 and 1
    // give.
    struct Case
    {
        const char* name;
        IInstrumentBusDevice& device;
        StageValueType type;
        bool owned;
        float max, min, places, step;
    };
    const Case cases[] = {
        {"set point", hg, eStageValueTypeHumiditySetPoint, true, 100.0F, 0.0F, 1.0F, 0.1F},
        {"pump speed 1", pump, eStageValueTypeHeater1LnpSpeed, true, 100.0F, 0.0F, 0.0F, 0.0F},
        {"pump speed 2", pump, eStageValueTypeHeater2LnpSpeed, true, 100.0F, 0.0F, 0.0F, 0.0F},
        {"humidity reading has no limits", hg, eStageValueTypeHumidity, false, 0, 0, 1.0F, 0.1F},
        {"keypad owns nothing", keypad, eStageValueTypeHumiditySetPoint, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant max{}, min{}, places{}, step{};
        EXPECT_EQ(c.device.getMaxValue(c.type, max), c.owned);
        EXPECT_EQ(c.device.getMinValue(c.type, min), c.owned);
        // Resolution is answered when limits are, or when a places value exists: the humidity
        // reading has 1 and 0.1 without limits, and the pump speeds answer 0 and 0.
        const bool resolved = c.places != 0.0F || c.owned;
        EXPECT_EQ(c.device.getResolution(c.type, places, 0), resolved);
        EXPECT_EQ(c.device.getResolution(c.type, step, 1), resolved);
        // Outputs start zeroed, so refused calls are expected to leave 0.
        EXPECT_FLOAT_EQ(max.vFloat32, c.max);
        EXPECT_FLOAT_EQ(min.vFloat32, c.min);
        EXPECT_FLOAT_EQ(places.vFloat32, c.places);
        EXPECT_FLOAT_EQ(step.vFloat32, c.step);
    }
}

TEST(BusDevices, PumpModelTestsFollowTheModelCode)
{
    struct Case
    {
        std::uint32_t model;
        bool a, b, c, d;
    };
    // Per the table, models 11000 and 11002 answer A, 11001 and 11003 B, 11000 and 11001 C, 11002
    // and 11003 D, and 11004 none.
    const Case cases[] = {
        {11000, true, false, true, false},   {11001, false, true, true, false},
        {11002, true, false, false, true},   {11003, false, true, false, true},
        {11004, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // No controller is needed to parse the details reply.
        LiquidNitrogenPump pump(nullptr);
        feed(pump, eCMDC5X_GETLNPDETAILS, detailsRecord(64, c.model));
        const std::pair<StageValueType, bool> tests[] = {{eStageValueTypeLnpModelA, c.a},
                                                         {eStageValueTypeLnpModelB, c.b},
                                                         {eStageValueTypeLnpModelC, c.c},
                                                         {eStageValueTypeLnpModelD, c.d}};
        for (const auto& [type, expected] : tests) {
            Variant out{};
            ASSERT_TRUE(pump.getValue(type, Variant{}, out));
            EXPECT_EQ(out.vBoolean, expected) << type;
        }
    }
}

// ---------------------------------------------------------------------------
// Writes and commands
// ---------------------------------------------------------------------------

TEST(BusDevices, HumiditySettingsGoOutAsOneParameterEach)
{
    struct Case
    {
        StageValueType type;
        Variant value;
        bool accepted;
        std::uint16_t id;
    };
    // Each helper sets one member of a zeroed Variant.
    auto f = [](float v) {
        Variant x{};
        x.vFloat32 = v;
        return x;
    };
    auto u = [](std::uint32_t v) {
        Variant x{};
        x.vUint32 = v;
        return x;
    };
    // Set point bounds are inclusive: 0 and 100 go out, while 100.5, -0.1 and NaN are refused with
    // nothing sent.
    const Case cases[] = {
        {eStageValueTypeHumiditySetPoint, f(55.5F), true, 0x039A},
        {eStageValueTypeHumiditySetPoint, f(0.0F), true, 0x039A},
        {eStageValueTypeHumiditySetPoint, f(100.0F), true, 0x039A},
        {eStageValueTypeHumiditySetPoint, f(100.5F), false, 0},
        {eStageValueTypeHumiditySetPoint, f(-0.1F), false, 0},
        {eStageValueTypeHumiditySetPoint, f(std::numeric_limits<float>::quiet_NaN()), false, 0},
        {eStageValueTypeHumiditySetDryTime, u(600), true, 0x039B},
        {eStageValueTypeHumiditySetSwapTime, u(30), true, 0x039C},
        {eStageValueTypeHumidityTubeSetPoint, f(12.5F), true, 0x039D},
        {eStageValueTypeHumidityWaterSetPoint, f(30.0F), true, 0x039E},
        {eStageValueTypeHumidityParam967, f(2.0F), true, 0x03C7},
        {eStageValueTypeHumidity, f(50.0F), false, 0}, // a reading
    };
    for (const Case& c : cases) {
        // vFloat32 is printed for every case, so integer cases show their bits read as a float.
        SCOPED_TRACE(testing::Message() << c.type << " = " << c.value.vFloat32);
        test::FakeController controller;
        HG55 hg(&controller);
        EXPECT_EQ(hg.setValue(c.type, c.value), c.accepted);
        const auto sent = controller.sentCommands();
        if (!c.accepted) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].command, eCMDC55_SETPARAMETERS);
        EXPECT_TRUE(sent[0].expectReply);
        // The Variant's raw 32 bits go out unchanged, so 600 is sent as the integer 600 and 55.5F
        // as its float bits.
        EXPECT_EQ(parameters(sent[0]),
                  (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{c.id, c.value.vUint32}}));
    }
    // Without a controller nothing is accepted.
    HG55 alone(nullptr);
    Variant v{};
    v.vFloat32 = 50.0F;
    EXPECT_FALSE(alone.setValue(eStageValueTypeHumiditySetPoint, v));
}

TEST(BusDevices, HumidityStartAndStopFollowTheReportedState)
{
    // Bit 46 of the configuration permits humidity; kAllowed >> 1 sets only bit 45 and so is
    // refused.
    constexpr ControllerConfig kAllowed = ControllerConfig{1} << 46;
    struct Case
    {
        const char* name;
        bool conditioning; // which switch
        ControllerConfig config;
        // Record bytes 48 and 49: the cases treat 0x40 in the first as humidity running and 0x04
        // in the second as conditioning running.
        std::uint8_t state0, state1;
        bool programRuns;
        bool start;
        bool answer;
        std::uint16_t id;
        float value;
    };
    // Conditioning cases use configuration 0, so they are not gated by bit 46.
    const Case cases[] = {
        {"start humidity", false, kAllowed, 0x00, 0, false, true, true, 0x03C8, 1.0F},
        {"stop humidity", false, kAllowed, 0x40, 0, false, false, true, 0x03C8, 0.0F},
        {"start while running", false, kAllowed, 0x40, 0, false, true, false, 0, 0},
        {"stop while stopped", false, kAllowed, 0x00, 0, false, false, false, 0, 0},
        {"not allowed by configuration", false, kAllowed >> 1, 0x00, 0, false, true, false, 0, 0},
        {"start conditioning", true, 0, 0, 0x00, false, true, true, 0x03D7, 3600.0F},
        {"stop conditioning", true, 0, 0, 0x04, false, false, true, 0x03D7, 0.0F},
        {"conditioning already runs", true, 0, 0, 0x04, false, true, false, 0, 0},
        {"conditioning while heating", true, 0, 0, 0x00, true, true, false, 0, 0},
        {"stop conditioning while heating", true, 0, 0, 0x04, true, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordController controller;
        controller.setConfiguration(c.config);
        controller.humidity[48] = c.state0;
        controller.humidity[49] = c.state1;
        // A running program 1 blocks conditioning both ways, as the last two cases show.
        if (c.programRuns) {
            Running program = controller.getProgramState(1);
            program.runFlags = QUORIX_RUNNING_FLAG_PROGRAM_RUNNING;
            controller.setProgramState(1, program);
        }
        HG55 hg(&controller);
        const bool answer = c.conditioning ? hg.startHumidityDesiccantConditioning(c.start)
                                           : hg.startHumidity(c.start);
        EXPECT_EQ(answer, c.answer);
        const auto sent = controller.sentCommands();
        if (!c.answer) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1U);
        // Humidity goes out on 0x03C8 as 1.0 or 0.0, conditioning on 0x03D7 as 3600.0 or 0.0, each
        // as float bits.
        EXPECT_EQ(parameters(sent[0]),
                  (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{c.id, bits(c.value)}}));
    }
    HG55 alone(nullptr);
    // Without a controller both switches refuse.
    EXPECT_FALSE(alone.startHumidity(true));
    EXPECT_FALSE(alone.startHumidityDesiccantConditioning(true));
}

TEST(BusDevices, PumpSpeedAndMode)
{
    struct Case
    {
        const char* name;
        bool mode;
        bool automatic;
        std::uint32_t speed;
        float sent;
    };
    // All four go on parameter 0x0388 as a float: automatic as 255.0, manual as 0.0, a speed as
    // its own value.
    const Case cases[] = {
        {"automatic", true, true, 0, 255.0F},
        {"manual", true, false, 0, 0.0F},
        {"speed 40", false, false, 40, 40.0F},
        {"speed 100", false, false, 100, 100.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeController controller;
        LiquidNitrogenPump pump(&controller);
        EXPECT_TRUE(c.mode ? pump.setMode(c.automatic) : pump.setSpeed(c.speed));
        const auto sent = controller.sentCommands();
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(sent[0].command, eCMDC55_SETPARAMETERS);
        EXPECT_EQ(parameters(sent[0]),
                  (std::vector<std::pair<std::uint16_t, std::uint32_t>>{{0x0388, bits(c.sent)}}));
    }
    LiquidNitrogenPump alone(nullptr);
    // Without a controller both calls refuse.
    EXPECT_FALSE(alone.setSpeed(10));
    EXPECT_FALSE(alone.setMode(true));
}

TEST(BusDevices, WaterPumpStartAndStopSendItsParameterBlock)
{
    RecordController controller;
    // A marked first byte shows that getUnitData reads the stage's cooling record.
    controller.cooling[0] = 0x42;
    CW56 pump(&controller);
    pump.start();
    pump.stop();
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 2U);
    const std::uint32_t hundred = bits(100.0F);
    // 0x0880 carries the integer 1 while 0x0881 to 0x0884 carry 100.0 as float bits; stopping
    // sends zero for all five.
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> running = {
        {0x0880, 1}, {0x0881, hundred}, {0x0882, hundred}, {0x0883, hundred}, {0x0884, hundred}};
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> stopped = {
        {0x0880, 0}, {0x0881, 0}, {0x0882, 0}, {0x0883, 0}, {0x0884, 0}};
    for (const SentCommand& s : sent) {
        EXPECT_EQ(s.command, eCMDC55_CWSETPARAMETERS);
        // Both commands have the same length and parameters; only the block contents differ.
        EXPECT_EQ(s.length, 96);
        EXPECT_EQ(s.param1, 1000);
        EXPECT_EQ(s.param2, 1002);
    }
    EXPECT_EQ(parameters(sent[0]), running);
    EXPECT_EQ(parameters(sent[1]), stopped);

    std::array<std::uint8_t, 40> record{};
    record.fill(0xEE);
    // A 40-byte buffer gets 32 bytes, and byte 32 keeps its 0xEE.
    EXPECT_EQ(pump.getUnitData(record.data(), 40), 32U);
    EXPECT_EQ(record[0], 0x42);
    EXPECT_EQ(record[32], 0xEE);

    CW56 alone(nullptr);
    alone.start(); // nothing to send to, nothing happens
    // Without a controller the answer is capped at the buffer's 8 bytes, and byte 0 becomes 0,
    // replacing the earlier 0x42.
    EXPECT_EQ(alone.getUnitData(record.data(), 8), 8U);
    EXPECT_EQ(record[0], 0);
}

TEST(BusDevices, ImagingStationStatusAndCommand)
{
    test::FakeController controller;
    Running before = controller.getProgramState(1);
    // Values set beforehand must survive the status reply.
    before.programWord = 7;
    before.lnpSpeed = 12.5F;
    controller.setProgramState(1, before);
    ImagingStation station(&controller);
    // Twelve bytes read as three 32-bit words, lowest byte first: 1, 2, and 09 08 00 00 giving
    // 0x0809.
    feed(station, eCMDC5X_IMAGINGSTATIONSTATUS, {1, 0, 0, 0, 2, 0, 0, 0, 9, 8, 0, 0});

    std::array<std::uint32_t, 3> status{};
    // The answer is the 12 bytes written.
    EXPECT_EQ(station.getUsbStatus(status.data(), 12), 12U);
    EXPECT_EQ(status, (std::array<std::uint32_t, 3>{1, 2, 0x0809}));
    // Program 1's record changes in its word at byte 24 and nowhere else.
    Running expected = before;
    expected.imagingStationStatus = 0x0809;
    const Running after = controller.getProgramState(1);
    // Comparing the whole record with memcmp catches a change in any other field.
    EXPECT_EQ(std::memcmp(&after, &expected, sizeof after), 0);

    Variant v{};
    v.vUint32 = 0x11223344;
    // Only command 652 is accepted; the refused write sends nothing, so exactly one command goes
    // out.
    EXPECT_TRUE(station.setValue(eStageValueTypeImagingCommand652, v));
    EXPECT_FALSE(station.setValue(eStageValueTypeHumiditySetPoint, v));
    const auto sent = controller.sentCommands();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].command, eCMDC5X_IMAGINGSTATIONSET);
    EXPECT_EQ(sent[0].length, 4);
    // The 32-bit value goes out as 4 bytes, lowest first.
    EXPECT_EQ(sent[0].data, (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

} // namespace
} // namespace QuorixSDK
