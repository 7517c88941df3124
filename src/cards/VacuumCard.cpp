#include "cards/VacuumCard.h"

#include "comms/Command.h"
#include "controller/IStage.h"

#include <cmath>

namespace QuorixSDK {

namespace {

constexpr std::uint16_t kParameterSetPoint = 0x0392;
constexpr std::uint16_t kParameterRun = 0x0395;
/// Set points in this range are kept; others are sent but not kept.
constexpr float kStoredSetPointMin = 0.0005F;
constexpr float kStoredSetPointMax = 2000.0F;
/// Bit 3 of the stage's valve status (value 27): the valve runs in auto mode.
constexpr std::uint32_t kValveAutoMode = 1U << 3;
constexpr std::uint16_t kNoSlot = 0xFFFF;

constexpr ValueRow kValues[] = {
    // The set point: its reading is the card's own; limits and resolution.
    {.type = eStageValueTypeVacuumSetPoint,
     .hasResolution = true,
     .places = 3.0F,
     .step = 0.001F,
     .hasLimits = true,
     .minimum = 0.001F,
     .maximum = 100.0F},
    {.type = eStageValueTypeVacuumCardSetting,
     .reading = ValueReading::eUint32,
     .block = eCardBlockInformation,
     .offset = 64,
     .writable = true,
     .command = eCMDC55_SETVACUUMVALUE},
    {.type = eStageValueTypeVacuumCardFlag1,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockData,
     .offset = 76},
    {.type = eStageValueTypeVacuumCardFlag2,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockThird,
     .offset = 76},
};

/// The three-word records copied to the caller's buffer.
struct WordRecord
{
    StageValueType type;
    std::uint8_t block;
};

constexpr WordRecord kRecords[] = {
    {eStageValueTypeVacuumCardData1, eCardBlockData},
    {eStageValueTypeVacuumCardData2, eCardBlockThird},
};
constexpr std::uint16_t kRecordOffset = 64;
constexpr std::size_t kRecordBytes = 12;

/// The gauge tests: the gauge code (data word 0) they look for.
struct GaugeTest
{
    StageValueType type;
    std::uint32_t code;
};

constexpr GaugeTest kGauges[] = {
    {eStageValueTypeVacuumGauge20101, 20101},
    {eStageValueTypeVacuumGauge20106, 20106},
};
constexpr std::uint16_t kGaugeCodeOffset = 0;

/// What a gauge index needs before its test is made: index 0 nothing, 1
/// the data block's flag, 2 the third block's flag.
struct GaugeIndex
{
    bool always;
    std::uint8_t flagBlock;
};

constexpr GaugeIndex kGaugeIndices[] = {
    {true, 0},
    {false, eCardBlockData},
    {false, eCardBlockThird},
};
constexpr std::uint16_t kFlagOffset = 76;

/// The stage groups whose valve status governs an immediate send.
constexpr StageGroup kVacuumStageGroups[] = {eStageGroupVacuum,
                                             eStageGroupTemperatureControlledVacuum};

void sendParameters(IController* controller, const MultiCommand& block)
{
    const auto bytes = block.toBytes();
    controller->sendCommand(eCMDC55_SETPARAMETERS, MultiCommand::kSize, 0, 0, bytes.data(), true);
}

} // namespace

VacuumCard::VacuumCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                       IController* controller)
    : CardBase(row, typeCode, slot, controller, kValues)
{}

bool VacuumCard::hasSlot() const
{
    return slot() != kNoSlot;
}

bool VacuumCard::getValue(StageValueType type, Variant in, Variant& out)
{
    if (type == eStageValueTypeVacuumSetPoint) {
        out.vFloat32 = vacuumSetPoint_.load();
        return true;
    }
    if (type == eStageValueTypeVacuumCardSetting && !hasSlot()) {
        return false;
    }
    for (const WordRecord& record : kRecords) {
        if (record.type == type) {
            out = Variant();
            if (in.vPtr != nullptr) {
                values().copyOut(record.block, kRecordOffset, in.vPtr, kRecordBytes);
            }
            return true;
        }
    }
    for (const GaugeTest& gauge : kGauges) {
        if (gauge.type == type) {
            out = Variant();
            const std::uint32_t index = in.vUint32;
            if (index >= std::size(kGaugeIndices)) {
                return true;
            }
            const GaugeIndex& rule = kGaugeIndices[index];
            if (rule.always || values().readU32(rule.flagBlock, kFlagOffset) != 0) {
                out.vBoolean = values().readU32(eCardBlockData, kGaugeCodeOffset) == gauge.code;
            }
            return true;
        }
    }
    return CardBase::getValue(type, in, out);
}

bool VacuumCard::valveInAutoMode() const
{
    IController* const box = controller();
    IStage* const stage = box != nullptr ? box->getStage() : nullptr;
    if (stage == nullptr) {
        return false;
    }
    const StageGroup group = stage->type();
    bool vacuumStage = false;
    for (StageGroup vacuumGroup : kVacuumStageGroups) {
        vacuumStage = vacuumStage || group == vacuumGroup;
    }
    if (!vacuumStage) {
        return false;
    }
    Variant status;
    return stage->getValue(eStageValueTypeVacuumValveStatus, Variant(), status) &&
           (status.vUint32 & kValveAutoMode) != 0;
}

bool VacuumCard::setValue(StageValueType type, Variant value)
{
    if (type == eStageValueTypeVacuumCardSetting) {
        return hasSlot() && CardBase::setValue(type, value);
    }
    if (type != eStageValueTypeVacuumSetPoint) {
        return false;
    }
    const float setPoint = value.vFloat32;
    // A NaN or an infinity is no pressure: refused, nothing kept or sent.
    if (!hasSlot() || !std::isfinite(setPoint)) {
        return false;
    }
    IController* const box = controller();
    const bool kept = setPoint >= kStoredSetPointMin && setPoint <= kStoredSetPointMax;
    // The stage is asked before the card's lock is taken.
    const bool sendNow = !kept || valveInAutoMode();
    values().update(eCardBlockInformation, [&](std::span<std::uint8_t> /*information*/) {
        if (kept) {
            vacuumSetPoint_.store(setPoint);
        }
        if (sendNow && box != nullptr) {
            MultiCommand block;
            block.addFloat(kParameterSetPoint, setPoint);
            sendParameters(box, block);
        }
    });
    return true;
}

void VacuumCard::sendRun(float run)
{
    IController* const box = controller();
    if (box == nullptr) {
        return;
    }
    values().update(eCardBlockInformation, [&](std::span<std::uint8_t> /*information*/) {
        MultiCommand block;
        block.addFloat(kParameterSetPoint, vacuumSetPoint_.load());
        block.addFloat(kParameterRun, run);
        sendParameters(box, block);
    });
}

void VacuumCard::start()
{
    sendRun(1.0F);
}

void VacuumCard::stop()
{
    sendRun(0.0F);
}

} // namespace QuorixSDK
