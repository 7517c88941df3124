"""Correlative: the cryo stage for correlative microscopy (its state, the
light, the dewar fills, the condenser LED and its switch commands)."""
from ..errors import NotAnsweredError, QuorixTimeoutError, ValueTypeError
from .family import Family

_GROUP = 11
_LIGHT, _SAMPLE_DEWAR, _MAIN_DEWAR = 1 << 8, 1 << 9, 1 << 10  # CrxStatus bits

# The stage's switch commands: name, the value that sends it.
SWITCHES = {
    "light": "CrxLight",
    "319": "CrxCommand319",
    "31a": "CrxCommand31A",
    "332": "CrxCommand332",
}


def state_of(status_word):
    """The state number the status word's low byte holds as one bit; None
    when it holds no single bit."""
    low = status_word & 0xFF
    for number in range(8):
        if low == 1 << number:
            return number
    return None


class Correlative(Family):
    """The correlative stage: box.correlative.switch("319", True);
    box.correlative.wait_state(2); box.correlative.led_level = 40."""

    NEEDS = "a correlative microscopy stage"
    STREAM_VALUES = ("Heater1Temp", "Heater2Temp", "Heater3Temp", "Heater4Temp", "CrxStatus")

    @classmethod
    def present(cls, box):
        return box.stage_group == _GROUP

    bridge_temperature = property(lambda self: self.box.get("Heater1Temp"))
    chamber_temperature = property(lambda self: self.box.get("Heater2Temp"))
    dewar_temperature = property(lambda self: self.box.get("Heater3Temp"))
    base_temperature = property(lambda self: self.box.get("Heater4Temp"))
    dewar_top_temperature = property(lambda self: self.box.get("CrxDewarTopTemp"))
    status_word = property(lambda self: self.box.get("CrxStatus"))
    error_word = property(lambda self: self.box.get("CrxError"))

    @property
    def position(self):
        """The sample's (x, y, z)."""
        return tuple(self.box.get(name) for name in ("MotorPosX", "MotorPosY", "MotorPosZ"))

    @property
    def state(self):
        """The stage's state number, None when it reports none."""
        return state_of(self.status_word)

    @property
    def sample_dewar_filling(self):
        return bool(self.status_word & _SAMPLE_DEWAR)

    @property
    def main_dewar_filling(self):
        return bool(self.status_word & _MAIN_DEWAR)

    @property
    def light(self):
        return bool(self.status_word & _LIGHT)

    @light.setter
    def light(self, on):
        self.switch("light", on)

    def switch(self, name, on):
        """Sends one of the stage's switch commands (light, 319, 31a, 332)
        on or off."""
        key = str(name).lower()
        if key.startswith("0x0"):
            key = key[3:]
        if key not in SWITCHES:
            raise ValueTypeError("no switch %r; the switches are %s" % (name, ", ".join(SWITCHES)))
        if not isinstance(on, bool) and on not in (0, 1):
            raise ValueTypeError("a switch is on (True) or off (False), not %r" % (on,))
        try:
            self.box.set(SWITCHES[key], bool(on))
        except NotAnsweredError:
            raise NotAnsweredError("%s did not take switch %s %s"
                                   % (self.box.target, key, "on" if on else "off")) from None

    @property
    def led_level(self):
        """The condenser LED's level as last set on this connection (0: off)."""
        return self.box.get("CrxCondenserLedLevel")

    @led_level.setter
    def led_level(self, level):
        low, high = self.box.limits("CrxCondenserLedLevel")
        if isinstance(level, bool) or not isinstance(level, int) or not low <= level <= high:
            raise ValueTypeError("the LED level is a whole number from %d to %d (%d is off), not %r"
                                 % (low, high, low, level))
        self.box.set("CrxCondenserLedLevel", level)

    def wait_state(self, number, timeout=600.0):
        """Waits until the stage reports state `number`."""
        if isinstance(number, bool) or not isinstance(number, int) or not 0 <= number <= 7:
            raise ValueTypeError("a state is a number from 0 to 7, not %r" % (number,))
        try:
            self.box.wait_for(lambda: self.state == number, timeout, "state %d" % number)
        except QuorixTimeoutError:
            raise QuorixTimeoutError("the stage did not reach state %d within %g s (it is in state %s)"
                                     % (number, timeout, self.state)) from None
