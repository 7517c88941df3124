"""Freeze drying: the freeze-drying stage's chamber, gauges and valve."""
import math

from ..errors import ValueTypeError
from .family import Family

_GROUP = 16


class FreezeDrying(Family):
    """The freeze-drying stage: box.freeze_drying.send_setpoint(0.5);
    box.freeze_drying.pressure.  Heating is box.heating."""

    NEEDS = "a freeze-drying stage"
    STREAM_VALUES = ("Heater1Temp", "Vacuum", "Heater2Temp")

    @classmethod
    def present(cls, box):
        return box.stage_group == _GROUP

    @property
    def pressure(self):
        """Gauge 1 (the chamber), mbar."""
        return self.box.get("Vacuum", 1)

    @property
    def condenser_pressure(self):
        """Gauge 2 (the condenser side), mbar."""
        return self.box.get("Vacuum", 2)

    valve_status = property(lambda self: self.box.get("VacuumValveStatus"))

    def send_setpoint(self, mbar):
        """Sends the stage's parameter 997, the chamber's vacuum set point
        (0 vents)."""
        if isinstance(mbar, bool) or not isinstance(mbar, (int, float)) or not math.isfinite(mbar) \
                or mbar < 0:
            raise ValueTypeError("the set point is a finite number of mbar, 0 or more, not %r" % (mbar,))
        self.box.set("FdvsParam997", mbar)
