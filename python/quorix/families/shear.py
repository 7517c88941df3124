"""Shear: the shear cell, its card (run parameters, motors) and its stage
(the plates' temperatures, the gap, force and shear time)."""
import ctypes
import math
from collections import namedtuple

from ..errors import NoSuchDeviceError, NotAnsweredError, QuorixTimeoutError, ValueTypeError
from .family import Family, card_fitted, status_bit

_GROUP = 8  # the shear cell stage
_CARDS = ("HSS",)  # either generation of the card
_MOTOR = 6  # motor number of StartMotors
MODES = ("steady", "strain", "oscillation", "gap")
CALIBRATIONS = (0, 1, 2, 3)

# ControllerStatus bits of the cell's motors and switches.
_ROTATION_STOPPED, _GAP_STOPPED, _LID_ON, _REFERENCE, _ZERO = 52, 53, 54, 55, 56

# The card's check: error bit, its name, what it says.
CheckBit = namedtuple("CheckBit", "bit name text")
CHECK_BITS = (
    CheckBit(0x01, "stage", "no shear cell stage, or a mode above 3"),
    CheckBit(0x02, "gap", "the gap is outside the card's range"),
    CheckBit(0x04, "strain", "the strain (or the oscillation's frequency) is outside its range"),
    CheckBit(0x08, "velocity", "the rotation velocity rate x gap / 7500 is outside the card's range"),
    CheckBit(0x10, "oscillation", "the oscillation fails a test"),
)

# The run's fields: keyword, catalogue value.
_RUN_VALUES = (("gap", "HssGap"), ("rate", "HssRate"), ("frequency", "HssFrequency"),
               ("strain", "HssStrain"))

Run = namedtuple("Run", "mode gap rate frequency strain direction")


class _HssVars(ctypes.Structure):
    """HSSVars of the public header: the run the card checks."""
    _fields_ = [("shearMode", ctypes.c_uint32), ("gap", ctypes.c_float), ("strain", ctypes.c_float),
                ("shearRate", ctypes.c_float), ("frequency", ctypes.c_float),
                ("direction", ctypes.c_uint8), ("reserved", ctypes.c_uint8 * 3)]


def check_names(bits):
    """Names of the check's failed tests in its error bits."""
    return [row.name for row in CHECK_BITS if bits & row.bit]


class Shear(Family):
    """The shear cell: box.shear.start(mode="steady", gap=500, rate=10);
    box.shear.stop().

    The run's parameters are the card's edit copy: configure() writes them,
    check() says which of the card's tests fail, apply() hands them to the
    card and start() starts the applied run."""

    NEEDS = "a shear cell card or a shear cell stage"
    STREAM_VALUES = ("HssGapPos", "HssForce", "HssShearTime", "Heater2Temp")

    @classmethod
    def present(cls, box):
        return card_fitted(box, _CARDS) or box.stage_group == _GROUP

    # -- what the box has -------------------------------------------------

    @property
    def has_card(self):
        return card_fitted(self.box, _CARDS)

    @property
    def has_stage(self):
        return self.box.stage_group == _GROUP

    def _need(self, stage=True):
        if not self.has_card:
            raise NoSuchDeviceError("%s has no shear cell card: the run and the motors are the card's"
                                    % self.box.target)
        if stage and not self.has_stage:
            raise NoSuchDeviceError("%s has no shear cell stage (group 8): the card checks and drives "
                                    "runs only on one" % self.box.target)

    # -- the stage's readings ------------------------------------------------

    gap_position = property(lambda self: self.box.get("HssGapPos"), doc="the measured gap, um")
    force = property(lambda self: self.box.get("HssForce"))
    shear_time = property(lambda self: self.box.get("HssShearTime"), doc="seconds")
    top_temperature = property(lambda self: self.box.get("Heater1Temp"))
    base_temperature = property(lambda self: self.box.get("Heater2Temp"))
    status_word = property(lambda self: self.box.get("HssStatus"))

    @property
    def rotating(self):
        return not status_bit(self.box, _ROTATION_STOPPED)

    @property
    def gap_moving(self):
        return not status_bit(self.box, _GAP_STOPPED)

    @property
    def lid_on(self):
        return status_bit(self.box, _LID_ON)

    @property
    def at_reference(self):
        return status_bit(self.box, _REFERENCE)

    @property
    def at_zero(self):
        return status_bit(self.box, _ZERO)

    # -- the run ---------------------------------------------------------------

    @property
    def run(self):
        """The run as the card's edit copy holds it."""
        mode = self.box.get("HssMode")
        number = int(mode) if mode == int(mode) else None
        return Run(MODES[number] if number is not None and number < len(MODES) else mode,
                   self.box.get("HssGap"), self.box.get("HssRate"), self.box.get("HssFrequency"),
                   self.box.get("HssStrain"), int(self.box.get("HssDirection")))

    @staticmethod
    def _mode_number(mode):
        if mode in MODES:
            return MODES.index(mode)
        raise ValueTypeError("no shear mode %r; the modes are %s" % (mode, ", ".join(MODES)))

    @staticmethod
    def _direction(direction):
        if isinstance(direction, bool) or direction in (0, 1):
            return int(direction)
        raise ValueTypeError("the direction is 0 or 1, not %r" % (direction,))

    def configure(self, mode=None, gap=None, rate=None, frequency=None, strain=None, direction=None):
        """Writes the given fields into the card's edit copy (each checked
        against the card's range before it is sent)."""
        self._need(stage=False)
        if mode is not None:
            self.box.set("HssMode", self._mode_number(mode))
        given = dict(gap=gap, rate=rate, frequency=frequency, strain=strain)
        for keyword, value in _RUN_VALUES:
            if given[keyword] is not None:
                self.box.set(value, given[keyword])
        if direction is not None:
            self.box.set("HssDirection", bool(self._direction(direction)))

    def check(self, **run):
        """The names of the card's tests the run fails (empty when it
        passes): the edit copy, with the fields given here laid over it
        (those are only checked, not written)."""
        self._need()
        if not run:
            return check_names(self.box._msg("HssCheckValues").vUint32 & 0xFF)
        unknown = set(run) - set(Run._fields)
        if unknown:
            raise TypeError("check() takes the run's fields (%s), not %s"
                            % (", ".join(Run._fields), ", ".join(sorted(unknown))))
        current = self.run._asdict()
        current.update({k: v for k, v in run.items() if v is not None})
        record = _HssVars()
        record.shearMode = self._mode_number(current["mode"])
        for keyword, field in (("gap", "gap"), ("rate", "shearRate"), ("frequency", "frequency"),
                               ("strain", "strain")):
            value = current[keyword]
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value):
                raise ValueTypeError("the %s is a finite number, not %r" % (keyword, value))
            setattr(record, field, value)
        record.direction = self._direction(current["direction"])
        return check_names(self.box._msg("HssCheckValues", ctypes.addressof(record)).vUint32 & 0xFF)

    def apply(self, **run):
        """Writes the given fields, then hands the edit copy to the card
        (a turning plate takes it at once)."""
        self._need()
        self.configure(**run)
        if not self.box._msg("HssApplyValues").vBoolean:
            failed = self.check()
            if failed:
                raise NotAnsweredError("%s applied nothing: the run fails the card's check (%s)"
                                       % (self.box.target, ", ".join(failed)))
            raise NotAnsweredError("%s applied nothing: the gap motor is moving" % self.box.target)

    def start(self, **run):
        """Writes and applies the given fields, then starts the run."""
        self.apply(**run)
        if not self.box._msg("StartMotors", 1, _MOTOR).vBoolean:
            raise NotAnsweredError("%s did not start the shear run (the stage must report "
                                   "hss300Stage)" % self.box.target)

    def stop(self):
        """Stops both motors, holding the gap where it is."""
        self._need()
        if not self.box._msg("HssStop").vBoolean:
            raise NotAnsweredError("%s did not stop the shear cell" % self.box.target)

    def _operation(self, code, what, p1=0):
        self._need()
        if not self.box._msg(code, p1).vBoolean:
            # The card's interlocks: which one refused, it does not say.
            raise NotAnsweredError("%s refused %s: a run holds the cell, a motor moves or a "
                                   "calibration runs" % (self.box.target, what))

    def reference(self):
        """Moves the gap to the reference switch."""
        self._operation("HssGotoReference", "the reference move")

    # -- jogs ----------------------------------------------------------------------

    @property
    def gap_velocity(self):
        return self.box.get("HssGapVel")

    @gap_velocity.setter
    def gap_velocity(self, um_per_s):
        self.box.set("HssGapVel", um_per_s)

    @property
    def rotation_velocity(self):
        return self.box.get("HssRotVel")

    @rotation_velocity.setter
    def rotation_velocity(self, turns_per_s):
        self.box.set("HssRotVel", turns_per_s)

    def jog_gap(self, target, velocity=None):
        """Moves the gap to `target` um (at `velocity` um/s when given)."""
        self._need()
        self.box.set("HssJogGap", target)
        if velocity is not None:
            if isinstance(velocity, bool) or not isinstance(velocity, (int, float)) or not velocity > 0:
                raise ValueTypeError("the jog velocity is a positive number, not %r" % (velocity,))
            self.box.set("HssJogGapVel", velocity)
        self._operation("HssStartJogGap", "the gap jog", 1)

    def end_jog_gap(self):
        self._operation("HssStartJogGap", "the end of the gap jog", 0)

    def jog_rotation(self, turns_per_s):
        """Turns the plate at `turns_per_s` (negative: the other way)."""
        self._need()
        self.box.set("HssJogRotVel", turns_per_s)
        self._operation("HssStartJogRot", "the rotation jog", 1)

    def end_jog_rotation(self):
        self._operation("HssStartJogRot", "the end of the rotation jog", 0)

    # -- sensor calibration ----------------------------------------------------------

    @property
    def calibration(self):
        """(done, succeeded) of the last sensor calibration."""
        return self.box.get("HssSensorCalDone"), self.box.get("HssSensorCalSuccess")

    def calibrate(self, kind, wait=False, timeout=150.0):
        """Starts sensor calibration `kind` (0 to 3); with wait=True waits
        for its end and returns whether it succeeded (type 3 never ends)."""
        if isinstance(kind, bool) or not isinstance(kind, int) or kind not in CALIBRATIONS:
            raise ValueTypeError("the calibration type is 0, 1, 2 or 3, not %r" % (kind,))
        if wait and kind == 3:
            raise ValueTypeError("calibration 3 has no end to wait for")
        self._operation("HssSensorCal", "calibration %d" % kind, kind)
        if not wait:
            return None
        try:
            self.box.wait_for(lambda: self.calibration[0], timeout, "the end of calibration %d" % kind)
        except QuorixTimeoutError:
            raise QuorixTimeoutError("calibration %d did not end within %g s" % (kind, timeout)) from None
        return self.calibration[1]
