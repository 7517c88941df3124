"""Heating: the stage's heater 1 ramp (limit, rate, start, stop)."""
import ctypes

from ..catalogue import shortest_f32
from ..errors import NotAnsweredError, QuorixTimeoutError
from .family import Family, status_bit

_HEATER1_STARTED = 2  # ControllerStatus bit
_PLUNGER_GROUP = 18


class Heating(Family):
    """Heater 1 of the stage: box.heating.start(limit=80, rate=20)."""

    NEEDS = "a stage with a heater"
    STREAM_VALUES = ("Heater1Temp", "Heater1Limit", "Heater1Rate", "Heater1Power")

    @classmethod
    def present(cls, box):
        # A plunger's heaters are its incubator and ethane bath, driven
        # through their own messages (box.plunger), and it reports no
        # heater 1 temperature.
        return "heater1" in box.stage_features and box.stage_group != _PLUNGER_GROUP

    @property
    def temperature(self):
        return self.box.get("Heater1Temp")

    @property
    def limit(self):
        return self.box.get("Heater1Limit")

    @limit.setter
    def limit(self, celsius):
        self.box.set("Heater1Limit", celsius)

    @property
    def rate(self):
        return self.box.get("Heater1Rate")

    @rate.setter
    def rate(self, per_minute):
        self.box.set("Heater1Rate", per_minute)

    @property
    def power(self):
        return self.box.get("Heater1Power")

    @property
    def range(self):
        """(lowest, highest temperature, fastest rate per minute) of the stage."""
        limits = (ctypes.c_float * 5)()
        self.box._msg("GetHeaterLimits", ctypes.addressof(limits), 1)
        return tuple(shortest_f32(v) for v in limits[:3])

    @property
    def running(self):
        return status_bit(self.box, _HEATER1_STARTED)

    def start(self, limit=None, rate=None):
        """Starts the ramp, towards `limit` at `rate` when given (checked
        against the box's range before anything is sent)."""
        if rate is not None:
            self.box.set("Heater1Rate", rate)
        if limit is not None:
            self.box.set("Heater1Limit", limit)
        if not self.box._msg("StartHeating", 1).vBoolean:
            raise NotAnsweredError("%s did not start heating" % self.box.target)

    def stop(self):
        if not self.box._msg("StartHeating", 0).vBoolean:
            raise NotAnsweredError("%s did not stop heating" % self.box.target)

    def wait_until(self, celsius, tolerance=0.5, timeout=600.0):
        """Waits until the temperature is within `tolerance` of `celsius`;
        returns the temperature."""
        try:
            self.box.wait_for(lambda: abs(self.temperature - celsius) <= tolerance, timeout)
        except QuorixTimeoutError:
            raise QuorixTimeoutError("heater 1 did not reach %g C within %g s (it is at %g C)"
                                     % (celsius, timeout, self.temperature)) from None
        return self.temperature
