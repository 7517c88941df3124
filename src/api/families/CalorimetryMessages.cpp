#include "api/families/CalorimetryMessages.h"

#include "controller/ComponentLookup.h"
#include "controller/ICalorimetryStage.h"
#include "controller/IController.h"

#include <array>

namespace QuorixSDK {

namespace {

constexpr std::array<StageGroup, 2> kCalorimetryGroups{eStageGroupDSC, eStageGroupDSCV2};

/// One message: what it calls on the stage; false when it refused.
struct MessageRow
{
    CalorimetryMessage message;
    bool (*run)(ICalorimetryStage& stage, const DSCModulationData* data);
};

template <void (ICalorimetryStage::*Operation)()>
bool sendSetting(ICalorimetryStage& stage, const DSCModulationData* /*data*/)
{
    (stage.*Operation)();
    return true;
}

bool sendModulation(ICalorimetryStage& stage, const DSCModulationData* data)
{
    return stage.sendModulationData(data);
}

constexpr std::array<MessageRow, 5> kMessages{{
    {CalorimetryMessage::eGainValues, &sendSetting<&ICalorimetryStage::sendGainValues>},
    {CalorimetryMessage::ePowerValues, &sendSetting<&ICalorimetryStage::sendPowerValues>},
    {CalorimetryMessage::eBaselinePowerValues,
     &sendSetting<&ICalorimetryStage::sendBaselinePowerValues>},
    {CalorimetryMessage::eTuaValues, &sendSetting<&ICalorimetryStage::sendTuaValues>},
    {CalorimetryMessage::eModulationData, &sendModulation},
}};

} // namespace

bool calorimetryMessage(IController& controller, CalorimetryMessage message,
                        const DSCModulationData* data)
{
    // A record message without its record is refused before the stage is
    // even looked up: nothing reads through a null pointer.
    if (message == CalorimetryMessage::eModulationData && data == nullptr) {
        return false;
    }
    ICalorimetryStage* stage = findStage<ICalorimetryStage>(controller, kCalorimetryGroups);
    if (stage == nullptr) {
        return false;
    }
    for (const MessageRow& row : kMessages) {
        if (row.message == message) {
            return row.run(*stage, data);
        }
    }
    return false;
}

} // namespace QuorixSDK
