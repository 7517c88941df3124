#include "cards/TstCard.h"

#include "comms/Command.h"
#include "comms/Payload.h"
#include "controller/FirmwareVersion.h"
#include "system/Log.h"

#include <array>
#include <cmath>

namespace QuorixSDK {

namespace {

constexpr std::size_t kInformationBytes = 112;
/// What a force setting's 0x0301 block carries in value slot 1 (whose ID
/// entry stays 0) when it is sent while the Z axis moves.
constexpr float kMovingForceCompanion = 20.0F;

/// The readings the blocks answer as they stand, and the resolutions of the
/// force values (0 in both modes).
constexpr ValueRow kValues[] = {
    {.type = eStageValueTypeTstForceSetPoint, .hasResolution = true},
    {.type = eStageValueTypeTstForceSetting1,
     .reading = ValueReading::eFloat,
     .block = eCardBlockInformation,
     .offset = 72,
     .hasResolution = true},
    {.type = eStageValueTypeTstForceSetting2,
     .reading = ValueReading::eFloat,
     .block = eCardBlockInformation,
     .offset = 76,
     .hasResolution = true},
    {.type = eStageValueTypeTstForceSetting3,
     .reading = ValueReading::eFloat,
     .block = eCardBlockInformation,
     .offset = 80,
     .hasResolution = true},
    {.type = eStageValueTypeTstLoadCellRange, .hasResolution = true},
    // The switches: a write stores its low byte and sends it as param1.
    {.type = eStageValueTypeTstCardSwitch1,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockInformation,
     .offset = 64,
     .writable = true,
     .command = eCMDC55_SETTSTVALUE2},
    {.type = eStageValueTypeTstCardSwitch2,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockInformation,
     .offset = 92,
     .writable = true,
     .command = eCMDC55_SETTSTVALUE3},
    {.type = eStageValueTypeTstCardSwitch3,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockInformation,
     .offset = 96,
     .writable = true,
     .command = eCMDC55_SETTSTVALUE1},
    {.type = eStageValueTypeTstCardSwitch4,
     .reading = ValueReading::eFlagNonZero,
     .block = eCardBlockInformation,
     .offset = 100,
     .writable = true,
     .command = eCMDC55_SETTSTVALUE4},
    {.type = eStageValueTypeTstCardFlag208,
     .reading = ValueReading::eFlagEqualsOne,
     .block = eCardBlockInformation,
     .offset = 104},
};

/// The force values: the 0x0301 parameter each is sent as and the maximum
/// reported for it (0: the controller's maximum of the force, value 67).
/// Settings 69-71 are kept where their rows read them; the set point (68)
/// is the card's own.
struct ForceSetting
{
    StageValueType type;
    std::uint16_t parameter;
    float maximum;
};

constexpr ForceSetting kForces[] = {
    {eStageValueTypeTstForceSetPoint, 0x03A3, 0.0F},
    {eStageValueTypeTstForceSetting1, 0x03AC, 500.0F},
    {eStageValueTypeTstForceSetting2, 0x03AD, 50.0F},
    {eStageValueTypeTstForceSetting3, 0x03AE, 50.0F},
};

const ForceSetting* findForce(StageValueType type)
{
    for (const ForceSetting& force : kForces) {
        if (force.type == type) {
            return &force;
        }
    }
    return nullptr;
}

/// The force range (value 72) of each load cell code (data word 0).
struct LoadCell
{
    std::uint32_t code;
    float range;
};

constexpr LoadCell kLoadCells[] = {
    {20200, 20.0F}, {20201, 200.0F}, {20202, 2.0F}, {20203, 500.0F}, {20204, 600.0F},
};

float loadCellRange(std::uint32_t code)
{
    for (const LoadCell& cell : kLoadCells) {
        if (cell.code == code) {
            return cell.range;
        }
    }
    return 0.0F;
}

/// The flag of 0x04F3: 206 sets it, 207 clears it (the value is ignored).
struct FlagWrite
{
    StageValueType type;
    std::uint32_t flag;
};

constexpr FlagWrite kFlagWrites[] = {
    {eStageValueTypeTstCardCommandOn, 1},
    {eStageValueTypeTstCardCommandOff, 0},
};
constexpr std::uint16_t kFlagOffset = 104;

/// Where a word sits in one layout.
struct Place
{
    std::uint8_t block;
    std::uint16_t offset;
};

/// The words read (and written) per layout: flag 126 (equals 1) and the raw
/// words 205 and 217, which the card moves as bits (the catalogue calls them
/// floats).  A raw word's write stores it and sends it as a 4-byte payload.
struct LayoutWord
{
    StageValueType type;
    ValueReading reading;  ///< eFlagEqualsOne or eUint32
    Place first;           ///< in the first layout
    Place second;          ///< in the second layout
    std::uint16_t command; ///< 0: not writable
};

constexpr LayoutWord kLayoutWords[] = {
    {eStageValueTypeTstCardFlag126,
     ValueReading::eFlagEqualsOne,
     {eCardBlockData, 84},
     {eCardBlockData, 88},
     0},
    {eStageValueTypeTstCardValue205,
     ValueReading::eUint32,
     {eCardBlockInformation, 84},
     {eCardBlockData, 84},
     eCMDC5X_SETTSTVALUE1},
    {eStageValueTypeTstCardValue217,
     ValueReading::eUint32,
     {eCardBlockData, 64},
     {eCardBlockData, 64},
     eCMDC5X_SETTSTVALUE3},
};

const LayoutWord* findLayoutWord(StageValueType type)
{
    for (const LayoutWord& word : kLayoutWords) {
        if (word.type == type) {
            return &word;
        }
    }
    return nullptr;
}

/// The controllers that send the second layout: the C56 family (these
/// model codes) from this firmware on.
constexpr std::uint32_t kSecondLayoutModels[] = {10014, 10015};
constexpr const char* kSecondLayoutFirmware = "1.35";

bool sendsSecondLayout(const ConnectionInformation& info, const FirmwareVersion& version)
{
    bool model = false;
    for (std::uint32_t code : kSecondLayoutModels) {
        model = model || info.controllerModel == code;
    }
    return model && version.isAtLeast(FirmwareVersion::fromNumber(kSecondLayoutFirmware));
}

} // namespace

TstCard::TstCard(const CardTableRow& row, std::uint16_t typeCode, std::uint16_t slot,
                 IController* controller)
    : CardBase(row, typeCode, slot, controller, kValues)
{}

bool TstCard::getMaxValue(StageValueType type, Variant& out)
{
    const ForceSetting* force = findForce(type);
    if (force != nullptr && force->maximum > 0.0F) {
        out.vFloat32 = force->maximum;
        return true;
    }
    if (type != eStageValueTypeTstForceSetPoint && type != eStageValueTypeTstLoadCellRange) {
        return CardBase::getMaxValue(type, out);
    }
    out = controller() != nullptr ? controller()->getMaxValue(eStageValueTypeTstForce) : Variant();
    return true;
}

bool TstCard::getMinValue(StageValueType type, Variant& out)
{
    if (type != eStageValueTypeTstForceSetPoint && type != eStageValueTypeTstLoadCellRange) {
        return CardBase::getMinValue(type, out);
    }
    out = controller() != nullptr ? controller()->getMinValue(eStageValueTypeTstForce) : Variant();
    return true;
}

bool TstCard::getValue(StageValueType type, Variant in, Variant& out)
{
    if (type == eStageValueTypeTstForceSetPoint) {
        out.vFloat32 = forceSetPoint_.load();
        return true;
    }
    if (type == eStageValueTypeTstLoadCellRange) {
        out.vFloat32 = loadCellRange(values().readU32(eCardBlockData, 0));
        return true;
    }
    if (const LayoutWord* word = findLayoutWord(type)) {
        const Place place = secondLayout_.load() ? word->second : word->first;
        const std::uint32_t bits = values().readU32(place.block, place.offset);
        if (word->reading == ValueReading::eFlagEqualsOne) {
            out.vBoolean = bits == 1;
        } else {
            out.vUint32 = bits;
        }
        return true;
    }
    return CardBase::getValue(type, in, out);
}

bool TstCard::setForce(StageValueType type, float value)
{
    const ForceSetting* force = findForce(type);
    // A non-finite force has no place on the wire; comparisons would let
    // an infinity through a limit that is itself infinite.
    if (force == nullptr || !std::isfinite(value)) {
        return false;
    }
    // Limits and program state first: these run the controller's routing,
    // which must never be entered with the card's lock held.
    const ValueRow* row = values().find(type);
    const bool inBlock = row != nullptr && row->reading == ValueReading::eFloat;
    IController* const box = controller();
    float minimum = 0.0F;
    float maximum = 0.0F;
    if (box != nullptr) {
        if (inBlock) {
            maximum = box->getMaxValue(type).vFloat32;
        } else {
            minimum = box->getMinValue(eStageValueTypeTstForce).vFloat32;
            maximum = box->getMaxValue(eStageValueTypeTstForce).vFloat32;
        }
    }
    if (!(value >= minimum && value <= maximum)) {
        return false;
    }
    const bool moving = box != nullptr && box->getProgramState(1).status.flag.motorStoppedZ == 0;

    const std::size_t block =
        inBlock ? std::size_t{row->block} : std::size_t{eCardBlockInformation};
    values().update(block, [&](std::span<std::uint8_t> bytes) {
        if (inBlock) {
            writeF32(bytes, row->offset, value);
        } else {
            forceSetPoint_.store(value);
        }
        if (moving) {
            MultiCommand parameters;
            parameters.setFloat(0, force->parameter, value);
            parameters.setValueFloat(1, kMovingForceCompanion);
            const auto wire = parameters.toBytes();
            box->sendCommand(eCMDC55_SETPARAMETERS, MultiCommand::kSize, 0, 0, wire.data(), true);
        }
    });
    return true;
}

bool TstCard::setValue(StageValueType type, Variant value)
{
    if (findForce(type) != nullptr) {
        return setForce(type, value.vFloat32);
    }
    IController* const box = controller();
    for (const FlagWrite& write : kFlagWrites) {
        if (write.type == type) {
            values().update(eCardBlockInformation, [&](std::span<std::uint8_t> information) {
                writeU32(information, kFlagOffset, write.flag);
                if (box != nullptr) {
                    box->sendCommand(eCMDC5X_SETTSTVALUE2, 0,
                                     static_cast<std::uint16_t>(write.flag), 0, nullptr, true);
                }
            });
            return true;
        }
    }
    if (const LayoutWord* word = findLayoutWord(type); word != nullptr && word->command != 0) {
        const Place place = secondLayout_.load() ? word->second : word->first;
        values().update(place.block, [&](std::span<std::uint8_t> block) {
            writeU32(block, place.offset, value.vUint32);
            std::array<std::uint8_t, 4> payload{};
            writeU32(payload, 0, value.vUint32);
            if (box != nullptr) {
                box->sendCommand(word->command, payload.size(), 0, 0, payload.data(), true);
            }
        });
        return true;
    }
    // The switches (the table's writable rows) keep and send their low byte.
    const ValueRow* row = values().find(type);
    if (row != nullptr && row->writable) {
        return values().setValue(type, Variant(value.vUint32 & 0xFFU), box);
    }
    return false;
}

void TstCard::parseReply(const Command* reply)
{
    if (reply != nullptr && reply->param1 == slot()) {
        Log* log = Log::getInstance();
        if (log != nullptr && reply->command == eCMDC5X_GETTSTSLOTINFO1 &&
            reply->length != kInformationBytes) {
            log->writeWarning("TstCard[Line %d]: While parsing reply eCMDC5X_GETTSTSLOTINFO1 the "
                              "size of this message was %d bytes when expected to be %d bytes",
                              507, static_cast<int>(reply->length),
                              static_cast<int>(kInformationBytes));
        } else if (log != nullptr && reply->command == eCMDC5X_GETTSTSLOTINFO2) {
            log->writeInformation("TstCard[Line %d]: While parsing reply eCMDC5X_GETTSTSLOTINFO2 "
                                  "the size of this message was %d bytes",
                                  521, static_cast<int>(reply->length));
        }
    }
    CardBase::parseReply(reply);
}

void TstCard::init()
{
    IController* const box = controller();
    if (box == nullptr) {
        return;
    }
    const ConnectionInformation info = box->getConnectionInformation();
    const FirmwareVersion version = FirmwareVersion::fromField(info.controllerFirmwareVersion);
    const bool second = sendsSecondLayout(info, version);
    secondLayout_.store(second);
    if (Log* log = Log::getInstance()) {
        if (second) {
            log->writeWarning(
                "TstCard: The controller firmware is v%f, using version 2 information format.",
                static_cast<double>(version.value()));
        } else {
            log->writeWarning(
                "TstCard: The controller firmware is v%f, using version 1 information format.",
                static_cast<double>(version.value()));
        }
    }
    CardBase::init();
}

} // namespace QuorixSDK
