// PlungerScriptSystem: the plunger stage's own thread, which runs a queue of
// script steps (PlungerScriptCommand) one after another: moves of the two
// axes, waits on the unit's status words, glow cycles and pauses.
//
//     PlungerScriptCommand steps[] = {{0, 500.0F, 1200.0F},  // axis 1 to 1200 at 500/s
//                                     {5, 2000.0F, 0.0F},    // pause 2 s
//                                     {1, 500.0F, 300.0F}};  // axis 2 to 300 at 500/s
//     script.replaceScript(steps);                           // from the stage
//
// A plunge freezes a sample in a fraction of a second, so a step that hangs
// or reports success it did not have loses the sample.  Hence:
//  - every wait of a step has a deadline the step derives from its own
//    settings (distance over velocity for a move, the glow time for a glow,
//    the pause itself), plus a slack of a few status polls; it looks at the
//    unit's status every interval (10 ms), ends early on a stop request and
//    on a cancel, and holds no lock while it waits;
//  - a step that times out (or is refused) stops the script: the queue is
//    emptied, the reason is logged and the controller posts the error event
//    eSDKErrorPlungerScriptStepFailed;
//  - a move that is over before a status poll could show it moving (or one
//    already at its target) completes when the unit reports the axis at
//    rest at its target;
//  - steps whose values make no sense to wait on (non-finite values, a
//    negative pause, a move without a positive velocity, a status step whose
//    state is not 0 or 1) are refused before anything is queued
//    (checkStep).
//
// The unit takes its settings blocks without answering them: every block
// the script sends is written once, without waiting for a reply.
//
// Thread safety: every public operation may be called from any thread;
// replaceScript, runAlone and stopScript are serialised among themselves.
// The queue and the executing/cancel state change only under the queue lock.
#pragma once

#include "quorix/QuorixSDK.h"
#include "system/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace QuorixSDK {

class IController;
class PlungerStage;

/// Script step types (PlungerScriptCommand::type).
enum class PlungerStep : std::uint32_t
{
    eMoveAxis1 = 0,
    eMoveAxis2 = 1,
    eStatusOutput = 2,
    eReset = 3,
    eGlow = 4,
    ePause = 5,
};

class PlungerScriptSystem : public Thread
{
public:
    /// The interval between two looks at the unit's status, ms.
    static constexpr std::uint32_t kIntervalMs = 10;
    /// The most steps one script holds.
    static constexpr std::uint32_t kMaxSteps = 1024;
    /// The longest pause step, ms (a day).
    static constexpr double kMaxPauseMs = 24.0 * 3600.0 * 1000.0;
    /// The longest any step may wait, ms (a day): a far but finite bound.
    static constexpr double kMaxWaitMs = kMaxPauseMs;
    /// What a status step waits at most when its value1 gives no limit, ms.
    static constexpr std::uint32_t kDefaultStatusWaitMs = 30000;
    /// What a move from an unknown (non-finite) position waits at most, ms.
    static constexpr std::uint32_t kUnknownMoveWaitMs = 60000;
    /// The slack of every wait: a fixed part and this many status polls.
    static constexpr std::uint32_t kSlackMs = 1000;
    static constexpr std::uint32_t kSlackPolls = 4;

    /// `stage` and `controller` are borrowed and must outlive the thread
    /// (the stage stops it in stopThreads() and its destructor).
    PlungerScriptSystem(PlungerStage* stage, IController* controller);
    /// Stops and joins the thread.
    ~PlungerScriptSystem() override;

    PlungerScriptSystem(const PlungerScriptSystem&) = delete;
    PlungerScriptSystem& operator=(const PlungerScriptSystem&) = delete;

    /// Why `step` cannot be run safely, or null when it can.
    static const char* checkStep(const PlungerScriptCommand& step);

    /// Replaces any running script with `steps` and starts them: a running
    /// script gives up its remaining steps (a running pause too) and the call
    /// waits, bounded by that step's deadline, for its step to end.  False
    /// (nothing queued) for no steps, more than kMaxSteps, a refused step
    /// (logged with its index), a running step that did not end, or when the
    /// thread does not run.
    bool replaceScript(std::span<const PlungerScriptCommand> steps);
    /// Runs `step` as a one-step script; false while a script executes or
    /// when the thread does not run.
    bool runAlone(const PlungerScriptCommand& step);
    /// Ends a running script: the queue is emptied and the step in progress
    /// stops waiting (the unit is not told anything).  Waits, bounded, until
    /// the thread is idle; false when it did not get there.
    bool stopScript();

    /// Empties the queue; the step in progress goes on.
    void reset();
    /// Appends a step unless a script executes (then it is dropped: false).
    bool addCommand(const PlungerScriptCommand& step);
    /// Starts the queued steps; false when a script already executes.
    bool execute();
    bool isExecuting() const { return executing_.load(); }
    /// How often a step has looked at the unit's status (diagnostics and
    /// tests: a status the thread has seen).
    std::uint64_t looks() const { return looks_.load(); }

    void setTerminate() override { Thread::setTerminate(); }
    int initialise() override { return 0; }
    void cleanup() override;
    int run() override;

private:
    enum class Outcome
    {
        eDone,      ///< the step did what it was told
        eTimedOut,  ///< what it waited for did not come in time
        eRefused,   ///< its values (or the stage's settings it needs) make no sense
        eCancelled, ///< a new script, a stop of the script
        eStopped,   ///< the thread was asked to stop
    };

    void drain();
    Outcome processCommand(const PlungerScriptCommand& step);
    Outcome moveAxis(const PlungerScriptCommand& step, bool axis2);
    Outcome statusOutput(const PlungerScriptCommand& step);
    Outcome glow(const PlungerScriptCommand& step);
    Outcome pause(const PlungerScriptCommand& step);
    /// Looks at `met` every interval until it is true or `deadlineMs` (the
    /// monotonic clock) passes; ends early on a stop request and a cancel
    /// (for a pause also on a replacement).  Holds no lock while it waits.
    template <class Met> Outcome waitUntilMet(std::uint64_t deadlineMs, bool pauseStep, Met met);
    /// A deadline `allowanceMs` (clamped to kMaxWaitMs) from now.
    std::uint64_t deadlineAfter(double allowanceMs);
    std::uint32_t slackMs() const;
    /// Reads a value of the stage (0 when the stage does not answer it).
    float readFloat(StageValueType type) const;
    std::uint32_t readWord(StageValueType type) const;
    void sendBlock(std::initializer_list<std::pair<std::uint16_t, float>> parameters);
    void finish(Outcome outcome, const PlungerScriptCommand& step);
    /// Waits until no script executes (or the thread has ended), at most
    /// `milliseconds`.
    bool waitIdle(std::uint64_t milliseconds);
    bool threadRuns() const;

    PlungerStage* const stage_;
    IController* const controller_;

    std::mutex callerMutex_; ///< serialises replaceScript, runAlone, stopScript
    mutable std::mutex queueMutex_;
    std::condition_variable idle_;               ///< executing_ went false
    std::deque<PlungerScriptCommand> queue_;     ///< under queueMutex_
    std::atomic<bool> executing_{false};         ///< written under queueMutex_
    std::atomic<bool> cancelled_{false};         ///< written under queueMutex_
    std::atomic<bool> replacing_{false};         ///< a new script waits: a pause ends
    std::atomic<std::uint64_t> stepDeadline_{0}; ///< of the running step, ms
    std::atomic<std::uint64_t> looks_{0};
    std::uint32_t stepIndex_ = 0;   ///< script thread only
    std::uint64_t stepStarted_ = 0; ///< script thread only
};

} // namespace QuorixSDK
