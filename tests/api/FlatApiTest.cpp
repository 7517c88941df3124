// The flat interface: every function reaches its message row with the right
// parameters and converts the answer (with a recording dispatch in place of
// the table, so families not built yet are covered too); the remembered
// connection opens and closes the library with it; the text buffers stay
// terminated and apart; the older callbacks toggle; and over the real table
// the flat calls drive a simulated box.
#include "ApiTestSupport.h"

#include "SerialSim.h"
#include "SimConfig.h"
#include "api/FlatSession.h"
#include "comms/CallbackSystem.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

// ---------------------------------------------------------------------------
// A recording dispatch
// ---------------------------------------------------------------------------

/// What the flat function handed to the table, and what the table answers.
struct Exchange
{
    // Incremented on every dispatch; the route test requires exactly 1 per function, and the
    // SetValue test requires 0 when a value is refused before it reaches the table.
    int calls = 0;
    // The message code, handle and three parameters are overwritten on each call, so they always
    // hold the most recent dispatch.
    std::uint32_t code = 0;
    std::uint64_t handle = 0;
    Variant p1, p2, p3;
    Variant answer;         ///< written whole into the result
    bool dispatched = true; ///< what the dispatch returns
    // Written only when it is non-empty and p1 carries a pointer, so functions that pass no buffer
    // are never written through.
    std::string bufferText; ///< written into p1's buffer, p2 bytes at most
};

// A global, because the dispatch is a plain function pointer with no context argument;
// ScopedRecordingDispatch resets it to a fresh Exchange for each test or case.
Exchange gExchange;

// Stands in for the message table: it keeps every argument, copies the preset answer whole into
// the result, and optionally fills a text buffer, so a flat function's routing and its conversion
// of the answer can be checked apart from any real handler.
bool recordingDispatch(std::uint32_t code, std::uint64_t handle, Variant* result, Variant p1,
                       Variant p2, Variant p3) noexcept
{
    Exchange& e = gExchange;
    ++e.calls;
    e.code = code;
    e.handle = handle;
    e.p1 = p1;
    e.p2 = p2;
    e.p3 = p3;
    *result = e.answer;
    // Clears exactly p2.vUint32 bytes and copies at most that many. With a size of 17 and a text
    // of 17 'S' plus "OVERRUN", only the 17 'S' land and no zero follows them inside the stated
    // size, so the getter itself must supply the terminator.
    if (!e.bufferText.empty() && p1.vPtr != nullptr) {
        // As a handler does: the stated size cleared, then the field copied
        // without a terminator of its own when it fills the size.
        std::memset(p1.vPtr, 0, p2.vUint32);
        std::memcpy(p1.vPtr, e.bufferText.data(),
                    std::min<std::size_t>(e.bufferText.size(), p2.vUint32));
    }
    // Lets a case return false even with a true answer written, which the water cooling rows use
    // to show their result comes from this return.
    return e.dispatched;
}

/// Puts the recorder in place of the table for one test.
class ScopedRecordingDispatch
{
public:
    // Resets gExchange before installing the recorder, so an answer or buffer text set for an
    // earlier case cannot leak into this one.
    ScopedRecordingDispatch()
    {
        gExchange = Exchange{};
        // setDispatch hands back the dispatch it replaced; keeping it lets the destructor put back
        // exactly what was there, normally the real table.
        previous_ = flat::setDispatch(&recordingDispatch);
    }
    // Restoring on scope exit means code that runs after the recorder's scope, such as the
    // empty-text checks at the end of the text test, goes through the real table again.
    ~ScopedRecordingDispatch() { flat::setDispatch(previous_); }
    // Copying is deleted because two copies would each restore previous_ when destroyed.
    ScopedRecordingDispatch(const ScopedRecordingDispatch&) = delete;
    ScopedRecordingDispatch& operator=(const ScopedRecordingDispatch&) = delete;

private:
    flat::Dispatch previous_;
};

// Fills all eight bytes, so a case can put distinct bits above the member a function should read
// and prove that those bits are ignored.
Variant u64Variant(std::uint64_t v)
{
    Variant x;
    x.vUint64 = v;
    return x;
}

// The float's bit pattern widened to 64 bits, so float answers such as -12.5F compare exactly and
// fit the same uint64 column as integer and bool answers.
std::uint64_t floatBits(float f)
{
    return std::bit_cast<std::uint32_t>(f);
}

/// The first `bytes` bytes of a Variant, the part a member occupies.
std::uint64_t lowBytes(const Variant& v, unsigned bytes)
{
    // Copies the Variant's first eight bytes, taking a member to start at offset 0 within it.
    std::uint64_t whole = 0;
    std::memcpy(&whole, &v, sizeof whole);
    // The mask keeps bytes*8 low bits: 4 gives 0xFFFFFFFF and 1 gives 0xFF. A width of 0 gives
    // mask 0 and a result of 0, which equals Param's default value, so unchecked parameters always
    // pass. Widths of 8 or more skip the shift, since shifting a 64-bit value by 64 is undefined.
    return bytes >= 8 ? whole : whole & ((std::uint64_t{1} << (bytes * 8)) - 1);
}

/// A parameter as the member it is read as: its value and its width in
/// bytes (0: not looked at).
struct Param
{
    std::uint64_t value = 0;
    // 1 for a bool, 4 for a 32-bit member, 8 for a whole 64-bit value; 0 means the parameter is
    // not compared.
    unsigned bytes = 0;
};

// Width 1: only the low byte is compared, since a bool member occupies one byte.
Param boolean(bool b)
{
    return {b ? 1u : 0u, 1};
}
Param u32(std::uint32_t v)
{
    return {v, 4};
}
// All eight bytes must be zero, as a null pointer stored in the member would be.
Param null()
{
    return {0, 8};
}

// hid_ and Recorder come from the ApiTest base; tests attach simulated boxes to hid_ before
// opening over USB.
class FlatApiTest : public ApiTest
{
protected:
    FlatApiTest()
    {
        // No log file from the flat open's own initialisation.
        Variant result;
        // Sent straight through quorixProcessMessage with handle 0, before any flat open, so the
        // initialisation done by an open writes no log file.
        quorixProcessMessage(eQuorixFunctionMsgCode_DisableLogFile, 0, &result, Variant(),
                             Variant(), Variant());
    }
    // Closing first releases the remembered connection even after a test failed partway. The
    // environment variable is cleared so later tests map port 41 back to /dev/ttyS41.
    ~FlatApiTest() override
    {
        // The remembered connection goes before the fixture's exit.
        OpenComms(false, 0, 0);
        // The test's own thread changes the environment while no library
        // thread reads it.
        unsetenv("QUORIX_SERIAL_PORT_41"); // NOLINT(concurrency-mt-unsafe)
    }
};

// ---------------------------------------------------------------------------
// Every function → its message, its parameters, its answer
// ---------------------------------------------------------------------------

struct RouteCase
{
    const char* name;
    // Every result type is folded to bits here: bools through uint64 conversion and floats through
    // floatBits, so one expected column serves all rows.
    std::function<std::uint64_t()> call; ///< runs the function; its answer as bits
    std::uint32_t code;
    // A Param left at its default has width 0 and is skipped by lowBytes.
    Param p1, p2, p3;
    Variant answer;         ///< what the table answers
    std::uint64_t expected; ///< the function's answer, as bits
    // Only the water cooling rows set this to false; the default makes the dispatch report that
    // the row ran.
    bool dispatched = true;
};

TEST_F(FlatApiTest, EveryFunctionSendsItsMessageWithTheRememberedHandleAndConvertsTheAnswer)
{
    // Each byte differs, so if GetValue passed its second argument narrowed or reordered, the
    // 8-byte comparison in its row would fail. In the table, GetControllerError reads only the low
    // 32 bits (0xFFFFFFFF00000015 gives 0x15, 21), HssCheckValues only the low byte (0x125 gives
    // 0x25), HssGotoReference turns any non-zero (0x40) into 1, and CW56Start/CW56Stop return the
    // dispatch result whatever the answer holds.
    const Variant argument = u64Variant(0x0102030405060708ull);
    // clang-format off
    const std::vector<RouteCase> cases = {
        {"GetControllerConfig", [] { return GetControllerConfig(); }, 3, {}, {}, {},
         u64Variant(0x8000000000000001ull), 0x8000000000000001ull},
        {"GetControllerError", [] { return std::uint64_t{GetControllerError()}; }, 4, {}, {}, {},
         u64Variant(0xFFFFFFFF00000015ull), 21},
        {"GetStatus", [] { return GetStatus(); }, 7, {}, {}, {},
         u64Variant(0x0002480000000004ull), 0x0002480000000004ull},
        {"GetStageConfig", [] { return GetStageConfig(); }, 8, {}, {}, {},
         u64Variant(0x0001000000000011ull), 0x0001000000000011ull},
        {"GetMaxValue", [] { return floatBits(GetMaxValue(2)); }, 11, u32(2), {}, {},
         Variant(600.0F), floatBits(600.0F)},
        {"GetMinValue", [] { return floatBits(GetMinValue(1)); }, 12, u32(1), {}, {},
         Variant(0.1F), floatBits(0.1F)},
        {"GetResolution", [] { return floatBits(GetResolution(2)); }, 13, u32(2), u32(0), {},
         Variant(1.0F), floatBits(1.0F)},
        {"GetValue passes its argument whole",
         [&] { return floatBits(GetValue(eStageValueTypeHeater1Temp, argument)); }, 21,
         u32(eStageValueTypeHeater1Temp), {0x0102030405060708ull, 8}, {},
         Variant(-12.5F), floatBits(-12.5F)},
        {"SetValue of a float", [] { return std::uint64_t{SetValue(eStageValueTypeHeater1Limit, 60.0F)}; },
         22, u32(eStageValueTypeHeater1Limit), {floatBits(60.0F), 4}, {}, Variant(true), 1},
        {"ApplySampleCals", [] { return std::uint64_t{ApplySampleCals(true)}; }, 14,
         boolean(true), {}, {}, Variant(true), 1},
        {"SaveSampleCals", [] { return std::uint64_t{SaveSampleCals()}; }, 15, {}, {}, {},
         Variant(true), 1},
        {"StartHeating", [] { return std::uint64_t{StartHeating(false)}; }, 16, boolean(false),
         {}, {}, Variant(true), 1},
        {"StartVacuum", [] { return std::uint64_t{StartVacuum(true)}; }, 17, boolean(true), {},
         {}, Variant(true), 1},
        {"StartHumidity", [] { return std::uint64_t{StartHumidity(true)}; }, 18, boolean(true),
         {}, {}, Variant(false), 0},
        {"StartHumidityDesiccantConditioning",
         [] { return std::uint64_t{StartHumidityDesiccantConditioning(false)}; }, 19,
         boolean(false), {}, {}, Variant(true), 1},
        {"StartMotors", [] { return std::uint64_t{StartMotors(true, 5)}; }, 20, boolean(true),
         u32(5), {}, Variant(true), 1},
        {"CalibrateTstDistance", [] { return std::uint64_t{CalibrateTstDistance()}; }, 23, {},
         {}, {}, Variant(true), 1},
        {"SetTstMode true is force mode", [] { return std::uint64_t{SetTstMode(true)}; }, 24,
         u32(eTSTModeForce), {}, {}, Variant(true), 1},
        {"SetTstMode false is step mode", [] { return std::uint64_t{SetTstMode(false)}; }, 24,
         u32(eTSTModeStep), {}, {}, Variant(true), 1},
        {"TstZeroForce", [] { return std::uint64_t{TstZeroForce()}; }, 25, {}, {}, {},
         Variant(true), 1},
        {"TstZeroPosition", [] { return std::uint64_t{TstZeroPosition()}; }, 26, {}, {}, {},
         Variant(true), 1},
        {"SetLnpMode", [] { return std::uint64_t{SetLnpMode(true)}; }, 27, boolean(true), {}, {},
         Variant(true), 1},
        {"SetLnpSpeed", [] { return std::uint64_t{SetLnpSpeed(70)}; }, 28, u32(70), {}, {},
         Variant(true), 1},
        {"HssApplyValues", [] { return std::uint64_t{HssApplyValues()}; }, 29, {}, {}, {},
         Variant(true), 1},
        {"HssCheckValues: no record, the low byte of the bits",
         [] { return std::uint64_t{HssCheckValues()}; }, 30, null(), {}, {},
         Variant(std::uint32_t{0x00000125}), 0x25},
        {"HssGotoReference answers 0 or 1", [] { return std::uint64_t{HssGotoReference()}; }, 31,
         {}, {}, {}, u64Variant(0x40), 1},
        {"HssSensorCal", [] { return std::uint64_t{HssSensorCal(3)}; }, 32, u32(3), {}, {},
         Variant(true), 1},
        {"HssStartJogGap", [] { return std::uint64_t{HssStartJogGap(true)}; }, 33, boolean(true),
         {}, {}, Variant(true), 1},
        {"HssStartJogRot", [] { return std::uint64_t{HssStartJogRot(false)}; }, 34,
         boolean(false), {}, {}, Variant(true), 1},
        {"DscSendGainValues", [] { return std::uint64_t{DscSendGainValues()}; }, 44, {}, {}, {},
         Variant(true), 1},
        {"DscSendPowerValues", [] { return std::uint64_t{DscSendPowerValues()}; }, 45, {}, {}, {},
         Variant(true), 1},
        {"DscSendBaselinePowerValues", [] { return std::uint64_t{DscSendBaselinePowerValues()}; },
         46, {}, {}, {}, Variant(true), 1},
        {"DscSendTuaValues", [] { return std::uint64_t{DscSendTuaValues()}; }, 47, {}, {}, {},
         Variant(false), 0},
        {"PlungerIncubator", [] { return std::uint64_t{PlungerIncubator(true)}; }, 104,
         boolean(true), {}, {}, Variant(true), 1},
        {"PlungerEthaneBath", [] { return std::uint64_t{PlungerEthaneBath(false)}; }, 105,
         boolean(false), {}, {}, Variant(true), 1},
        {"PlungerGlowCycle", [] { return std::uint64_t{PlungerGlowCycle(true)}; }, 106,
         boolean(true), {}, {}, Variant(true), 1},
        {"PlungerSuction", [] { return std::uint64_t{PlungerSuction(true)}; }, 115, boolean(true),
         {}, {}, Variant(true), 1},
        {"PlungerEthaneAutoFill", [] { return std::uint64_t{PlungerEthaneAutoFill(true)}; }, 116,
         boolean(true), {}, {}, Variant(true), 1},
        {"PlungerLiquidNitrogen", [] { return std::uint64_t{PlungerLiquidNitrogen(false)}; }, 117,
         boolean(false), {}, {}, Variant(true), 1},
        {"PlungerIsExecutingScript", [] { return std::uint64_t{PlungerIsExecutingScript()}; },
         118, {}, {}, {}, Variant(true), 1},
        // The water cooling pump answers by the dispatch's own return.
        {"CW56Start carried out", [] { return std::uint64_t{CW56Start()}; }, 131, {}, {}, {},
         Variant(false), 1, true},
        {"CW56Stop not carried out", [] { return std::uint64_t{CW56Stop()}; }, 132, {}, {}, {},
         Variant(true), 0, false},
    };
    // clang-format on
    for (const RouteCase& c : cases) {
        // Tags any failure with the case name, since every case runs in one test body.
        SCOPED_TRACE(c.name);
        // A fresh recorder per case resets the exchange, which is why the answer and dispatch flag
        // are set only after it is constructed.
        const ScopedRecordingDispatch recording;
        gExchange.answer = c.answer;
        gExchange.dispatched = c.dispatched;
        const std::uint64_t answer = c.call();
        // An ASSERT inside the loop returns from the whole test, so a function that dispatched
        // zero or several times stops all later cases.
        ASSERT_EQ(gExchange.calls, 1);
        EXPECT_EQ(gExchange.code, c.code);
        // No connection is open in this test, so every function must send the remembered value
        // kNoConnection rather than a made-up handle.
        EXPECT_EQ(gExchange.handle, flat::kNoConnection);
        // Pairs each expected Param with the parameter actually recorded, so the check below runs
        // the same way for p1, p2 and p3.
        const std::array<std::pair<Param, const Variant*>, 3> params = {
            {{c.p1, &gExchange.p1}, {c.p2, &gExchange.p2}, {c.p3, &gExchange.p3}}};
        for (const auto& [expected, got] : params)
            EXPECT_EQ(lowBytes(*got, expected.bytes), expected.value);
        EXPECT_EQ(answer, c.expected);
    }
}

// Version queries and the event start and stop calls are answered without the table: the call
// count must stay 0, and none of them initialises the library.
TEST_F(FlatApiTest, FunctionsOutsideTheTableSendNothing)
{
    const ScopedRecordingDispatch recording;
    EXPECT_STREQ(GetDllVersion(), QUORIX_VERSION_TEXT);
    // The wrapper version is expected to be 0.
    EXPECT_EQ(GetWrapperVersion(), 0u);
    StartEvents();
    StopEvents();
    EXPECT_EQ(gExchange.calls, 0);
    EXPECT_FALSE(IsInitialised());
}

// ---------------------------------------------------------------------------
// Values travel in the member the catalogue names
// ---------------------------------------------------------------------------

TEST_F(FlatApiTest, SetValueConvertsTheFloatToTheValuesMember)
{
    // sent false marks values the conversion refuses: nothing is dispatched and SetValue returns
    // 0.
    struct Case
    {
        const char* name;
        std::uint32_t type;
        float value;
        bool sent;
        Param p2;
    };
    // A quiet NaN, refused like the out-of-range cases. Among the cases, 41.6 is sent as u32 42
    // (the nearest whole number); 65535 fits a u16 but 65536 does not; 5e9 exceeds the uint32
    // maximum of 4294967295; and type 999, outside the catalogue, still goes as a float.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // clang-format off
    const Case cases[] = {
        {"float as it is",            eStageValueTypeHeater1Rate,    20.5F,  true,  {floatBits(20.5F), 4}},
        {"flag: non-zero is true",    eStageValueTypePlungerFlag231, 0.25F,  true,  boolean(true)},
        {"flag: zero is false",       eStageValueTypePlungerFlag231, 0.0F,   true,  boolean(false)},
        {"u32: nearest whole number", eStageValueTypePlungerValue243, 41.6F, true,  u32(42)},
        {"set as an integer",         eStageValueTypeHssMode,        2.0F,   true,  u32(2)},
        {"u16",                       eStageValueTypeCrxCondenserLedLevel, 65535.0F, true, u32(65535)},
        {"TSTMode",                   eStageValueTypeTstMode,        3.0F,   true,  u32(eTSTModeForce)},
        {"u16 too large",             eStageValueTypeCrxCondenserLedLevel, 65536.0F, false, {}},
        {"u32 negative",              eStageValueTypePlungerValue243, -1.0F, false, {}},
        {"u32 not a number",          eStageValueTypeHssMode,        nan,    false, {}},
        {"u32 too large",             eStageValueTypePlungerValue243, 5e9F,  false, {}},
        {"a number outside the catalogue goes as a float", 999, 1.5F, true, {floatBits(1.5F), 4}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedRecordingDispatch recording;
        gExchange.answer = Variant(true);
        // The recorder answers true, so an answer of 1 here means the value was sent and the table
        // agreed.
        const std::uint8_t answer = SetValue(c.type, c.value);
        EXPECT_EQ(gExchange.calls, c.sent ? 1 : 0);
        EXPECT_EQ(answer, c.sent ? 1 : 0);
        if (c.sent) {
            EXPECT_EQ(gExchange.code, 22u);
            // The value type travels in p1 as a uint32.
            EXPECT_EQ(gExchange.p1.vUint32, c.type);
            // Only as many bytes as the value's member occupies are compared: one for a flag, four
            // for a float or an integer.
            EXPECT_EQ(lowBytes(gExchange.p2, c.p2.bytes), c.p2.value);
        }
    }
}

TEST_F(FlatApiTest, GetValueReadsTheAnswerInTheValuesMember)
{
    // Each answer is read through the member that the type's catalogue entry names and then
    // converted to float.
    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): a table in reading order
    {
        const char* name;
        std::uint32_t type;
        // Flags read only the low byte: 0xA5A5A5A5A5A5A501 gives 1.0 and 0xFFFFFFFFFFFFFF00 gives
        // 0.0. A u16 reads the low 16 bits, so 0xABCD0007 gives 7, and eTSTModeCycle comes back as
        // 2.0.
        Variant answer;
        float expected;
    };
    // clang-format off
    const Case cases[] = {
        {"float",                     eStageValueTypeHeater1Temp,     Variant(37.25F),            37.25F},
        {"flag",                      eStageValueTypePlungerScriptRunning, u64Variant(0xA5A5A5A5A5A5A501ull), 1.0F},
        {"flag false",                eStageValueTypePlungerFlag231,  u64Variant(0xFFFFFFFFFFFFFF00ull), 0.0F},
        {"u32",                       eStageValueTypePlungerValue243, Variant(std::uint32_t{1234}), 1234.0F},
        {"u16: the low 16 bits",      eStageValueTypeCrxCondenserLedLevel, Variant(std::uint32_t{0xABCD0007}), 7.0F},
        {"TSTMode",                   eStageValueTypeTstMode,         Variant(eTSTModeCycle),     2.0F},
        {"set as integer, read as float", eStageValueTypeHssMode,     Variant(1.5F),              1.5F},
        {"record: its answer flag",   eStageValueTypeWaterCoolingData, Variant(true),             1.0F},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedRecordingDispatch recording;
        gExchange.answer = c.answer;
        // An empty Variant is passed as the argument; every case must go out as message 21.
        EXPECT_EQ(GetValue(c.type, Variant()), c.expected);
        EXPECT_EQ(gExchange.code, 21u);
    }
}

// ---------------------------------------------------------------------------
// Text getters
// ---------------------------------------------------------------------------

TEST_F(FlatApiTest, TextGettersTerminateAFullFieldAndKeepTheirOwnBuffers)
{
    struct Case
    {
        const char* name;
        const char* (*getter)();
        std::uint32_t code;
        // The size the getter states in p2, and also the length of full, so the field fills it
        // completely.
        std::uint32_t size;
        std::string full; ///< fills the field: no terminator of its own
    };
    const Case cases[] = {
        {"GetStageSerial", &GetStageSerial, 9, 17, std::string(17, 'S')},
        {"GetStageName", &GetStageName, 10, 25, std::string(25, 'N')},
        {"GetControllerName", &GetControllerName, 5, 25, std::string(25, 'C')},
        {"GetControllerSerial", &GetControllerSerial, 6, 17, std::string(17, 'K')},
    };
    // Pointers are kept so that, after every getter has run, each text can be shown to be intact
    // and in a buffer of its own.
    std::vector<const char*> buffers;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedRecordingDispatch recording;
        // A field that fills its size; what lies beyond it in the library's
        // buffer must not show.
        gExchange.bufferText = c.full + "OVERRUN";
        gExchange.answer = Variant(true);
        const char* text = c.getter();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(gExchange.code, c.code);
        // Each getter states its own field size: 17 for the serials and 25 for the names.
        EXPECT_EQ(gExchange.p2.vUint32, c.size);
        EXPECT_EQ(std::string(text), c.full);
        buffers.push_back(text);
    }
    // Each getter has its buffer: the texts above are all still there.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        // Later getters must not have overwritten earlier texts, and no two getters may share a
        // pointer.
        EXPECT_EQ(std::string(buffers[i]), cases[i].full) << cases[i].name;
        for (std::size_t j = i + 1; j < buffers.size(); ++j)
            EXPECT_NE(buffers[i], buffers[j]);
    }
    // The version has one of its own too.
    const char* version = GetDllVersion();
    // GetDllVersion writes its own buffer; the stage name fetched earlier (index 1) must still
    // read back unchanged.
    EXPECT_STREQ(version, QUORIX_VERSION_TEXT);
    EXPECT_EQ(std::string(buffers[1]), cases[1].full);

    // With no connection the real table answers an empty text.
    EXPECT_STREQ(GetStageName(), "");
    // The recorder is gone by now, so these calls reach the real table, which with no connection
    // yields empty text rather than a null pointer.
    EXPECT_STREQ(GetControllerSerial(), "");
}

// ---------------------------------------------------------------------------
// The remembered connection
// ---------------------------------------------------------------------------

TEST_F(FlatApiTest, WithoutAConnectionEveryFunctionFailsAndNothingStarts)
{
    // No connection was opened, so each getter and setter returns zero.
    EXPECT_EQ(GetStatus(), 0u);
    EXPECT_EQ(GetStageConfig(), 0u);
    EXPECT_EQ(GetValue(eStageValueTypeHeater1Temp, Variant()), 0.0F);
    EXPECT_EQ(SetValue(eStageValueTypeHeater1Limit, 50.0F), 0);
    EXPECT_EQ(StartHeating(true), 0);
    // Failed calls must not leave any handle remembered.
    EXPECT_EQ(flat::rememberedHandle(), flat::kNoConnection);
    // A close without a connection does nothing, not even initialise.
    EXPECT_EQ(OpenComms(false, 0, 0), 0u);
    // The close without a connection returned 0 above and must not have initialised the library as
    // a side effect.
    EXPECT_FALSE(IsInitialised());
}

TEST_F(FlatApiTest, OpenAndCloseRoundTripsInitialiseAndShutTheLibrary)
{
    // A standard simulated box behind hid_ is what the USB open below finds.
    hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
    // Two rounds show that after a close the library can be initialised and connected again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // A successful open answers exactly the Connected status, with no other bits set.
        ASSERT_EQ(OpenComms(true, QUORIX_FLAT_KIND_USB, 0),
                  static_cast<std::uint32_t>(eConnectionStatusConnected));
        EXPECT_TRUE(IsInitialised());
        EXPECT_NE(flat::rememberedHandle(), flat::kNoConnection);
        // The names come from the simulated box's configuration, read through the flat getters
        // over the real table.
        EXPECT_STREQ(GetControllerName(), "QX C56 Sim");
        EXPECT_STREQ(GetStageSerial(), "STG00001");

        // A second open while connected is refused and opens nothing.
        const std::uint64_t handle = flat::rememberedHandle();
        // The refused second open returns 0 and must keep the first handle, so the box can still
        // be read through it.
        EXPECT_EQ(OpenComms(true, QUORIX_FLAT_KIND_USB, 0), 0u);
        EXPECT_EQ(flat::rememberedHandle(), handle);
        EXPECT_STREQ(GetControllerName(), "QX C56 Sim");

        // Closing returns 0, shuts the library down and forgets the handle, after which calls fail
        // again with 0.
        EXPECT_EQ(OpenComms(false, 0, 0), 0u);
        EXPECT_FALSE(IsInitialised());
        EXPECT_EQ(flat::rememberedHandle(), flat::kNoConnection);
        EXPECT_EQ(GetStatus(), 0u);
    }
}

TEST_F(FlatApiTest, OpenRefusesAnUnknownKindAndAFailedOpenRemembersNothing)
{
    // Kinds other than the USB and serial constants, here 2 and -1, are refused with 0 before any
    // attempt, leaving no handle.
    EXPECT_EQ(OpenComms(true, 2, 0), 0u);
    EXPECT_EQ(OpenComms(true, -1, 0), 0u);
    EXPECT_EQ(flat::rememberedHandle(), flat::kNoConnection);

    // No USB box attached: the attempt reports why, and a later open may
    // try again.
    const std::uint32_t status = OpenComms(true, QUORIX_FLAT_KIND_USB, 0);
    // A failed USB attempt reports its reason in the status bits with Connected clear.
    EXPECT_NE(status & eConnectionStatusDeviceNotFound, 0u);
    EXPECT_EQ(status & eConnectionStatusConnected, 0u);
    EXPECT_EQ(flat::rememberedHandle(), flat::kNoConnection);
    // The failed attempt left nothing behind, so once a box is attached the same open succeeds.
    hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
    EXPECT_EQ(OpenComms(true, QUORIX_FLAT_KIND_USB, 0),
              static_cast<std::uint32_t>(eConnectionStatusConnected));
}

TEST_F(FlatApiTest, ConcurrentOpensMakeOneConnection)
{
    // The recorder is registered before the threads start, so every Connected event the opens
    // raise is heard.
    hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
    Recorder::registerAll();
    // Atomic because the four threads may increment it at the same time.
    std::atomic<int> connected{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            // Only the Connected bit is tested, because losing threads may get other status bits.
            if ((OpenComms(true, QUORIX_FLAT_KIND_USB, 0) & eConnectionStatusConnected) != 0)
                ++connected;
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Exactly one of the four opens wins; the rest are refused, as a second open is.
    EXPECT_EQ(connected.load(), 1);
    ASSERT_TRUE(Recorder::instance().drain());
    // Draining first, so every delivered event is counted; a single Connected event confirms that
    // only one connection was made.
    EXPECT_EQ(Recorder::instance().of(Recorder::Kind::Connected).size(), 1u);
    EXPECT_NE(flat::rememberedHandle(), flat::kNoConnection);
}

TEST_F(FlatApiTest, SerialPortNumbersNameTtySDevicesOrTheTestAidsPath)
{
    // Without an override, a port number N maps to /dev/ttySN.
    EXPECT_EQ(flat::serialPortPath(0), "/dev/ttyS0");
    EXPECT_EQ(flat::serialPortPath(12), "/dev/ttyS12");
    // An empty value for the variable is ignored and the /dev/ttyS41 default still applies.
    setenv("QUORIX_SERIAL_PORT_41", "", 1); // NOLINT(concurrency-mt-unsafe): no open runs yet
    EXPECT_EQ(flat::serialPortPath(41), "/dev/ttyS41");

    // The serial simulator supplies a path for a port; box.ok() must hold before that path is
    // used.
    sim::SerialSim box(sim::SimConfig::forKind(sim::SimKind::Standard));
    ASSERT_TRUE(box.ok()) << box.error();
    // A non-empty value for QUORIX_SERIAL_PORT_41 replaces the path of port 41, which is how the
    // serial open reaches the simulator.
    setenv("QUORIX_SERIAL_PORT_41", box.portPath().c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(flat::serialPortPath(41), box.portPath());
    ASSERT_EQ(OpenComms(true, QUORIX_FLAT_KIND_SERIAL, 41),
              static_cast<std::uint32_t>(eConnectionStatusConnected));
    EXPECT_STREQ(GetControllerSerial(), "SIM00001");
    // The kind and port passed with a close do not stop it: it returns 0 and shuts the library
    // down.
    EXPECT_EQ(OpenComms(false, QUORIX_FLAT_KIND_SERIAL, 41), 0u);
    EXPECT_FALSE(IsInitialised());
}

// ---------------------------------------------------------------------------
// Older-style callbacks
// ---------------------------------------------------------------------------

std::atomic<int> gOldConnected{0};
// The counters are atomic so the test thread's reads are well defined whichever thread runs the
// callbacks.
std::atomic<int> gOldDisconnected{0};
std::atomic<int> gOldNewValues{0};

void oldConnected()
{
    ++gOldConnected;
}
void oldDisconnected()
{
    ++gOldDisconnected;
}
void oldNewValue(std::uint64_t /*handle*/)
{
    ++gOldNewValues;
}

TEST_F(FlatApiTest, OlderCallbacksToggleAndTheDisconnectedOneOnlyRegisters)
{
    // The new-value setter toggles: the first call registers and returns true, the second
    // unregisters and returns false.
    EXPECT_TRUE(SetNewValueCallback(&oldNewValue));
    EXPECT_TRUE(CallbackSystem::isDeprecatedNewValueCallbackRegistered(&oldNewValue));
    EXPECT_FALSE(SetNewValueCallback(&oldNewValue));
    EXPECT_FALSE(CallbackSystem::isDeprecatedNewValueCallbackRegistered(&oldNewValue));

    EXPECT_TRUE(SetControllerConnectedCallback(&oldConnected));
    EXPECT_FALSE(SetControllerConnectedCallback(&oldConnected));
    // The connected setter toggles the same way, and after the second call the callback is no
    // longer registered.
    EXPECT_FALSE(CallbackSystem::isDeprecatedConnectedCallbackRegistered(&oldConnected));

    // A null callback is refused with false by all three setters.
    EXPECT_FALSE(SetNewValueCallback(nullptr));
    EXPECT_FALSE(SetControllerConnectedCallback(nullptr));
    EXPECT_FALSE(SetControllerDisconnectedCallback(nullptr));

    // Registered for good: both calls leave it registered, and it hears the
    // close; the toggled ones are called while registered.
    EXPECT_TRUE(SetControllerDisconnectedCallback(&oldDisconnected));
    // The disconnected setter returns true only the first time; the second call returns false but
    // leaves the callback registered.
    EXPECT_FALSE(SetControllerDisconnectedCallback(&oldDisconnected));
    EXPECT_TRUE(SetControllerConnectedCallback(&oldConnected));
    EXPECT_TRUE(SetNewValueCallback(&oldNewValue));
    // Counters are reset only after registration, so only callbacks fired by the open and close
    // below are counted.
    gOldConnected = 0;
    gOldDisconnected = 0;
    gOldNewValues = 0;

    hid_->attach(sim::SimConfig::forKind(sim::SimKind::Standard));
    ASSERT_EQ(OpenComms(true, QUORIX_FLAT_KIND_USB, 0),
              static_cast<std::uint32_t>(eConnectionStatusConnected));
    // The recorder registers after the open, so draining it waits out delivery of the Connected
    // event before the older connected callback's count is checked.
    Recorder::registerAll();
    Recorder::registerNewValue();
    ASSERT_TRUE(Recorder::instance().drain());
    EXPECT_EQ(gOldConnected.load(), 1);
    // Registered first, the older new-value callback hears an update before
    // the recorder does.
    ASSERT_TRUE(Recorder::instance().waitFor(Recorder::Kind::NewValue));
    // At least one update must have reached the older callback by the time the recorder has seen
    // one.
    EXPECT_GT(gOldNewValues.load(), 0);
    // The close delivers what it posted before the library goes.
    OpenComms(false, 0, 0);
    // The older disconnected callback must have run exactly once by the time the close returns.
    EXPECT_EQ(gOldDisconnected.load(), 1);
}

// ---------------------------------------------------------------------------
// Over the real table
// ---------------------------------------------------------------------------

TEST_F(FlatApiTest, FlatCallsReadWriteAndDriveTheCardsOfASimulatedBox)
{
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    // The vacuum stage profile changes the standard configuration in place before the box is
    // attached.
    sim::applyProfile(sim::SimProfile::VacuumStage, config);
    hid_->attach(config);
    ASSERT_EQ(OpenComms(true, QUORIX_FLAT_KIND_USB, 0),
              static_cast<std::uint32_t>(eConnectionStatusConnected));

    // The configuration word is read into the value member and its vacuum flag checked through the
    // bitfield view.
    StageConfig stage{};
    stage.value = GetStageConfig();
    EXPECT_TRUE(stage.flag.supportsVacuum);
    EXPECT_STREQ(GetStageName(), "QX Vacuum Stage Sim");

    // A write and read back through the real table and simulated box: 80 must round-trip exactly,
    // and the maximum must read 600.
    EXPECT_EQ(SetValue(eStageValueTypeHeater1Limit, 80.0F), 1);
    EXPECT_EQ(GetValue(eStageValueTypeHeater1Limit, Variant()), 80.0F);
    EXPECT_EQ(GetMaxValue(eStageValueTypeHeater1Limit), 600.0F);

    // The vacuum and motor rows have their handlers: the cards answer.
    EXPECT_EQ(StartVacuum(true), 1);
    // Motor 3 starts and stops on this stage, while motor 6 is refused and so is the TST mode
    // change, each answering 0.
    EXPECT_EQ(StartMotors(true, 3), 1); // the valve motor
    EXPECT_EQ(StartMotors(false, 3), 1);
    EXPECT_EQ(StartMotors(true, 6), 0); // no shear cell on a vacuum stage
    EXPECT_EQ(StartVacuum(false), 1);
    EXPECT_EQ(SetTstMode(true), 0); // not a tensile stage
}

} // namespace
} // namespace QuorixSDK::apitest
