"""The shear cell family against a simulated shear cell stage with its
two cards: readings, the card's check, runs, jogs and calibration."""
import math

import pytest

import quorix
from conftest import DEADLINE, FAST

RUN = dict(mode="steady", gap=500, rate=10, frequency=1, strain=1, direction=0)


@pytest.fixture(scope="module")
def shear_box():
    with quorix.connect(simulate="shear-stage", sim_speed=FAST) as connection:
        yield connection


def test_the_stage_and_card_values_read_as_the_box_has_them(shear_box):
    # First in the module: the box as it started.
    box = shear_box
    readings = box.read("HssGapPos", "HssStatus", "Heater1Temp", "Heater2Temp", "HssGapVel",
                        "HssRotVel", "HssMode", "HssDirection", "HssSensorCalDone")
    assert readings == {"HssGapPos": 1000.0, "HssStatus": readings["HssStatus"], "Heater1Temp": 25.0,
                        "Heater2Temp": 25.0, "HssGapVel": 300.0, "HssRotVel": 0.5, "HssMode": 0.0,
                        "HssDirection": False, "HssSensorCalDone": False}
    # Rotation and gap stopped, lid on, at the reference switch (1000 um).
    assert readings["HssStatus"] & 0b111001 == 0b111001
    shear = box.shear
    assert not shear.rotating and not shear.gap_moving and shear.lid_on and shear.at_reference
    assert box.limits("HssGap") == (5.0, 2500.0) and box.limits("HssMode").high == 3.0
    assert box.limits("HssRotVelLimits") == (0.01, 100.0)
    # The card's record, which the library copies with a result of zero.
    assert len(box.get("HssCardData")) == 72


def test_a_box_without_a_shear_card_has_no_card_record(box):
    with pytest.raises(quorix.NotAnsweredError, match="answers HssCardData"):
        box.get("HssCardData")


@pytest.mark.parametrize("change, failed", [
    ({}, []),
    (dict(gap=3000), ["gap"]),
    (dict(gap=1), ["gap", "velocity"]),
    (dict(mode="strain", strain=50000), ["strain"]),
    (dict(mode="oscillation", frequency=0), ["strain", "oscillation"]),
    (dict(rate=1e6), ["velocity"]),
    (dict(mode="gap", rate=1e6), []),  # a gap-only run tests the gap alone
])
def test_the_card_checks_a_run(shear_box, change, failed):
    run = dict(RUN, **change)
    assert shear_box.shear.check(**run) == failed


@pytest.mark.parametrize("call, error, text", [
    (lambda s: s.configure(mode="fast"), quorix.ValueTypeError, "no shear mode 'fast'"),
    (lambda s: s.configure(direction=2), quorix.ValueTypeError, "direction is 0 or 1"),
    (lambda s: s.configure(gap=1e6), quorix.OutOfRangeError, "outside the range 5.0 to 2500.0"),
    (lambda s: s.check(gap=math.nan), quorix.ValueTypeError, "finite number"),
    (lambda s: s.check(speed=3), TypeError, "not speed"),
    (lambda s: s.calibrate(4), quorix.ValueTypeError, "0, 1, 2 or 3"),
    (lambda s: s.calibrate(1.0), quorix.ValueTypeError, "0, 1, 2 or 3"),
    (lambda s: s.calibrate(3, wait=True), quorix.ValueTypeError, "no end"),
    (lambda s: s.jog_gap(800, velocity=0), quorix.ValueTypeError, "positive"),
])
def test_bad_arguments_are_refused_before_anything_is_sent(shear_box, call, error, text):
    before = shear_box.shear.run
    with pytest.raises(error, match=text):
        call(shear_box.shear)
    assert shear_box.shear.run == before


def test_a_run_that_fails_the_check_is_not_applied(shear_box):
    # Each field within its range, the rotation velocity they give not.
    with pytest.raises(quorix.NotAnsweredError, match=r"fails the card's check \(velocity\)"):
        shear_box.shear.apply(**dict(RUN, gap=5, rate=0.003))
    assert not shear_box.shear.rotating


def test_a_run_turns_the_plate_at_its_gap_until_stopped(shear_box):
    box, shear = shear_box, shear_box.shear
    shear.start(**RUN)
    assert shear.run == quorix.families.shear.Run("steady", 500.0, 10.0, 1.0, 1.0, 0)
    box.wait_for(lambda: shear.rotating, DEADLINE, "the plate turning")
    box.wait_for(lambda: abs(shear.gap_position - 500) <= 1, DEADLINE, "the run's gap")
    # While a run holds the cell the reference move is refused.
    with pytest.raises(quorix.NotAnsweredError, match="refused the reference move"):
        shear.reference()
    shear.stop()
    box.wait_for(lambda: not shear.rotating, DEADLINE, "the plate standing")
    assert shear.gap_position == pytest.approx(500, abs=1)


def test_jogs_move_the_gap_and_turn_the_plate(shear_box):
    box, shear = shear_box, shear_box.shear
    box.wait_for(lambda: not shear.rotating and not shear.gap_moving, DEADLINE, "motors standing")
    shear.jog_gap(800, velocity=300)
    box.wait_for(lambda: abs(shear.gap_position - 800) <= 1, DEADLINE, "the gap jog")
    shear.end_jog_gap()
    shear.jog_rotation(0.5)
    box.wait_for(lambda: shear.rotating, DEADLINE, "the rotation jog")
    # The gap may not jog while the plate turns.
    with pytest.raises(quorix.NotAnsweredError, match="refused the gap jog"):
        shear.jog_gap(900)
    shear.end_jog_rotation()
    box.wait_for(lambda: not shear.rotating, DEADLINE, "the end of the rotation jog")


def test_a_sensor_calibration_runs_to_its_end(shear_box):
    box, shear = shear_box, shear_box.shear
    box.wait_for(lambda: not shear.rotating and not shear.gap_moving, DEADLINE, "motors standing")
    assert shear.calibrate(1, wait=True, timeout=DEADLINE) is True
    assert shear.calibration == (True, True)
