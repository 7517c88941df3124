"""Cooling: the water cooling pump on the controller's bus."""
import struct

from ..catalogue import shortest_f32
from ..errors import NotAnsweredError
from .family import Family
from .humidity import bus_device_present


class Cooling(Family):
    """The water cooling pump: box.cooling.start(); box.cooling.water_temperature."""

    NEEDS = "a water cooling pump on the controller's bus"
    STREAM_VALUES = ("WaterCoolingTemp",)

    @classmethod
    def present(cls, box):
        return bus_device_present(box, "CW56")

    @property
    def readings(self):
        """(water temperature C, fan rpm, current A, voltage V) of the
        stage's cooling record."""
        return tuple(shortest_f32(v) for v in struct.unpack_from("<4f", self.box.get("WaterCoolingData")))

    water_temperature = property(lambda self: self.readings[0])
    fan_rpm = property(lambda self: self.readings[1])
    current = property(lambda self: self.readings[2])
    voltage = property(lambda self: self.readings[3])

    def start(self):
        self._run("CW56Start", "start")

    def stop(self):
        self._run("CW56Stop", "stop")

    def _run(self, code, what):
        # These two answer through the library's return value: whether a
        # pump was there to take the command.
        carried_out, _ = self.box._dispatch(code)
        if not carried_out:
            self.box._check()
            raise NotAnsweredError("%s did not %s the water cooling pump (none on its bus)"
                                   % (self.box.target, what))
