// The tensile test stages and their jaw control thread against a controller
// double: the block's readings, the settings and what their writes send,
// the load-cell limits, and the thread's decisions (extents, cycles, lost
// stops, application stops during a reversal, homing, start conditions,
// debug lines, teardown) from status replies the test feeds in.
#include "stages/TensileStage.h"
#include "comms/Payload.h"
#include "controller/FakeController.h"
#include "controller/IMotorCard.h"
#include "stages/StageFactory.h"
#include "stages/StageTestSupport.h"
#include "stages/TSTControlThread.h"
#include "system/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace QuorixSDK {
namespace {

using stagetest::LogLines;

// Offsets in the tensile block. The marked-payload test reads the velocity at 12 as 12.5, the
// status word at 48 as the bits of 48.5, and the raw position at 56 as 56.5 × 1000.
constexpr std::size_t kStatusWord = 48;
constexpr std::size_t kVelocity = 12;
constexpr std::size_t kRawPosition = 56;

/// Waits up to `ms` for `ready`; answers whether it became true.
bool eventually(const std::function<bool()>& ready, int ms = 5000)
{
    // `ready` is called again on every 1 ms poll; some tests rely on this by feeding a new status
    // on each call.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Counts captured log lines that contain `text` anywhere, so a shorter text also matches longer
// lines.
std::size_t countLines(const std::string& text)
{
    // Works on a snapshot, so lines logged while counting are not included.
    const auto lines = LogLines::instance().lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(text) != std::string::npos;
    }));
}

/// The tensile motor card: counts its starts and stops and, like the real
/// card, re-arms the stage's cycle sequence on a stop and takes a fresh
/// reference on a start while the sequence is armed.
class JawCard : public IMotorCard
{
public:
    // Atomic because stop() is called both from the jaw control thread and from the test thread.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    // Sticky: once any start sees prepareHoming() true, this stays true.
    std::atomic<bool> homingSeenOnStart{false};
    // Set by the fixture's make(); while it is null, start and stop only count.
    ITensileStage* stage = nullptr;
    std::function<void()> onStop; ///< runs inside stop(), on the caller's thread
    // The reference position and cycle count that an armed start hands to the stage.
    float position = 0.0F;
    std::uint32_t cycleCount = 0;

    // Calls prepareHoming() on every start. In cycle mode with the sequence armed, it sets
    // remaining halves to cycleCount × 2, e.g. 3 cycles give 6 halves, which read back as 3
    // remaining.
    void start() override
    {
        if (stage != nullptr) {
            homingSeenOnStart = homingSeenOnStart || stage->prepareHoming();
            if (stage->isCycleModeEnabled() && stage->cycleInitialise()) {
                Variant dir;
                stage->getValue(eStageValueTypeTstTableDirection, Variant(), dir);
                stage->setCyclesRemaining(cycleCount * 2);
                stage->setCycleReferencePosition(position);
                stage->setCycleReferenceDirection(dir.vBoolean);
            }
        }
        ++starts;
    }
    // Counts first, then runs the hook, then re-arms the cycle sequence, so a stop made inside
    // onStop is counted and also re-arms.
    void stop() override
    {
        ++stops;
        if (onStop)
            onStop();
        if (stage != nullptr)
            stage->setCycleInitialise();
    }

    // --- ICard: nothing else is asked of it ---
    std::uint16_t type() override { return 10509; }
    // None of these ICard queries is used by the tests, so each one answers nothing.
    bool getMaxValue(StageValueType, Variant&) override { return false; }
    bool getMinValue(StageValueType, Variant&) override { return false; }
    bool getResolution(StageValueType, Variant&, std::uint32_t) override { return false; }
    bool getValue(StageValueType, Variant, Variant&) override { return false; }
    bool setValue(StageValueType, Variant) override { return false; }
    void parseReply(const Command*) override {}
    void init() override {}
    std::uint32_t getInfo(void*, std::uint32_t) override { return 0; }
    std::uint32_t getVersion() override { return 0; }
};

/// A controller with the jaw card in slot 1 (unless taken away), a firmware
/// text, and value routing as the real one does for the tensile values:
/// velocity and distance through the card's settings, the rest to the stage.
class TensileController : public test::FakeController
{
public:
    JawCard card;
    // Atomic because the control thread reads it while a test toggles it; when false, slot 1 is
    // empty and no tensile card slot is found.
    std::atomic<bool> hasCard{true};
    // Set by make() before the thread starts, so value routing reaches the stage from the thread's
    // first pass.
    std::atomic<IStage*> stage{nullptr};
    // Velocity and distance live here, not in the stage, so the tests can read what the thread
    // writes back.
    std::atomic<float> velocity{0.0F};
    std::atomic<float> distance{0.0F};
    // The load cell range sets the force maximum of 200, and the V2 stage's minimum of -200.
    std::atomic<float> loadCell{200.0F};

    // Model 10014 at V1.40 is one of the combinations in which the jaw control thread runs.
    explicit TensileController(std::uint32_t model = 10014, const char* firmware = "V1.40")
    {
        setFirmware(model, firmware);
    }
    // info is zero-initialised and strncpy copies at most size - 1 bytes, so the last byte stays a
    // terminator.
    void setFirmware(std::uint32_t model, const char* firmware)
    {
        ConnectionInformation info{};
        info.controllerModel = model;
        std::strncpy(info.controllerFirmwareVersion, firmware,
                     sizeof info.controllerFirmwareVersion - 1);
        setConnectionInformation(info);
    }

    IStage* getStage() override { return stage.load(); }
    std::uint16_t getCardType(std::uint32_t slot) override
    {
        // Only slot 1 holds the tensile card type, and only while hasCard is set.
        return slot == 1 && hasCard ? 10509 : 0;
    }
    ICard* getCard(std::uint32_t slot) override { return slot == 1 && hasCard ? &card : nullptr; }
    std::uint32_t getCardSlot(OptionBoardType kind) override
    {
        return kind == eOptionBoardTypeMotorTensile && hasCard ? 1 : 0;
    }
    // Distance and load cell range are answered here; everything else goes to the stage. With no
    // stage, a default Variant is returned.
    Variant getValue(StageValueType type, Variant in) override
    {
        Variant out;
        if (type == eStageValueTypeTstMotorDistance)
            out.vFloat32 = distance;
        else if (type == eStageValueTypeTstLoadCellRange)
            out.vFloat32 = loadCell;
        else if (IStage* s = stage.load())
            s->getValue(type, in, out);
        return out;
    }
    // Velocity and distance are stored here and accepted. Other values go to the stage, and they
    // are refused while no stage is set.
    bool setValue(StageValueType type, Variant value) override
    {
        if (type == eStageValueTypeTstMotorVel) {
            velocity = value.vFloat32;
            return true;
        }
        if (type == eStageValueTypeTstMotorDistance) {
            distance = value.vFloat32;
            return true;
        }
        IStage* s = stage.load();
        return s != nullptr && s->setValue(type, value);
    }
};

/// A status block with the jaw readings the thread watches.
struct Jaws
{
    // Here, 1000 means a raw reading of 1.0 in the block, since statusFor divides by 1000.
    float position = 1000.0F; ///< raw position as value 211 answers it
    float velocity = 100.0F;
    bool moveDone = false;
};

// A zeroed block of kTensileBlockSize, so every field the thread does not watch reads 0. moveDone
// sets only the move-done bit of the status word.
Command statusFor(const Jaws& jaws)
{
    std::vector<std::uint8_t> block(kTensileBlockSize, 0);
    writeF32(block, kRawPosition, jaws.position / 1000.0F);
    writeF32(block, kVelocity, jaws.velocity);
    writeU32(block, kStatusWord, jaws.moveDone ? kTensileMoveDoneBit : 0U);
    return stagetest::statusReply(block);
}

Variant floatValue(float value)
{
    Variant v;
    v.vFloat32 = value;
    return v;
}

Variant boolValue(bool value)
{
    Variant v;
    v.vBoolean = value;
    return v;
}

Variant u32Value(std::uint32_t value)
{
    Variant v;
    v.vUint32 = value;
    return v;
}

// Entry e has its ID at bytes 2e..2e+1 and its value at 32 + 4e, e.g. entry 2 at bytes 4 and 40.
// The scan stops at 16 entries or at the end of the data. NaN means the ID was not found, so a
// sent NaN looks the same as an absent one.
float parameterValue(const test::SentCommand& sent, std::uint16_t id)
{
    // 0x0301 blocks: sixteen u16 IDs, then sixteen 32-bit values.
    for (std::size_t entry = 0; entry < 16 && 32 + 4 * entry + 4 <= sent.data.size(); ++entry) {
        std::uint16_t entryId = 0;
        std::memcpy(&entryId, sent.data.data() + 2 * entry, sizeof entryId);
        if (entryId == id) {
            float value = 0.0F;
            std::memcpy(&value, sent.data.data() + 32 + 4 * entry, sizeof value);
            return value;
        }
    }
    return std::numeric_limits<float>::quiet_NaN();
}

/// The last 0x0301 block that carries parameter `id`.
std::optional<float> lastParameter(const test::FakeController& c, std::uint16_t id)
{
    // Searched from the newest command back, so the latest value for `id` wins.
    const auto sent = c.sentCommands();
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        if (it->command == eCMDC55_SETPARAMETERS) {
            const float value = parameterValue(*it, id);
            if (!std::isnan(value))
                return value;
        }
    }
    return std::nullopt;
}

class TensileStageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts with debug logging off and an empty log capture, since several tests
        // count lines.
        SetLoggingLevel(0);
        LogLines::instance().clear();
    }
    void TearDown() override
    {
        // The thread is stopped before stage_ is destroyed; stage_ is declared after controller_,
        // so it is destroyed before the controller it uses.
        if (stage_)
            stage_->stopThreads();
        SetLoggingLevel(0);
    }

    /// Builds the stage as the factory does (thread started afterwards).
    TensileTestStage& make(StageGroup group = eStageGroupTensileTest, bool startThread = true)
    {
        // The V2 group builds TensileTestV2Stage; any other group builds TensileTestStage.
        stage_.reset(group == eStageGroupTensileTestV2 ? new TensileTestV2Stage(group, &controller_)
                                                       : new TensileTestStage(group, &controller_));
        // The controller's and the card's stage pointers are wired before the thread starts, so
        // its first pass already sees them.
        controller_.stage = static_cast<Stage*>(stage_.get());
        controller_.card.stage = stage_.get();
        // Passing false keeps a test single-threaded: no jaw control runs and no stop can come
        // from a thread.
        if (startThread)
            stage_->startJawControl();
        return *stage_;
    }
    // Uses the default model and firmware, which enable the thread; the test fails if the thread
    // is not enabled within 5 s.
    TensileTestStage& running()
    {
        TensileTestStage& stage = make();
        EXPECT_TRUE(eventually(
            [&] { return stage.controlThread() != nullptr && stage.controlThread()->isEnable(); }));
        return stage;
    }
    void feed(const Jaws& jaws)
    {
        const Command reply = statusFor(jaws);
        stage_->parseReply(&reply);
    }
    /// Feeds `jaws` and lets the thread look at it at least twice.
    void feedAndSettle(const Jaws& jaws)
    {
        feed(jaws);
        // A pass may already be under way with the old status, so the wait is for two further
        // passes, which guarantees one full pass on the new data.
        const std::uint64_t from = stage_->controlThread()->counters().passes;
        ASSERT_TRUE(
            eventually([&] { return stage_->controlThread()->counters().passes >= from + 2; }));
    }
    void setMode(TSTMode mode)
    {
        Variant v;
        v.vTSTMode = mode;
        stage_->setValue(eStageValueTypeTstMode, v);
    }

    TensileController controller_;
    std::unique_ptr<TensileTestStage> stage_;
};

// --- values and settings ------------------------------------------------------

TEST_F(TensileStageTest, BlockReadingsComeFromTheirOffsetsWithPositionsInThousandths)
{
    TensileTestStage& stage = make(eStageGroupTensileTest, false);
    // Floats read offset + 0.5, and positions are scaled by 1000: 8.5 at offset 8 gives 8500 and
    // 56.5 at offset 56 gives 56500. The humidity record starts at offset 136 and the
    // water-cooling temperature sits at 188.
    const Command marked = stagetest::statusReply(stagetest::markedPayload(kTensileBlockSize));
    stage.parseReply(&marked);
    struct Case
    {
        StageValueType type;
        float expected;
    };
    const Case cases[] = {
        {eStageValueTypeHeater1Temp, 0.5F},        {eStageValueTypeTstForce, 4.5F},
        {eStageValueTypeTstMotorPos, 8500.0F},     {eStageValueTypeTstMotorVel, 12.5F},
        {eStageValueTypeTstStrain, 16.5F},         {eStageValueTypeTstStress, 20.5F},
        {eStageValueTypeBlueSignal, 24.5F},        {eStageValueTypeGreenSignal, 28.5F},
        {eStageValueTypePinkSignal, 32.5F},        {eStageValueTypeHeater2Temp, 36.5F},
        {eStageValueTypeTstJawPosition, 44.5F},    {eStageValueTypeTstRawMotorPos, 56500.0F},
        {eStageValueTypeWaterCoolingTemp, 188.5F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Variant out;
        ASSERT_TRUE(stage.getValue(c.type, Variant(), out));
        EXPECT_FLOAT_EQ(out.vFloat32, c.expected);
    }
    Variant status;
    ASSERT_TRUE(stage.getValue(eStageValueTypeTstMotorStatus, Variant(), status));
    // The motor status is the raw 32-bit word, so it matches the bits of the marked float at
    // offset 48.
    EXPECT_EQ(status.vUint32, std::bit_cast<std::uint32_t>(48.5F));
    std::uint8_t humidity[52] = {};
    Variant in;
    in.vPtr = humidity;
    Variant out;
    EXPECT_TRUE(stage.getValue(eStageValueTypeHumidityData, in, out));
    float first = 0.0F;
    std::memcpy(&first, humidity, sizeof first);
    EXPECT_FLOAT_EQ(first, 136.5F);
    EXPECT_FALSE(stage.getValue(eStageValueTypeHumidityData, Variant(), out)) << "null buffer";

    // A longer reply is cut at the block; reset() puts the heaters back.
    std::vector<std::uint8_t> tooLong(400, 0xFF);
    const Command longer = stagetest::statusReply(tooLong);
    // The 400-byte reply of 0xFF bytes is cut at the block size.
    stage.parseReply(&longer);
    // With a null buffer nothing is copied and 0 is answered; with a buffer, only the block size
    // is copied out of the 400 bytes allowed.
    EXPECT_EQ(stage.getInfo(nullptr, 400), 0U);
    std::vector<std::uint8_t> copy(400, 0);
    EXPECT_EQ(stage.getInfo(copy.data(), 400), kTensileBlockSize);
    // reset() puts heater 2 back to 25 even after the 0xFF reply.
    stage.reset();
    stage.getValue(eStageValueTypeHeater2Temp, Variant(), out);
    EXPECT_FLOAT_EQ(out.vFloat32, 25.0F);
}

TEST_F(TensileStageTest, StartsAtAmbientAndInRelaxMode)
{
    TensileTestStage& stage = make(eStageGroupTensileTest, false);
    Variant out;
    stage.getValue(eStageValueTypeHeater1Temp, Variant(), out);
    EXPECT_FLOAT_EQ(out.vFloat32, 25.0F);
    stage.getValue(eStageValueTypeTstMode, Variant(), out);
    EXPECT_EQ(out.vTSTMode, eTSTModeRelax);
    stage.getValue(eStageValueTypeTstMaxExtent, Variant(), out);
    EXPECT_FLOAT_EQ(out.vFloat32, 88000.0F);
    stage.getValue(eStageValueTypeTstSetting119, Variant(), out);
    // Setting 119 is kept as the bits of a float in vUint32; it starts at 15000.
    EXPECT_FLOAT_EQ(std::bit_cast<float>(out.vUint32), 15000.0F);
    // Before any thread exists, the value is either refused or answers false.
    EXPECT_FALSE(stage.getValue(eStageValueTypeTstJawControlEnabled, Variant(), out) &&
                 out.vBoolean)
        << "no thread yet";
}

TEST_F(TensileStageTest, SettingWritesStoreAndSendTheirParameters)
{
    TensileTestStage& stage = make(eStageGroupTensileTest, false);
    struct Case
    {
        const char* what;
        StageValueType type;
        Variant value;
        bool answer;
        std::uint16_t parameter;
        float sent;
    };
    Variant size;
    const float pair[2] = {3.0F, 0.5F};
    // The sample size packs two floats into vUint64, 3.0 and then 0.5; only 3.0 goes out as the
    // sample size parameter.
    std::memcpy(&size.vUint64, pair, sizeof pair);
    Variant mode;
    mode.vTSTMode = eTSTModeCycle;
    // Command 951 and the mode answer false yet still send their parameter, and the mode is stored
    // as well (checked below).
    const Case cases[] = {
        {"setting 119", eStageValueTypeTstSetting119, u32Value(std::bit_cast<std::uint32_t>(7.0F)),
         true, kTensileSetting119Parameter, 7.0F},
        {"direction closing", eStageValueTypeTstTableDirection, boolValue(true), true,
         kTensileDirectionParameter, 1.0F},
        {"direction opening", eStageValueTypeTstTableDirection, boolValue(false), true,
         kTensileDirectionParameter, 0.0F},
        {"sample size", eStageValueTypeTstSampleSize, size, true, kTensileSampleSizeParameter,
         3.0F},
        {"command 951", eStageValueTypeTstCommand951, u32Value(std::bit_cast<std::uint32_t>(2.0F)),
         false, kTensileCommand951Parameter, 2.0F},
        {"mode", eStageValueTypeTstMode, mode, false, kTensileModeParameter, 2.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stage.setValue(c.type, c.value), c.answer);
        const auto sent = lastParameter(controller_, c.parameter);
        ASSERT_TRUE(sent.has_value());
        EXPECT_FLOAT_EQ(*sent, c.sent);
    }
    Variant out;
    stage.getValue(eStageValueTypeTstSampleSize, Variant(), out);
    EXPECT_EQ(out.vUint64, size.vUint64);
    EXPECT_TRUE(stage.isCycleModeEnabled());
    // The thickness rides in the value slot of the terminating entry.
    const auto sent = controller_.sentCommands();
    const auto block = std::find_if(sent.begin(), sent.end(), [](const auto& s) {
        return !std::isnan(parameterValue(s, kTensileSampleSizeParameter));
    });
    ASSERT_NE(block, sent.end());
    // The second float of the sample size, 0.5, is sent as the value of the entry with ID 0.
    EXPECT_FLOAT_EQ(parameterValue(*block, 0), 0.5F);
}

TEST_F(TensileStageTest, RelaxAndStopModesAlsoStopTheJawMotor)
{
    TensileTestStage& stage = make(eStageGroupTensileTest, false);
    struct Case
    {
        TSTMode mode;
        int stops;
    };
    const Case cases[] = {
        {eTSTModeVelocity, 0}, {eTSTModeRelax, 1}, {eTSTModeStop, 1}, {eTSTModeForce, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        controller_.card.stops = 0;
        setMode(c.mode);
        EXPECT_EQ(controller_.card.stops.load(), c.stops);
    }
    // Without a card, setting stop mode sends only the mode parameter, 5.0 for stop.
    controller_.hasCard = false;
    setMode(eTSTModeStop);
    EXPECT_EQ(lastParameter(controller_, kTensileModeParameter), 5.0F) << "only the parameter";
    Variant bad;
    bad.vUint32 = 6;
    // Mode 6 is refused and leaves stop mode in place.
    EXPECT_FALSE(stage.setValue(eStageValueTypeTstMode, bad));
    EXPECT_TRUE(stage.isStopModeEnabled());
}

TEST_F(TensileStageTest, ExtentsThatAreNotFiniteAreRefused)
{
    TensileTestStage& stage = make(eStageGroupTensileTest, false);
    // Each extent is first set to 500; non-finite values are then refused and leave 500 in place.
    for (const StageValueType type : {eStageValueTypeTstMaxExtent, eStageValueTypeTstMinExtent}) {
        EXPECT_TRUE(stage.setValue(type, floatValue(500.0F)));
        for (const float bad :
             {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
              -std::numeric_limits<float>::infinity()}) {
            EXPECT_FALSE(stage.setValue(type, floatValue(bad)));
        }
        Variant out;
        stage.getValue(type, Variant(), out);
        EXPECT_FLOAT_EQ(out.vFloat32, 500.0F);
    }
    // Extents never go to the controller, even when they are accepted.
    EXPECT_TRUE(controller_.sentCommands().empty()) << "extents are the library's own";
}

TEST_F(TensileStageTest, CycleCountReadsBackAndRemainingCountsHalves)
{
    TensileTestStage& stage = make(eStageGroupTensileTest, false);
    EXPECT_TRUE(stage.setValue(eStageValueTypeTstCycleCount, u32Value(3)));
    Variant out;
    stage.getValue(eStageValueTypeTstCycleCount, Variant(), out);
    EXPECT_EQ(out.vUint32, 3U);
    // Remaining is kept in halves and read back halved with the remainder dropped: 6 gives 3, and
    // 5 gives 2.
    stage.setCyclesRemaining(6);
    stage.getValue(eStageValueTypeTstCyclesRemaining, Variant(), out);
    EXPECT_EQ(out.vUint32, 3U);
    stage.setCyclesRemaining(5);
    stage.getValue(eStageValueTypeTstCyclesRemaining, Variant(), out);
    EXPECT_EQ(out.vUint32, 2U);
}

TEST_F(TensileStageTest, ForceLimitsFollowTheLoadCellAndTheGroup)
{
    struct Case
    {
        StageGroup group;
        float minimum;
    };
    for (const Case c :
         {Case{eStageGroupTensileTest, 0.0F}, Case{eStageGroupTensileTestV2, -200.0F}}) {
        SCOPED_TRACE(c.group);
        // Each iteration replaces stage_; no thread is started, so the old stage is simply
        // destroyed.
        TensileTestStage& stage = make(c.group, false);
        Variant out;
        ASSERT_TRUE(stage.getMaxValue(eStageValueTypeTstForce, out));
        // The maximum is the controller's load cell range of 200; only the V2 stage mirrors it as
        // a negative minimum.
        EXPECT_FLOAT_EQ(out.vFloat32, 200.0F);
        ASSERT_TRUE(stage.getMinValue(eStageValueTypeTstForce, out));
        EXPECT_FLOAT_EQ(out.vFloat32, c.minimum);
        for (const StageValueType zero :
             {eStageValueTypeTstMotorPos, eStageValueTypeTstMotorVel, eStageValueTypeTstForce}) {
            for (std::uint32_t mode : {0U, 1U}) {
                // Position, velocity and force give a step of 0 in both modes 0 and 1, while
                // heater 2 gives 2.0 in mode 0.
                ASSERT_TRUE(stage.getResolution(zero, out, mode));
                EXPECT_FLOAT_EQ(out.vFloat32, 0.0F);
            }
        }
        ASSERT_TRUE(stage.getResolution(eStageValueTypeHeater2Temp, out, 0));
        EXPECT_FLOAT_EQ(out.vFloat32, 2.0F);
    }
}

TEST_F(TensileStageTest, CalibrationAndZeroingSendTheirCommands)
{
    TensileTestStage& stage = make(eStageGroupTensileTest, false);
    stage.calibrateDistance();
    stage.calibrateForce(7);
    stage.zeroForce();
    stage.zeroPosition();
    const auto sent = controller_.sentCommands();
    // Each call sends exactly one command, in call order. Both zeroing calls send their parameter
    // with the value 2.0.
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[0].command, eCMDC55_TSTCALIBRATEDISTANCE);
    EXPECT_EQ(sent[1].command, eCMDC55_TSTCALIBRATEFORCE);
    EXPECT_EQ(sent[1].param1, 7);
    EXPECT_FLOAT_EQ(parameterValue(sent[2], kTensileZeroForceParameter), 2.0F);
    EXPECT_FLOAT_EQ(parameterValue(sent[3], kTensileZeroPositionParameter), 2.0F);
}

TEST_F(TensileStageTest, TheFactoryMakesBothStagesAndStartsTheirThreadsAfterwards)
{
    struct Case
    {
        StageGroup group;
        const char* line;
    };
    const Case cases[] = {{eStageGroupTensileTest, "Stage Creation: Tensile Test (TST)"},
                          {eStageGroupTensileTestV2, "Stage Creation: Tensile Test V2.0 (RFS)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogLines::instance().clear();
        StagePtr made = StageFactory::getInstance()->create(c.group, &controller_);
        ASSERT_NE(made, nullptr);
        auto* tensile = dynamic_cast<ITensileStage*>(made.get());
        ASSERT_NE(tensile, nullptr);
        EXPECT_EQ(made->type(), c.group);
        EXPECT_EQ(countLines(c.line), 1U);
        // The thread runs asynchronously after create(), so its entry line is waited for, not
        // checked at once.
        EXPECT_TRUE(eventually([&] { return countLines("Entering tensile jaw control") == 1; }));
        made->stopThreads();
        // stopThreads() joins the thread before it returns, so the termination line is already
        // logged when it is counted.
        EXPECT_EQ(countLines("TSTControlThread: Terminated tensile jaw control thread."), 1U);
    }
}

// --- the jaw control thread ------------------------------------------------------

TEST_F(TensileStageTest, StartConditionsAreTheMotorCardAndTheFirmwareOfTheModel)
{
    struct Case
    {
        const char* what;
        std::uint32_t model;
        const char* firmware;
        bool card;
        bool runs;
    };
    // Model 10015 runs from V1.32 and model 10010 from V2.93; a firmware text without a number, or
    // no motor card, keeps the thread from running.
    const Case cases[] = {
        {"C56 10015 at 1.31", 10015, "V1.31", true, false},
        {"C56 10015 at 1.32", 10015, "V1.32", true, true},
        {"C56 10014 at 1.40", 10014, "V1.40", true, true},
        {"C55 at 2.93", 10010, "V2.93", true, true},
        {"C55 at 2.92", 10010, "V2.92", true, false},
        {"C55 without a number", 10010, "", true, false},
        {"no motor card", 10014, "V1.40", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogLines::instance().clear();
        controller_.setFirmware(c.model, c.firmware);
        controller_.hasCard = c.card;
        TensileTestStage& stage = make();
        TSTControlThread* thread = stage.controlThread();
        ASSERT_NE(thread, nullptr);
        // First wait until the thread has left idle, then until it is either enabled or in error,
        // so that each outcome is checked only after it is settled.
        ASSERT_TRUE(eventually([&] { return thread->status() != IThread::eThreadStatusIdle; }));
        ASSERT_TRUE(eventually(
            [&] { return thread->isEnable() || thread->status() == IThread::eThreadStatusError; }));
        EXPECT_EQ(thread->isEnable(), c.runs);
        Variant out;
        ASSERT_TRUE(stage.getValue(eStageValueTypeTstJawControlEnabled, Variant(), out));
        EXPECT_EQ(out.vBoolean, c.runs);
        EXPECT_EQ(countLines("Tensile control thread closed."), c.runs ? 0U : 1U);
        if (!c.card) {
            EXPECT_EQ(countLines("Failed to located a valid tensile motor control card."), 1U);
        }
        // Destroying the stage ends its thread before the next case changes the firmware and the
        // card.
        stage_.reset();
    }
}

// At velocity 100 the margin is 20: opening stops from 87980 (88000 - 20) but not at 87979.
// Closing stops at 20 but not at 21. At velocity 1000 the margin is 200, so opening stops at
// 87800. Closing at 87990 is not stopped, since only the minimum extent applies when closing.
TEST_F(TensileStageTest, TheExtentsStopTheMotorAMarginAhead)
{
    struct Case
    {
        const char* what;
        bool closing;
        float velocity;
        float position;
        bool stops;
    };
    // Extents 0 and 88000; the margin is 0.2 s of travel.
    const Case cases[] = {
        {"opening, short of the margin", false, 100.0F, 87979.0F, false},
        {"opening, at the margin", false, 100.0F, 87980.0F, true},
        {"opening, past the extent", false, 100.0F, 88100.0F, true},
        {"opening, fast: wider margin", false, 1000.0F, 87800.0F, true},
        {"closing, short of the margin", true, 100.0F, 21.0F, false},
        {"closing, at the margin", true, 100.0F, 20.0F, true},
        {"closing, near the maximum", true, 100.0F, 87990.0F, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TensileTestStage& stage = running();
        setMode(eTSTModeVelocity);
        stage.setValue(eStageValueTypeTstTableDirection, boolValue(c.closing));
        controller_.card.stops = 0;
        // Jaws fields in order: position, velocity, moveDone.
        feedAndSettle({c.position, c.velocity, false});
        EXPECT_EQ(controller_.card.stops.load(), c.stops ? 1 : 0);
        EXPECT_EQ(stage.controlThread()->counters().stopsSent, c.stops ? 1U : 0U);
        // A done move ends the watch without further stops.
        feedAndSettle({c.position, c.velocity, true});
        EXPECT_EQ(controller_.card.stops.load(), c.stops ? 1 : 0);
        // Each case gets a fresh stage and thread, so the stop counts of one case do not carry
        // into the next.
        stage_.reset();
    }
}

TEST_F(TensileStageTest, WhileDisabledTheThreadLeavesTheJawsAlone)
{
    TensileTestStage& stage = running();
    setMode(eTSTModeVelocity);
    stage.setValue(eStageValueTypeTstJawControlDisable, Variant());
    Variant out;
    stage.getValue(eStageValueTypeTstJawControlEnabled, Variant(), out);
    EXPECT_FALSE(out.vBoolean);
    controller_.card.stops = 0;
    // Position 88000 is past the opening margin, yet no stop is sent while jaw control is
    // disabled.
    feedAndSettle({88000.0F, 100.0F, false});
    EXPECT_EQ(controller_.card.stops.load(), 0);
    stage.setValue(eStageValueTypeTstJawControlEnable, Variant());
    // Once re-enabled, the thread acts on the status it last saw and stops once.
    EXPECT_TRUE(eventually([&] { return controller_.card.stops.load() == 1; }));
}

TEST_F(TensileStageTest, ALostStopIsSentAgainWhileTheJawsMoveOnButNotForever)
{
    TensileTestStage& stage = running();
    setMode(eTSTModeVelocity);
    controller_.card.stops = 0;
    float position = 87990.0F;
    // Position 87990 is inside the 20-unit margin below 88000, so the first pass sends a stop.
    feedAndSettle({position, 100.0F, false});
    ASSERT_EQ(controller_.card.stops.load(), 1);
    // The motor never hears the stop: the jaws move on.
    const unsigned total = TSTControlThread::kMaxStopResends;
    ASSERT_TRUE(eventually(
        [&] {
            // Each poll of `eventually` moves the jaws on by 1 and feeds that status, which is how
            // the jaws keep moving after the stop.
            position += 1.0F;
            feed({position, 100.0F, false});
            return stage.controlThread()->counters().stopsResent >= total &&
                   countLines("the jaws are not under control") == 1;
        },
        20000));
    EXPECT_EQ(stage.controlThread()->counters().stopsResent, total) << "bounded";
    // The first stop plus each resend reached the card.
    EXPECT_EQ(controller_.card.stops.load(), static_cast<int>(total) + 1);
    EXPECT_GE(countLines("stop sent again (1 of"), 1U);
    // Standing still at the stop point is no reason to send it again.
    const std::uint64_t before = controller_.card.stops.load();
    // A move-done status at the stop point, then a new move at the same point: exactly one new
    // stop, not a resend.
    feedAndSettle({position, 100.0F, true});
    feedAndSettle({position, 100.0F, false});
    EXPECT_EQ(static_cast<std::uint64_t>(controller_.card.stops.load()), before + 1)
        << "the next move at the extent is stopped once";
}

TEST_F(TensileStageTest, ACycleTurnsAtItsPointsAndThreeCyclesGiveSixStops)
{
    struct Case
    {
        const char* what;
        bool startClosing;
        // For a start at 1000 with distance 200, the closing half turns near 800 and the opening
        // half near 1200; the stop point is 20 before the turn.
        float lowTurn;  ///< where the closing half turns (before the margin)
        float highTurn; ///< where the opening half turns
    };
    // Started at 1000 with distance 200 at velocity 100 (margin 20).
    const Case cases[] = {
        {"started closing", true, 800.0F, 1000.0F},
        {"started opening", false, 1000.0F, 1200.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogLines::instance().clear();
        // Debug logging is switched on for the "Complete" and "sent stop" lines counted below.
        SetLoggingLevel(1);
        TensileTestStage& stage = running();
        controller_.distance = 200.0F;
        controller_.card.position = 1000.0F;
        controller_.card.cycleCount = 3;
        controller_.card.stops = 0;
        stage.setValue(eStageValueTypeTstCycleCount, u32Value(3));
        setMode(eTSTModeCycle);
        stage.setValue(eStageValueTypeTstTableDirection, boolValue(c.startClosing));
        // Arms the sequence; the card's start() then sets 6 remaining halves, the reference 1000
        // and the starting direction.
        stage.initialiseCycleSequence();
        controller_.card.start();
        Variant remaining;
        stage.getValue(eStageValueTypeTstCyclesRemaining, Variant(), remaining);
        EXPECT_EQ(remaining.vUint32, 3U);

        bool closing = c.startClosing;
        for (int half = 1; half <= 6; ++half) {
            SCOPED_TRACE(half);
            // Started closing: the stop comes at 820 and 821 is short of it. Started opening: the
            // stop comes at 1180 and 1179 is short of it.
            const float turn = closing ? c.lowTurn + 20.0F : c.highTurn - 20.0F;
            const float shortOf = closing ? turn + 1.0F : turn - 1.0F;
            feedAndSettle({shortOf, 100.0F, false});
            EXPECT_EQ(controller_.card.stops.load(), half - 1) << "not yet at the turn";
            feedAndSettle({turn, 100.0F, false});
            EXPECT_EQ(controller_.card.stops.load(), half);
            // After two halves one cycle is done, so 3 becomes 2.
            if (half == 2) {
                stage.getValue(eStageValueTypeTstCyclesRemaining, Variant(), remaining);
                EXPECT_EQ(remaining.vUint32, 2U);
            }
            // The sixth half ends the sequence with no reversal, which is why there are five
            // reversals for six stops.
            if (half < 6) {
                Variant direction;
                stage.getValue(eStageValueTypeTstTableDirection, Variant(), direction);
                EXPECT_EQ(direction.vBoolean, !closing) << "reversed";
                EXPECT_FLOAT_EQ(controller_.velocity.load(), 100.0F) << "velocity written back";
            }
            closing = !closing;
        }
        EXPECT_EQ(stage.controlThread()->counters().reversals, 5U);
        EXPECT_EQ(
            countLines(c.startClosing ? "DEBUG: opening - Complete" : "DEBUG: closing - Complete"),
            1U);
        // A stopped, done status at the end makes the thread log its final stop.
        feedAndSettle({1000.0F, 0.0F, true});
        EXPECT_TRUE(
            eventually([&] { return countLines("DEBUG: TSTControlThread - sent stop") == 1; }));
        // The card's stop re-armed the sequence.
        EXPECT_TRUE(stage.cycleInitialise()) << "armed again for the next run";
        stage_.reset();
        SetLoggingLevel(0);
    }
}

TEST_F(TensileStageTest, AnApplicationStopDuringAReversalIsNotUndone)
{
    TensileTestStage& stage = running();
    controller_.distance = 200.0F;
    controller_.card.position = 1000.0F;
    controller_.card.cycleCount = 3;
    stage.setValue(eStageValueTypeTstCycleCount, u32Value(3));
    setMode(eTSTModeCycle);
    stage.setValue(eStageValueTypeTstTableDirection, boolValue(false));
    stage.initialiseCycleSequence();
    controller_.card.start();
    // The application's stop lands while the thread turns the motor (inside
    // the thread's own stop of the reversal).
    std::atomic<bool> once{false};
    controller_.card.onStop = [&] {
        // The guard runs the hook once; without it, the application's own stop() would call the
        // hook again and start another thread.
        if (!once.exchange(true)) {
            std::thread application([&] { controller_.card.stop(); });
            application.detach();
            // The application's stop records itself under the jaw lock,
            // which the reversal holds: it finishes after the restart.
        }
    };
    // Opening from 1000 with distance 200 and margin 20, position 1180 is the turn.
    feedAndSettle({1180.0F, 100.0F, false});
    ASSERT_TRUE(eventually([&] { return stage.controlThread()->counters().overlapStops == 1; }));
    // The hook is cleared before the counts are checked, so no later stop spawns another
    // application thread.
    controller_.card.onStop = nullptr;
    // thread stop (reversal) + application stop + the thread's stop after it
    EXPECT_EQ(controller_.card.stops.load(), 3);
    EXPECT_EQ(countLines("An application stop came during a cycle reversal"), 1U);
}

TEST_F(TensileStageTest, HomingStartsClosingFastAndEndsWhenTheMoveIsDone)
{
    TensileTestStage& stage = running();
    // A move-done status from before homing is already in place when home() starts the move.
    feed({5000.0F, 0.0F, true});
    stage.home();
    // The card's start() saw prepareHoming() true; afterwards it answers false while homing goes
    // on.
    EXPECT_TRUE(controller_.card.homingSeenOnStart.load());
    EXPECT_FALSE(stage.prepareHoming());
    EXPECT_TRUE(stage.isHoming());
    EXPECT_TRUE(stage.isVelocityModeEnabled());
    Variant direction;
    stage.getValue(eStageValueTypeTstTableDirection, Variant(), direction);
    EXPECT_TRUE(direction.vBoolean);
    // Homing closes at velocity 10000.
    EXPECT_FLOAT_EQ(controller_.velocity.load(), 10000.0F);
    // The stale move-done status from before the start does not end it; the
    // extents do not stop the homing move.
    feedAndSettle({5000.0F, 0.0F, true});
    EXPECT_TRUE(stage.isHoming());
    // Position -50 is past the minimum extent, yet no stop is sent while homing.
    feedAndSettle({-50.0F, 10000.0F, false});
    EXPECT_TRUE(stage.isHoming());
    EXPECT_EQ(controller_.card.stops.load(), 0);
    // A fresh move-done after the move has run ends homing.
    feed({-60.0F, 0.0F, true});
    EXPECT_TRUE(eventually([&] { return !stage.isHoming(); }));
}

TEST_F(TensileStageTest, DebugLinesOnlyWithDebugLoggingAndAFewPerSecond)
{
    for (const std::uint32_t level : {0U, 1U}) {
        SCOPED_TRACE(level);
        SetLoggingLevel(level);
        LogLines::instance().clear();
        TensileTestStage& stage = running();
        setMode(eTSTModeVelocity);
        feed({1000.0F, 100.0F, false});
        const auto start = std::chrono::steady_clock::now();
        const std::uint64_t from = stage.controlThread()->counters().passes;
        ASSERT_TRUE(
            eventually([&] { return stage.controlThread()->counters().passes >= from + 100; }));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t lines = countLines("DEBUG: TSTControlThread - moveDone");
        if (level == 0) {
            EXPECT_EQ(countLines("DEBUG:"), 0U);
        } else {
            EXPECT_GE(lines, 1U);
            // The count is limited by the elapsed time rounded up plus one second; e.g. 1.2 s
            // allows 3 seconds' worth of lines.
            EXPECT_LE(lines, TSTControlThread::kDebugLinesPerSecond * (std::ceil(seconds) + 1));
        }
        stage_.reset();
    }
}

TEST_F(TensileStageTest, StopThreadsEndsTheThreadOnceAndJawControlReadsOff)
{
    TensileTestStage& stage = running();
    stage.stopThreads();
    // The second call does nothing more; the device-closed line is still logged only once.
    stage.stopThreads();
    EXPECT_EQ(stage.controlThread(), nullptr);
    EXPECT_EQ(countLines("Tensile Test (TST) device closed."), 1U);
    Variant out;
    stage.getValue(eStageValueTypeTstJawControlEnabled, Variant(), out);
    EXPECT_FALSE(out.vBoolean);
    // With no thread, enabling jaw control still answers true and does nothing.
    EXPECT_TRUE(stage.setValue(eStageValueTypeTstJawControlEnable, Variant()))
        << "no thread: no-op";
}

} // namespace
} // namespace QuorixSDK
