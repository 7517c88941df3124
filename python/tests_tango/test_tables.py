"""The device's tables without a box: the command table names families and
methods the package has, and the docs list every command; State follows
the link, the controller's error and the status word in that order."""
import os

import pytest
import tango
from quorix import Status, catalogue, families
from quorix.errors import ConnectionLostError
from quorix.families.motors import Axis

from quorix_tango import commands, state
from quorix_tango.device import QuorixController

DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "tango.md")


@pytest.mark.parametrize("row", commands.COMMANDS, ids=[r.name for r in commands.COMMANDS])
def test_command_rows_name_what_the_package_has(row):
    if row.family is None:
        owner = QuorixController
    else:
        family = families.row(row.family)
        assert family is not None, "no family %r in quorix.families" % row.family
        owner = family.load()
    path = row.method.rstrip("=").split(".")
    if len(path) == 2:  # a motor axis: motors.<axis>.<method>
        owner = Axis
    assert hasattr(owner, path[-1]), "%s has no %s" % (owner.__name__, path[-1])
    with open(DOCS, encoding="utf-8") as f:
        assert "`%s`" % row.name in f.read(), "docs/tango.md does not list %s" % row.name


def test_command_names_are_unique():
    names = [row.name for row in commands.COMMANDS]
    assert len(names) == len(set(names))


def bits(*flags):
    numbers = dict((name, bit) for bit, name in catalogue.STATUS_FLAGS)
    return Status(sum(1 << numbers[f] for f in flags))


class FakeBox:
    """What state.reading_of asks of a box."""

    target = "box"

    def __init__(self, flags=(), error=0, lost=False, moving=()):
        self.status = bits(*flags)
        self.controller_error = (error, "No Error" if not error else "the cooling water is too warm")
        self.lost = ConnectionLostError("the connection to box was lost (SerialSendFailed)") if lost else None
        self._moving = moving
        self.families = ["motors"] if moving else []
        self.controller = type("C", (), {"name": "QX C56"})()
        self.stage = type("S", (), {"name": "QX HS600", "group_name": "Standard"})()

    @property
    def motors(self):
        box = self

        class Motors:
            axes = ["x", "y"]

            def axis(self, name):
                return type("A", (), {"moving": name in box._moving})()
        return Motors()


# (box, State, words of the Status)
READINGS = [
    (None, tango.DevState.FAULT, "DISCONNECTED: down"),
    (FakeBox(lost=True, error=13), tango.DevState.FAULT, "DISCONNECTED: down"),
    (FakeBox(error=13, flags=("heater1Started",)), tango.DevState.ALARM, "controller error 13"),
    (FakeBox(flags=("controllerError",)), tango.DevState.ALARM, "controller error 0"),
    (FakeBox(flags=("heater1Started",)), tango.DevState.MOVING, "heater 1 ramps"),
    (FakeBox(flags=("heater1Started", "heater1RampSetPoint")), tango.DevState.ON, "idle; box: QX C56 with QX HS600"),
    (FakeBox(flags=("vacuumCtrlStarted",), moving=("y",)), tango.DevState.MOVING,
     "vacuum control ramps; the y axis moves"),
    (FakeBox(flags=("humidityCtrlStarted", "humidityRampSetPoint")), tango.DevState.ON, "idle"),
]


@pytest.mark.parametrize("box,expected,words", READINGS)
def test_state_and_status(box, expected, words):
    reading = state.reading_of(box, "down")
    assert reading.state == expected
    assert words in reading.status
