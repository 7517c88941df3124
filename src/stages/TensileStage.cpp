/*
 * Implements the tensile test stage. A ValueTable keeps the latest status payload in block 0, and
 * its rows answer the plain readings. The stage itself answers the scaled motor positions, the
 * settings held in atomics, the extents under extentsMutex_ and the cycle counts. parseReply
 * refills the block from each status reply, counts the reply, passes program 1's record to the
 * controller and, while recording, logs one 34-column row built by pushColumns. setValue stores
 * each setting and sends it as a parameter. A jaw control thread is started by startJawControl and
 * ended by stopThreads, with threadMutex_ guarding the pointer. home() and setCycleInitialise()
 * run under jawMutex_ and leave status counts and stop generations for that thread to compare.
 */
#include "stages/TensileStage.h"

#include "comms/Command.h"
#include "controller/ComponentLookup.h"
#include "controller/IMotorCard.h"
#include "stages/TSTControlThread.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <span>

namespace QuorixSDK {

namespace {

// The 52-byte humidity record starts at 136 and the 32-byte water-cooling record at 188, so the
// water-cooling record ends at byte 220 of the block.
constexpr std::uint16_t kHumidityOffset = 136;
constexpr std::uint16_t kWaterCoolingOffset = 188;
constexpr float kResetTemperature = 25.0F;
constexpr std::uint16_t kHeater1Offset = 0;
constexpr std::uint16_t kHeater2Offset = 36;
constexpr std::uint16_t kMotorPositionOffset = 8;
// The raw motor position at 56 is scaled by 1000 like the motor position at 8. Neither has a row,
// so both are answered in getValue.
constexpr std::uint16_t kRawPositionOffset = 56;
/// Positions are reported in thousandths of the block's unit.
constexpr float kPositionScale = 1000.0F;

// A row that reads a float at the offset in block 0, with no resolution.
constexpr ValueRow floatValue(StageValueType type, std::uint16_t offset)
{
    return {.type = type, .reading = ValueReading::eFloat, .offset = offset};
}

// Force and motor velocity pass 0 places and step 0 but still set hasResolution, so the table, not
// Stage, handles their resolution.
constexpr ValueRow resolved(StageValueType type, std::uint16_t offset, float places, float step)
{
    ValueRow row = floatValue(type, offset);
    row.hasResolution = true;
    row.places = places;
    row.step = step;
    return row;
}

// The block's plain readings.  Positions (64, 211) are scaled and answered
// by the stage itself.
constexpr ValueRow kValues[] = {
    resolved(eStageValueTypeHeater1Temp, kHeater1Offset, 2.0F, 0.01F),
    resolved(eStageValueTypeTstForce, 4, 0.0F, 0.0F),
    resolved(eStageValueTypeTstMotorVel, 12, 0.0F, 0.0F),
    floatValue(eStageValueTypeTstStrain, 16),
    floatValue(eStageValueTypeTstStress, 20),
    floatValue(eStageValueTypeBlueSignal, 24),
    floatValue(eStageValueTypeGreenSignal, 28),
    floatValue(eStageValueTypePinkSignal, 32),
    resolved(eStageValueTypeHeater2Temp, kHeater2Offset, 2.0F, 0.01F),
    floatValue(eStageValueTypeTstJawPosition, 44),
    {.type = eStageValueTypeTstMotorStatus,
     .reading = ValueReading::eUint32,
     .offset = kTensileStatusWordOffset},
    {.type = eStageValueTypeHumidityData,
     .reading = ValueReading::eRecord,
     .offset = kHumidityOffset,
     .bytes = 52},
    {.type = eStageValueTypeWaterCoolingData,
     .reading = ValueReading::eRecordAnswered,
     .offset = kWaterCoolingOffset,
     .bytes = 32},
    floatValue(eStageValueTypeWaterCoolingTemp, kWaterCoolingOffset),
};

// Block 0 holds kTensileBlockSize bytes. The column list is empty because configureDataHeader and
// pushColumns write the log from kColumns instead.
constexpr ValueTableLayout kLayout{{kTensileBlockSize, 0, 0}, kValues, {}};

/// Where a data-log column takes its value.
enum class Source : std::uint8_t
{
    // Read as a 32-bit float at the column's offset.
    eBlockFloat,
    // A 32-bit signed integer at the offset, logged as int.
    eBlockInt,
    eBlockPosition, ///< a block float times 1000
    // The stored mode_, logged as its integer value.
    eMode,
    // tableDirection_, logged as 1 or 0.
    eDirection,
    // maxExtent_ and minExtent_ are read under extentsMutex_.
    eMaxExtent,
    eMinExtent,
    // Width and thickness come from the atomics that setValue fills.
    eWidth,
    eThickness,
};

// offset is used only by the three block sources; the others carry 0.
struct Column
{
    const char* header;
    Source source;
    std::uint16_t offset;
};

// Offsets within the humidity record, moved to the block: humidity(44) is 136 + 44 = 180.
constexpr std::uint16_t humidity(std::uint16_t offset)
{
    return static_cast<std::uint16_t>(kHumidityOffset + offset);
}

// The same for the water-cooling record: waterCooling(12) is 188 + 12 = 200.
constexpr std::uint16_t waterCooling(std::uint16_t offset)
{
    return static_cast<std::uint16_t>(kWaterCoolingOffset + offset);
}

// configureDataHeader and pushColumns both walk this array, so the header and each row always have
// the same count and order.
constexpr Column kColumns[] = {
    {"Blue Signal", Source::eBlockFloat, 24},
    {"Pink Signal", Source::eBlockFloat, 32},
    {"Green Signal", Source::eBlockFloat, 28},
    {"Heater 1 Temp", Source::eBlockFloat, kHeater1Offset},
    {"Heater 2 Temp", Source::eBlockFloat, kHeater2Offset},
    {"Strain", Source::eBlockFloat, 16},
    {"Stress", Source::eBlockFloat, 20},
    {"Force", Source::eBlockFloat, 4},
    {"Motor Pos", Source::eBlockPosition, kMotorPositionOffset},
    {"Motor Vel", Source::eBlockFloat, 12},
    {"Jaw Position", Source::eBlockFloat, 44},
    {"Raw Motor Pos", Source::eBlockPosition, kRawPositionOffset},
    {"Table Mode", Source::eMode, 0},
    {"Table Direction", Source::eDirection, 0},
    {"Max Extent Position", Source::eMaxExtent, 0},
    {"Min Extent Position", Source::eMinExtent, 0},
    {"Sample Size Width", Source::eWidth, 0},
    {"Sample Size Thickness", Source::eThickness, 0},
    {"Humidity: Column Dry Mode Count Time (s)", Source::eBlockInt, humidity(44)},
    {"Humidity: Dry Time (s)", Source::eBlockInt, humidity(12)},
    {"Humidity: RH", Source::eBlockFloat, humidity(0)},
    {"Humidity: RH Set Point", Source::eBlockFloat, humidity(4)},
    {"Humidity: RH Temp (C)", Source::eBlockFloat, humidity(8)},
    {"Humidity: Set Dry Time (s)", Source::eBlockInt, humidity(16)},
    {"Humidity: Set Swap Time (s)", Source::eBlockInt, humidity(24)},
    {"Humidity: Swap Time (s)", Source::eBlockInt, humidity(20)},
    {"Humidity: Tube Percent", Source::eBlockFloat, humidity(28)},
    {"Humidity: Tube Setpoint", Source::eBlockFloat, humidity(32)},
    {"Humidity: Water Setpoint", Source::eBlockFloat, humidity(40)},
    {"Humidity: Water Temp", Source::eBlockFloat, humidity(36)},
    {"WCP Water Cooling Temp", Source::eBlockFloat, waterCooling(0)},
    {"WCP Fan rpm", Source::eBlockFloat, waterCooling(4)},
    {"WCP Current (A)", Source::eBlockFloat, waterCooling(8)},
    {"WCP Voltage (Vdc)", Source::eBlockFloat, waterCooling(12)},
};
// Pins the column count, so adding or dropping a column is a deliberate change.
static_assert(std::size(kColumns) == 34);

// Writes nothing when there is no Log instance.
void logInformation(const char* text)
{
    if (Log* log = Log::getInstance())
        log->writeInformationText(text);
}

} // namespace

// The TST group uses this line. The closing line is chosen from the group in the other
// constructor.
TensileTestStage::TensileTestStage(StageGroup group, IController* controller)
    : TensileTestStage(group, controller, "Stage Creation: Tensile Test (TST)")
{}

// setting119_ starts as the bit pattern of 15000.0F held in a uint32. closedLine_ has the V2 text
// only for eStageGroupTensileTestV2.
TensileTestStage::TensileTestStage(StageGroup group, IController* controller,
                                   const char* creationLine)
    : Stage(group, controller), table_(kLayout),
      setting119_(std::bit_cast<std::uint32_t>(15000.0F)),
      closedLine_(group == eStageGroupTensileTestV2 ? "Tensile Test V2.0 (RFS) device closed."
                                                    : "Tensile Test (TST) device closed.")
{
    // Both heaters read 25.0 until the first status reply refills the block.
    table_.writeFloat(0, kHeater1Offset, kResetTemperature);
    table_.writeFloat(0, kHeater2Offset, kResetTemperature);
    logCreation(creationLine);
}

// Calling stopThreads twice does no harm: the second call finds no thread and returns.
TensileTestStage::~TensileTestStage()
{
    // The controller has normally stopped the thread already; this one is
    // for a stage destroyed without that step.  Not virtual: the thread
    // must end before this class's members go.
    TensileTestStage::stopThreads();
}

void TensileTestStage::startJawControl()
{
    // The whole start runs under threadMutex_, so two callers cannot make two threads; a second
    // call returns while one exists.
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (controlThread_)
        return;
    logInformation("Starting tensile control thread...");
    // With nothrow new, a failed allocation gives null instead of throwing.
    auto thread =
        std::unique_ptr<TSTControlThread>(new (std::nothrow) TSTControlThread(*this, controller()));
    if (!thread) {
        QUORIX_LOG_ERROR("Tensile control thread not created: out of memory." QUORIX_AT);
        logInformation("Tensile control thread closed.");
        return;
    }
    // The interval is set before start().
    thread->setInterval(5);
    // Not waited for: the stage may be made on the receive thread.  The
    // thread's own start-up checks log their outcome; a thread that fails
    // them just ends, and the stage answers without jaw control.
    if (!thread->start(0)) {
        // On a failed start the thread is destroyed and controlControlThread_ is not set, so a
        // later call can try again.
        QUORIX_LOG_ERROR("Tensile control thread did not start (error %d); the stage runs "
                         "without jaw control." QUORIX_AT,
                         thread->error());
        logInformation("Closing tensile control thread.");
        thread.reset();
        logInformation("Tensile control thread closed.");
        return;
    }
    // The pointer is published only after a successful start, so controlThread() and setValue
    // never see a thread that did not start.
    thread->setPriority(-2);
    controlThread_ = std::move(thread);
}

void TensileTestStage::stopThreads()
{
    // The thread is moved out under the lock and killed outside it. The jaw thread can still take
    // threadMutex_, as setCycleInitialise does, while it ends.
    std::unique_ptr<TSTControlThread> thread;
    {
        std::lock_guard<std::mutex> lock(threadMutex_);
        thread = std::move(controlThread_);
    }
    if (!thread)
        return;
    logInformation("Closing tensile control thread.");
    thread->kill();
    thread.reset();
    // The TST or V2 closing line, chosen at construction.
    logInformation(closedLine_);
}

// The pointer is read under threadMutex_ and is null when no thread runs.
TSTControlThread* TensileTestStage::controlThread()
{
    std::lock_guard<std::mutex> lock(threadMutex_);
    return controlThread_.get();
}

// Reads the 32-bit word at the offset in block 0 and reinterprets its bits as a float.
float TensileTestStage::blockFloat(std::size_t offset) const
{
    return std::bit_cast<float>(table_.readU32(0, offset));
}

// 0 without a controller; otherwise the block float times 1000, for example 0.5 gives 500.
float TensileTestStage::rawPosition() const
{
    return controller() != nullptr ? blockFloat(kRawPositionOffset) * kPositionScale : 0.0F;
}

// The largest force is the controller's load-cell range. Without a controller the answer is false
// and out is left unchanged.
bool TensileTestStage::getMaxValue(StageValueType type, Variant& out)
{
    if (type == eStageValueTypeTstForce) {
        if (controller() == nullptr)
            return false;
        out = controller()->getValue(eStageValueTypeTstLoadCellRange, Variant());
        return true;
    }
    return Stage::getMaxValue(type, out);
}

// For V2 the smallest force is the negated range (a range of 500 gives -500); for the other group
// it is 0. out is cleared first, so its other fields are zero.
bool TensileTestStage::getMinValue(StageValueType type, Variant& out)
{
    if (type == eStageValueTypeTstForce) {
        out = Variant();
        if (Stage::type() == eStageGroupTensileTestV2) {
            if (controller() == nullptr)
                return false;
            out.vFloat32 =
                -controller()->getValue(eStageValueTypeTstLoadCellRange, Variant()).vFloat32;
        } else {
            out.vFloat32 = 0.0F;
        }
        return true;
    }
    return Stage::getMinValue(type, out);
}

// The motor position has no row, so without this case it would go to Stage; it answers a
// resolution of 0.
bool TensileTestStage::getResolution(StageValueType type, Variant& out, std::uint32_t mode)
{
    if (type == eStageValueTypeTstMotorPos) {
        out = Variant();
        out.vFloat32 = 0.0F;
        return true;
    }
    return table_.getResolution(type, out, mode) || Stage::getResolution(type, out, mode);
}

bool TensileTestStage::getValue(StageValueType type, Variant in, Variant& out)
{
    // These types come from the stage's own state. Everything else goes to the table, then to
    // Stage.
    switch (type) {
    case eStageValueTypeTstMotorPos:
        // For example, a block value of 1.25 gives 1250.
        out.vFloat32 = blockFloat(kMotorPositionOffset) * kPositionScale;
        return true;
    case eStageValueTypeTstRawMotorPos:
        out.vFloat32 = rawPosition();
        return true;
    case eStageValueTypeTstSetting119:
        out.vUint32 = setting119_.load();
        return true;
    case eStageValueTypeTstTableDirection:
        out.vBoolean = tableDirection_.load();
        return true;
    // Width fills the first 4 bytes of vUint64 and thickness the next 4, the same packing that
    // setValue unpacks.
    case eStageValueTypeTstSampleSize: {
        const float pair[2] = {sampleWidth_.load(), sampleThickness_.load()};
        std::memcpy(&out.vUint64, pair, sizeof pair);
        return true;
    }
    case eStageValueTypeTstMode:
        out.vTSTMode = mode_.load();
        return true;
    case eStageValueTypeTstMaxExtent: {
        std::lock_guard<std::mutex> lock(extentsMutex_);
        out.vFloat32 = maxExtent_;
        return true;
    }
    case eStageValueTypeTstMinExtent: {
        std::lock_guard<std::mutex> lock(extentsMutex_);
        out.vFloat32 = minExtent_;
        return true;
    }
    case eStageValueTypeTstJawControlEnabled: {
        std::lock_guard<std::mutex> lock(threadMutex_);
        // False when no thread exists.
        out.vBoolean = controlThread_ && controlThread_->isEnable();
        return true;
    }
    case eStageValueTypeTstCycleCount:
        // The counters hold half cycles: 7 half cycles read back as 3 cycles.
        out.vUint32 = halfCycleCount_.load() / 2;
        return true;
    case eStageValueTypeTstCyclesRemaining:
        out.vUint32 = cyclesRemaining_.load() / 2;
        return true;
    default:
        break;
    }
    // Only types with a row go to the table; a row's false is final.
    if (table_.find(type) != nullptr)
        return table_.getValue(type, in, out);
    return Stage::getValue(type, in, out);
}

bool TensileTestStage::setValue(StageValueType type, Variant value)
{
    switch (type) {
    case eStageValueTypeTstSetting119:
        // The uint32 is kept as it is and sent as a float with the same bits.
        setting119_ = value.vUint32;
        sendParameters({{kTensileSetting119Parameter, std::bit_cast<float>(value.vUint32)}});
        return true;
    case eStageValueTypeTstTableDirection:
        // true is sent as 1.0 and false as 0.0.
        tableDirection_ = value.vBoolean;
        sendParameters({{kTensileDirectionParameter, value.vBoolean ? 1.0F : 0.0F}});
        return true;
    case eStageValueTypeTstSampleSize: {
        float pair[2] = {};
        std::memcpy(pair, &value.vUint64, sizeof pair);
        sampleWidth_ = pair[0];
        sampleThickness_ = pair[1];
        // The thickness travels in the value slot of the terminating ID.
        sendParameters({{kTensileSampleSizeParameter, pair[0]}, {0, pair[1]}});
        return true;
    }
    // The value's bits are sent as a float followed by a terminating ID, yet the call returns
    // false.
    case eStageValueTypeTstCommand951:
        sendParameters(
            {{kTensileCommand951Parameter, std::bit_cast<float>(value.vUint32)}, {0, 0.0F}});
        return false;
    case eStageValueTypeTstMode: {
        const auto mode = static_cast<std::uint32_t>(value.vTSTMode);
        // Any value above eTSTModeStop is refused before it is stored or sent.
        if (mode > eTSTModeStop) {
            if (Log* log = Log::getInstance())
                log->writeWarning("Tensile stage: mode %u refused; the modes are 0 to 5.", mode);
            return false;
        }
        mode_ = value.vTSTMode;
        sendParameters({{kTensileModeParameter, static_cast<float>(mode)}});
        // Relax and Stop also stop the motor card in the slot the controller gives for the tensile
        // motor board. This case returns false on every path, even after the mode is stored and
        // sent.
        if ((value.vTSTMode == eTSTModeRelax || value.vTSTMode == eTSTModeStop) &&
            controller() != nullptr) {
            const std::uint32_t slot = controller()->getCardSlot(eOptionBoardTypeMotorTensile);
            if (auto* card = dynamic_cast<IMotorCard*>(controller()->getCard(slot)))
                card->stop();
        }
        return false;
    }
    case eStageValueTypeTstMaxExtent:
    case eStageValueTypeTstMinExtent: {
        // A NaN extent makes every comparison false: the jaws would never be
        // stopped.  Infinite ones are no extent either.
        if (!std::isfinite(value.vFloat32)) {
            if (Log* log = Log::getInstance())
                log->writeWarning("Tensile stage: a %s extent that is not a finite number is "
                                  "refused.",
                                  type == eStageValueTypeTstMaxExtent ? "maximum" : "minimum");
            return false;
        }
        // Written under the same lock that getValue and pushColumns read under.
        std::lock_guard<std::mutex> lock(extentsMutex_);
        (type == eStageValueTypeTstMaxExtent ? maxExtent_ : minExtent_) = value.vFloat32;
        return true;
    }
    case eStageValueTypeTstJawControlEnable:
    case eStageValueTypeTstJawControlDisable: {
        // Used under the lock: stopThreads() takes the thread out under it.
        std::lock_guard<std::mutex> lock(threadMutex_);
        // Without a thread the request is dropped, but the call still returns true.
        if (controlThread_) {
            if (type == eStageValueTypeTstJawControlEnable)
                controlThread_->enable();
            else
                controlThread_->disable();
        }
        return true;
    }
    case eStageValueTypeTstCycleCount:
        // Stores half cycles: 10 cycles become 20. Any count above 0x7FFFFFFF would overflow when
        // doubled, so it is held at 0xFFFFFFFE, which getValue reads back as 0x7FFFFFFF.
        halfCycleCount_ = value.vUint32 > 0x7FFFFFFFU ? 0xFFFFFFFEU : value.vUint32 * 2U;
        return true;
    default:
        return Stage::setValue(type, value);
    }
}

// The next status reply overwrites both heater readings.
void TensileTestStage::reset()
{
    table_.writeFloat(0, kHeater1Offset, kResetTemperature);
    table_.writeFloat(0, kHeater2Offset, kResetTemperature);
}

void TensileTestStage::parseReply(const Command* reply)
{
    if (reply == nullptr)
        return;
    if (reply->command == eCMDC55_GETSTATUS) {
        // At most kTensileBlockSize payload bytes are copied into block 0.
        table_.fill(0, reply->payload(), kTensileBlockSize);
        // Counts every status reply; home() saves this count so that only later replies end a
        // homing.
        statusCount_.fetch_add(1);
        // Handed over outside the table's lock: the controller takes its
        // program-state lock and may call reset().
        Running record{};
        // Only program 1 is passed on, from kTensileProgramOffset, and only when there is a
        // controller and the copy succeeds.
        if (IController* owner = controller();
            owner != nullptr && table_.copyOut(0, kTensileProgramOffset, &record, sizeof record)) {
            owner->setProgramState(1, record);
        }
    }
    // Every non-null reply logs a row while recording, under the data-log lock.
    std::lock_guard<std::mutex> lock(dataLogMutex());
    if (isRecording())
        pushColumns();
    Stage::parseReply(reply);
}

void TensileTestStage::configureDataHeader()
{
    // One header per kColumns entry, in the order pushColumns writes the values.
    for (const Column& column : kColumns)
        dataRecording().pushValue("%s", column.header);
}

void TensileTestStage::pushColumns()
{
    // All block columns of a row come from this one snapshot. The stage's own fields are read live
    // as the row is built.
    std::array<std::uint8_t, kTensileBlockSize> block{};
    table_.copyRecord(block.data(), static_cast<std::uint32_t>(block.size()));
    // memcpy reads the float at any offset without alignment or aliasing trouble.
    auto f32 = [&block](std::uint16_t offset) {
        float value = 0.0F;
        std::memcpy(&value, block.data() + offset, sizeof value);
        return value;
    };
    DataRecording& row = dataRecording();
    for (const Column& column : kColumns) {
        switch (column.source) {
        case Source::eBlockFloat:
            row.pushValue(f32(column.offset));
            break;
        case Source::eBlockInt: {
            std::int32_t value = 0;
            std::memcpy(&value, block.data() + column.offset, sizeof value);
            row.pushValue(static_cast<int>(value));
            break;
        }
        case Source::eBlockPosition:
            // A position is logged scaled, like the motor positions in getValue.
            row.pushValue(f32(column.offset) * kPositionScale);
            break;
        case Source::eMode:
            row.pushValue(static_cast<int>(mode_.load()));
            break;
        case Source::eDirection:
            row.pushValue(tableDirection_.load() ? 1 : 0);
            break;
        case Source::eMaxExtent:
        case Source::eMinExtent: {
            std::lock_guard<std::mutex> lock(extentsMutex_);
            row.pushValue(column.source == Source::eMaxExtent ? maxExtent_ : minExtent_);
            break;
        }
        case Source::eWidth:
            row.pushValue(sampleWidth_.load());
            break;
        case Source::eThickness:
            row.pushValue(sampleThickness_.load());
            break;
        }
    }
}

void TensileTestStage::calibrateDistance()
{
    // Does nothing without a controller.
    if (controller() != nullptr)
        controller()->sendCommand(eCMDC55_TSTCALIBRATEDISTANCE, 0, 0, 0, nullptr, true);
}

void TensileTestStage::calibrateForce(std::uint16_t value)
{
    // The calibration value is the third argument of sendCommand.
    if (controller() != nullptr)
        controller()->sendCommand(eCMDC55_TSTCALIBRATEFORCE, 0, value, 0, nullptr, true);
}

void TensileTestStage::zeroForce()
{
    // Zero force and zero position are each one parameter with the value 2.0.
    sendParameters({{kTensileZeroForceParameter, 2.0F}});
}

void TensileTestStage::zeroPosition()
{
    sendParameters({{kTensileZeroPositionParameter, 2.0F}});
}

void TensileTestStage::setCycleInitialise()
{
    // jawMutex_ is recursive, so the same thread can take it again.
    std::lock_guard<std::recursive_mutex> lock(jawMutex_);
    cycleInitialise_ = true;
    // The motor card's stop() arms the sequence.  A stop that does not come
    // from the jaw thread is the application's: counted, so that a reversal
    // or homing start it overlapped is stopped again.
    bool fromJawThread = false;
    {
        std::lock_guard<std::mutex> threadLock(threadMutex_);
        // The thread lock is held only to read this flag and is released before the counter is
        // bumped.
        fromJawThread = controlThread_ && controlThread_->isCurrentThread();
    }
    if (!fromJawThread)
        stopGeneration_.fetch_add(1);
}

std::uint32_t TensileTestStage::getInfo(void* buffer, std::uint32_t length)
{
    // Copies the block into the caller's buffer and returns copyRecord's byte count.
    return table_.copyRecord(buffer, length);
}

void TensileTestStage::home()
{
    // Nothing happens without a controller.
    IController* const c = controller();
    if (c == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(jawMutex_);
    // The settings go through the controller in this order: velocity mode, direction true,
    // velocity 10000, distance 0. Variant is cleared between them.
    Variant value;
    value.vTSTMode = eTSTModeVelocity;
    c->setValue(eStageValueTypeTstMode, value);
    value = Variant();
    value.vBoolean = true;
    c->setValue(eStageValueTypeTstTableDirection, value);
    value = Variant();
    value.vFloat32 = 10000.0F;
    c->setValue(eStageValueTypeTstMotorVel, value);
    value = Variant();
    value.vFloat32 = 0.0F;
    c->setValue(eStageValueTypeTstMotorDistance, value);
    // Saved before start(), so a later stop from the application, which bumps stopGeneration_, can
    // be told apart.
    homingStopGeneration_ = stopGeneration_.load();
    if (auto* card = findCard<IMotorCard>(*c, kTensileMotorCardCodes)) {
        // preparingHoming_ is true only for the time start() takes, and only when a tensile motor
        // card is found.
        preparingHoming_ = true;
        card->start();
        preparingHoming_ = false;
    }
    // Instead of sleeping until the move shows in the status: the thread
    // ends the homing only on a move-done status received after this one.
    homingStatusCount_ = statusCount_.load();
    // homing_ is set last, after the status count is saved.
    homing_ = true;
    // The debug line is written only when the logging level is above 0.
    if (LoggingLevel() > 0)
        logInformation("DEBUG: TensileTestStage - Set homing true");
}

// Only the creation line differs here; the V2 closing line and the V2 minimum force follow from
// the group.
TensileTestV2Stage::TensileTestV2Stage(StageGroup group, IController* controller)
    : TensileTestStage(group, controller, "Stage Creation: Tensile Test V2.0 (RFS)")
{}

} // namespace QuorixSDK
