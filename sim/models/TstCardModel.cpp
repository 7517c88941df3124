/*
 * Models the tensile test card as an option card whose slot blocks hold words the application
 * sets. Commands in the switch table store param1's low byte in an information word. The
 * SETTSTVALUE commands set value 205, the flag at word 104 or value 217, and the force parameter
 * IDs store their raw bits. Before every slot reply, layOut rewrites the load cell word and places
 * value 205 and flag 126 according to the layout chosen at that moment from the model code and
 * firmware version. Unmatched commands return nullopt.
 */
#include "TstCardModel.h"

#include "comms/Payload.h"

#include <array>
#include <bit>
#include <cstdio>

namespace QuorixSDK::sim {

namespace {

constexpr std::array<CardBlock, 2> kBlocks{
    {{eCMDC5X_GETTSTSLOTINFO1, 112}, {eCMDC5X_GETTSTSLOTINFO2, 144}}};

constexpr size_t kLoadCellWord = 0;
// Both layouts use offset 84, in different blocks. Each branch of layOut therefore also zeroes the
// word the other layout uses, so no stale value remains.
constexpr size_t kFirstValue205 = 84;  // information block
constexpr size_t kSecondValue205 = 84; // data block
constexpr size_t kFirstFlag126 = 84;   // data block
constexpr size_t kSecondFlag126 = 88;  // data block
constexpr size_t kValue217 = 64;       // data block
constexpr size_t kFlag208 = 104;       // information block

constexpr std::array<uint32_t, 2> kSecondLayoutModels{10014, 10015};
constexpr float kSecondLayoutFirmware = 1.35f;

/// Switch commands and the information word each sets.
struct SwitchRow
{
    uint16_t command;
    size_t offset;
};
// Rows are ordered by switch number, not command: switch 3 is set by SETTSTVALUE1.
constexpr std::array<SwitchRow, 4> kSwitches{{
    {eCMDC55_SETTSTVALUE2, 64},  // switch 1
    {eCMDC55_SETTSTVALUE3, 92},  // switch 2
    {eCMDC55_SETTSTVALUE1, 96},  // switch 3
    {eCMDC55_SETTSTVALUE4, 100}, // switch 4
}};

/// Force parameters of 0x0301 and the information word each sets.
struct ForceRow
{
    uint16_t id;
    size_t offset;
};
// Each force ID's raw bits go unconverted into the information word beside it.
constexpr std::array<ForceRow, 3> kForces{{{0x03AC, 72}, {0x03AD, 76}, {0x03AE, 80}}};
constexpr uint16_t kForceSetPoint = 0x03A3;

} // namespace

TstCardModel::TstCardModel(ModelHost& host, uint16_t code, uint16_t slot)
    : OptionCardModel(host, code, slot, {"TST", "QX Tensile Test Card", kBlocks, 0, 1})
{
    // Defaults come first, and layOut then places the load cell and layout words before any reply.
    putWord(kInfoBlock, 64, 1);      // switch 1
    putFloat(kInfoBlock, 72, 10.0f); // force settings 1 to 3
    putFloat(kInfoBlock, 76, 20.0f);
    putFloat(kInfoBlock, 80, 5.0f);
    layOut();
}

float TstCardModel::firmwareVersion(const std::string& firmware)
{
    float version = 0.0f;
    // Parses from the second character: "V1.35" gives 1.35, which equals the float constant, so
    // the second layout applies. A short text or no number gives 0 and the first layout.
    if (firmware.size() < 2 || std::sscanf(firmware.c_str() + 1, "%f", &version) != 1) {
        return 0.0f;
    }
    return version;
}

bool TstCardModel::secondLayout(const SimIdentity& identity)
{
    const bool c56 = identity.modelCode == kSecondLayoutModels[0] ||
                     identity.modelCode == kSecondLayoutModels[1];
    return c56 && firmwareVersion(identity.firmware) >= kSecondLayoutFirmware;
}

void TstCardModel::beforeSlotReply()
{
    // Re-run for every reply, so identity changes are picked up and any patch over these words is
    // overwritten.
    layOut();
}

void TstCardModel::layOut()
{
    const SimConfig& config = host().config();
    putWord(kDataBlock, kLoadCellWord, config.loadCell);
    if (secondLayout(config.identity)) {
        putWord(kInfoBlock, kFirstValue205, 0);
        putWord(kDataBlock, kSecondValue205, value205_);
        putWord(kDataBlock, kSecondFlag126, flag126_);
    } else {
        putWord(kInfoBlock, kFirstValue205, value205_);
        putWord(kDataBlock, kFirstFlag126, flag126_);
        putWord(kDataBlock, kSecondFlag126, 0);
    }
}

void TstCardModel::onParameter(uint16_t id, uint32_t bits)
{
    for (const ForceRow& row : kForces) {
        if (row.id == id) {
            putWord(kInfoBlock, row.offset, bits);
        }
    }
    if (id == kForceSetPoint) {
        // Stored only for forceSetPoint(); the card's words do not change.
        forceSetPoint_ = std::bit_cast<float>(bits);
    }
}

std::optional<std::vector<Command>> TstCardModel::handleCommand(const Command& request)
{
    for (const SwitchRow& row : kSwitches) {
        if (row.command == request.command) {
            // Only param1's low byte is kept: 0x0102 stores 2.
            putWord(kInfoBlock, row.offset, request.param1 & 0xFFu);
            return std::vector<Command>{acknowledgement(request)};
        }
    }
    // Reads the first 32-bit payload word. When it is absent, the request is noted and `into` is
    // left untouched.
    const auto payloadWord = [&](uint32_t& into) {
        if (const auto word = readU32(request.payload(), 0)) {
            into = *word;
            return true;
        }
        char text[96];
        std::snprintf(text, sizeof text, "0x%04X with %u payload bytes: 4 expected, nothing set",
                      static_cast<unsigned>(request.command),
                      static_cast<unsigned>(request.length));
        host().note(text);
        return false;
    };
    switch (request.command) {
    case eCMDC5X_SETTSTVALUE1:
        // value205_ is placed by layOut at the next reply, not here.
        payloadWord(value205_);
        break;
    case eCMDC5X_SETTSTVALUE2:
        // Any nonzero param1 stores 1.
        putWord(kInfoBlock, kFlag208, request.param1 != 0 ? 1u : 0u);
        break;
    case eCMDC5X_SETTSTVALUE3: {
        uint32_t value = 0;
        if (payloadWord(value)) {
            putWord(kDataBlock, kValue217, value);
        }
        break;
    }
    default:
        return std::nullopt;
    }
    // Acknowledged even when a missing payload left the value unchanged.
    return std::vector<Command>{acknowledgement(request)};
}

} // namespace QuorixSDK::sim
