"""Calorimetry: the calorimetry stages (versions 1.0 and 2.0), their
count and power readings, gain words and modulation settings."""
import ctypes

from ..errors import NotAnsweredError, ValueTypeError
from .family import Family

_GROUPS = {3: 1, 15: 2}  # stage group: version
_GAIN_WORDS = ("ControllerWord1", "ControllerWord2", "ControllerWord3")


class _ModulationData(ctypes.Structure):
    """DSCModulationData of the public header."""
    _fields_ = [("settings", ctypes.c_uint8 * 8), ("selector", ctypes.c_uint8),
                ("reserved9", ctypes.c_uint8 * 3)]


class Calorimetry(Family):
    """A calorimetry stage: box.calorimetry.send_gain(2, 1, 1);
    box.calorimetry.count; heating is box.heating."""

    NEEDS = "a calorimetry stage"

    @classmethod
    def present(cls, box):
        return box.stage_group in _GROUPS

    @property
    def STREAM_VALUES(self):  # noqa: N802 (the family protocol's name)
        return ("DscCount", "DscPower", "Heater2Temp") if self.version == 2 else ("DscCount", "Heater2Temp")

    @property
    def version(self):
        """1 (group 3) or 2 (group 15, which also reports the power)."""
        return _GROUPS[self.box.stage_group]

    count = property(lambda self: self.box.get("DscCount"))
    temperature = property(lambda self: self.box.get("Heater1Temp"))
    heater2_temperature = property(lambda self: self.box.get("Heater2Temp"))

    @property
    def power(self):
        """The calorimetry power (version 2.0 stages)."""
        if self.version != 2:
            raise NotAnsweredError("a version 1.0 calorimetry stage reports no power")
        return self.box.get("DscPower")

    @property
    def gain(self):
        """The three gain words as the connection holds them."""
        return tuple(self.box.get(word) for word in _GAIN_WORDS)

    def send_gain(self, word1, word2, word3):
        """Stores the three gain words and sends them to the stage."""
        words = (word1, word2, word3)
        for number, word in enumerate(words, 1):
            if isinstance(word, bool) or not isinstance(word, int) or not 0 <= word < 1 << 32:
                raise ValueTypeError("gain word %d is a whole number from 0 to %d, not %r"
                                     % (number, (1 << 32) - 1, word))
        for name, word in zip(_GAIN_WORDS, words):
            self.box.set(name, word)
        if not self.box._msg("DscSendGainValues").vBoolean:
            raise NotAnsweredError("%s did not take the gain words" % self.box.target)

    def send_modulation(self, selector, settings=b""):
        """Sends the modulation settings: `selector` 0 to 255 and up to 8
        bytes of settings (the rest zero), passed through unchanged."""
        if isinstance(selector, bool) or not isinstance(selector, int) or not 0 <= selector <= 255:
            raise ValueTypeError("the modulation selector is a whole number from 0 to 255, not %r"
                                 % (selector,))
        try:
            settings = bytes(settings)
        except (TypeError, ValueError):
            raise ValueTypeError("the modulation settings are up to 8 bytes, not %r" % (settings,)) from None
        if len(settings) > 8:
            raise ValueTypeError("the modulation settings are up to 8 bytes, not %d" % len(settings))
        record = _ModulationData()
        record.selector = selector
        ctypes.memmove(record.settings, settings, len(settings))
        if not self.box._msg("DscSendModulationData", ctypes.addressof(record)).vBoolean:
            raise NotAnsweredError("%s did not take the modulation settings" % self.box.target)
