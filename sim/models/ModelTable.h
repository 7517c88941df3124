// ModelTable: which model answers for which part of a simulated box.
//
// One row per family and code range: a stage group range gives the model of
// the stage, a card type code range the model of an option card in a slot.
// Rows are tried in order; the first whose range holds the code makes the
// model.  Adding a family to the simulator is its model's files and one row
// here.
//
//     auto stage = makeModel(ModelFamily::Stage, config.stageGroup, 0, host);
//     auto card = makeModel(ModelFamily::Card, 10506, 2, host); // a VtoCardModel
//
// Thread safety: the table is constant; makeModel may run on any thread.
#pragma once

#include "SimModel.h"

#include <cstdint>
#include <memory>
#include <span>

namespace QuorixSDK::sim {

enum class ModelFamily
{
    Stage, ///< codes are stage groups
    Card,  ///< codes are card type codes; the model is made for one slot
    BusDevice, ///< codes are bus device types (SimBusDevice)
};

/// Makes the model of `code` (in slot `slot` for a card).
using ModelFactory = std::unique_ptr<SimModel> (*)(ModelHost& host, uint16_t code, uint16_t slot);

struct ModelRow
{
    ModelFamily family;
    uint16_t first; ///< first code of the range
    uint16_t last;  ///< last code, inclusive
    const char* kind;
    ModelFactory make;
};

std::span<const ModelRow> modelTable();
/// The first row of `family` whose range holds `code`, or null.
const ModelRow* findModel(ModelFamily family, uint16_t code);
/// The model of `code`, or null when no row holds it.
std::unique_ptr<SimModel> makeModel(ModelFamily family, uint16_t code, uint16_t slot,
                                    ModelHost& host);
/// A slot-information request of some card (0x04C6 to 0x04D5, 0x04E9,
/// 0x04EF): param1 names the slot.
bool isSlotQuery(uint16_t code);

} // namespace QuorixSDK::sim
