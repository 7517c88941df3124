"""Tensile: the tensile test stage and its jaw motor."""
from ..errors import NotAnsweredError, ValueTypeError
from .family import Family

_GROUPS = (7, 14)  # the tensile test stage and its second version
_JAW_MOTOR = 5     # motor number of StartMotors
MODES = ("velocity", "step", "cycle", "force", "relax", "stop")


class Tensile(Family):
    """The tensile test: box.tensile.mode = "velocity"; box.tensile.start()."""

    NEEDS = "a tensile test stage"
    STREAM_VALUES = ("TstForce", "TstMotorPos", "TstStrain", "TstStress")

    @classmethod
    def present(cls, box):
        return box.stage_group in _GROUPS

    force = property(lambda self: self.box.get("TstForce"), doc="the load cell's force")
    position = property(lambda self: self.box.get("TstMotorPos"))
    jaw_position = property(lambda self: self.box.get("TstJawPosition"))
    strain = property(lambda self: self.box.get("TstStrain"))
    stress = property(lambda self: self.box.get("TstStress"))
    load_cell_range = property(lambda self: self.box.get("TstLoadCellRange"))

    @property
    def mode(self):
        number = self.box.get("TstMode")
        return MODES[number] if number < len(MODES) else number

    @mode.setter
    def mode(self, name):
        if name not in MODES:
            raise ValueTypeError("no tensile mode %r; the modes are %s" % (name, ", ".join(MODES)))
        self._message("TstSetMode", "the mode " + name, MODES.index(name))

    @property
    def velocity(self):
        return self.box.get("TstMotorVel")

    @velocity.setter
    def velocity(self, value):
        self.box.set("TstMotorVel", value)

    @property
    def distance(self):
        """The step or cycle distance."""
        return self.box.get("TstMotorDistance")

    @distance.setter
    def distance(self, value):
        self.box.set("TstMotorDistance", value)

    @property
    def cycles(self):
        return self.box.get("TstCycleCount")

    @cycles.setter
    def cycles(self, count):
        self.box.set("TstCycleCount", count)

    @property
    def done(self):
        return self.box.get("TstMotorDone")

    def _message(self, code, what, p1=0, p2=0):
        if not self.box._msg(code, p1, p2).vBoolean:
            raise NotAnsweredError("%s did not take %s" % (self.box.target, what))

    def start(self):
        """Starts the jaws in the current mode."""
        self._message("StartMotors", "the start of the jaws", 1, _JAW_MOTOR)

    def stop(self):
        self._message("StartMotors", "the stop of the jaws", 0, _JAW_MOTOR)

    def home(self):
        self._message("TstHome", "homing")

    def zero_force(self):
        self._message("TstZeroForce", "zeroing the force")

    def zero_position(self):
        self._message("TstZeroPosition", "zeroing the position")
