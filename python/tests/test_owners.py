"""Which part of a box answers each value: the package's tables agree with
the quorix tool's, and pick the values of the parts a box has."""
import os
import re

import pytest

from quorix import owners
from quorix.owners import Parts

TOOL_TABLE = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "ValueTable.cpp")


def tool_rows(name, pattern):
    with open(TOOL_TABLE, encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"\b%s\[\] = \{(.*?)\n\};" % name, text, re.S)
    assert body, "%s not found in %s" % (name, TOOL_TABLE)
    return re.findall(pattern, body[1])


def test_tables_agree_with_the_tools():
    assert [(int(a), int(b), t) for a, b, t in tool_rows("kOwners", r'\{(\d+), (\d+), "([^"]*)"\}')] \
        == list(owners.OWNERS)
    assert [(int(a), int(b), t) for a, b, t in tool_rows("kUnits", r'\{(\d+), (\d+), "([^"]*)"\}')] \
        == list(owners.UNITS)
    classes = {name: tuple(groups.replace("eStageGroup", "").replace(" ", "").split(","))
               for name, groups in tool_rows("kStageClasses", r'\{"(\w+)", \{([^}]*)\}\}')}
    assert classes == owners.STAGE_CLASSES


# (box, values it answers, values it does not)
BOXES = [
    (Parts(0, (), ()), ["Heater1Temp", "Heater3Temp", "HumidityData", "HoldTime", "ControllerWord17"],
     ["Vacuum", "MotorSetPointX", "Humidity", "Reserved6", "TstForce"]),
    (Parts(4, (4, 7, 14, 15), ()), ["Vacuum", "VacuumSetPoint", "MotorSetPointX", "ValveMotorActual"],
     ["MotorSetPointY", "HumidityData", "Heater3Temp"]),
    (Parts(13, (), (1, 2)), ["Vacuum", "Humidity", "HumiditySetPoint", "HumidityTemp"], ["VacuumSetPoint"]),
    (Parts(18, (), ()), ["Heater1Rate"], ["Heater1Temp", "WaterCoolingTemp"]),
    # A group that makes no stage: only the controller's own values.
    (Parts(10, (), ()), ["HoldTime", "Heater1Power"], ["Heater1Temp", "Heater1Rate"]),
]


@pytest.mark.parametrize("parts,answered,unanswered", BOXES)
def test_answered_values_follow_the_parts(parts, answered, unanswered):
    names = {entry.name for entry in owners.answered(parts)}
    assert set(answered) <= names
    assert not set(unanswered) & names


@pytest.mark.parametrize("value,unit", [("Heater1Temp", "°C"), ("heater1rate", "°C/min"),
                                        ("HumiditySetPoint", "%"), ("Vacuum", ""), (88, "s")])
def test_units(value, unit):
    assert owners.unit(value) == unit


def test_parts_of_a_simulated_box(vacuum_stage):
    parts = owners.parts_of(vacuum_stage)
    assert parts == Parts(4, (4, 7, 14, 15), ())
    assert owners.answers("MotorSetPointX", parts)
