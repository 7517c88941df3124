#include "stages/PlungerScript.h"

#include "comms/Command.h"
#include "controller/IController.h"
#include "stages/PlungerStage.h"
#include "system/Clock.h"
#include "system/Log.h"

#include <algorithm>
#include <cmath>

namespace QuorixSDK {

namespace {

/// Bit 2 of an axis status word: the axis is at rest.  Of the status word
/// (value 244): the state the status step sets.
constexpr std::uint32_t kBit2 = 1U << 2;
/// Bit 17 of the glow status word: no glow discharge runs.
constexpr std::uint32_t kGlowIdle = 1U << 17;

constexpr std::uint16_t kStatusOutput = 0x03D0;
constexpr std::uint16_t kResetParameter = 0x03CC;
constexpr std::uint16_t kGlowRun = 0x03EE;

/// How each axis is moved and watched.
struct Axis
{
    const char* name;
    StageValueType position;
    StageValueType status;
    std::uint16_t velocity; ///< parameter carrying value1
    std::uint16_t target;   ///< parameter carrying value2
};

constexpr Axis kAxes[2] = {
    {"axis 1", eStageValueTypePlungerValue233, eStageValueTypePlungerValue246, 0x038C, 0x0389},
    {"axis 2", eStageValueTypePlungerValue232, eStageValueTypePlungerValue247, 0x038D, 0x038A},
};

/// A position counts as the target within this (the unit reports floats).
bool atTarget(float position, float target)
{
    const float tolerance = std::max(0.01F, std::fabs(target) * 1e-4F);
    return std::isfinite(position) && std::fabs(position - target) <= tolerance;
}

const char* outcomeText(int outcome)
{
    static constexpr const char* kTexts[] = {"done", "timed out", "refused", "cancelled",
                                             "stopped"};
    return outcome >= 0 && outcome < 5 ? kTexts[outcome] : "?";
}

} // namespace

PlungerScriptSystem::PlungerScriptSystem(PlungerStage* stage, IController* controller)
    : stage_(stage), controller_(controller)
{}

PlungerScriptSystem::~PlungerScriptSystem()
{
    // run() uses this object's members: the thread ends before they go.
    kill();
}

const char* PlungerScriptSystem::checkStep(const PlungerScriptCommand& step)
{
    const bool finite = std::isfinite(step.value1) && std::isfinite(step.value2);
    switch (static_cast<PlungerStep>(step.type)) {
    case PlungerStep::eMoveAxis1:
    case PlungerStep::eMoveAxis2:
        if (!finite) {
            return "a move needs a finite velocity and target";
        }
        if (step.value1 <= 0.0F) {
            return "a move needs a positive velocity";
        }
        return nullptr;
    case PlungerStep::eStatusOutput:
        if (!finite || (step.value2 != 0.0F && step.value2 != 1.0F)) {
            return "a status step sets the state 0 or 1";
        }
        if (step.value1 < 0.0F || double{step.value1} > kMaxWaitMs) {
            return "a status step's longest wait is 0 (the default) or a positive time";
        }
        return nullptr;
    case PlungerStep::eGlow:
        return std::isfinite(step.value1) ? nullptr : "a glow step starts (1) or stops (0)";
    case PlungerStep::ePause:
        if (!std::isfinite(step.value1) || step.value1 < 0.0F ||
            double{step.value1} > kMaxPauseMs) {
            return "a pause needs a finite time of 0 to 86400000 ms";
        }
        return nullptr;
    default:
        return nullptr; // a reset, or a type the unit does not have: skipped
    }
}

bool PlungerScriptSystem::threadRuns() const
{
    return status() == eThreadStatusRunning && !terminate();
}

bool PlungerScriptSystem::waitIdle(std::uint64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(queueMutex_);
    const auto done = [this] { return !executing_.load() || !threadRuns(); };
    // The thread may end without a notification of ours: look again now
    // and then.
    const std::uint64_t deadline = MonotonicMilliseconds() + milliseconds;
    while (!done()) {
        const std::uint64_t now = MonotonicMilliseconds();
        if (now >= deadline) {
            return false;
        }
        idle_.wait_for(lock, std::chrono::milliseconds(std::min<std::uint64_t>(
                                 deadline - now, 10 * std::uint64_t{kIntervalMs})));
    }
    return !executing_.load();
}

bool PlungerScriptSystem::replaceScript(std::span<const PlungerScriptCommand> steps)
{
    if (steps.empty() || steps.size() > kMaxSteps) {
        return false;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (const char* why = checkStep(steps[i])) {
            QUORIX_LOG_ERROR("Plunger script refused: step %u (type %u): %s." QUORIX_AT,
                             static_cast<unsigned>(i + 1), steps[i].type, why);
            return false;
        }
    }
    std::lock_guard<std::mutex> caller(callerMutex_);
    if (!threadRuns()) {
        return false;
    }
    if (isExecuting()) {
        if (Log* log = Log::getInstance()) {
            log->writeInformationText(
                "PlungerScriptSystem: A new script replaces the running one.");
        }
        replacing_.store(true);
        reset();
        wake();
        // The running step ends by its own deadline at the latest.
        const std::uint64_t now = MonotonicMilliseconds();
        const std::uint64_t deadline = stepDeadline_.load();
        const bool idle = waitIdle((deadline > now ? deadline - now : 0) + slackMs());
        replacing_.store(false);
        if (!idle) {
            QUORIX_LOG_ERROR("Plunger script refused: the running step did not end." QUORIX_AT);
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.assign(steps.begin(), steps.end());
        cancelled_.store(false);
        executing_.store(true);
    }
    wake();
    return true;
}

bool PlungerScriptSystem::runAlone(const PlungerScriptCommand& step)
{
    if (checkStep(step) != nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> caller(callerMutex_);
    if (!threadRuns() || !addCommand(step)) {
        return false;
    }
    return execute();
}

bool PlungerScriptSystem::stopScript()
{
    std::lock_guard<std::mutex> caller(callerMutex_);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (!executing_.load()) {
            return true;
        }
        queue_.clear();
        cancelled_.store(true);
    }
    wake();
    // A cancelled step ends within one look at the status.
    return waitIdle(slackMs());
}

void PlungerScriptSystem::reset()
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
}

bool PlungerScriptSystem::addCommand(const PlungerScriptCommand& step)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (executing_.load()) {
        return false;
    }
    queue_.push_back(step);
    return true;
}

bool PlungerScriptSystem::execute()
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (executing_.load()) {
            return false;
        }
        cancelled_.store(false);
        executing_.store(true);
    }
    wake();
    return true;
}

void PlungerScriptSystem::cleanup()
{
    if (Log* log = Log::getInstance()) {
        log->writeInformationText("PlungerScriptSystem: Terminated plunger script system thread.");
    }
}

int PlungerScriptSystem::run()
{
    if (Log* log = Log::getInstance()) {
        log->writeInformationText("PlungerScriptSystem: Starting plunger script system thread.");
    }
    while (!terminate()) {
        if (executing_.load()) {
            drain();
        }
        waitFor(interval()); // execute() wakes it
    }
    {
        // A script queued but never run ends with the thread.
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
        executing_.store(false);
    }
    idle_.notify_all();
    if (Log* log = Log::getInstance()) {
        log->writeInformationText("PlungerScriptSystem: Exiting plunger script system thread.");
    }
    return 0;
}

void PlungerScriptSystem::drain()
{
    stepIndex_ = 0;
    for (;;) {
        PlungerScriptCommand step;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (queue_.empty() || cancelled_.load() || terminate()) {
                queue_.clear();
                cancelled_.store(false);
                executing_.store(false);
                break;
            }
            step = queue_.front();
            queue_.pop_front();
        }
        ++stepIndex_;
        stepStarted_ = MonotonicMilliseconds();
        stepDeadline_.store(stepStarted_);
        const Outcome outcome = processCommand(step);
        if (outcome != Outcome::eDone) {
            finish(outcome, step);
            break;
        }
    }
    stepDeadline_.store(0);
    idle_.notify_all();
}

void PlungerScriptSystem::finish(Outcome outcome, const PlungerScriptCommand& step)
{
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.clear();
        cancelled_.store(false);
        executing_.store(false);
    }
    const auto elapsed = static_cast<unsigned long long>(MonotonicMilliseconds() - stepStarted_);
    const int code = static_cast<int>(outcome);
    if (outcome == Outcome::eTimedOut || outcome == Outcome::eRefused) {
        // The sample may be lost: the application must hear of it.
        QUORIX_LOG_ERROR(
            "Plunger script stopped: step %u (type %u, %g, %g) %s after %llu ms." QUORIX_AT,
            stepIndex_, step.type, double{step.value1}, double{step.value2}, outcomeText(code),
            elapsed);
        if (controller_ != nullptr) {
            controller_->postErrorEvent(eSDKErrorPlungerScriptStepFailed);
        }
    } else if (Log* log = Log::getInstance()) {
        log->writeInformation("PlungerScriptSystem: Script ended at step %u (type %u): %s.",
                              stepIndex_, step.type, outcomeText(code));
    }
}

std::uint32_t PlungerScriptSystem::slackMs() const
{
    std::uint32_t rate = controller_ != nullptr ? controller_->getDataRate() : 0;
    if (rate == 0) {
        rate = 50;
    }
    return kSlackMs + kSlackPolls * std::min<std::uint32_t>(rate, 60000);
}

std::uint64_t PlungerScriptSystem::deadlineAfter(double allowanceMs)
{
    if (!(allowanceMs >= 0.0)) {
        allowanceMs = 0.0;
    }
    allowanceMs = std::min(allowanceMs, kMaxWaitMs);
    const std::uint64_t deadline =
        MonotonicMilliseconds() + static_cast<std::uint64_t>(std::ceil(allowanceMs));
    stepDeadline_.store(deadline);
    return deadline;
}

template <class Met>
PlungerScriptSystem::Outcome PlungerScriptSystem::waitUntilMet(std::uint64_t deadlineMs,
                                                               bool pauseStep, Met met)
{
    for (;;) {
        if (terminate()) {
            return Outcome::eStopped;
        }
        if (cancelled_.load() || (pauseStep && replacing_.load())) {
            return Outcome::eCancelled;
        }
        const bool done = met();
        looks_.fetch_add(1);
        if (done) {
            return Outcome::eDone;
        }
        const std::uint64_t now = MonotonicMilliseconds();
        if (now >= deadlineMs) {
            return Outcome::eTimedOut;
        }
        waitFor(static_cast<std::uint32_t>(std::min<std::uint64_t>(deadlineMs - now, interval())));
    }
}

float PlungerScriptSystem::readFloat(StageValueType type) const
{
    Variant out{};
    if (stage_ == nullptr || !stage_->getValue(type, Variant{}, out)) {
        return 0.0F;
    }
    return out.vFloat32;
}

std::uint32_t PlungerScriptSystem::readWord(StageValueType type) const
{
    Variant out{};
    if (stage_ == nullptr || !stage_->getValue(type, Variant{}, out)) {
        return 0;
    }
    return out.vUint32;
}

void PlungerScriptSystem::sendBlock(
    std::initializer_list<std::pair<std::uint16_t, float>> parameters)
{
    if (stage_ != nullptr) {
        stage_->sendBlock(parameters);
    }
}

PlungerScriptSystem::Outcome PlungerScriptSystem::processCommand(const PlungerScriptCommand& step)
{
    if (checkStep(step) != nullptr) {
        return Outcome::eRefused;
    }
    switch (static_cast<PlungerStep>(step.type)) {
    case PlungerStep::eMoveAxis1:
        return moveAxis(step, false);
    case PlungerStep::eMoveAxis2:
        return moveAxis(step, true);
    case PlungerStep::eStatusOutput:
        return statusOutput(step);
    case PlungerStep::eReset:
        sendBlock({{kResetParameter, 0.0F}});
        return Outcome::eDone;
    case PlungerStep::eGlow:
        return glow(step);
    case PlungerStep::ePause:
        return pause(step);
    default:
        return Outcome::eDone; // skipped
    }
}

PlungerScriptSystem::Outcome PlungerScriptSystem::moveAxis(const PlungerScriptCommand& step,
                                                           bool axis2)
{
    const Axis& axis = kAxes[axis2 ? 1 : 0];
    const float start = readFloat(axis.position);
    const float target = step.value2;
    sendBlock({{axis.velocity, step.value1}, {axis.target, target}});
    if (start == target) {
        return Outcome::eDone; // already there: the unit does not move
    }
    // Twice the time the move takes at its velocity, and the slack; from a
    // position the unit does not report sensibly, a fixed bound.
    const double travel =
        std::isfinite(start)
            ? 2000.0 * std::fabs(double{target} - double{start}) / double{step.value1}
            : double{kUnknownMoveWaitMs};
    const std::uint64_t deadline = deadlineAfter(travel + slackMs());
    bool started = false;
    return waitUntilMet(deadline, false, [&] {
        const bool atRest = (readWord(axis.status) & kBit2) != 0;
        if (!atRest) {
            started = true;
            return false;
        }
        // At rest after it was seen moving; or at rest at the target, or
        // away from where it started (stopped short by the unit): a move
        // shorter than a status poll is never seen moving.
        const float position = readFloat(axis.position);
        return started || atTarget(position, target) ||
               (std::isfinite(start) && std::isfinite(position) && position != start);
    });
}

PlungerScriptSystem::Outcome PlungerScriptSystem::statusOutput(const PlungerScriptCommand& step)
{
    sendBlock({{kStatusOutput, step.value2}});
    const std::uint32_t wanted = step.value2 != 0.0F ? 1U : 0U;
    const double limit = step.value1 > 0.0F ? double{step.value1} : double{kDefaultStatusWaitMs};
    const std::uint64_t deadline = deadlineAfter(limit);
    return waitUntilMet(deadline, false, [&] {
        return ((readWord(eStageValueTypePlungerValue244) & kBit2) != 0 ? 1U : 0U) == wanted;
    });
}

PlungerScriptSystem::Outcome PlungerScriptSystem::glow(const PlungerScriptCommand& step)
{
    if (stage_ == nullptr) {
        return Outcome::eRefused;
    }
    const float seconds = stage_->setting(PlungerSetting::eGlow1004);
    const float pumpDown = stage_->setting(PlungerSetting::eGlow1003);
    const bool start = step.value1 != 0.0F;
    if (start && !(std::isfinite(seconds) && seconds >= 0.0F && std::isfinite(pumpDown) &&
                   pumpDown >= 0.0F)) {
        return Outcome::eRefused; // no deadline can be derived from the settings
    }
    MultiCommand block;
    const std::uint32_t next = stage_->addGlowCommand(0, block);
    block.setFloat(next, kGlowRun, step.value1);
    const auto bytes = block.toBytes();
    if (controller_ != nullptr) {
        controller_->sendCommand(eCMDC55_SETPARAMETERS, static_cast<std::uint16_t>(bytes.size()), 0,
                                 0, bytes.data(), false);
    }
    const auto idle = [this] {
        return (readWord(eStageValueTypePlungerValue243) & kGlowIdle) != 0;
    };
    if (!start) {
        // A stop ends when the unit reports no discharge; one that was idle
        // already ends at once (waiting for the bit to clear first would
        // wait for a discharge that never comes).
        return waitUntilMet(deadlineAfter(slackMs()), false, idle);
    }
    // The discharge starts (bit 17 clears), runs its time and ends (bit 17
    // sets): twice the pump-down and the glow time, and the slack.
    const std::uint64_t deadline =
        deadlineAfter(2.0 * (double{pumpDown} + 1000.0 * double{seconds}) + slackMs());
    const Outcome started = waitUntilMet(deadline, false, [&] { return !idle(); });
    if (started != Outcome::eDone) {
        return started;
    }
    return waitUntilMet(deadline, false, idle);
}

PlungerScriptSystem::Outcome PlungerScriptSystem::pause(const PlungerScriptCommand& step)
{
    // The clock counts whole milliseconds, so a deadline of now + time may
    // come up to one millisecond early: one more, and the pause never ends
    // before its time.
    const std::uint64_t deadline = deadlineAfter(std::trunc(double{step.value1}) + 1.0);
    const Outcome outcome = waitUntilMet(deadline, true, [] { return false; });
    return outcome == Outcome::eTimedOut ? Outcome::eDone : outcome;
}

} // namespace QuorixSDK
