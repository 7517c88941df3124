// vacuum start and vacuum stop.
#include "VacuumCommands.h"

#include "Json.h"
#include "ReachWait.h"
#include "Terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorix_tool {
namespace {

/// ControllerStatus bit: the box runs vacuum control.
constexpr int kVacuumCtrlStarted = 6;
/// How long a pump-down may take when the user sets no --timeout.
constexpr double kDefaultWait = 600.0; // seconds

bool controlRunning(const Session& session)
{
    return ((session.message(eQuorixFunctionMsgCode_GetStatus).vUint64 >> kVacuumCtrlStarted) &
            1u) != 0;
}

bool hasVacuumCard(const Session& session)
{
    for (uint32_t slot = 1; slot <= 4; ++slot) {
        const uint32_t type =
            session.message(eQuorixFunctionMsgCode_GetOptionBoardType, variantU32(slot)).vUint32;
        if (type == eOptionBoardTypeVacuum || type == eOptionBoardTypeVacuum10519) {
            return true;
        }
    }
    return false;
}

/// The stage's gauge reading, when the stage has a gauge: a stage of a
/// class that reports one, fitted with vacuum.
std::optional<float> gauge(const Session& session)
{
    const ValueEntry& entry = valueTable()[eStageValueTypeVacuum];
    BoxParts stage;
    stage.stageGroup = session.message(eQuorixFunctionMsgCode_GetStageType).vUint32;
    if (!answeredBy(entry, stage) || valueFits(session, {&entry}).front() != ValueFit::kFitted) {
        return std::nullopt;
    }
    return readValue(session, entry, 0).variant.vFloat32;
}

Json gaugeJson(std::optional<float> reading)
{
    return reading ? jsonFloat(*reading) : Json(nullptr);
}

std::string gaugeText(std::optional<float> reading)
{
    return reading ? formatFloat(*reading, -1) + " mbar" : std::string("no gauge reading");
}

/// Within the tolerance of the set point, or past it from where it started.
bool reachedSetpoint(float reading, float from, float setpoint, float percent)
{
    if (std::fabs(reading - setpoint) <= setpoint * percent / 100.0f) {
        return true;
    }
    return from >= setpoint ? reading <= setpoint : reading >= setpoint;
}

/// How far from `from` to `setpoint` the reading is, on the logarithmic
/// scale that pressures fall along.
double progress(float reading, float from, float setpoint)
{
    if (!(reading > 0) || !(from > 0) || !(setpoint > 0) || from == setpoint) {
        return 1.0;
    }
    const double done =
        (std::log(from) - std::log(reading)) / (std::log(from) - std::log(setpoint));
    return std::clamp(done, 0.0, 1.0);
}

int stopVacuum(Session& session, const OutputOptions& out)
{
    const bool wasRunning = controlRunning(session);
    if (!session.message(eQuorixFunctionMsgCode_StartVacuum, variantBool(false)).vBoolean) {
        printError("the library found no vacuum card to stop");
        return kExitFailed;
    }
    // Stopped once the status shows control ended; when it was not running,
    // once the box has answered the stop.
    const Confirmation confirmation =
        wasRunning
            ? session.waitUntil([&session] { return !controlRunning(session); }, kConfirmTimeout)
            : session.waitForReplies(1, kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation, "the stop of vacuum control",
                           "it may still be pumping");
    }
    const std::optional<float> reading = gauge(session);
    if (out.json) {
        printJson({{"ok", true},
                   {"stopped", true},
                   {"wasRunning", wasRunning},
                   {"vacuum", gaugeJson(reading)}});
    } else if (wasRunning) {
        std::printf("vacuum control stopped at %s\n", gaugeText(reading).c_str());
    } else {
        std::printf("vacuum control was not running (%s); the box took the stop\n",
                    gaugeText(reading).c_str());
    }
    return kExitOk;
}

} // namespace

int runVacuum(Session& session, const OutputOptions& out, const VacuumOptions& options)
{
    if (const int code = session.open(); code != kExitOk) {
        return code;
    }
    if (!hasVacuumCard(session)) {
        printError("the connected box has no vacuum card (see 'quorix cards')");
        return kExitFailed;
    }
    if (!options.start) {
        return stopVacuum(session, out);
    }
    const std::optional<float> from = gauge(session);
    if (options.wait && !from) {
        printError("the connected stage has no vacuum gauge to follow; nothing was started "
                   "(without --wait, 'quorix vacuum start' starts control all the same)");
        return kExitFailed;
    }
    if (options.setpoint) {
        const auto value = variantU32(eStageValueTypeVacuumSetPoint);
        const float low = session.message(eQuorixFunctionMsgCode_GetMinValue, value).vFloat32;
        const float high = session.message(eQuorixFunctionMsgCode_GetMaxValue, value).vFloat32;
        // The library would pass a set point far outside the card's range
        // on to the box unchecked: the tool keeps to the range it reports.
        if (high > low && (*options.setpoint < low || *options.setpoint > high)) {
            printError("the set point " + formatFloat(*options.setpoint) +
                       " mbar is outside the range " + formatFloat(low) + " to " +
                       formatFloat(high) + " mbar of the vacuum card");
            return kExitFailed;
        }
        if (!session
                 .message(eQuorixFunctionMsgCode_SetValue, value, variantFloat(*options.setpoint))
                 .vBoolean) {
            printError("the vacuum card did not take the set point " +
                       formatFloat(*options.setpoint) + " mbar");
            return kExitFailed;
        }
    }
    // What the start sends: the card's set point.
    const float setpoint =
        session.message(eQuorixFunctionMsgCode_GetValue, variantU32(eStageValueTypeVacuumSetPoint))
            .vFloat32;
    const bool wasRunning = controlRunning(session);
    if (!session.message(eQuorixFunctionMsgCode_StartVacuum, variantBool(true)).vBoolean) {
        printError("the library found no vacuum card to start");
        return kExitFailed;
    }
    // Started once the status shows vacuum control; control that ran already
    // takes the new set point with the start, once the box has answered it.
    // (A set point set on a vacuum stage in auto mode went out on its own
    // before the start.)
    const unsigned queued = options.setpoint ? 2 : 1;
    const Confirmation confirmation =
        wasRunning
            ? session.waitForReplies(queued, kConfirmTimeout)
            : session.waitUntil([&session] { return controlRunning(session); }, kConfirmTimeout);
    if (confirmation != Confirmation::kConfirmed) {
        return unconfirmed(session, confirmation,
                           wasRunning ? "the new set point of vacuum control"
                                      : "the start of vacuum control",
                           "it may or may not be pumping");
    }
    if (!out.json) {
        std::printf("vacuum control %s: set point %s mbar (%s)\n",
                    wasRunning ? "runs on" : "started", formatFloat(setpoint).c_str(),
                    gaugeText(from).c_str());
        std::fflush(stdout);
    }
    if (!options.wait) {
        if (out.json) {
            printJson({{"setpoint", jsonFloat(setpoint)},
                       {"vacuum", gaugeJson(from)},
                       {"wasRunning", wasRunning},
                       {"started", true}});
        }
        return kExitOk;
    }

    const double timeout =
        std::min(options.timeout > 0 ? options.timeout : kDefaultWait, 365.0 * 24 * 3600);
    ReachWait wait;
    wait.unit = "mbar";
    wait.width = 12;
    wait.decimals = -1;
    wait.barMargin = 30;
    wait.target = formatFloat(setpoint);
    wait.timeout = timeout;
    wait.goesOn = "vacuum control goes on, 'quorix vacuum stop' ends it";
    wait.read = [&session, start = *from] { return gauge(session).value_or(start); };
    wait.reached = [&options, start = *from, setpoint](float now) {
        return reachedSetpoint(now, start, setpoint, options.tolerancePercent);
    };
    wait.done = [start = *from, setpoint](float now) { return progress(now, start, setpoint); };
    wait.printReached = [start = *from, setpoint](float now, double seconds) {
        printJson({{"setpoint", jsonFloat(setpoint)},
                   {"from", jsonFloat(start)},
                   {"reached", true},
                   {"vacuum", jsonFloat(now)},
                   {"seconds", jsonDouble(seconds, 3)}});
    };
    return waitUntilReached(session, out, wait);
}

} // namespace quorix_tool
