// A box started with a controller error (quorix-sim --controller-error):
// every stage family with an error flag shows it to the library as the
// controller's error, through its own status layout; the correlative stage
// through its error word, the others through program 1's run error flag.
#include "sim/SimApiTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace QuorixSDK::apitest {
namespace {

struct ErrorCase
{
    const char* name;
    std::optional<sim::SimProfile> profile; ///< none: the standard box
    std::uint32_t code;                     ///< what GetControllerError answers
};

const ErrorCase kCases[] = {
    {"Standard", std::nullopt, eControllerErrorReported},
    {"VacuumStage", sim::SimProfile::VacuumStage, eControllerErrorReported},
    {"TensileStage", sim::SimProfile::TensileStage, eControllerErrorReported},
    {"ShearStage", sim::SimProfile::ShearStage, eControllerErrorReported},
    {"CalorimetryStage", sim::SimProfile::CalorimetryStage, eControllerErrorReported},
    {"FreezeDryingStage", sim::SimProfile::FreezeDryingStage, eControllerErrorReported},
    {"MotorStage", sim::SimProfile::MotorStage, eControllerErrorReported},
    {"CorrelativeStage", sim::SimProfile::CorrelativeStage,
     eControllerErrorCrxChamberSensorOpenCircuit},
};

class SimControllerError : public SimBoxApiTest, public ::testing::WithParamInterface<ErrorCase>
{};

TEST_P(SimControllerError, TheBoxsErrorReachesTheLibrary)
{
    sim::SimConfig config = sim::SimConfig::forKind(sim::SimKind::Standard);
    if (GetParam().profile)
        sim::applyProfile(*GetParam().profile, config);
    config.controllerError = true;
    ASSERT_NO_FATAL_FAILURE(openBox(config, 1.0));
    EXPECT_TRUE(eventually([&] {
        return ask(eQuorixFunctionMsgCode_GetControllerError).vUint32 == GetParam().code;
    })) << ask(eQuorixFunctionMsgCode_GetControllerError).vUint32;

    // Cleared on the box: cleared in the library.
    withBox([](sim::SimController& m) {
        m.setControllerError(false);
        return 0;
    });
    EXPECT_TRUE(eventually([&] {
        return ask(eQuorixFunctionMsgCode_GetControllerError).vUint32 == eControllerErrorNone;
    }));
}

INSTANTIATE_TEST_SUITE_P(Families, SimControllerError, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace QuorixSDK::apitest
