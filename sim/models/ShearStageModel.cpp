/*
 * Answers the shear cell stage's status request with its own 204-byte layout and passes every
 * other request to the temperature stage. The payload is built from a single snapshot of the live
 * readings, the thermal model's top plate temperature and the configured ambient. shearStatusWord
 * builds program 1's status; that status is folded into the 32-bit stage word and also written
 * whole into program 1's record.
 */
#include "ShearStageModel.h"

#include "comms/Payload.h"

#include <array>
#include <cstring>

namespace QuorixSDK::sim {

namespace {

constexpr size_t kTopTemp = 0;
constexpr size_t kBaseTemp = 4;
constexpr size_t kGap = 12;
constexpr size_t kBlue = 16;
constexpr size_t kGreen = 20;
constexpr size_t kPink = 24;
constexpr size_t kFurtherTemp = 28;
constexpr size_t kShearTime = 32;
constexpr size_t kForce = 36;
constexpr size_t kStageStatus = 48;
constexpr size_t kProgram1 = 92;
constexpr size_t kProgram2 = 132;
constexpr size_t kWaterCooling = 172;
constexpr size_t kRunStatus = 32;

/// The stage's status word bit of each shear cell flag.
struct StageBit
{
    uint64_t flag;
    uint32_t bit;
};
// Maps ControllerStatus bits 52 to 56 onto stage-word bits. With the lid on and no card moving a
// plate, bits 52, 53 and 54 are set, giving 1 + 8 + 16 = 25.
constexpr std::array<StageBit, 5> kStageBits{{
    {shear_bits::kRotationStopped, 1u << 0},
    {shear_bits::kGapStopped, 1u << 3},
    {shear_bits::kLidOn, 1u << 4},
    {shear_bits::kReferenceLimit, 1u << 5},
    {shear_bits::kZeroLimit, 1u << 6},
}};

// Writes the 64-bit status as its low 32-bit half at record offset 32 and its high half at 36.
void putStatus(std::span<uint8_t> record, uint64_t status)
{
    writeU32(record, kRunStatus, static_cast<uint32_t>(status));
    writeU32(record, kRunStatus + 4, static_cast<uint32_t>(status >> 32));
}

} // namespace

ShearStageModel::ShearStageModel(ModelHost& host) : TemperatureStageModel(host, OwnStatusLayout{})
{}

std::optional<std::vector<Command>> ShearStageModel::handle(const Command& request)
{
    if (request.command == eCMDC55_GETSTATUS) {
        Command r = Command::make(request.command);
        r.setPayload(shearPayload());
        return std::vector<Command>{r};
    }
    return TemperatureStageModel::handle(request);
}

uint64_t ShearStageModel::shearStatusWord() const
{
    // Both stopped flags start set, so a plate reads as moving only when a card's part clears its
    // flag.
    uint64_t status = statusWord() | shear_bits::kRotationStopped | shear_bits::kGapStopped;
    status |= lidOn_ ? shear_bits::kLidOn : 0;
    status |= referenceLimit_ ? shear_bits::kReferenceLimit : 0;
    status |= zeroLimit_ ? shear_bits::kZeroLimit : 0;
    // The cards' part once more: a moving plate clears its stopped flag.
    return host().liveStatus(status);
}

std::vector<uint8_t> ShearStageModel::shearPayload() const
{
    std::vector<uint8_t> payload(kStatusBytes, 0);
    std::span<uint8_t> p(payload);
    const SimReadings in = host().liveReadings();
    writeF32(p, kTopTemp, thermal().temperature());
    writeF32(p, kBaseTemp, in.heater2Temp);
    writeF32(p, kGap, in.shearGap);
    writeF32(p, kBlue, in.blueSignal);
    writeF32(p, kGreen, in.greenSignal);
    writeF32(p, kPink, in.pinkSignal);
    writeF32(p, kFurtherTemp, host().config().ambient);
    writeF32(p, kShearTime, in.shearTime);
    writeF32(p, kForce, in.shearForce);

    const uint64_t status = shearStatusWord();
    uint32_t stageStatus = 0;
    for (const StageBit& bit : kStageBits) {
        stageStatus |= (status & bit.flag) != 0 ? bit.bit : 0;
    }
    writeU32(p, kStageStatus, stageStatus);

    std::array<uint8_t, 40> program1 = programRecord();
    putStatus(program1, status);
    copyPrefix(p.subspan(kProgram1), program1);
    std::array<uint8_t, 40> program2{};
    // Program 2 is reported idle: a zeroed record whose status holds only the motors-stopped bit.
    putStatus(program2, status_bits::kMotorsStopped);
    copyPrefix(p.subspan(kProgram2), program2);
    copyPrefix(p.subspan(kWaterCooling), in.waterCooling);
    return payload;
}

} // namespace QuorixSDK::sim
