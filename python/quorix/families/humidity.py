"""Humidity: the humidity generator on the controller's bus."""
from ..errors import NotAnsweredError, QuorixTimeoutError
from .family import Family, status_bit

_CONTROL_STARTED = 10  # ControllerStatus bit humidityCtrlStarted


def bus_device_present(box, kind):
    return any(device.kind == kind for device in box.bus_devices)


class Humidity(Family):
    """Humidity control: box.humidity.start(setpoint=60); box.humidity.humidity."""

    NEEDS = "a humidity generator on the controller's bus"
    STREAM_VALUES = ("Humidity", "HumiditySetPoint", "HumidityTemp")

    @classmethod
    def present(cls, box):
        return bus_device_present(box, "HG55")

    @property
    def humidity(self):
        """Relative humidity, %RH."""
        return self.box.get("Humidity")

    @property
    def temperature(self):
        return self.box.get("HumidityTemp")

    @property
    def setpoint(self):
        return self.box.get("HumiditySetPoint")

    @setpoint.setter
    def setpoint(self, percent):
        self.box.set("HumiditySetPoint", percent)

    @property
    def running(self):
        return status_bit(self.box, _CONTROL_STARTED)

    def start(self, setpoint=None):
        """Starts humidity control (towards `setpoint` %RH when given)."""
        if setpoint is not None:
            self.box.set("HumiditySetPoint", setpoint)
        if not self.box._msg("StartHumidity", 1).vBoolean:
            raise NotAnsweredError("%s did not start humidity control (the controller's configuration "
                                   "may not allow it, or it runs already)" % self.box.target)

    def stop(self):
        if not self.box._msg("StartHumidity", 0).vBoolean:
            raise NotAnsweredError("%s did not stop humidity control (it may not run)" % self.box.target)

    def wait_until(self, percent, tolerance=1.0, timeout=900.0):
        """Waits until the humidity is within `tolerance` %RH of `percent`;
        returns it."""
        try:
            self.box.wait_for(lambda: abs(self.humidity - percent) <= tolerance, timeout)
        except QuorixTimeoutError:
            raise QuorixTimeoutError("the humidity did not reach %g %%RH within %g s (it is %g %%RH)"
                                     % (percent, timeout, self.humidity)) from None
        return self.humidity
