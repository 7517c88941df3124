// The shear cell card's messages through the dispatcher: each reaches the
// card of the first slot reporting a shear cell code with its argument; the
// handlers pass the card's answer on, the check answers its bits (of the
// caller's record, or of the card's edit copy without one), the inline sends
// answer true once the card is found; no card, a slot of another family, or
// no stage (for the handlers) answer the failure value and call nothing.
#include "StartStopFakes.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace QuorixSDK::apitest {
namespace {

/// A shear cell card that writes every call with its argument and answers
/// `answer` (the check: `bits`).
class ShearRecorder : public JournalCard<IShearCard>
{
public:
    ShearRecorder(std::uint16_t code, std::uint32_t slot, Journal& journal)
        : JournalCard(code, slot, journal)
    {}
    bool answer = true;
    std::uint8_t bits = 0x14;

    bool applyValues() override { return note("apply"); }
    std::uint8_t checkValues() override
    {
        note("check edit copy");
        return bits;
    }
    std::uint8_t checkValues(const HSSVars& vars) override
    {
        note("check gap", vars.gap);
        return bits;
    }
    bool start() override { return note("start"); }
    bool stop() override { return note("stop"); }
    bool gotoReference() override { return note("reference"); }
    bool sensorCal(std::uint32_t type) override { return note("calibrate", type); }
    bool startJogGap(bool start) override { return note("jog gap", start); }
    bool startJogRot(bool start) override { return note("jog rotation", start); }
    void sendGapVel(float v) override { note("gap velocity", v); }
    void sendGapOverride(float v) override { note("gap override", v); }
    void sendGap(float v) override { note("gap", v); }
    void sendVel(float v) override { note("velocity", v); }
    void sendRate(float v) override { note("rate", v); }
    void sendFrequency(float v) override { note("frequency", v); }
    void sendStrain(float v) override { note("strain", v); }
    void sendDirection(bool v) override { note("direction", v); }
    void sendMotorTorque(std::uint32_t v) override { note("torque", v); }

private:
    bool note(const char* what)
    {
        write(what);
        return answer;
    }
    template <typename T> bool note(const char* what, T value)
    {
        std::ostringstream text;
        text << what << ' ' << value;
        write(text.str().c_str());
        return answer;
    }
};

class ShearMessagesTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        initialise();
    }

    /// A controller with a stage (unless `withStage` is false), a shear
    /// recorder in each listed slot, and another family's card in `other`.
    std::uint64_t connect(std::vector<std::uint32_t> shearSlots, bool withStage = true,
                          std::uint32_t other = 0, std::uint16_t otherCode = 10513)
    {
        auto controller = std::make_unique<SlotsController>();
        if (withStage)
            controller->setStage(std::make_unique<RecordingStage>(eStageGroupHSS));
        if (other != 0)
            controller->fit<OtherFamilyCard>(other, otherCode, journal_);
        for (std::uint32_t slot : shearSlots)
            controller->fit<ShearRecorder>(slot, slot % 2 != 0 ? 10513 : 10533, journal_);
        controller_ = controller.get();
        return registerController(std::move(controller));
    }
    ShearRecorder& card(std::uint32_t slot)
    {
        auto* recorder = dynamic_cast<ShearRecorder*>(controller_->getCard(slot));
        if (recorder == nullptr)
            throw std::logic_error("no shear recorder in that slot");
        return *recorder;
    }

    Journal journal_;
    SlotsController* controller_ = nullptr;
};

struct MessageCase
{
    const char* what;
    std::uint32_t code;
    Variant p1;
    const char* call; ///< what the card is asked, "" for nothing
};

const MessageCase kMessages[] = {
    {"apply", eQuorixFunctionMsgCode_HssApplyValues, Variant(), "apply"},
    {"reference", eQuorixFunctionMsgCode_HssGotoReference, Variant(), "reference"},
    {"calibration", eQuorixFunctionMsgCode_HssSensorCal, Variant(std::uint32_t{2}), "calibrate 2"},
    {"gap jog", eQuorixFunctionMsgCode_HssStartJogGap, Variant(true), "jog gap 1"},
    {"rotation jog end", eQuorixFunctionMsgCode_HssStartJogRot, Variant(false), "jog rotation 0"},
    {"gap velocity", eQuorixFunctionMsgCode_HssSendGapVel, Variant(12.5F), "gap velocity 12.5"},
    {"override", eQuorixFunctionMsgCode_HssSendGapOverride, Variant(-3250.0F),
     "gap override -3250"},
    {"gap", eQuorixFunctionMsgCode_HssSendGap, Variant(800.0F), "gap 800"},
    {"velocity", eQuorixFunctionMsgCode_HssSendVel, Variant(0.5F), "velocity 0.5"},
    {"rate", eQuorixFunctionMsgCode_HssSendRate, Variant(3.0F), "rate 3"},
    {"frequency", eQuorixFunctionMsgCode_HssSendFrequency, Variant(1.5F), "frequency 1.5"},
    {"strain", eQuorixFunctionMsgCode_HssSendStrain, Variant(40.0F), "strain 40"},
    {"direction", eQuorixFunctionMsgCode_HssSendDirection, Variant(true), "direction 1"},
    {"stop", eQuorixFunctionMsgCode_HssStop, Variant(), "stop"},
    {"torque", eQuorixFunctionMsgCode_HssSendMotorTorque, Variant(std::uint32_t{7}), "torque 7"},
};

bool isHandler(std::uint32_t code)
{
    return code <= eQuorixFunctionMsgCode_HssStartJogRot;
}

TEST_F(ShearMessagesTest, EachMessageReachesTheFirstShearCardWithItsArgument)
{
    const std::uint64_t handle = connect({2, 4});
    ASSERT_NE(handle, 0U);
    for (const bool cardAnswers : {true, false}) {
        card(2).answer = cardAnswers;
        for (const MessageCase& c : kMessages) {
            SCOPED_TRACE(testing::Message() << c.what << ", card answers " << cardAnswers);
            journal_.clear();
            Variant result = poisoned();
            EXPECT_TRUE(message(c.code, handle, result, c.p1));
            EXPECT_EQ(journal_, Journal{std::string(c.call) + " slot 2"});
            // The handlers pass the card's answer on; the sends answer found.
            EXPECT_EQ(result.vBoolean, isHandler(c.code) ? cardAnswers : true);
        }
    }
}

TEST_F(ShearMessagesTest, TheCheckAnswersTheBitsOfTheRecordOrOfTheEditCopy)
{
    const std::uint64_t handle = connect({1});
    ASSERT_NE(handle, 0U);
    card(1).bits = 0x1A;

    Variant result = poisoned();
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_HssCheckValues, handle, result));
    EXPECT_EQ(result.vUint32, 0x1AU);
    EXPECT_EQ(journal_, Journal{"check edit copy slot 1"});

    journal_.clear();
    HSSVars vars{2, 640.0F, 1.0F, 2.0F, 3.0F, 0, {}};
    Variant record;
    record.vPtr = &vars;
    result = poisoned();
    EXPECT_TRUE(message(eQuorixFunctionMsgCode_HssCheckValues, handle, result, record));
    EXPECT_EQ(result.vUint32, 0x1AU);
    EXPECT_EQ(journal_, Journal{"check gap 640 slot 1"});
}

TEST_F(ShearMessagesTest, WithoutAShearCardNothingIsCalled)
{
    struct Setup
    {
        const char* what;
        std::vector<std::uint32_t> shearSlots;
        bool withStage;
        std::uint32_t other; ///< a slot reporting a shear code with another family's card
        bool inlineFound;    ///< the inline sends (no stage needed) still find a card
    };
    const Setup setups[] = {
        {"no card", {}, true, 0, false},
        {"the first shear slot holds another family", {3}, true, 1, false},
        {"no stage", {1}, false, 0, true},
    };
    for (const Setup& s : setups) {
        const std::uint64_t handle = connect(s.shearSlots, s.withStage, s.other);
        ASSERT_NE(handle, 0U);
        for (const MessageCase& c : kMessages) {
            SCOPED_TRACE(testing::Message() << s.what << ": " << c.what);
            journal_.clear();
            Variant result = poisoned();
            EXPECT_TRUE(message(c.code, handle, result, c.p1));
            const bool found = !isHandler(c.code) && s.inlineFound;
            EXPECT_EQ(result.vBoolean, found);
            EXPECT_EQ(journal_.size(), found ? 1U : 0U);
        }
        Variant result = poisoned();
        EXPECT_TRUE(message(eQuorixFunctionMsgCode_HssCheckValues, handle, result));
        EXPECT_EQ(result.vUint32, 0U);
    }
}

} // namespace
} // namespace QuorixSDK::apitest
