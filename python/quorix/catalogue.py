"""The value catalogue: names, numbers, how each value travels, and the
conversions between Python values and the eight bytes of a Variant."""
import difflib
import math
import struct
from collections import namedtuple

from . import _catalogue
from .errors import UnknownValueError, ValueTypeError

_PREFIX = "estagevaluetype"


class Value(namedtuple("Value", "number name member ops record_bytes")):
    """One catalogue entry: `member` says how it travels (Float32, Boolean,
    Uint32, Uint16, FloatPair, TSTMode, Record, Uint32SetFloat32Get, None),
    `ops` the letters g get, s set, M/m maximum/minimum, r resolution,
    i indexed get."""

    __slots__ = ()

    @property
    def readable(self):
        return "g" in self.ops

    @property
    def writable(self):
        return "s" in self.ops

    @property
    def has_limits(self):
        return "M" in self.ops or "m" in self.ops

    @property
    def is_command(self):
        """Written without a value (the member is None)."""
        return self.writable and self.member == "None"


VALUES = tuple(Value(*row) for row in _catalogue.VALUES)

# Whole-number settings whose limits the library answers as whole numbers
# (vUint32); every other value's limits are floats, CrxSetting63's too.
INTEGER_LIMITS = frozenset(("ControllerSetting50", "CrxCondenserLedLevel", "StageMotorSetting"))
# Records the library copies into the caller's buffer while its result
# stays zero: whether they were answered shows only in the buffer.
RECORDS_ANSWERED_BY_COPY = frozenset(("HssCardData",))
_BY_NAME = {v.name.lower(): v for v in VALUES}

MESSAGES = dict(_catalogue.MESSAGES)
SDK_ERRORS = dict(_catalogue.SDK_ERRORS)
STATUS_FLAGS = tuple(_catalogue.STATUS_FLAGS)
STAGE_CONFIG_FLAGS = tuple(_catalogue.STAGE_CONFIG_FLAGS)
STAGE_GROUPS = {number: name for name, number in _catalogue.STAGE_GROUPS}
OPTION_BOARD_TYPES = {number: name for name, number in _catalogue.OPTION_BOARD_TYPES}
BUS_DEVICES = {number: name for name, number in _catalogue.BUS_DEVICES}
CONNECTION_STATUS = tuple(_catalogue.CONNECTION_STATUS)
CONTROLLER_ERROR_MESSAGES = dict(_catalogue.CONTROLLER_ERROR_MESSAGES)


def lookup(key):
    """The catalogue entry for a name (any case, with or without the
    eStageValueType prefix), a number, or a Value; UnknownValueError
    otherwise, with close names as suggestions."""
    if isinstance(key, Value):
        return key
    if isinstance(key, bool):
        raise UnknownValueError("unknown value %r: name a value or give its number" % (key,), key)
    if isinstance(key, int):
        if 0 <= key < len(VALUES):
            return VALUES[key]
        raise UnknownValueError("unknown value number %d (values are numbered 0 to %d)"
                                % (key, len(VALUES) - 1), key)
    if not isinstance(key, str):
        raise UnknownValueError("unknown value %r: name a value or give its number" % (key,), key)
    text = key.strip().lower()
    if text.startswith(_PREFIX):
        text = text[len(_PREFIX):]
    if text.isdigit():
        return lookup(int(text))
    entry = _BY_NAME.get(text)
    if entry is not None:
        return entry
    close = difflib.get_close_matches(text, list(_BY_NAME), n=3, cutoff=0.75)
    suggestions = [_BY_NAME[c].name for c in close]
    message = "unknown value %r" % key
    if suggestions:
        message += "; did you mean %s?" % _either(suggestions)
    else:
        message += " (values are named as in QuorixValues.h, e.g. Heater1Temp, or numbered 0 to %d)" % (
            len(VALUES) - 1)
    raise UnknownValueError(message, key, suggestions)


def _either(names):
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " or " + names[-1]


def f32(bits):
    """The float in the low four bytes of `bits`, as the shortest decimal
    that is the same 32-bit float (25.0, 28.81; not 28.809999465942383)."""
    value = struct.unpack("<f", struct.pack("<I", bits & 0xFFFFFFFF))[0]
    return shortest_f32(value)


def shortest_f32(value):
    if not math.isfinite(value):
        return value
    packed = struct.pack("<f", value)
    for digits in range(1, 10):
        candidate = float("%.*g" % (digits, value))
        if struct.pack("<f", candidate) == packed:
            return candidate
    return value


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def from_variant(entry, bits):
    """The Python value of a read of `entry` whose result Variant holds
    `bits` (a 64-bit integer)."""
    member = entry.member
    if member in ("Float32", "Uint32SetFloat32Get"):
        return f32(bits)
    if member == "Boolean":
        return bool(bits & 0xFF)
    if member in ("Uint32", "TSTMode"):
        return bits & 0xFFFFFFFF
    if member == "Uint16":
        return bits & 0xFFFF
    if member == "FloatPair":
        return (f32(bits), f32(bits >> 32))
    return None


def _number(entry, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueTypeError("%s takes a number, not %r" % (entry.name, value))
    if not math.isfinite(value):
        raise ValueTypeError("%s takes a finite number, not %r" % (entry.name, value))
    return float(value)


def _integer(entry, value, bits):
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise ValueTypeError("%s takes a whole number, not %r" % (entry.name, value))
    if not 0 <= value < (1 << bits):
        raise ValueTypeError("%s takes a whole number from 0 to %d, not %d"
                             % (entry.name, (1 << bits) - 1, value))
    return value


def to_variant(entry, value):
    """The Variant bits of a write of `value` to `entry`; ValueTypeError
    when the value does not suit the catalogue's type."""
    member = entry.member
    if member == "None":
        if value is not None:
            raise ValueTypeError("%s is a command and takes no value" % entry.name)
        return 0
    if value is None:
        raise ValueTypeError("%s needs a value" % entry.name)
    if member == "Float32":
        number = _number(entry, value)
        if abs(number) > 3.4028234663852886e38:
            raise ValueTypeError("%s: %r does not fit a 32-bit float" % (entry.name, value))
        return f32_bits(number)
    if member == "Boolean":
        if isinstance(value, bool) or value in (0, 1):
            return int(bool(value))
        raise ValueTypeError("%s takes True or False, not %r" % (entry.name, value))
    if member in ("Uint32", "TSTMode", "Uint32SetFloat32Get"):
        return _integer(entry, value, 32)
    if member == "Uint16":
        return _integer(entry, value, 16)
    if member == "FloatPair":
        try:
            first, second = value
        except (TypeError, ValueError):
            raise ValueTypeError("%s takes a pair of numbers, not %r" % (entry.name, value)) from None
        return f32_bits(_number(entry, first)) | (f32_bits(_number(entry, second)) << 32)
    raise ValueTypeError("%s cannot be written" % entry.name)
