"""Pump: the liquid nitrogen pump on the controller's bus."""
from ..errors import NotAnsweredError, ValueTypeError
from .family import Family, status_bit
from .humidity import bus_device_present

_PUMP_ON, _PUMP_AUTO = 11, 12  # ControllerStatus bits lnpCoolingPumpOn, lnpCoolingPumpAuto


class Pump(Family):
    """The liquid nitrogen pump: box.pump.auto(); box.pump.speed = 40."""

    NEEDS = "a liquid nitrogen pump on the controller's bus"
    STREAM_VALUES = ("Heater1LnpSpeed",)

    @classmethod
    def present(cls, box):
        return bus_device_present(box, "LNP")

    def auto(self):
        """The controller sets the speed from the heating ramp."""
        self._mode(True)

    def manual(self):
        self._mode(False)

    def _mode(self, automatic):
        if not self.box._msg("LnpSetMode", int(automatic)).vBoolean:
            raise NotAnsweredError("%s did not take the pump's mode" % self.box.target)

    @property
    def automatic(self):
        return status_bit(self.box, _PUMP_AUTO)

    @property
    def on(self):
        return status_bit(self.box, _PUMP_ON)

    @property
    def speed(self):
        """The pump speed heater 1's program reports, 0 to 100."""
        return self.box.get("Heater1LnpSpeed")

    @speed.setter
    def speed(self, value):
        if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= 100:
            raise ValueTypeError("the pump speed is a whole number from 0 to 100, not %r" % (value,))
        if not self.box._msg("LnpSetSpeed", value).vBoolean:
            raise NotAnsweredError("%s did not take the pump speed %d" % (self.box.target, value))
