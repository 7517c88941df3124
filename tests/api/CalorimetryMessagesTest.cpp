// The calorimetry messages (44 to 48) through the dispatcher, per kind of
// stage: the library's calorimetry stages answer and send their commands,
// every other stage (or none, or one that only claims the group) answers
// false and sends nothing; the modulation message without its record is
// refused.
#include "ApiTestSupport.h"
#include "stages/StageFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

/// A controller with a stage of the library's own (or a recording one).
class StageController : public test::FakeController
{
public:
    // The three controller words set here are what the calorimetry stages send back as the three
    // parameters checked below: 11, 22 and 33.
    StageController() : test::FakeController(true)
    {
        ConnectionInformation info{};
        info.controllerWords[0] = 11;
        info.controllerWords[1] = 22;
        info.controllerWords[2] = 33;
        setConnectionInformation(info);
    }
    void makeStage(StageGroup group) { stage_ = StageFactory::getInstance()->create(group, this); }
    void setForeignStage(std::unique_ptr<RecordingStage> stage) { foreign_ = std::move(stage); }
    // The factory stage wins over the recording one; with neither set, null stands for "no stage".
    IStage* getStage() override { return stage_ ? stage_.get() : foreign_.get(); }

private:
    StagePtr stage_;
    std::unique_ptr<RecordingStage> foreign_;
};

class CalorimetryMessagesTest : public ApiTest
{
protected:
    void SetUp() override { initialise(); }

    struct Connected
    {
        std::uint64_t handle;
        StageController* controller;
    };
    // fit runs before registration, so the stage exists when the dispatcher first looks for it.
    // The raw pointer stays valid while the connection is registered.
    static Connected connect(const std::function<void(StageController&)>& fit)
    {
        auto controller = std::make_unique<StageController>();
        fit(*controller);
        StageController* raw = controller.get();
        return {registerController(std::move(controller)), raw};
    }
};

TEST_F(CalorimetryMessagesTest, EachMessageOnEachKindOfStage)
{
    // With one settings byte and the selector set, the byte-for-byte comparison of message 48's
    // payload cannot pass on an all-zero record, and selector 3 must come back as param1.
    DSCModulationData data{};
    data.settings[0] = 0x5A;
    data.selector = 3;

    struct StageKind
    {
        const char* what;
        std::function<void(StageController&)> fit;
        bool calorimetry;
    };
    const StageKind stages[] = {
        {"version 1.0", [](StageController& c) { c.makeStage(eStageGroupDSC); }, true},
        {"version 2.0", [](StageController& c) { c.makeStage(eStageGroupDSCV2); }, true},
        {"a temperature stage", [](StageController& c) { c.makeStage(eStageGroupStandard); },
         false},
        {"the motor-driven stage", [](StageController& c) { c.makeStage(eStageGroupMotorDriven); },
         false},
        {"a stage that only reports group 3",
         [](StageController& c) {
             // This stage reports the calorimetry group yet is expected to answer false, so the
             // reported group alone does not make a stage answer.
             c.setForeignStage(std::make_unique<RecordingStage>(eStageGroupDSC));
         },
         false},
        {"no stage", [](StageController&) {}, false},
    };
    struct MessageCase
    {
        std::uint32_t code;
        std::uint16_t sends; ///< command sent on a calorimetry stage; 0: none
    };
    // On a calorimetry stage, 44 and 48 send one command each, while 45 to 47 answer true and send
    // nothing.
    const MessageCase messages[] = {
        {44, eCMDC55_SETPARAMETERS}, {45, 0}, {46, 0}, {47, 0}, {48, eCMDC55_DSCMODULATION}};

    for (const StageKind& kind : stages) {
        SCOPED_TRACE(kind.what);
        // Each kind of stage gets its own connection, so command counts never mix between kinds.
        const Connected box = connect(kind.fit);
        ASSERT_NE(box.handle, 0U);
        for (const MessageCase& m : messages) {
            SCOPED_TRACE(m.code);
            const std::size_t before = box.controller->sentCommands().size();
            Variant result = poisoned();
            EXPECT_TRUE(message(m.code, box.handle, result, pointer(&data)));
            EXPECT_EQ(result.vBoolean, kind.calorimetry);
            const auto sent = box.controller->sentCommands();
            // A command is expected only when both the stage and the message call for one. Every
            // other pairing must leave the sent list unchanged.
            const bool expectCommand = kind.calorimetry && m.sends != 0;
            ASSERT_EQ(sent.size(), before + (expectCommand ? 1 : 0));
            if (!expectCommand)
                continue;
            EXPECT_EQ(sent.back().command, m.sends);
            if (m.code == 48) {
                EXPECT_EQ(sent.back().param1, 3);
                ASSERT_EQ(sent.back().data.size(), sizeof data);
                EXPECT_EQ(0, std::memcmp(sent.back().data.data(), &data, sizeof data));
            } else {
                // Of the sending messages, this branch covers only 44, whose block carries the
                // three controller words in order.
                MultiCommand block;
                ASSERT_TRUE(MultiCommand::fromBytes(sent.back().data, block));
                ASSERT_EQ(block.parameterCount(), 3U);
                EXPECT_EQ(block.bitsAt(0), 11U);
                EXPECT_EQ(block.bitsAt(1), 22U);
                EXPECT_EQ(block.bitsAt(2), 33U);
            }
        }
    }
}

TEST_F(CalorimetryMessagesTest, ModulationWithoutItsRecordIsRefused)
{
    const Connected box = connect([](StageController& c) { c.makeStage(eStageGroupDSCV2); });
    ASSERT_NE(box.handle, 0U);
    Variant result = poisoned();
    // Even a calorimetry version 2.0 stage must refuse the modulation message when the record
    // pointer is null, and it must send nothing.
    EXPECT_TRUE(message(48, box.handle, result, pointer(nullptr)));
    EXPECT_FALSE(result.vBoolean);
    EXPECT_TRUE(box.controller->sentCommands().empty());
}

TEST_F(CalorimetryMessagesTest, UnknownHandleKeepsThePresetFailure)
{
    DSCModulationData data{};
    for (std::uint32_t code : {44U, 45U, 46U, 47U, 48U}) {
        Variant result = poisoned();
        // The handle was never registered. The dispatcher call succeeds, but every message answers
        // false.
        EXPECT_TRUE(message(code, 0xDEADBEEFULL, result, pointer(&data))) << code;
        EXPECT_FALSE(result.vBoolean) << code;
    }
}

} // namespace
} // namespace QuorixSDK::apitest
