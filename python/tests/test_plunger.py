"""The plunger family against a simulated plunger: readings, the
functions it switches, scripts, and a step that times out."""
import math

import pytest

import quorix
from conftest import DEADLINE, FAST
from quorix.families.plunger import MAX_STEPS, Step, parse_script, step

_SUCTION, _NITROGEN = 1 << 0, 1 << 1  # the simulated unit's status word bits


@pytest.fixture(scope="module")
def plunger_box():
    with quorix.connect(simulate="plunger-stage", sim_speed=FAST) as connection:
        yield connection


def test_the_readings_and_settings_read_as_the_unit_has_them(plunger_box):
    box, plunger = plunger_box, plunger_box.plunger
    assert (plunger.incubator_temperature, plunger.bath_temperature) == (25.0, 25.0)
    assert plunger.axes == ((0.0, True), (0.0, True))
    assert plunger.glow_status == 1 << 17 and not plunger.glowing
    assert plunger.output == 0 and not plunger.filling and not plunger.script_running
    assert box.read("PlungerGlowParam1003", "PlungerGlowParam1004", "PlungerSuctionParam1000",
                    "PlungerAutoFillParam1009") == {
        "PlungerGlowParam1003": 500.0, "PlungerGlowParam1004": 12.0,
        "PlungerSuctionParam1000": 50.0, "PlungerAutoFillParam1009": -145.0}
    # A stored setting reads back; the temperatures keep reading the measurement.
    box.set("PlungerAutoFillParam1012", 7000)
    assert box.get("PlungerAutoFillParam1012") == 7000.0
    box.set("PlungerIncubatorTemp", 30)
    assert box.get("PlungerIncubatorTemp") == 25.0


@pytest.mark.parametrize("name, setting, running", [
    ("incubator", 37, lambda p: p.incubator_temperature > 26),
    ("bath", -100, lambda p: p.bath_temperature < 20),
    ("suction", 40, lambda p: p.status_word & _SUCTION),
    ("nitrogen", None, lambda p: p.status_word & _NITROGEN),
    ("fill", None, lambda p: p.filling),
    ("glow", 60, lambda p: p.glowing),  # seconds: long enough to be seen
])
def test_each_function_starts_and_stops(plunger_box, name, setting, running):
    box, plunger = plunger_box, plunger_box.plunger
    plunger.start(name, setting=setting)
    box.wait_for(lambda: running(plunger), DEADLINE, "%s running" % name)
    plunger.stop(name)
    if name in ("suction", "nitrogen", "fill", "glow"):  # what the unit shows as switched
        box.wait_for(lambda: not running(plunger), DEADLINE, "%s stopped" % name)


@pytest.mark.parametrize("call, text", [
    (lambda p: p.start("oven"), "no plunger function 'oven'"),
    (lambda p: p.start("fill", setting=3), "the fill takes no setting"),
    (lambda p: p.start("bath", setting=math.nan), "finite number"),
    (lambda p: p.start("bath", setting="cold"), "finite number"),
])
def test_bad_function_arguments_are_refused(plunger_box, call, text):
    with pytest.raises(quorix.ValueTypeError, match=text):
        call(plunger_box.plunger)


def test_a_script_moves_the_axes_and_sets_the_output(plunger_box):
    plunger = plunger_box.plunger
    plunger.run_script([("move1", 5000, 1200), step("move2", 5000, 300), ("output", 2000, 1),
                        ("pause", 100)], timeout=DEADLINE)
    assert plunger.axes == ((1200.0, True), (300.0, True)) and plunger.output == 1
    plunger.run_script([Step(2, 2000, 0), ("move1", 5000, 0)], timeout=DEADLINE)
    assert plunger.axes[0] == (0.0, True) and plunger.output == 0


@pytest.mark.parametrize("steps, error, text", [
    ([], quorix.ValueTypeError, "at least one step"),
    ("move1 500 1200", quorix.ValueTypeError, "not text"),
    ([("jump", 1, 2)], quorix.ValueTypeError, "no script step 'jump'"),
    ([("pause", math.inf)], quorix.ValueTypeError, "step 1's first value"),
    ([("reset",), 5], quorix.ValueTypeError, "step 2: 5 is no step"),
    ([Step(-1, 0, 0)], quorix.ValueTypeError, "the type is a whole number"),
    ([("pause", 1)] * (MAX_STEPS + 1), quorix.ValueTypeError, "at most 1024 steps"),
    # What only the library knows to refuse: the whole script, nothing run.
    ([("pause", 1), ("move1", 0, 100)], quorix.NotAnsweredError, "refused the script"),
    ([("output", 100, 5)], quorix.NotAnsweredError, "refused the script"),
])
def test_a_bad_script_is_refused_whole(plunger_box, steps, error, text):
    with pytest.raises(error, match=text):
        plunger_box.plunger.run_script(steps)
    assert not plunger_box.plunger.script_running


def test_a_script_written_as_text_reads_as_the_tool_reads_its_files():
    text = """
        move1 500 1200     # axis 1 to 1200 at 500 a second
        MOVE2 800 -300; output 1 2000; output 0
        reset
        glow start ; glow stop
        pause 200          # milliseconds
    """
    assert parse_script(text) == [Step(0, 500, 1200), Step(1, 800, -300), Step(2, 2000, 1),
                                  Step(2, 0, 0), Step(3, 0, 0), Step(4, 1, 0), Step(4, 0, 0),
                                  Step(5, 200, 0)]


@pytest.mark.parametrize("text, message", [
    ("", "has no steps"),
    ("# a comment only\n ; ;", "has no steps"),
    ("jump 1 2", r"step 1 \(line 1, 'jump 1 2'\): no script step 'jump'"),
    ("reset\nmove1 500", r"step 2 \(line 2, 'move1 500'\): move1 takes a velocity and a target"),
    ("move2 0 100", "the velocity of move2 must be above 0"),
    ("move1 fast 100", "the velocity is a number, not 'fast'"),
    ("move1 500 nan", "the target is a finite number"),
    ("output 2", "output takes 0 or 1"),
    ("output 1 -5", "output takes 0 or 1"),
    ("reset now", "reset takes no operands"),
    ("glow 1", "glow takes start or stop"),
    ("pause", "pause takes a time of 0 to 86400000 ms"),
    ("pause 1; pause 86400001", r"step 2 .*pause takes a time"),
    (b"pause 1", "is a string"),
])
def test_a_script_text_that_cannot_be_read_names_the_step(text, message):
    with pytest.raises(quorix.ValueTypeError, match=message):
        parse_script(text)


def test_a_script_started_from_text_runs_without_waiting(plunger_box):
    plunger = plunger_box.plunger
    plunger.start_script("move2 5000 700; pause 3600000")
    assert plunger.script_running
    plunger_box.wait_for(lambda: plunger.axes[1] == (700.0, True), DEADLINE, "axis 2 at 700")
    plunger.stop_script()
    plunger.wait_script(timeout=DEADLINE)
    with pytest.raises(quorix.ValueTypeError, match="no script step 'jump'"):
        plunger.start_script("jump")
    assert not plunger.script_running


def test_a_glow_cannot_start_while_a_script_runs_and_its_stop_ends_the_script(plunger_box):
    plunger = plunger_box.plunger
    plunger.run_script([("pause", 3600 * 1000)], wait=False)
    assert plunger.script_running
    with pytest.raises(quorix.NotAnsweredError, match="a script is running"):
        plunger.start("glow")
    plunger.stop_script()
    plunger.wait_script(timeout=DEADLINE)


def test_a_step_that_times_out_stops_the_script_and_raises():
    # A slow unit: the axis covers a third of the move before the step's
    # deadline (twice the move's time at full speed, plus the slack).
    with quorix.connect(simulate="plunger-stage", sim_speed=0.1) as box:
        with pytest.raises(quorix.QuorixTimeoutError, match="timed out waiting for the unit") as error:
            box.plunger.run_script([("move1", 1000, 1000), ("pause", 1)], timeout=DEADLINE)
        assert quorix.catalogue.SDK_ERRORS[error.value.code] == "PlungerScriptStepFailed"
        assert not box.plunger.script_running
        assert box.plunger.axes[0][0] < 1000
