/*
 * Holds the pump's details record and answers two kinds of value from it: the limits of the two
 * speed values and four model tests on the record's model code. Speeds go out as one float
 * parameter of a parameter block. For example model code 11002 makes tests A and D true and B and
 * C false.
 */
#include "bus/LiquidNitrogenPump.h"

#include "comms/Command.h"

#include <algorithm>

namespace QuorixSDK {

namespace {

constexpr std::uint16_t kParameterSpeed = 0x0388;
constexpr float kSpeedMax = 100.0F;

bool isSpeedValue(StageValueType type)
{
    return type == eStageValueTypeHeater1LnpSpeed || type == eStageValueTypeHeater2LnpSpeed;
}

/// A model test: true when the pump's model code is one of two.
struct ModelTest
{
    StageValueType type;
    std::uint32_t first;
    std::uint32_t second;
};

constexpr ModelTest kModelTests[] = {
    {eStageValueTypeLnpModelA, 11000, 11002},
    {eStageValueTypeLnpModelB, 11001, 11003},
    {eStageValueTypeLnpModelC, 11000, 11001},
    {eStageValueTypeLnpModelD, 11002, 11003},
};

} // namespace

LiquidNitrogenPump::LiquidNitrogenPump(IController* controller)
    : BusDevice(eBusDeviceLNP, controller)
{
    logDeviceLine("Created LNP instance.");
}

LiquidNitrogenPump::~LiquidNitrogenPump()
{
    details_.clear();
    detach();
    logDeviceLine("Destroyed LNP instance.");
}

bool LiquidNitrogenPump::getMaxValue(StageValueType type, Variant& out)
{
    if (!isSpeedValue(type))
        return false;
    // Reset first so the fields other than vFloat32 are zero.
    out = Variant{};
    out.vFloat32 = kSpeedMax;
    return true;
}

bool LiquidNitrogenPump::getMinValue(StageValueType type, Variant& out)
{
    if (!isSpeedValue(type))
        return false;
    // The minimum is the zeroed Variant, i.e. 0.
    out = Variant{};
    return true;
}

bool LiquidNitrogenPump::getResolution(StageValueType type, Variant& out, std::uint32_t /*mode*/)
{
    if (!isSpeedValue(type))
        return false;
    // The resolution is also the zeroed Variant, whatever the mode.
    out = Variant{};
    return true;
}

bool LiquidNitrogenPump::getValue(StageValueType type, Variant /*in*/, Variant& out)
{
    const auto test = std::find_if(std::begin(kModelTests), std::end(kModelTests),
                                   [type](const ModelTest& row) { return row.type == type; });
    // Value types with no test row, including the speeds, are not answered here.
    if (test == std::end(kModelTests))
        return false;
    // The model is read from a snapshot of the record as the last details reply left it.
    const std::uint32_t model = wordAt(details_.snapshot(), details_field::kModel);
    out = Variant{};
    // True when the code is either of the row's two codes.
    out.vBoolean = model == test->first || model == test->second;
    return true;
}

void LiquidNitrogenPump::parseReply(const Command* reply)
{
    if (reply == nullptr || reply->command != eCMDC5X_GETLNPDETAILS)
        return;
    details_.store(0, reply->payload());
    logDetails("LNP Details:", details_.snapshot());
}

std::uint32_t LiquidNitrogenPump::getInfo(void* buffer, std::uint32_t length)
{
    return details_.copyTo(buffer, length);
}

std::uint32_t LiquidNitrogenPump::getData(void* buffer, std::uint32_t length)
{
    return details_.copyTo(buffer, length);
}

bool LiquidNitrogenPump::setMode(bool automatic)
{
    // true sends 255, false sends 0.
    return setSpeed(automatic ? kAutomaticSpeed : 0);
}

bool LiquidNitrogenPump::setSpeed(std::uint32_t speed)
{
    if (controller() == nullptr)
        return false;
    // The integer is converted to float and sent as its bit pattern, e.g. 255 becomes 255.0F; no
    // range check is made here.
    sendParameterBlock(controller(), eCMDC55_SETPARAMETERS,
                       {{kParameterSpeed, floatBits(static_cast<float>(speed))}});
    return true;
}

} // namespace QuorixSDK
