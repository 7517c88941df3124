"""Tango State and Status of a box, from its link, its controller's error
and its status word.

    FAULT   the link is down (Status starts with DISCONNECTED)
    ALARM   the controller reports an error
    MOVING  a heater, vacuum or humidity ramp runs, a motor axis moves or a
            plunger script runs
    ON      connected and idle
"""
from collections import namedtuple

import tango
from quorix.errors import QuorixError

# A ramp runs while its program is started and has not reached its set
# point: (what, started flag, at-set-point flag).
Ramp = namedtuple("Ramp", "what started reached")
RAMPS = (
    Ramp("heater 1 ramps", "heater1Started", "heater1RampSetPoint"),
    Ramp("heater 2 ramps", "heater2Started", "heater2RampSetPoint"),
    Ramp("vacuum control ramps", "vacuumCtrlStarted", "vacuumRampSetPoint"),
    Ramp("humidity control ramps", "humidityCtrlStarted", "humidityRampSetPoint"),
)

Reading = namedtuple("Reading", "state status")


def _ramps(status):
    return [ramp.what for ramp in RAMPS if ramp.started in status and ramp.reached not in status]


def _moving_axes(box):
    if "motors" not in box.families:
        return []
    motors = box.motors
    return ["the %s axis moves" % name for name in motors.axes if motors.axis(name).moving]


def _scripts(box):
    if "plunger" in box.families and box.plunger.script_running:
        return ["a plunger script runs"]
    return []


def idle_text(box):
    stage = box.stage
    controller = box.controller
    return "%s: %s with %s (%s stage)" % (box.target, controller.name.strip(), stage.name.strip(),
                                          stage.group_name)


def reading_of(box, down_reason=None):
    """The Reading of a box (None or a lost one: FAULT with down_reason)."""
    if box is None or box.lost is not None:
        reason = down_reason or (str(box.lost) if box is not None else "not connected")
        return Reading(tango.DevState.FAULT, "DISCONNECTED: " + reason)
    try:
        status = box.status
        code, text = box.controller_error
        if code != 0 or "controllerError" in status:
            return Reading(tango.DevState.ALARM, "controller error %d: %s" % (code, text))
        busy = _ramps(status) + _moving_axes(box) + _scripts(box)
        if busy:
            return Reading(tango.DevState.MOVING, "; ".join(busy))
        return Reading(tango.DevState.ON, "idle; " + idle_text(box))
    except QuorixError as error:
        # The box went away between the check and the reads.
        return Reading(tango.DevState.FAULT, "DISCONNECTED: " + str(error))
