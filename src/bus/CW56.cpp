/*
 * Implements the water cooling pump. Its details reply is stored into the details record and
 * logged, and getInfo copies that record out. getUnitData instead asks the controller to fill a
 * fresh cooling record. start and stop both go through sendRun, which writes the run flag and four
 * equal levels in one parameter block.
 */
#include "bus/CW56.h"

#include "comms/Command.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace QuorixSDK {

namespace {

constexpr std::uint16_t kBlockParam1 = 1000;
constexpr std::uint16_t kBlockParam2 = 1002;
constexpr std::uint16_t kParameterRun = 0x0880;
constexpr std::uint16_t kParameterLevel1 = 0x0881;
constexpr std::uint16_t kParameterLevel2 = 0x0882;
constexpr std::uint16_t kParameterLevel3 = 0x0883;
constexpr std::uint16_t kParameterLevel4 = 0x0884;
constexpr float kRunningLevel = 100.0F;

} // namespace

CW56::CW56(IController* controller) : BusDevice(eBusDeviceCW56, controller)
{
    logDeviceLine("Created CW56 instance.");
}

CW56::~CW56()
{
    // Cleared before detach, and the log line comes last, so nothing reaches the controller once
    // the record is gone.
    details_.clear();
    detach();
    logDeviceLine("Destroyed CW56 instance.");
}

void CW56::parseReply(const Command* reply)
{
    // Every other command is ignored, so only the details reply touches the record.
    if (reply == nullptr || reply->command != eCMDC55_CWDETAILS)
        return;
    // store cuts the payload at the record's 96 bytes; a shorter payload leaves the remaining
    // bytes as they were.
    details_.store(0, reply->payload());
    logDetails("WCP Details:", details_.snapshot());
}

std::uint32_t CW56::getInfo(void* buffer, std::uint32_t length)
{
    return details_.copyTo(buffer, length);
}

std::uint32_t CW56::getUnitData(void* buffer, std::uint32_t length)
{
    if (buffer == nullptr)
        return 0;
    // Zero-filled first: without a controller, or when the controller fills nothing, the caller
    // gets zeros, since getValue's answer is not checked.
    std::array<std::uint8_t, kCoolingRecordSize> record{};
    if (IController* c = controller()) {
        Variant in{};
        in.vPtr = record.data();
        c->getValue(eStageValueTypeWaterCoolingData, in);
    }
    // Example: a caller's length of 100 copies only the 32 record bytes and returns 32.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(length, record.size()));
    std::memcpy(buffer, record.data(), n);
    return n;
}

void CW56::sendRun(bool run)
{
    // Example: run true sends flag 1 and 100.0F's bits for all four levels; run false sends flag 0
    // and all-zero bits.
    const std::uint32_t level = floatBits(run ? kRunningLevel : 0.0F);
    sendParameterBlock(controller(), eCMDC55_CWSETPARAMETERS,
                       {{kParameterRun, run ? 1U : 0U},
                        {kParameterLevel1, level},
                        {kParameterLevel2, level},
                        {kParameterLevel3, level},
                        {kParameterLevel4, level}},
                       kBlockParam1, kBlockParam2);
}

void CW56::start()
{
    sendRun(true);
}

void CW56::stop()
{
    sendRun(false);
}

} // namespace QuorixSDK
