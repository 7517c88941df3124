"""Change events follow the box: a command that heats, then the
temperature's events and State's MOVING and ON; a recording made by
command."""
import csv
import json

import tango
from conftest import FAST, controller


def test_heating_command_pushes_temperature_and_state_events(events):
    with controller(Simulate="standard", SimSpeed=FAST) as proxy:
        proxy.Heater1Rate = 30.0
        temperature = events(proxy, "Heater1Temp")
        states = events(proxy, "State")
        start = temperature.wait_for(lambda v: True, "first")
        states.wait_for(lambda s: s == tango.DevState.ON, "idle")
        proxy.HeatTo([start + 10.0])
        states.wait_for(lambda s: s == tango.DevState.MOVING, "ramping")
        assert "heater 1 ramps" in proxy.status()
        temperature.wait_for(lambda v: v >= start + 5.0, "warmer")
        # The ramp's set point at the limit: it holds there, idle again.
        states.wait_for(lambda s: s == tango.DevState.ON, "at the limit")
        temperature.wait_for(lambda v: abs(v - (start + 10.0)) < 0.5, "at the limit")
        proxy.StopHeating()


def test_written_value_pushes_a_change_event(events):
    with controller(Simulate="standard", SimSpeed=FAST) as proxy:
        limit = events(proxy, "Heater1Limit")
        limit.wait_for(lambda v: True, "first")
        proxy.Heater1Limit = 77.7
        limit.wait_for(lambda v: v == 77.7, "new limit")


def test_recording_by_command(tmp_path, events):
    path = tmp_path / "run.csv"
    with controller(Simulate="standard", SimSpeed=FAST) as proxy:
        proxy.StartRecording(str(path))
        temperature = events(proxy, "Heater1Temp")
        proxy.HeatTo([60.0, 60.0])
        for _ in range(3):  # a few replies of the box go by
            temperature.wait_for(lambda v: True, "reply")
        proxy.StopRecording()
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    assert "Heater 1 Temp" in rows[0]
    assert json.loads((tmp_path / "run.csv.json").read_text())["columns"] == [c for c in rows[0] if c]
