"""The Tango attributes of a box: one per value that the box's stage, cards,
bus devices or the controller itself answer, typed, formatted and bounded
from the catalogue and the box's own limits.

This module only describes the attributes (AttributeSpec); the device turns
them into Tango attributes and reads and writes them through the box.
"""
from collections import namedtuple

import tango
from quorix import catalogue, owners
from quorix.errors import QuorixError

# How each catalogue member appears in Tango: (data type, data format,
# spectrum length, printf format when the box gives no resolution).
_MEMBERS = {
    "Float32": (tango.CmdArgType.DevDouble, tango.AttrDataFormat.SCALAR, 0, "%.6g"),
    "Uint32SetFloat32Get": (tango.CmdArgType.DevDouble, tango.AttrDataFormat.SCALAR, 0, "%.6g"),
    "Boolean": (tango.CmdArgType.DevBoolean, tango.AttrDataFormat.SCALAR, 0, "%d"),
    "Uint32": (tango.CmdArgType.DevULong, tango.AttrDataFormat.SCALAR, 0, "%d"),
    "TSTMode": (tango.CmdArgType.DevULong, tango.AttrDataFormat.SCALAR, 0, "%d"),
    "Uint16": (tango.CmdArgType.DevUShort, tango.AttrDataFormat.SCALAR, 0, "%d"),
    "FloatPair": (tango.CmdArgType.DevDouble, tango.AttrDataFormat.SPECTRUM, 2, "%.6g"),
}

# Values that only service people change or read (calibration tables, the
# controller's raw words, identity tests): Jive and Taurus hide them unless
# asked for the expert view.
_EXPERT_PREFIXES = ("SampleCal", "ControllerWord", "ControllerSetting", "StageId", "CommsType",
                    "Heater1RunningWord", "TriggerSignal", "StageInfo")


class AttributeSpec(namedtuple("AttributeSpec",
                               "name entry dtype dformat max_dim_x writable unit format "
                               "low high expert description")):
    """One attribute: `name` is the catalogue name, `entry` its catalogue
    entry; `low`/`high` the box's range (None where it has none)."""

    __slots__ = ()

    def tango_kwargs(self):
        """Keyword arguments of tango.server.attribute."""
        access = tango.AttrWriteType.READ_WRITE if self.writable else tango.AttrWriteType.READ
        kwargs = dict(name=self.name, dtype=self.dtype, dformat=self.dformat, access=access,
                      unit=self.unit, format=self.format, doc=self.description, label=self.name,
                      display_level=tango.DispLevel.EXPERT if self.expert else tango.DispLevel.OPERATOR)
        if self.max_dim_x:
            kwargs["max_dim_x"] = self.max_dim_x
        if self.low is not None:
            kwargs["min_value"] = _limit_text(self, self.low)
        if self.high is not None:
            kwargs["max_value"] = _limit_text(self, self.high)
        return kwargs


def _limit_text(spec, number):
    if spec.dtype in (tango.CmdArgType.DevULong, tango.CmdArgType.DevUShort):
        return str(int(number))
    return repr(float(number))


def attribute_of(entry):
    """True when a value becomes an attribute: something to read (records
    are raw bytes for the families to decode, commands are no quantities)."""
    return entry.readable and entry.member in _MEMBERS


def _range(box, entry):
    """(low, high) the box gives for a value, None for a side it leaves
    open; both None where it answers no range (0 to 0)."""
    if not entry.has_limits or entry.member in ("Boolean", "Uint32SetFloat32Get"):
        return None, None
    try:
        low, high = box.limits(entry)
    except QuorixError:
        return None, None
    if low is not None and high is not None and not high > low:
        return None, None
    if low is None and high is not None and not high > 0:
        return None, None
    return low, high


def _format(box, entry, fallback):
    if "r" not in entry.ops or entry.member not in ("Float32", "FloatPair"):
        return fallback
    try:
        decimals, step = box.resolution(entry)
    except QuorixError:
        return fallback
    if decimals <= 0 and not step > 0:
        return fallback
    return "%%.%df" % max(decimals, 0)


def spec_of(box, entry):
    """The AttributeSpec of one value on a connected box."""
    dtype, dformat, max_dim_x, fallback = _MEMBERS[entry.member]
    low, high = _range(box, entry)
    who = " or ".join(owners.owners(entry))
    description = "%s (stage value %d), answered by %s" % (entry.name, entry.number, who)
    if low is not None and high is not None:
        description += "; the box's range is %g to %g" % (low, high)
    return AttributeSpec(entry.name, entry, dtype, dformat, max_dim_x, entry.writable,
                         owners.unit(entry), _format(box, entry, fallback), low, high,
                         entry.name.startswith(_EXPERT_PREFIXES), description)


def specs_of(box):
    """The AttributeSpecs of every value the box answers, in catalogue order."""
    parts = owners.parts_of(box)
    return [spec_of(box, entry) for entry in owners.answered(parts) if attribute_of(entry)]


def main_values(box):
    """The values of the box's device families (what a stream reads by
    default): the attributes worth Tango's polling."""
    return [catalogue.lookup(name).name for name in box.stream_values()]


def to_tango(spec, reading):
    """A reading of the box as the attribute's Tango value."""
    if spec.dformat == tango.AttrDataFormat.SPECTRUM:
        return list(reading)
    return reading


def from_tango(spec, written):
    """A written Tango value as the box's setting."""
    member = spec.entry.member
    if member == "FloatPair":
        values = list(written)
        if len(values) != 2:
            raise ValueError("%s takes two numbers, not %d" % (spec.name, len(values)))
        return tuple(float(v) for v in values)
    if member == "Uint32SetFloat32Get":
        return written  # the package checks that it is whole
    if member == "Boolean":
        return bool(written)
    if member in ("Uint32", "Uint16", "TSTMode"):
        return int(written)
    return float(written)
