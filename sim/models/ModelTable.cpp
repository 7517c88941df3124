/*
 * Maps a model family and a code to the factory that builds the simulator's model for that part of
 * the box. findModel scans the constant row table in order, and makeModel calls the matching row's
 * factory with the host, the code and the slot. Card factories also apply the configured card
 * patches. isSlotQuery separately tells whether a command code falls in one of the inclusive
 * slot-information request ranges.
 */
#include "ModelTable.h"

#include "CalorimetryStageModel.h"
#include "CorrelativeStageModel.h"
#include "DscCardModel.h"
#include "DtcCardModel.h"
#include "FreezeDryingStageModel.h"
#include "HssCardModel.h"
#include "HumidityGeneratorModel.h"
#include "ImagingStationModel.h"
#include "KeypadModel.h"
#include "LiquidNitrogenPumpModel.h"
#include "MotorCardModel.h"
#include "MotorDrivenStageModel.h"
#include "PlungerStageModel.h"
#include "RS232CardModel.h"
#include "ShearStageModel.h"
#include "TemperatureStageModel.h"
#include "TensileStageModel.h"
#include "TstCardModel.h"
#include "TtcCardModel.h"
#include "VacuumCardModel.h"
#include "VtoCardModel.h"
#include "WaterCoolingModel.h"

#include <array>
#include <new>

namespace QuorixSDK::sim {

namespace {

// Every stage factory ignores the slot, because a stage is not placed in a slot.
std::unique_ptr<SimModel> makePlungerStage(ModelHost& host, uint16_t /*group*/, uint16_t /*slot*/)
{
    return std::make_unique<PlungerStageModel>(host);
}

// Serves the catch-all stage row, so any stage group without an earlier row of its own gets a
// plain temperature stage.
std::unique_ptr<SimModel> makeStage(ModelHost& host, uint16_t /*group*/, uint16_t /*slot*/)
{
    return std::make_unique<TemperatureStageModel>(host);
}

std::unique_ptr<SimModel> makeTensileStage(ModelHost& host, uint16_t /*group*/, uint16_t /*slot*/)
{
    return std::make_unique<TensileStageModel>(host);
}

// The only stage factory that keeps the group, so the calorimetry model knows whether it was made
// for group 3 or group 15.
std::unique_ptr<SimModel> makeCalorimetryStage(ModelHost& host, uint16_t group, uint16_t /*slot*/)
{
    return std::make_unique<CalorimetryStageModel>(host, group);
}

// Shared by the stage rows whose model needs nothing but the host.
template <typename Stage>
std::unique_ptr<SimModel> makeStageModel(ModelHost& host, uint16_t /*group*/, uint16_t /*slot*/)
{
    return std::make_unique<Stage>(host);
}

// The card type code reaches the constructor, which is how one card class serves several codes (a
// motor card picks its axis from it, so 10501 gives Y). Patches are applied after construction so
// they overwrite the defaults the constructor wrote, such as a motor card's travel.
template <typename Card>
std::unique_ptr<SimModel> makeCard(ModelHost& host, uint16_t code, uint16_t slot)
{
    auto card = std::make_unique<Card>(host, code, slot);
    card->applyConfigPatches();
    return card;
}

// Bus device models take only the host; the device type is already fixed by which row matched.
template <typename Device>
std::unique_ptr<SimModel> makeBusDevice(ModelHost& host, uint16_t /*type*/, uint16_t /*slot*/)
{
    return std::make_unique<Device>(host);
}

using F = ModelFamily;

// clang-format off
constexpr ModelRow kRows[] = {
    // Stage groups with a model of their own come first; every other group
    // is a temperature stage, and one without its own status layout answers
    // an empty status (the model notes it).
    // tensile stages (groups 7, 14)
    {F::Stage,     7,      7, "tensile stage",      &makeTensileStage},
    {F::Stage,    14,     14, "tensile stage",      &makeTensileStage},
    // shear cell stage (group 8), correlative microscopy stage (group 11)
    {F::Stage,     8,      8, "shear cell stage",   &makeStageModel<ShearStageModel>},
    {F::Stage,    11,     11, "correlative stage",  &makeStageModel<CorrelativeStageModel>},
    // plunger stage (group 18)
    {F::Stage,    18,     18, "plunger stage",      &makePlungerStage},
    // calorimetry stages (groups 3, 15), freeze-drying stage (group 16)
    {F::Stage,     3,      3, "calorimetry stage",   &makeCalorimetryStage},
    {F::Stage,    15,     15, "calorimetry stage",   &makeCalorimetryStage},
    {F::Stage,    16,     16, "freeze-drying stage", &makeStageModel<FreezeDryingStageModel>},
    // motor-driven stage (group 6)
    {F::Stage,     6,      6, "motor-driven stage",  &makeStageModel<MotorDrivenStageModel>},
    {F::Stage,     0, 0xFFFF, "temperature stage",  &makeStage},

    // bus devices (humidity generator, nitrogen pump, keypad, imaging station, water cooling)
    {F::BusDevice, 1, 1, "humidity", &makeBusDevice<HumidityGeneratorModel>},
    {F::BusDevice, 2, 2, "pump",     &makeBusDevice<LiquidNitrogenPumpModel>},
    {F::BusDevice, 3, 3, "keypad",   &makeBusDevice<KeypadModel>},
    {F::BusDevice, 4, 4, "imaging",  &makeBusDevice<ImagingStationModel>},
    {F::BusDevice, 5, 5, "cooling",  &makeBusDevice<WaterCoolingModel>},

    {F::Card,  10500,  10502, "Motor",  &makeCard<MotorCardModel>},
    {F::Card,  10503,  10503, "TST",    &makeCard<TstCardModel>},
    {F::Card,  10504,  10504, "Vacuum", &makeCard<VacuumCardModel>},
    {F::Card,  10505,  10505, "DTC",    &makeCard<DtcCardModel>},
    {F::Card,  10506,  10506, "VTO",    &makeCard<VtoCardModel>},
    {F::Card,  10507,  10507, "DSC",    &makeCard<DscCardModel>},
    {F::Card,  10509,  10511, "Motor",  &makeCard<MotorCardModel>},
    {F::Card,  10512,  10512, "RS232",  &makeCard<RS232CardModel>},
    {F::Card,  10513,  10513, "HSS",    &makeCard<HssCardModel>},
    {F::Card,  10517,  10517, "Vacuum", &makeCard<VacuumCardModel>},
    {F::Card,  10519,  10520, "Vacuum", &makeCard<VacuumCardModel>},
    {F::Card,  10521,  10521, "TTC",    &makeCard<TtcCardModel>},
    {F::Card,  10522,  10522, "Motor",  &makeCard<MotorCardModel>},
    {F::Card,  10530,  10530, "TST",    &makeCard<TstCardModel>},
    {F::Card,  10531,  10531, "DSC",    &makeCard<DscCardModel>},
    {F::Card,  10532,  10532, "DTC",    &makeCard<DtcCardModel>},
    {F::Card,  10533,  10533, "HSS",    &makeCard<HssCardModel>},
    {F::Card,  10534,  10534, "RS232",  &makeCard<RS232CardModel>},
    {F::Card,  10535,  10541, "Motor",  &makeCard<MotorCardModel>},
};
// clang-format on

struct CodeRange
{
    // The first code of the range, inclusive.
    uint16_t first;
    // The last code of the range, inclusive.
    uint16_t last;
};

// Inclusive code ranges of card slot-information requests. The first range covers every request
// code from the first motor slot query through the second HSS one.
constexpr std::array<CodeRange, 3> kSlotQueries{{
    {eCMDC5X_GETMOTORSLOTINFO1, eCMDC5X_GETHSSSLOTINFO2},
    {eCMDC5X_GETVACSLOTINFO3, eCMDC5X_GETVACSLOTINFO3},
    {eCMDC5X_GETTTCSLOTINFO1, eCMDC5X_GETTTCSLOTINFO1},
}};

} // namespace

// The span views the static array, so it stays valid for the life of the program.
std::span<const ModelRow> modelTable()
{
    return kRows;
}

// The first match wins, so row order matters. Stage group 7 stops at the tensile row before the
// catch-all 0 to 0xFFFF row, while group 5 falls through to the temperature stage. Card code 10508
// lies between the 10507 and 10509 rows and gets null.
const ModelRow* findModel(ModelFamily family, uint16_t code)
{
    for (const ModelRow& row : kRows) {
        if (row.family == family && code >= row.first && code <= row.last) {
            return &row;
        }
    }
    return nullptr;
}

// For a stage the code is its group; for a card, its type code. No matching row yields null
// without calling any factory.
std::unique_ptr<SimModel> makeModel(ModelFamily family, uint16_t code, uint16_t slot,
                                    ModelHost& host)
{
    const ModelRow* row = findModel(family, code);
    return row != nullptr ? row->make(host, code, slot) : nullptr;
}

// A linear check of each inclusive range; a code in none of them returns false.
bool isSlotQuery(uint16_t code)
{
    for (const CodeRange& range : kSlotQueries) {
        if (code >= range.first && code <= range.last) {
            return true;
        }
    }
    return false;
}

} // namespace QuorixSDK::sim
