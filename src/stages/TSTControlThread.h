// TSTControlThread: the jaw control thread of a tensile stage.
//
// Every 5 ms it reads the stage's block and, while the motor moves:
//  - outside cycle mode, stops the motor when the jaws come within a margin
//    (the distance of 0.2 s at the measured velocity) of the extent they
//    move towards;
//  - in cycle mode, stops the motor at the cycle's turning point (or the
//    extent, whichever comes first), counts the half cycle and, until the
//    count runs out, starts it again in the other direction;
//  - while homing, leaves the jaws alone and ends the homing when the move
//    is done.
//
// It never lets the jaws run past an extent:
//  - a stop that is lost (the motor still moves on past the point where it
//    was stopped) is sent again every kStopResendMs, at most kMaxStopResends
//    times, each logged;
//  - jaws seen moving towards an extent inside its margin against the table
//    direction (a lost reversal) are stopped too;
//  - an application stop that overlaps a reversal or a homing start is
//    followed by a stop of its own.
//
// Start conditions (initialise): a tensile motor card in a slot and a
// controller firmware at least 1.32 (C56 family, models 10014 and 10015) or
// 2.93 (the others).  Otherwise the thread ends at once and the stage runs
// without jaw control.
//
// Debug lines ("DEBUG: ...") are written only while the logging level is
// above 0, and the lines of every pass at most kDebugLinesPerSecond times a
// second.
//
// Thread safety: enable(), disable(), isEnable() and counters() from any
// thread.  The thread reaches the stage through its operations (the block
// under the table's lock) and takes the stage's jaw lock for each pass.
#pragma once

#include "system/Thread.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace QuorixSDK {

class IController;
class IMotorCard;
class TensileTestStage;

/// What the thread has done since it started (tests, the soak).
struct JawControlCounters
{
    std::uint64_t stopsSent = 0;    ///< stops at an extent or a turning point
    std::uint64_t stopsResent = 0;  ///< stops sent again: the motor moved on
    std::uint64_t reversals = 0;    ///< cycle restarts in the other direction
    std::uint64_t overlapStops = 0; ///< stops after an overlapping application stop
    std::uint64_t passes = 0;       ///< passes over the block (enabled or not)
};

class TSTControlThread : public Thread
{
public:
    /// A lost stop is sent again after this long while the motor moves on.
    static constexpr std::uint64_t kStopResendMs = 100;
    /// At most this many re-sends per stop.
    static constexpr unsigned kMaxStopResends = 20;
    /// The per-pass debug lines, at most this many per second.
    static constexpr unsigned kDebugLinesPerSecond = 4;
    /// The part of a second of travel left as a margin before an extent.
    static constexpr float kMarginSeconds = 0.2F;

    TSTControlThread(TensileTestStage& stage, IController* controller);
    ~TSTControlThread() override;

    TSTControlThread(const TSTControlThread&) = delete;
    TSTControlThread& operator=(const TSTControlThread&) = delete;

    void enable() { enabled_ = true; }
    void disable() { enabled_ = false; }
    /// True while the thread controls the jaws (its start-up checks passed,
    /// it has not ended) and is enabled.
    bool isEnable() const;
    JawControlCounters counters() const;

    /// The start-up checks; 0 to run, 1 without a tensile motor card, 2 with
    /// a controller firmware below the minimum.
    int initialise() override;
    void cleanup() override;
    int run() override;

    /// The minimum controller firmware of a controller model, e.g. "1.32".
    static const char* minimumFirmware(std::uint32_t controllerModel);

private:
    struct Reading
    {
        bool moveDone;
        float position; ///< raw motor position (value 211)
        float velocity; ///< measured velocity (value 65 of the stage)
        bool closing;
        float maxExtent;
        float minExtent;
    };
    Reading read();
    void pass();
    bool monitorExtents(const Reading& now);
    bool monitorCycles(const Reading& now);
    /// Stops the motor and notes where, for the lost-stop watch.
    void stopMotor(const Reading& now, bool towardsMin);
    void watchStop(const Reading& now);
    bool movedBack(const Reading& now) const;
    void watchMotion(const Reading& now);
    bool debugOn() const;
    bool periodicDebugDue();

    TensileTestStage& stage_;
    IController* const controller_;
    IMotorCard* motorCard_ = nullptr; ///< found by initialise and each pass; the controller owns it
    std::atomic<bool> enabled_{true};
    std::atomic<bool> controlling_{false}; ///< run() has begun (the checks passed)

    // Thread-only state.
    bool sentStop_ = false;
    float stopPosition_ = 0.0F;
    bool stopTowardsMin_ = false;
    std::uint64_t stopAt_ = 0;
    unsigned resends_ = 0;
    bool resendsExhausted_ = false;
    float lastPosition_ = std::numeric_limits<float>::quiet_NaN(); ///< none seen yet
    int motion_ = 0; ///< -1 closing, +1 opening, 0 not seen since the last command
    bool restartPending_ = false;
    std::uint64_t restartGeneration_ = 0;
    std::uint64_t debugWindowStart_ = 0;
    unsigned debugLinesInWindow_ = 0;

    std::atomic<std::uint64_t> stopsSent_{0};
    std::atomic<std::uint64_t> stopsResent_{0};
    std::atomic<std::uint64_t> reversals_{0};
    std::atomic<std::uint64_t> overlapStops_{0};
    std::atomic<std::uint64_t> passes_{0};
};

} // namespace QuorixSDK
