"""Motors: the axes of the motor cards fitted (X, Y, Z, the vacuum valve,
the tensile jaws)."""
from collections import namedtuple

from ..errors import NoSuchDeviceError, NotAnsweredError, QuorixTimeoutError, ValueTypeError
from .family import Family, status_bit

# name, card kind (OptionBoardType), motor number of StartMotors (None: the
# card moves when its target is written), target, velocity, move-finished
# flag and actual position values, ControllerStatus bit set while the axis
# stands (None: the card's flag alone).
AxisRow = namedtuple("AxisRow", "name card motor target velocity done actual stopped_bit")
AXES = (
    AxisRow("x", "MotorX", 0, "MotorSetPointX", "MotorVelX", "MotorDoneX", "MotorActualX", 43),
    AxisRow("y", "MotorY", 1, "MotorSetPointY", "MotorVelY", "MotorDoneY", "MotorActualY", 46),
    AxisRow("z", "MotorZ", 2, "MotorSetPointZ", "MotorVelZ", "MotorDoneZ", "MotorActualZ", 49),
    AxisRow("valve", "MotorValve", None, "ValveMotorSetPoint", "ValveMotorVel", "ValveMotorDone",
            "ValveMotorActual", None),
    # The jaw motor has a velocity and a step distance, started by the
    # tensile test's mode: no position to move to, only a stop.
    AxisRow("tensile", "MotorTensile", 5, None, "TstMotorVel", "TstMotorDone", "TstMotorActual", 49),
)


class Axis:
    """One motor axis: position, move(), stop()."""

    def __init__(self, box, row):
        self.box = box
        self.row = row

    def __repr__(self):
        return "<Axis %s of %s>" % (self.row.name, self.box.target)

    @property
    def position(self):
        """The card's actual position (each read asks the card for news)."""
        return self.box.get(self.row.actual)

    @property
    def done(self):
        """The card's move-finished flag."""
        return self.box.get(self.row.done)

    @property
    def moving(self):
        standing = (status_bit(self.box, self.row.stopped_bit) if self.row.stopped_bit is not None
                    else self.done)
        return not self.done or not standing

    @property
    def limits(self):
        """Travel Limits(low, high) of the card."""
        if self.row.target is None:
            raise ValueTypeError("the %s axis has no position to go to" % self.row.name)
        return self.box.limits(self.row.target)

    def move(self, position, velocity=None, wait=False, tolerance=None, timeout=None):
        """Moves to `position` (at `velocity` when given), checked against
        the card's limits; with wait=True returns once the axis stands
        within `tolerance` (default: the box's step) of it."""
        row = self.row
        if row.target is None:
            raise ValueTypeError("the %s axis has no position to go to" % row.name)
        if velocity is not None:
            self.box.set(row.velocity, velocity)
        self.box.set(row.target, position)
        if row.motor is not None and not self.box._msg("StartMotors", 1, row.motor).vBoolean:
            raise NotAnsweredError("the %s axis was not started: the library drives its card only on a "
                                   "stage whose configuration lists the axis" % row.name)
        if not wait:
            return None
        if tolerance is None:
            step = self.box.resolution(row.target).step
            tolerance = step if step > 0 else 0.1
        if timeout is None:
            speed = self.box.get(row.velocity)
            span = abs(position - self.position)
            timeout = 2.0 * span / speed + 30.0 if speed > 0 else 60.0
        try:
            self.box.wait_for(lambda: not self.moving and abs(self.position - position) <= tolerance,
                              timeout)
        except QuorixTimeoutError:
            raise QuorixTimeoutError("the %s axis did not reach %g within %g s (it is at %g)"
                                     % (row.name, position, timeout, self.position)) from None
        return self.position

    def stop(self):
        row = self.row
        if row.motor is None:
            # The valve goes where its target says: hold it where it is.
            self.box.set(row.target, self.position)
        elif not self.box._msg("StartMotors", 0, row.motor).vBoolean:
            raise NotAnsweredError("the %s axis was not stopped" % row.name)


class Motors(Family):
    """The motor axes: box.motors.x.move(100, wait=True); box.motors.axes."""

    NEEDS = "a motor card"

    @classmethod
    def present(cls, box):
        return bool(cls._fitted(box))

    @staticmethod
    def _fitted(box):
        kinds = {card.kind for card in box.cards}
        return [row for row in AXES if row.card in kinds]

    @property
    def STREAM_VALUES(self):  # noqa: N802 (the family protocol's name)
        return tuple(row.actual for row in self._fitted(self.box))

    @property
    def axes(self):
        """Names of the axes whose cards are fitted."""
        return [row.name for row in self._fitted(self.box)]

    def axis(self, name):
        for row in AXES:
            if row.name == name:
                if row in self._fitted(self.box):
                    return Axis(self.box, row)
                raise NoSuchDeviceError("%s has no motor card for the %s axis" % (self.box.target, name))
        raise NoSuchDeviceError("no axis %r; axes are %s" % (name, ", ".join(r.name for r in AXES)))

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return self.axis(name)
