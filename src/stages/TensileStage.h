// The tensile test stage family: a sample stretched or compressed between
// two jaws that the controller's tensile motor card drives, while the stage
// reports force, position, strain and stress and heats the sample.
//
//   group  class                 status block
//     7    TensileTestStage      220 bytes, program 1 at 96
//    14    TensileTestV2Stage    as group 7; its force also reads negative
//
// The block's plain readings are a ValueTable (the family's shared value
// machinery); the positions (values 64 and 211) are answered in thousandths
// of the block's unit.  The stage keeps the test settings (mode, direction,
// extents, sample size, cycle bookkeeping) and owns a jaw control thread
// (TSTControlThread) that keeps the jaws inside the extents and turns them
// at the ends of each cycle.
//
// Lifecycle: the jaw control thread is started after the stage is fully
// built (startJawControl(), called by the factory row), never from the
// constructor, and stopped by stopThreads() (the controller's shutdown step)
// or at the latest by the destructor.  Starting never waits on the thread:
// the stage is created on the receive thread, which must not block.  A
// thread whose start-up checks fail (no motor card, old firmware) leaves the
// stage working without jaw control.
//
// Locks: the block is read and written under the table's lock (a leaf), so
// the jaw control thread's 5 ms reads never mix two status replies.  The
// extents have their own lock (a leaf).  jawMutex_ makes the jaw decisions
// atomic: the jaw thread holds it for each pass (extent tests, stops,
// reversals) and home() for its whole start; an application stop of the
// motor card records itself under it (setCycleInitialise), so a stop that
// overlaps a reversal or a homing start is seen by the thread, which then
// stops the motor again: a stop always wins.  It may be taken while
// commands are queued and while the controller routes values; it is never
// taken by the receive thread.
#pragma once

#include "controller/ITensileStage.h"
#include "controller/ValueTable.h"
#include "stages/Stage.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace QuorixSDK {

class TSTControlThread;

/// Bytes of the tensile status block.
inline constexpr std::size_t kTensileBlockSize = 220;
/// Block offset of the program 1 record.
inline constexpr std::size_t kTensileProgramOffset = 96;
/// Block offset of the motor status word; bit 2 is set when a move is done.
inline constexpr std::size_t kTensileStatusWordOffset = 48;
inline constexpr std::uint32_t kTensileMoveDoneBit = 0x4U;
/// Parameter IDs the stage writes with 0x0301.
inline constexpr std::uint16_t kTensileModeParameter = 0x03A2;
inline constexpr std::uint16_t kTensileDirectionParameter = 0x03A7;
inline constexpr std::uint16_t kTensileZeroPositionParameter = 0x03AA;
inline constexpr std::uint16_t kTensileZeroForceParameter = 0x03AB;
inline constexpr std::uint16_t kTensileCommand951Parameter = 0x03B7;
inline constexpr std::uint16_t kTensileSampleSizeParameter = 0x03B8;
inline constexpr std::uint16_t kTensileSetting119Parameter = 0x03B9;

class TensileTestStage : public Stage, public ITensileStage
{
public:
    TensileTestStage(StageGroup group, IController* controller);
    ~TensileTestStage() override;

    /// Starts the jaw control thread once the stage is fully built; does not
    /// wait for it.  A thread that cannot be created is logged and the stage
    /// runs without jaw control.  Thread-safe: once, by the creator.
    void startJawControl();

    // --- IStage (the two bases meet here) ----------------------------------
    StageGroup type() override { return Stage::type(); }
    StageConfig getStageConfig() override { return Stage::getStageConfig(); }
    std::uint64_t getStageCableLimit() override { return Stage::getStageCableLimit(); }
    bool getSerial(char* buffer, std::uint32_t length) override
    {
        return Stage::getSerial(buffer, length);
    }
    bool getName(char* buffer, std::uint32_t length) override
    {
        return Stage::getName(buffer, length);
    }
    /// Value 67: the tensile card's load-cell range (controller value 72).
    bool getMaxValue(StageValueType type, Variant& out) override;
    /// Value 67: 0 (group 7) or minus the load-cell range (group 14).
    bool getMinValue(StageValueType type, Variant& out) override;
    bool getResolution(StageValueType type, Variant& out, std::uint32_t mode) override;
    bool getValue(StageValueType type, Variant in, Variant& out) override;
    /// Extents (209, 210) that are not finite are refused: they would turn
    /// the jaw protection off.  Values 125 and 132 act but answer false.
    bool setValue(StageValueType type, Variant value) override;
    /// Heater temperatures back to 25.0.  Thread-safe: the receive thread.
    void reset() override;
    bool startHeating() override { return Stage::startHeating(); }
    bool stopHeating() override { return Stage::stopHeating(); }
    void parseReply(const Command* reply) override;
    void startDataRecording(const std::string& fileName) override
    {
        Stage::startDataRecording(fileName);
    }
    void stopDataRecording() override { Stage::stopDataRecording(); }
    void configureDataHeader() override;
    void setDataLoggerRate(std::uint32_t milliseconds) override
    {
        Stage::setDataLoggerRate(milliseconds);
    }
    std::uint32_t getDataLoggerRate() override { return Stage::getDataLoggerRate(); }
    /// Stops and joins the jaw control thread.  Idempotent.
    void stopThreads() override;

    // --- ITensileStage --------------------------------------------------------
    void calibrateDistance() override;
    void calibrateForce(std::uint16_t value) override;
    void zeroForce() override;
    void zeroPosition() override;
    bool isVelocityModeEnabled() override { return mode_.load() == eTSTModeVelocity; }
    bool isStepModeEnabled() override { return mode_.load() == eTSTModeStep; }
    bool isCycleModeEnabled() override { return mode_.load() == eTSTModeCycle; }
    bool isForceModeEnabled() override { return mode_.load() == eTSTModeForce; }
    bool isRelaxModeEnabled() override { return mode_.load() == eTSTModeRelax; }
    bool isStopModeEnabled() override { return mode_.load() == eTSTModeStop; }
    /// Arms the cycle sequence.  Called by the motor card's stop(): when that
    /// stop does not come from the jaw thread it is an application stop,
    /// recorded so that the thread never undoes it.
    void setCycleInitialise() override;
    void unsetCycleInitialise() override { cycleInitialise_ = false; }
    bool cycleInitialise() override { return cycleInitialise_.load(); }
    void initialiseCycleSequence() override { cycleInitialise_ = true; }
    void setCyclesRemaining(std::uint32_t cycles) override { cyclesRemaining_ = cycles; }
    std::uint32_t getCyclesRemaining() override { return cyclesRemaining_.load(); }
    void setCycleReferencePosition(float position) override { cycleReference_ = position; }
    float getCycleReferencePosition() override { return cycleReference_.load(); }
    void setCycleReferenceDirection(bool direction) override { cycleDirection_ = direction; }
    bool getCycleReferenceDirection() override { return cycleDirection_.load(); }
    std::uint32_t getInfo(void* buffer, std::uint32_t length) override;
    /// Velocity mode, closing, fast, then the motor card's start with the
    /// homing flag prepared: one step under the jaw lock.
    void home() override;
    bool isHoming() override { return homing_.load(); }
    bool prepareHoming() override { return preparingHoming_.load(); }
    void cancelHoming() override { homing_ = false; }

    // --- for the jaw control thread -------------------------------------------
    /// The jaw decisions' lock (see the file comment).
    std::recursive_mutex& jawMutex() { return jawMutex_; }
    /// Application stops of the motor seen so far.
    std::uint64_t stopGeneration() const { return stopGeneration_.load(); }
    /// Status replies received so far.
    std::uint64_t statusCount() const { return statusCount_.load(); }
    /// The status count when the current homing move was started.
    std::uint64_t homingStatusCount() const { return homingStatusCount_.load(); }
    /// The application stops seen when the current homing move was started.
    std::uint64_t homingStopGeneration() const { return homingStopGeneration_.load(); }
    /// The jaw control thread, or null before startJawControl() and after
    /// stopThreads(); valid until stopThreads().  For tests.
    TSTControlThread* controlThread();

protected:
    /// The V2 stage's constructor: the same stage with its own creation line.
    TensileTestStage(StageGroup group, IController* controller, const char* creationLine);

private:
    float blockFloat(std::size_t offset) const;
    /// The raw motor position times 1000 (value 211); 0.0 without a controller.
    float rawPosition() const;
    void pushColumns();

    ValueTable table_; ///< the status block under the table's own lock

    std::atomic<TSTMode> mode_{eTSTModeRelax};
    std::atomic<float> sampleWidth_{0.0F};
    std::atomic<float> sampleThickness_{0.0F};
    std::atomic<bool> tableDirection_{false};
    std::mutex extentsMutex_;
    float maxExtent_ = 88000.0F; ///< under extentsMutex_
    float minExtent_ = 0.0F;     ///< under extentsMutex_
    std::atomic<std::uint32_t> setting119_;
    std::atomic<float> cycleReference_{0.0F};
    std::atomic<std::uint32_t> halfCycleCount_{0};
    std::atomic<std::uint32_t> cyclesRemaining_{0};
    std::atomic<bool> cycleDirection_{true};
    std::atomic<bool> cycleInitialise_{true};
    std::atomic<bool> homing_{false};
    std::atomic<bool> preparingHoming_{false};
    std::atomic<std::uint64_t> stopGeneration_{0};
    std::atomic<std::uint64_t> statusCount_{0};
    std::atomic<std::uint64_t> homingStatusCount_{0};
    std::atomic<std::uint64_t> homingStopGeneration_{0};
    std::recursive_mutex jawMutex_;

    std::mutex threadMutex_; ///< guards controlThread_ (start, stop, lookups)
    std::unique_ptr<TSTControlThread> controlThread_;
    const char* closedLine_;
};

/// The RFS stage: a tensile stage whose load cell also measures compression.
class TensileTestV2Stage : public TensileTestStage
{
public:
    TensileTestV2Stage(StageGroup group, IController* controller);
};

/// The factory rows' creator: builds the stage, then starts its jaw control
/// thread (never from inside the constructor).
template <class TensileClass> IStage* makeTensileStage(StageGroup group, IController* controller)
{
    auto* stage = new (std::nothrow) TensileClass(group, controller);
    if (stage == nullptr)
        return nullptr;
    stage->startJawControl();
    return static_cast<Stage*>(stage);
}

} // namespace QuorixSDK
