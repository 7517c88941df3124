#include "stages/StageFactory.h"

#include "stages/CalorimetryStage.h"
#include "stages/CorrelativeMicroscopyStage.h"
#include "stages/FreezeDryingStage.h"
#include "stages/HalvorShearingSystemStage.h"
#include "stages/MotorDrivenStage.h"
#include "stages/PlungerStage.h"
#include "stages/TemperatureStage.h"
#include "stages/TensileStage.h"

#include <array>
#include <atomic>
#include <mutex>

namespace QuorixSDK {

namespace {

// One row per StageGroup that has a class.  Groups 10, 12, 17 and everything
// above 18 have none.  Each family keeps its rows under its own heading.
constexpr StageTableRow kStageTable[] = {
    // temperature stages
    {eStageGroupStandard, &makeStage<StandardStage>},
    {eStageGroupPeltier, &makeStage<PeltierStage>},
    {eStageGroupGradient, &makeStage<GradientStage>},
    {eStageGroupVacuum, &makeStage<VacuumStage>},
    {eStageGroupPressure, &makeStage<PressureStage>},
    {eStageGroupTemperatureControlled, &makeStage<TemperatureControlledStage>},
    {eStageGroupTemperatureControlledVacuum, &makeStage<TemperatureControlledVacuumStage>},
    // tensile stages (groups 7, 14)
    {eStageGroupTensileTest, &makeTensileStage<TensileTestStage>},
    {eStageGroupTensileTestV2, &makeTensileStage<TensileTestV2Stage>},
    // shear cell stage (group 8), correlative microscopy stage (group 11)
    {eStageGroupHSS, &makeStage<HalvorShearingSystemStage>},
    {eStageGroupCorrelativeMicroscopy, &makeStage<CorrelativeMicroscopyStage>},
    // plunger stage (group 18)
    {eStageGroupPlunger, &makeStage<PlungerStage>},
    // calorimetry stages (groups 3, 15), freeze-drying stage (group 16)
    {eStageGroupDSC, &makeStage<DifferentialScanningCalorimetryStage>},
    {eStageGroupDSCV2, &makeStage<DifferentialScanningCalorimetryV2Stage>},
    {eStageGroupFreezeDryingVialSystem, &makeStage<FreezeDryingVialSystemStage>},
    // motor-driven stage (group 6)
    {eStageGroupMotorDriven, &makeStage<MotorDrivenStage>},
};

std::atomic<StageFactory*> gInstance{nullptr};
std::mutex gInstanceMutex;

} // namespace

std::span<const StageTableRow> stageTable() noexcept
{
    return kStageTable;
}

StageFactory* StageFactory::getInstance() noexcept
{
    StageFactory* factory = gInstance.load(std::memory_order_acquire);
    if (factory != nullptr) {
        return factory;
    }
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    factory = gInstance.load(std::memory_order_relaxed);
    if (factory == nullptr) {
        factory = new (std::nothrow) StageFactory;
        gInstance.store(factory, std::memory_order_release);
    }
    return factory;
}

void StageFactory::destroy() noexcept
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    delete gInstance.exchange(nullptr, std::memory_order_acq_rel);
}

StagePtr StageFactory::create(StageGroup group, IController* controller) const noexcept
{
    for (const StageTableRow& row : stageTable()) {
        if (row.group != group) {
            continue;
        }
        try {
            // A constructor that throws has its memory released by the
            // new-expression; the caller just sees no stage.
            return StagePtr(row.create(group, controller));
        } catch (...) {
            return nullptr;
        }
    }
    return nullptr;
}

} // namespace QuorixSDK
