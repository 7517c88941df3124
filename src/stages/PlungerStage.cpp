/*
 * Keeps the plunger's view of its unit: each status reply fills a one-block value table, hands the
 * two program records to the controller and logs the two counters, while fourteen settings live in
 * atomics seeded from a table and are read when a function sends its parameter block. getValue and
 * setValue first handle the plunger's own values and settings and only then defer to the table or
 * the base Stage. Glow cycles and scripts do not run here: they go to a PlungerScriptSystem thread
 * started in the constructor and stopped by stopThreads() before that object is freed.
 */
#include "stages/PlungerStage.h"

#include "comms/Command.h"
#include "comms/Payload.h"
#include "system/Clock.h"
#include "system/Log.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace QuorixSDK {

namespace {

// Parameter IDs of the plunger's blocks (0x0301).
constexpr std::uint16_t kStart = 0x0380;
constexpr std::uint16_t kRampRate = 0x0382;
constexpr std::uint16_t kLimit = 0x0383;
constexpr std::uint16_t kHoldTime = 0x0384;
constexpr std::uint16_t kProgramSelect = 0x03D1; // 0 the incubator, 1 the ethane bath
constexpr std::uint16_t kIncubator990 = 0x03DE;
constexpr std::uint16_t kIncubatorSuction1001 = 0x03E9; // also the suction valve
constexpr std::uint16_t kSuction1000 = 0x03E8;
constexpr std::uint16_t kNitrogen = 0x03EF;
constexpr std::uint16_t kAutoFill = 0x03F0;
constexpr std::uint16_t kAutoFill1009 = 0x03F1;
constexpr std::uint16_t kAutoFill1010 = 0x03F2;
constexpr std::uint16_t kAutoFill1011 = 0x03F3;
constexpr std::uint16_t kAutoFill1012 = 0x03F4;
constexpr std::uint16_t kGlow914 = 0x0392;
constexpr std::uint16_t kGlow1004 = 0x03EC;
constexpr std::uint16_t kGlow1002 = 0x03EA;
constexpr std::uint16_t kGlow1003 = 0x03EB;

// Fixed values for both temperature programs: the incubator and the ethane bath send these rather
// than a setting.
constexpr float kFunctionRampRate = 15.0F;
constexpr float kFunctionHoldTime = 200000.0F;

// Block offsets the stage itself reads.
constexpr std::size_t kResetOffsets[] = {0, 4, 8, 12, 16, 20, 24, 28};
// Offsets 40 and 44 are read twice: as the values 652A and 652B, and by parseReply for its Rx and
// Tx log lines.
constexpr std::size_t kRxCounter = 40;
constexpr std::size_t kTxCounter = 44;
// One byte of the status block; any nonzero value counts as an auto-fill in progress.
constexpr std::size_t kAutoFillByte = 57;
// Start of the two program records that parseReply copies out whole and passes to the controller
// as programs 1 and 2.
constexpr std::size_t kProgram1 = 188;
constexpr std::size_t kProgram2 = 228;

// reset() writes this to all eight float fields at offsets 0 to 28, so those readings show 25
// until the next status block overwrites them.
constexpr float kResetReading = 25.0F;

constexpr ValueRow floatAt(StageValueType type, std::uint16_t offset)
{
    return {.type = type, .reading = ValueReading::eFloat, .offset = offset};
}

constexpr ValueRow wordAt(StageValueType type, std::uint16_t offset)
{
    return {.type = type, .reading = ValueReading::eUint32, .offset = offset};
}

// The readings of the status block.  The glow parameters 234 to 237 read
// what the unit reports; writing them changes the stage's settings only.
constexpr ValueRow kReadings[] = {
    floatAt(eStageValueTypePlungerIncubatorTemp, 0),
    floatAt(eStageValueTypePlungerEthaneBathTemp, 4),
    floatAt(eStageValueTypePlungerValue220, 8),
    floatAt(eStageValueTypePlungerValue221, 12),
    floatAt(eStageValueTypePlungerValue222, 16),
    floatAt(eStageValueTypePlungerValue223, 20),
    floatAt(eStageValueTypePlungerValue224, 24),
    floatAt(eStageValueTypePlungerValue225, 28),
    floatAt(eStageValueTypePlungerValue226, 28), // the same field as 225
    floatAt(eStageValueTypePlungerCommand652A, kRxCounter),
    floatAt(eStageValueTypePlungerCommand652B, kTxCounter),
    wordAt(eStageValueTypePlungerValue244, 60),
    floatAt(eStageValueTypePlungerValue245, 64),
    floatAt(eStageValueTypePlungerValue233, 76),
    wordAt(eStageValueTypePlungerValue246, 88),
    floatAt(eStageValueTypePlungerValue232, 100),
    wordAt(eStageValueTypePlungerValue247, 112),
    floatAt(eStageValueTypePlungerGlowParam1004, 160),
    floatAt(eStageValueTypePlungerGlowParam1003, 164),
    floatAt(eStageValueTypePlungerGlowParam1002, 168),
    floatAt(eStageValueTypePlungerGlowParam914, 172),
    wordAt(eStageValueTypePlungerValue243, 184),
};

// One status block of kPlungerBlockSize bytes; the other two block slots are 0.
constexpr std::array<std::uint16_t, kMaxValueBlocks> kBlocks{kPlungerBlockSize, 0, 0};
constexpr ValueTableLayout kLayout{kBlocks, kReadings, {}};

struct SettingRow
{
    PlungerSetting setting;
    StageValueType value; ///< the value that writes it
    float initial;
    // When false, getValue skips the stored setting and falls through to the table. Writing the
    // incubator temperature therefore changes the set point, while reading it returns what the
    // unit reports at offset 0.
    bool readBack; ///< getValue answers the stored setting
};

constexpr SettingRow kSettings[] = {
    {PlungerSetting::eIncubatorSetPoint, eStageValueTypePlungerIncubatorTemp, 28.0F, false},
    {PlungerSetting::eEthaneBathSetPoint, eStageValueTypePlungerEthaneBathTemp, -182.0F, false},
    {PlungerSetting::eGlow914, eStageValueTypePlungerGlowParam914, 1.6F, false},
    {PlungerSetting::eGlow1004, eStageValueTypePlungerGlowParam1004, 12.0F, false},
    {PlungerSetting::eGlow1002, eStageValueTypePlungerGlowParam1002, 1.0F, false},
    {PlungerSetting::eGlow1003, eStageValueTypePlungerGlowParam1003, 500.0F, false},
    {PlungerSetting::eIncubator990A, eStageValueTypePlungerIncubatorParam990A, 1000.0F, true},
    {PlungerSetting::eIncubator990B, eStageValueTypePlungerIncubatorParam990B, 5000.0F, true},
    {PlungerSetting::eIncubator1001, eStageValueTypePlungerIncubatorParam1001, 1.0F, true},
    {PlungerSetting::eSuction1000, eStageValueTypePlungerSuctionParam1000, 50.0F, true},
    {PlungerSetting::eAutoFill1009, eStageValueTypePlungerAutoFillParam1009, -145.0F, true},
    {PlungerSetting::eAutoFill1010, eStageValueTypePlungerAutoFillParam1010, -150.0F, true},
    {PlungerSetting::eAutoFill1011, eStageValueTypePlungerAutoFillParam1011, 3000.0F, true},
    {PlungerSetting::eAutoFill1012, eStageValueTypePlungerAutoFillParam1012, 8000.0F, true},
};
// Fails to compile if the row count and PlungerSetting::eCount differ, since the constructor seeds
// settings_ by walking these rows.
static_assert(std::size(kSettings) == static_cast<std::size_t>(PlungerSetting::eCount));

// Linear scan that returns the first row whose value matches, or null for a value that is not a
// setting.
const SettingRow* findSetting(StageValueType type)
{
    for (const SettingRow& row : kSettings) {
        if (row.value == type) {
            return &row;
        }
    }
    return nullptr;
}

/// A counter as the log line shows it: a reading that is no count (not
/// finite, out of int's range) shows as -1 instead of an undefined
/// conversion.
int counterOf(float value)
{
    // int's minimum is exact as a float; its maximum rounds up to 2^31, so >= excludes it. A
    // reading of 3e9, or NaN, logs as -1.
    if (!std::isfinite(value) || value < static_cast<float>(std::numeric_limits<int>::min()) ||
        value >= static_cast<float>(std::numeric_limits<int>::max())) {
        return -1;
    }
    return static_cast<int>(value);
}

/// How long the constructor waits for the script thread to report that it
/// runs, ms.
constexpr std::uint64_t kScriptStartWaitMs = 2000;

} // namespace

// Settings are seeded before the script thread starts, so a glow step never reads an unseeded
// setting.
PlungerStage::PlungerStage(StageGroup group, IController* controller)
    : Stage(group, controller), table_(kLayout)
{
    for (const SettingRow& row : kSettings) {
        settings_[static_cast<std::size_t>(row.setting)].store(row.initial);
    }
    logCreation("Stage Creation: Plunger Stage (PLG)");
    startScriptSystem();
}

void PlungerStage::startScriptSystem()
{
    // On allocation failure scriptSystem_ stays null. Every glow and script entry point checks for
    // that and returns false.
    scriptSystem_.reset(new (std::nothrow) PlungerScriptSystem(this, controller()));
    if (!scriptSystem_) {
        QUORIX_LOG_ERROR("Failed to create script system." QUORIX_AT);
        return;
    }
    scriptSystem_->setInterval(PlungerScriptSystem::kIntervalMs);
    bool running = false;
    if (scriptSystem_->start(0)) {
        scriptSystem_->setPriority(-2);
        // Bounded: a thread that never reports (or failed to start) leaves
        // the stage without scripts rather than the constructor spinning.
        const std::uint64_t deadline = MonotonicMilliseconds() + kScriptStartWaitMs;
        // Checks the thread status every 10 ms for at most 2000 ms, about 200 looks. Any status
        // other than Idle or Running ends the wait at once as a failure.
        for (;;) {
            const IThread::Status status = scriptSystem_->status();
            if (status == IThread::eThreadStatusRunning) {
                running = true;
                break;
            }
            if (status != IThread::eThreadStatusIdle || MonotonicMilliseconds() >= deadline) {
                break;
            }
            Sleep(PlungerScriptSystem::kIntervalMs);
        }
    }
    // A system whose thread is not running is freed, so every later script call sees null and
    // returns false.
    if (!running) {
        if (Log* log = Log::getInstance()) {
            log->writeErrorText("Plunger script system failed to start: running without scripts.");
            log->writeInformationText("Closing script system thread.");
        }
        scriptSystem_.reset();
        if (Log* log = Log::getInstance()) {
            log->writeInformationText("Plunger script system closed.");
        }
    }
}

// The thread runs against this stage through its stage_ pointer, so it is joined first; only then
// is the object freed.
PlungerStage::~PlungerStage()
{
    stopThreads();
    scriptSystem_.reset();
    if (Log* log = Log::getInstance()) {
        log->writeInformationText("Plunger device closed.");
    }
}

void PlungerStage::stopThreads()
{
    // Only a running thread is killed; with no system, or one already ended, nothing is done.
    if (!scriptSystem_ || scriptSystem_->status() != IThread::eThreadStatusRunning) {
        return;
    }
    if (Log* log = Log::getInstance()) {
        log->writeInformationText("Closing script system thread.");
    }
    // Every wait of a step ends on the stop request, so the join is short.
    // The object stays (the application may still ask it) until the stage
    // goes; without its thread it takes no script.
    scriptSystem_->kill();
}

float PlungerStage::setting(PlungerSetting which) const
{
    return settings_[static_cast<std::size_t>(which)].load();
}

bool PlungerStage::autoFillRunning() const
{
    // Starts at 0; the result of copyOut is not checked.
    std::uint8_t flag = 0;
    table_.copyOut(0, kAutoFillByte, &flag, 1);
    return flag != 0;
}

// The order matters. The two plunger-only values come first, then read-back settings, which take
// precedence over any table row for the same value, then the table, then the base Stage.
bool PlungerStage::getValue(StageValueType type, Variant in, Variant& out)
{
    if (type == eStageValueTypePlungerFlag231) {
        out.vBoolean = autoFillRunning();
        return true;
    }
    if (type == eStageValueTypePlungerScriptRunning) {
        out.vBoolean = isExecutingScript();
        return true;
    }
    if (const SettingRow* row = findSetting(type); row != nullptr && row->readBack) {
        out.vFloat32 = setting(row->setting);
        return true;
    }
    if (table_.find(type) != nullptr) {
        return table_.getValue(type, in, out);
    }
    return Stage::getValue(type, in, out);
}

bool PlungerStage::setValue(StageValueType type, Variant value)
{
    // Every setting row is accepted here, read-back or not. The value is only stored, and reaches
    // the unit with the next function that sends that setting.
    if (const SettingRow* row = findSetting(type)) {
        // A setting that is no number would reach the unit with the next
        // start (or make a glow step's deadline meaningless): refused.
        if (!std::isfinite(value.vFloat32)) {
            return false;
        }
        settings_[static_cast<std::size_t>(row->setting)].store(value.vFloat32);
        return true;
    }
    if (type == eStageValueTypePlungerCommand652A || type == eStageValueTypePlungerCommand652B) {
        // The counters: a count that is not a finite, non-negative number is
        // refused rather than sent.
        if (controller() == nullptr || !std::isfinite(value.vFloat32) || value.vFloat32 < 0.0F) {
            return false;
        }
        // The float's bit pattern is sent as four bytes, with param1 0 for 652A and 1 for 652B.
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        controller()->sendCommand(eCMDC5X_IMAGINGSTATIONSET, sizeof bits,
                                  type == eStageValueTypePlungerCommand652A ? 0 : 1, 0, &bits,
                                  false);
        return true;
    }
    return Stage::setValue(type, value);
}

// Touches only the local table: the unit is sent nothing.
void PlungerStage::reset()
{
    for (std::size_t offset : kResetOffsets) {
        table_.writeFloat(0, offset, kResetReading);
    }
}

void PlungerStage::parseReply(const Command* reply)
{
    if (reply == nullptr) {
        return;
    }
    if (reply->command == eCMDC55_GETSTATUS) {
        // Only a status reply refreshes the table. Any other reply goes straight to the base parse
        // below.
        table_.fill(0, reply->payload(), kPlungerBlockSize);
        // Handed over outside the table's lock: the controller takes its
        // program-state lock and may call reset() with it held.
        if (IController* owner = controller()) {
            Running record{};
            // A record reaches the controller only when copyOut reports success; otherwise that
            // program's state is left as it was.
            if (table_.copyOut(0, kProgram1, &record, sizeof record)) {
                owner->setProgramState(1, record);
            }
            if (table_.copyOut(0, kProgram2, &record, sizeof record)) {
                owner->setProgramState(2, record);
            }
        }
        float tx = 0.0F;
        float rx = 0.0F;
        table_.copyOut(0, kTxCounter, &tx, sizeof tx);
        table_.copyOut(0, kRxCounter, &rx, sizeof rx);
        if (Log* log = Log::getInstance()) {
            log->writeInformation("parseReply - Tx  [%d]", counterOf(tx));
            log->writeInformation("parseReply - Rx  [%d]", counterOf(rx));
        }
    }
    // The base parse runs under the data-log mutex.
    std::lock_guard<std::mutex> lock(dataLogMutex());
    Stage::parseReply(reply);
}

void PlungerStage::sendBlock(std::initializer_list<std::pair<std::uint16_t, float>> parameters)
{
    // With no controller the block is dropped silently. Blocks go out with no reply expected, as
    // the script system relies on.
    if (controller() != nullptr) {
        sendParameters(parameters, Reply::eNotExpected);
    }
}

// Fills four consecutive slots from `index` and returns the next free slot. From 0 it returns 4,
// the slot glow() uses for its run flag.
std::uint32_t PlungerStage::addGlowCommand(std::uint32_t index, MultiCommand& block) const
{
    block.setFloat(index, kGlow914, setting(PlungerSetting::eGlow914));
    block.setFloat(index + 1, kGlow1004, setting(PlungerSetting::eGlow1004));
    block.setFloat(index + 2, kGlow1002, setting(PlungerSetting::eGlow1002));
    block.setFloat(index + 3, kGlow1003, setting(PlungerSetting::eGlow1003));
    return index + 4;
}

// --- the functions -------------------------------------------------------------

void PlungerStage::startIncubator()
{
    // Both 990 settings go under the same parameter ID, A before B. The start parameter comes last
    // in the block, after every value it uses.
    sendBlock({{kProgramSelect, 0.0F},
               {kRampRate, kFunctionRampRate},
               {kLimit, setting(PlungerSetting::eIncubatorSetPoint)},
               {kHoldTime, kFunctionHoldTime},
               {kIncubator990, setting(PlungerSetting::eIncubator990A)},
               {kIncubator990, setting(PlungerSetting::eIncubator990B)},
               {kIncubatorSuction1001, setting(PlungerSetting::eIncubator1001)},
               {kStart, 0.0F}});
}

void PlungerStage::stopIncubator()
{
    if (controller() != nullptr) {
        // param1 is 0 here and 1 in stopEthaneBath; this is the only difference between the two
        // stops.
        controller()->sendCommand(eCMDC55_STOP, 0, 0, 0, nullptr, false);
    }
}

void PlungerStage::startEthaneBath()
{
    sendBlock({{kProgramSelect, 1.0F},
               {kRampRate, kFunctionRampRate},
               {kLimit, setting(PlungerSetting::eEthaneBathSetPoint)},
               {kHoldTime, kFunctionHoldTime},
               {kStart, 0.0F}});
}

void PlungerStage::stopEthaneBath()
{
    if (controller() != nullptr) {
        controller()->sendCommand(eCMDC55_STOP, 0, 1, 0, nullptr, false);
    }
}

void PlungerStage::startEthaneAutoFill()
{
    // Follows the state the unit reports: a fill already running is left.
    if (autoFillRunning()) {
        return;
    }
    sendBlock({{kAutoFill1009, setting(PlungerSetting::eAutoFill1009)},
               {kAutoFill1010, setting(PlungerSetting::eAutoFill1010)},
               {kAutoFill1011, setting(PlungerSetting::eAutoFill1011)},
               {kAutoFill1012, setting(PlungerSetting::eAutoFill1012)},
               {kAutoFill, 1.0F}});
}

void PlungerStage::stopEthaneAutoFill()
{
    if (!autoFillRunning()) {
        return;
    }
    sendBlock({{kAutoFill, 0.0F}});
}

void PlungerStage::startSuction()
{
    // The shared 1001 parameter is written 0 while suction runs and 1 when it stops. This
    // overwrites the incubator's 1001 setting on the unit.
    sendBlock(
        {{kIncubatorSuction1001, 0.0F}, {kSuction1000, setting(PlungerSetting::eSuction1000)}});
}

void PlungerStage::stopSuction()
{
    sendBlock({{kIncubatorSuction1001, 1.0F}, {kSuction1000, 0.0F}});
}

void PlungerStage::startLiquidNitrogen()
{
    sendBlock({{kNitrogen, 1.0F}});
}

void PlungerStage::stopLiquidNitrogen()
{
    sendBlock({{kNitrogen, 0.0F}});
}

bool PlungerStage::startGlowCycle()
{
    // runAlone refuses while any script executes, so a glow start during a script returns false.
    return scriptSystem_ &&
           scriptSystem_->runAlone({static_cast<std::uint32_t>(PlungerStep::eGlow), 1.0F, 0.0F});
}

bool PlungerStage::stopGlowCycle()
{
    if (!scriptSystem_) {
        return false;
    }
    // A glow inside a running script is stopped with the script: the queue
    // and the step in progress end before the stop step runs.
    if (scriptSystem_->isExecuting() && !scriptSystem_->stopScript()) {
        return false;
    }
    return scriptSystem_->runAlone({static_cast<std::uint32_t>(PlungerStep::eGlow), 0.0F, 0.0F});
}

bool PlungerStage::executeScript(std::uint32_t count, const PlungerScriptCommand* commands)
{
    if (!scriptSystem_ || commands == nullptr || count == 0) {
        return false;
    }
    // Checked here as well so the refusal is logged with the caller's count; replaceScript checks
    // the limit again.
    if (count > PlungerScriptSystem::kMaxSteps) {
        QUORIX_LOG_ERROR("Plunger script of [%u] steps refused: at most [%u] steps." QUORIX_AT,
                         count, PlungerScriptSystem::kMaxSteps);
        return false;
    }
    return scriptSystem_->replaceScript(std::span<const PlungerScriptCommand>(commands, count));
}

bool PlungerStage::isExecutingScript()
{
    // False without a script system, and also once its thread has ended and cleared executing_.
    return scriptSystem_ && scriptSystem_->isExecuting();
}

} // namespace QuorixSDK
