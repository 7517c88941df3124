/*
 * Runs the tensile jaw control loop: initialise() checks for a tensile motor card and the
 * controller firmware, then run() calls pass() each interval until terminate(). Each pass finds
 * the card again, holds the stage's jaw lock and reads one snapshot (read()). It then branches on
 * moveDone and sentStop_: it watches extents or cycle turning points, checks a sent stop for loss,
 * or clears state once the move is done. stopMotor() records each stop for watchStop() and
 * movedBack(), and the stage's stop generations reveal application stops that overlap a reversal
 * or homing start.
 */
#include "stages/TSTControlThread.h"

#include "controller/ComponentLookup.h"
#include "controller/FirmwareVersion.h"
#include "controller/IController.h"
#include "controller/IMotorCard.h"
#include "stages/TensileStage.h"
#include "system/Clock.h"
#include "system/Log.h"
#include "system/Settings.h"

#include <array>
#include <cmath>
#include <cstring>
#include <mutex>

namespace QuorixSDK {

namespace {

/// Minimum controller firmware per controller family.
struct FirmwareRow
{
    // A model matching neither slot of any row falls through to the last row in firmwareRow(), so
    // that row's {0, 0} is reached as the fallback rather than by matching.
    std::uint32_t models[2]; ///< the family's model codes; {0, 0}: every other model
    const char* family;
    const char* minimum;
};

// firmwareRow() scans in order and returns the last row when nothing matches, so the catch-all row
// must stay last.
constexpr FirmwareRow kFirmware[] = {
    {{10014, 10015}, "C56", "1.32"},
    {{0, 0}, "C55", "2.93"},
};

// E.g. model 10015 matches the first row and gets "1.32"; model 12345 matches nothing and gets the
// last row, "2.93".
const FirmwareRow& firmwareRow(std::uint32_t model)
{
    for (const FirmwareRow& row : kFirmware) {
        if (row.models[0] == model || row.models[1] == model)
            return row;
    }
    return kFirmware[std::size(kFirmware) - 1];
}

// Byte offsets into the block copied by read(); each holds a float read with memcpy.
constexpr std::size_t kVelocityOffset = 12;
constexpr std::size_t kRawPositionOffset = 56;

// Drops the text silently when no Log singleton exists.
void info(const char* text)
{
    if (Log* log = Log::getInstance())
        log->writeInformationText(text);
}

// Only vFloat32 is set; used to write the motor velocity back before a cycle reversal starts the
// motor.
Variant floatVariant(float value)
{
    Variant v;
    v.vFloat32 = value;
    return v;
}

} // namespace

// The stage is held by reference, so it must outlive this thread; the card is looked up later, in
// initialise() and in each pass.
TSTControlThread::TSTControlThread(TensileTestStage& stage, IController* controller)
    : stage_(stage), controller_(controller)
{}

TSTControlThread::~TSTControlThread()
{
    // run() uses this object's members: end it before they go.
    kill();
}

bool TSTControlThread::isEnable() const
{
    // enabled_ starts true, so controlling_ is what keeps this false before run() begins and after
    // it ends.
    return enabled_.load() && controlling_.load();
}

JawControlCounters TSTControlThread::counters() const
{
    // Each counter is loaded on its own, so while the thread runs the five values need not come
    // from the same pass.
    return {stopsSent_.load(), stopsResent_.load(), reversals_.load(), overlapStops_.load(),
            passes_.load()};
}

const char* TSTControlThread::minimumFirmware(std::uint32_t controllerModel)
{
    return firmwareRow(controllerModel).minimum;
}

int TSTControlThread::initialise()
{
    info("TSTControlThread: Starting tensile jaw control thread.");
    // Without a controller no card can be searched, so this returns 1 at once with the same
    // closing lines as a failed card search.
    if (controller_ == nullptr) {
        if (Log* log = Log::getInstance())
            log->writeError("TSTControlThread: Failed to located a valid tensile motor control "
                            "card.");
        info("Closing tensile control thread.");
        info("Tensile control thread closed.");
        return 1;
    }
    const ConnectionInformation connection = controller_->getConnectionInformation();
    // The result is checked only after the firmware check, so both checks are logged before the
    // outcome is chosen.
    motorCard_ = findCard<IMotorCard>(*controller_, kTensileMotorCardCodes);
    if (motorCard_ != nullptr)
        info("TSTControlThread: Located tensile motor control card.");

    const FirmwareRow& row = firmwareRow(connection.controllerModel);
    const FirmwareVersion minimum = FirmwareVersion::fromNumber(row.minimum);
    const FirmwareVersion version =
        FirmwareVersion::fromField(connection.controllerFirmwareVersion);
    bool firmwareOk = true;
    // With a log the comparison is made and reported; without one the same comparison is made
    // silently below.
    if (Log* log = Log::getInstance()) {
        log->writeInformation("TSTControlThread: Checking if controller firmware is compatible "
                              "with %s v%f or higher.",
                              row.family, static_cast<double>(minimum.value()));
        if (!version.isAtLeast(minimum)) {
            log->writeWarning("TSTControlThread: The controller firmware is v%f which is below "
                              "the minimum supported version; please upgrade to v%f or higher.",
                              static_cast<double>(version.value()),
                              static_cast<double>(minimum.value()));
            firmwareOk = false;
        } else {
            log->writeWarning("TSTControlThread: The controller firmware v%f is supported.",
                              static_cast<double>(version.value()));
        }
    } else {
        firmwareOk = version.isAtLeast(minimum);
    }

    // A missing card wins: 1 even if the firmware also fails; 2 only when the card was found but
    // the firmware is too old.
    int result = 0;
    if (motorCard_ == nullptr) {
        if (Log* log = Log::getInstance())
            log->writeError("TSTControlThread: Failed to located a valid tensile motor control "
                            "card.");
        result = 1;
    } else if (!firmwareOk) {
        if (Log* log = Log::getInstance())
            log->writeError("TSTControlThread: Failed controler firmware check.");
        result = 2;
    }
    if (result != 0) {
        info("Closing tensile control thread.");
        info("Tensile control thread closed.");
    }
    return result;
}

void TSTControlThread::cleanup()
{
    info("TSTControlThread: Terminated tensile jaw control thread.");
}

int TSTControlThread::run()
{
    // controlling_ brackets the loop so isEnable() is false before it starts and after it ends.
    controlling_ = true;
    info("TSTControlThread: Entering tensile jaw control process.");
    while (!terminate()) {
        pass();
        // Counted even when pass() returns early because the thread is disabled or no card is
        // found.
        passes_.fetch_add(1);
        waitFor(interval());
    }
    controlling_ = false;
    info("TSTControlThread: System requested tensile jaw control thread termination.");
    return 0;
}

bool TSTControlThread::debugOn() const
{
    return LoggingLevel() > 0;
}

// A 1000 ms window restarts once the current one has run out; within it at most
// kDebugLinesPerSecond calls return true, e.g. with 4, the fifth call in the same second returns
// false.
bool TSTControlThread::periodicDebugDue()
{
    if (!debugOn())
        return false;
    const std::uint64_t now = GetMilliseconds();
    if (now - debugWindowStart_ >= 1000) {
        debugWindowStart_ = now;
        debugLinesInWindow_ = 0;
    }
    if (debugLinesInWindow_ >= kDebugLinesPerSecond)
        return false;
    ++debugLinesInWindow_;
    return true;
}

TSTControlThread::Reading TSTControlThread::read()
{
    // One copy of the block, taken whole under the stage's lock.
    std::array<std::uint8_t, kTensileBlockSize> block{};
    stage_.getInfo(block.data(), static_cast<std::uint32_t>(block.size()));
    auto f32 = [&block](std::size_t offset) {
        float value = 0.0F;
        std::memcpy(&value, block.data() + offset, sizeof value);
        return value;
    };
    std::uint32_t status = 0;
    // memcpy reads the status word without depending on its alignment in the byte array.
    std::memcpy(&status, block.data() + kTensileStatusWordOffset, sizeof status);
    Variant out;
    Reading now{};
    now.moveDone = (status & kTensileMoveDoneBit) != 0;
    now.position = f32(kRawPositionOffset) * 1000.0F;
    now.velocity = f32(kVelocityOffset);
    // Direction and extents come from the stage's values, not the block; `out` is reused and each
    // call supplies one field.
    stage_.getValue(eStageValueTypeTstTableDirection, Variant(), out);
    now.closing = out.vBoolean;
    stage_.getValue(eStageValueTypeTstMaxExtent, Variant(), out);
    now.maxExtent = out.vFloat32;
    stage_.getValue(eStageValueTypeTstMinExtent, Variant(), out);
    now.minExtent = out.vFloat32;
    return now;
}

void TSTControlThread::watchMotion(const Reading& now)
{
    if (stage_.statusCount() == 0)
        return; // the block holds no reading yet
    // The NaN start means the first reading only seeds lastPosition_; an unchanged position keeps
    // the previous direction, e.g. 10.0 then 10.5 sets +1, then 10.5 again leaves +1.
    if (std::isfinite(now.position) && std::isfinite(lastPosition_) &&
        now.position != lastPosition_) {
        motion_ = now.position > lastPosition_ ? 1 : -1;
    }
    lastPosition_ = now.position;
}

void TSTControlThread::stopMotor(const Reading& now, bool towardsMin)
{
    // Each new stop resets the resend budget and drops a pending reversal check, since this stop
    // supersedes it.
    motorCard_->stop();
    stopsSent_.fetch_add(1);
    sentStop_ = true;
    stopPosition_ = now.position;
    stopTowardsMin_ = towardsMin;
    stopAt_ = GetMilliseconds();
    resends_ = 0;
    resendsExhausted_ = false;
    restartPending_ = false;
}

bool TSTControlThread::movedBack(const Reading& now) const
{
    // True when the jaws went the other way from the stopped direction, e.g. stopped towards min
    // at 5.0 and now at 5.2.
    return stopTowardsMin_ ? now.position > stopPosition_ : now.position < stopPosition_;
}

void TSTControlThread::watchStop(const Reading& now)
{
    const std::uint64_t t = GetMilliseconds();
    // Judged only kStopResendMs after the last stop; each resend moves stopPosition_ and stopAt_,
    // so the next check measures from the resend, e.g. stopped towards max at 40.0 and at 40.3 a
    // 100 ms later gives resend 1.
    if (t - stopAt_ < kStopResendMs)
        return;
    // Still moving on in the direction it was stopped in: the stop was lost.
    const bool movedOn =
        stopTowardsMin_ ? now.position < stopPosition_ : now.position > stopPosition_;
    if (!movedOn)
        return;
    if (resends_ < kMaxStopResends) {
        ++resends_;
        motorCard_->stop();
        stopsResent_.fetch_add(1);
        if (Log* log = Log::getInstance())
            log->writeWarning("TSTControlThread: The motor moved on after a stop (position %f); "
                              "stop sent again (%u of %u).",
                              static_cast<double>(now.position), resends_, kMaxStopResends);
        stopPosition_ = now.position;
        stopAt_ = t;
    } else if (!resendsExhausted_) {
        // Logged once; after that no more stops are sent for this stop while the motor keeps
        // moving.
        resendsExhausted_ = true;
        QUORIX_LOG_ERROR("TSTControlThread: The motor did not stop after %u stops; the jaws are "
                         "not under control." QUORIX_AT,
                         kMaxStopResends + 1);
    }
}

void TSTControlThread::pass()
{
    // A disabled pass does nothing, not even the card lookup, and leaves sentStop_ and the stop
    // record as they were.
    if (!enabled_.load())
        return;
    // Looked up each pass: a configuration that remakes the cards must not
    // leave the thread driving a card the controller retired.
    motorCard_ = findCard<IMotorCard>(*controller_, kTensileMotorCardCodes);
    if (motorCard_ == nullptr)
        return;
    // Held for the rest of the pass so the reading, the decision and any stop act on one state of
    // the jaws.
    std::lock_guard<std::recursive_mutex> lock(stage_.jawMutex());
    const Reading now = read();
    watchMotion(now);
    if (periodicDebugDue()) {
        if (Log* log = Log::getInstance())
            log->writeInformation("DEBUG: TSTControlThread - moveDone(%d), sentStop(%d)",
                                  now.moveDone ? 1 : 0, sentStop_ ? 1 : 0);
    }

    // An application stop that came while the thread started the motor
    // again (a reversal, a homing start) must not be undone by that start.
    const std::uint64_t generation = stage_.stopGeneration();
    // stopMotor() clears restartPending_, so this fires once per reversal.
    if (restartPending_ && generation != restartGeneration_) {
        info("TSTControlThread: An application stop came during a cycle reversal; the motor is "
             "stopped again.");
        overlapStops_.fetch_add(1);
        stopMotor(now, now.closing);
    }
    if (stage_.isHoming() && generation != stage_.homingStopGeneration()) {
        info("TSTControlThread: An application stop came while homing; homing is cancelled.");
        stage_.cancelHoming();
        overlapStops_.fetch_add(1);
        // A homing stop is treated as one towards the minimum extent.
        stopMotor(now, true);
    }

    if (!now.moveDone && sentStop_ && movedBack(now)) {
        // The jaws move away from where they were stopped: a new move (the
        // application may start one before a status shows the stop done).
        sentStop_ = false;
        if (debugOn())
            info("DEBUG: TSTControlThread - a new move after the stop");
    }
    // The four branches below follow moveDone and sentStop_: monitor a move, watch a sent stop,
    // end a stop, or end a homing.
    if (!now.moveDone && !sentStop_) {
        if (stage_.isCycleModeEnabled()) {
            if (periodicDebugDue())
                info("DEBUG: TSTControlThread - process cycle mode");
            sentStop_ = monitorCycles(now);
        } else {
            if (periodicDebugDue())
                info("DEBUG: TSTControlThread - process extents mode");
            sentStop_ = monitorExtents(now);
        }
        if (!sentStop_ && !stage_.isHoming()) {
            // Jaws seen moving towards an extent against the table direction
            // (a reversal that never arrived): stopped all the same.
            const float margin = std::fabs(now.velocity) * kMarginSeconds;
            // E.g. velocity 2.0 gives a margin of 0.4, so with maxExtent 50 and motion_ +1 the
            // motor stops at 49.6 or above; motion_ 0 after a finished move disables this until
            // motion is seen again.
            const bool towardsMax = motion_ > 0 && now.position >= now.maxExtent - margin;
            const bool towardsMin = motion_ < 0 && now.position <= now.minExtent + margin;
            if (towardsMax || towardsMin) {
                if (Log* log = Log::getInstance())
                    log->writeWarning("TSTControlThread: The jaws move towards the %s extent "
                                      "against the table direction (position %f); motor stopped.",
                                      towardsMax ? "maximum" : "minimum",
                                      static_cast<double>(now.position));
                stopMotor(now, towardsMin);
            }
        }
    } else if (!now.moveDone && sentStop_) {
        watchStop(now);
    } else if (now.moveDone && sentStop_) {
        sentStop_ = false;
        if (debugOn())
            info("DEBUG: TSTControlThread - sent stop");
    } else if (now.moveDone && stage_.isHoming() &&
               stage_.statusCount() > stage_.homingStatusCount() + 1) {
        // Only a move-done status that came after the homing start counts.
        stage_.cancelHoming();
        if (debugOn())
            info("DEBUG: TSTControlThread - not sent stop but finished moving, so cancelled "
                 "homing");
    }
    // A finished move ends both the motion record and a pending reversal's overlap check.
    if (now.moveDone) {
        motion_ = 0;
        restartPending_ = false;
    }
}

bool TSTControlThread::monitorExtents(const Reading& now)
{
    if (stage_.isHoming()) {
        if (periodicDebugDue())
            info("DEBUG: TSTControlThread - We are homing...");
        return false; // the homing ends in pass() once its move is done
    }
    const float margin = std::fabs(now.velocity) * kMarginSeconds;
    // E.g. closing with velocity -3.0 gives a margin of 0.6, so with minExtent 1.0 the motor stops
    // at 1.6 or below; fabs makes the sign irrelevant.
    const bool stop = now.closing ? now.position <= now.minExtent + margin
                                  : now.position >= now.maxExtent - margin;
    if (!stop)
        return false;
    stopMotor(now, now.closing);
    if (Log* log = Log::getInstance())
        log->writeInformation("TSTControlThread: Motor stopped at position %f at the %s extent.",
                              static_cast<double>(now.position),
                              now.closing ? "minimum" : "maximum");
    return true;
}

bool TSTControlThread::monitorCycles(const Reading& now)
{
    // The margin here uses the motor velocity from the controller, not the measured velocity in
    // the reading.
    const float v = controller_->getValue(eStageValueTypeTstMotorVel, Variant()).vFloat32;
    const float d = controller_->getValue(eStageValueTypeTstMotorDistance, Variant()).vFloat32;
    const float r = stage_.getCycleReferencePosition();
    const bool rd = stage_.getCycleReferenceDirection();
    const float margin = std::fabs(v) * kMarginSeconds;
    const float p = now.position;
    bool mustStop = false;
    if (!now.closing) {
        // Turning points, e.g. r 10, d 5: with rd false, opening turns at 15 and closing at 10;
        // with rd true, opening at 10 and closing at 5.
        const float t = rd ? r : r + d;
        mustStop = p >= now.maxExtent - margin || p >= t - margin;
    } else {
        const float t = rd ? r - d : r;
        mustStop = p <= now.minExtent + margin || p <= t + margin;
    }
    if (!mustStop)
        return false;

    const char* side = now.closing ? "closing" : "opening";
    // Taken before the stop so any application stop during the reversal shows as a changed
    // generation below.
    const std::uint64_t generation = stage_.stopGeneration();
    stopMotor(now, now.closing);
    std::uint32_t remaining = stage_.getCyclesRemaining();
    Log* log = debugOn() ? Log::getInstance() : nullptr;
    if (log != nullptr)
        log->writeInformation("DEBUG: %s - Cycle Count %d", side, static_cast<int>(remaining));
    // A count already 0 on entry is left as is and the motion reverses again; only a count going
    // from 1 to 0 here ends the cycling.
    if (remaining != 0) {
        --remaining;
        stage_.setCyclesRemaining(remaining);
        if (log != nullptr)
            log->writeInformation("DEBUG: %s - Set Cycle Count %d", side,
                                  static_cast<int>(remaining));
        if (remaining == 0) {
            if (log != nullptr)
                log->writeInformation("DEBUG: %s - Complete", side);
            return true;
        }
    }

    // Reverse: the sequence is disarmed around the start so the card keeps
    // the reference position and the count.
    Variant direction;
    direction.vBoolean = !now.closing;
    stage_.setValue(eStageValueTypeTstTableDirection, direction);
    stage_.unsetCycleInitialise();
    // Writes back the velocity read above before the motor starts.
    controller_->setValue(eStageValueTypeTstMotorVel, floatVariant(v));
    motorCard_->start();
    stage_.setCycleInitialise();
    // stopMotor() set sentStop_; it is cleared so the move just started is monitored.
    sentStop_ = false;
    motion_ = 0;
    if (stage_.stopGeneration() != generation) {
        // The application stopped the motor while it was being turned.
        info("TSTControlThread: An application stop came during a cycle reversal; the motor is "
             "stopped again.");
        overlapStops_.fetch_add(1);
        // The motor now runs the other way, so the stop is recorded against the new direction.
        stopMotor(now, !now.closing);
        return true;
    }
    reversals_.fetch_add(1);
    // stopMotor() counted this stop; it is taken back so a reversal counts once, as a reversal.
    stopsSent_.fetch_sub(1); // the stop of a reversal is counted as the reversal
    // Lets later passes catch an application stop that arrives after this check, until a finished
    // move clears the flag.
    restartPending_ = true;
    restartGeneration_ = generation;
    if (log != nullptr)
        log->writeInformation("DEBUG: %s - Restart %d", side, direction.vBoolean ? 1 : 0);
    // false keeps sentStop_ false in pass(), so the new move is monitored.
    return false;
}

} // namespace QuorixSDK
