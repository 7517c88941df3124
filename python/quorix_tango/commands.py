"""The Tango commands of a box, one table for every device family.

A row names the Tango command, the family attribute of quorix.Box that must
be present for the command to exist on a device (None: every box), the
method called on it (dotted for a part of the family, "name=" to assign a
property), the argument's Tango type (DevVoid: none) and what it does.  The
device adds the commands of the families its box has; adding a family's
commands is rows under its marker comment, nothing else.
"""
from collections import namedtuple

import tango

V = tango.CmdArgType.DevVoid
D = tango.CmdArgType.DevDouble
S = tango.CmdArgType.DevString
U = tango.CmdArgType.DevUShort
DA = tango.CmdArgType.DevVarDoubleArray


class CommandRow(namedtuple("CommandRow", "name family method argin doc")):
    """One Tango command: family.method(argument)."""

    __slots__ = ()

    def target(self, box, device):
        """The object whose method the command calls: the box's family, or
        the device itself for the rows without a family."""
        owner = device if self.family is None else getattr(box, self.family)
        path = self.method.rstrip("=").split(".")
        for part in path[:-1]:
            owner = getattr(owner, part)
        return owner, path[-1]

    def run(self, box, device, argument=None):
        owner, name = self.target(box, device)
        if self.method.endswith("="):
            setattr(owner, name, argument)
            return None
        call = getattr(owner, name)
        if self.argin == V:
            return call()
        if self.argin == DA:
            return call(*argument)
        return call(argument)


COMMANDS = [
    # recording (every box)
    CommandRow("StartRecording", None, "start_recording", S,
               "records the box's data file to the path given (a CSV file, with PATH.json beside it)"),
    CommandRow("StopRecording", None, "stop_recording", V,
               "ends the recording; the file is complete at its path"),
    # heating
    CommandRow("StartHeating", "heating", "start", V,
               "starts heater 1's ramp towards Heater1Limit at Heater1Rate"),
    CommandRow("HeatTo", "heating", "start", DA,
               "starts heater 1's ramp: [limit in C] or [limit, rate in C/min]"),
    CommandRow("StopHeating", "heating", "stop", V, "stops heater 1"),
    # motors
    CommandRow("MoveX", "motors", "x.move", D, "moves the X axis to the position given"),
    CommandRow("StopX", "motors", "x.stop", V, "stops the X axis"),
    CommandRow("MoveY", "motors", "y.move", D, "moves the Y axis to the position given"),
    CommandRow("StopY", "motors", "y.stop", V, "stops the Y axis"),
    CommandRow("MoveZ", "motors", "z.move", D, "moves the Z axis to the position given"),
    CommandRow("StopZ", "motors", "z.stop", V, "stops the Z axis"),
    CommandRow("MoveValve", "motors", "valve.move", D, "moves the vacuum valve motor to the position given"),
    CommandRow("StopValve", "motors", "valve.stop", V, "holds the vacuum valve motor where it is"),
    # vacuum
    CommandRow("StartVacuum", "vacuum", "start", V, "starts vacuum control towards VacuumSetPoint"),
    CommandRow("StopVacuum", "vacuum", "stop", V, "stops vacuum control"),
    # humidity
    CommandRow("StartHumidity", "humidity", "start", V, "starts humidity control towards HumiditySetPoint"),
    CommandRow("StopHumidity", "humidity", "stop", V, "stops humidity control"),
    # pump
    CommandRow("PumpAuto", "pump", "auto", V, "the controller sets the pump's speed from the heating ramp"),
    CommandRow("PumpManual", "pump", "manual", V, "the pump runs at the speed set with PumpSpeed"),
    CommandRow("PumpSpeed", "pump", "speed=", U, "sets the pump's speed, 0 to 100"),
    # tensile
    CommandRow("TensileMode", "tensile", "mode=", S,
               "sets the test's mode: velocity, step, cycle, force, relax or stop"),
    CommandRow("TensileStart", "tensile", "start", V, "starts the jaws in the current mode"),
    CommandRow("TensileStop", "tensile", "stop", V, "stops the jaws"),
    CommandRow("TensileHome", "tensile", "home", V, "drives the jaws to their home position"),
    CommandRow("TensileZeroForce", "tensile", "zero_force", V, "takes the present force as zero"),
    CommandRow("TensileZeroPosition", "tensile", "zero_position", V, "takes the present position as zero"),
    # shear
    # correlative
    # plunger
    # calorimetry
    # cooling
]


def rows_for(box):
    """The rows of what `box` has: those of every box, and those whose
    family (and the part of it named, such as a motor axis) it has."""
    families = set(box.families)
    rows = []
    for entry in COMMANDS:
        if entry.family is not None:
            if entry.family not in families:
                continue
            try:
                entry.target(box, None)
            except AttributeError:  # NoSuchDeviceError is one: an axis the box lacks
                continue
        rows.append(entry)
    return rows


def row(name):
    for entry in COMMANDS:
        if entry.name == name:
            return entry
    return None
