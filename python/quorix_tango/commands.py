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
UA = tango.CmdArgType.DevVarULongArray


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
        if self.argin in (DA, UA):
            # Tango hands arrays over as numpy arrays: the families take
            # plain Python numbers.
            return call(*[getattr(item, "item", lambda i=item: i)() for item in argument])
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
    CommandRow("ShearApply", "shear", "apply", V, "hands the run of HssMode, HssGap, HssRate, ... to the card"),
    CommandRow("ShearStart", "shear", "start", V, "applies the run and starts it"),
    CommandRow("ShearStop", "shear", "stop", V, "stops both motors, holding the gap where it is"),
    CommandRow("ShearReference", "shear", "reference", V, "moves the gap to the reference switch"),
    CommandRow("ShearJogGap", "shear", "jog_gap", D, "moves the gap to the target given, um"),
    CommandRow("ShearEndJogGap", "shear", "end_jog_gap", V, "ends the gap jog"),
    CommandRow("ShearJogRotation", "shear", "jog_rotation", D,
               "turns the plate at the turns per second given (negative: the other way)"),
    CommandRow("ShearEndJogRotation", "shear", "end_jog_rotation", V, "ends the rotation jog"),
    CommandRow("ShearCalibrate", "shear", "calibrate", U, "starts the sensor calibration given, 0 to 3"),
    # correlative
    # plunger
    CommandRow("PlungerStart", "plunger", "start", S,
               "starts a function: incubator, bath, glow, suction, fill or nitrogen"),
    CommandRow("PlungerStop", "plunger", "stop", S, "stops a function"),
    CommandRow("PlungerRunScript", "plunger", "start_script", S,
               "starts a script written as text, one step a line or ';' between steps "
               "(e.g. 'move1 500 1200; output 1 2000; glow start; pause 200'); "
               "State is MOVING while it runs"),
    CommandRow("PlungerStopScript", "plunger", "stop_script", V, "stops the running script"),
    # calorimetry
    CommandRow("CalorimetryGain", "calorimetry", "send_gain", UA,
               "stores the three gain words given and sends them to the stage"),
    # freeze drying
    CommandRow("FreezeDryingSetPoint", "freeze_drying", "send_setpoint", D,
               "sends the chamber's vacuum set point, mbar (0 vents)"),
    # cooling
    CommandRow("CoolingStart", "cooling", "start", V, "starts the water cooling pump"),
    CommandRow("CoolingStop", "cooling", "stop", V, "stops the water cooling pump"),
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
