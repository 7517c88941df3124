"""Device families: present exactly when the box has them, and each
family's main operations against the simulator."""
import pytest

import quorix
from quorix import families
from quorix.families.family import Family
from conftest import DEADLINE, FAST


@pytest.mark.parametrize("simulate, present", [
    (True, ["heating"]),
    ("vacuum", None),  # a vacuum stage without cards: checked below
    ("vacuum-stage", ["heating", "motors", "vacuum"]),
])
def test_families_follow_the_box(simulate, present):
    with quorix.connect(simulate=simulate, sim_speed=FAST) as box:
        if present is None:  # the stage's gauge, but no control without a card
            assert "vacuum" in box.families and "motors" not in box.families
            assert not box.vacuum.has_control
            with pytest.raises(quorix.NoSuchDeviceError, match="no vacuum card"):
                box.vacuum.start(setpoint=50)
            return
        assert box.families == present
        for name in (row.attribute for row in families.FAMILIES):
            assert hasattr(box, name) == (name in present)
            assert (name in dir(box)) == (name in present)


def test_a_missing_family_says_what_it_needs(box):
    with pytest.raises(quorix.NoSuchDeviceError, match="has no vacuum .a vacuum card or a vacuum stage."):
        box.vacuum
    with pytest.raises(quorix.NoSuchDeviceError, match="has no motors"):
        box.motors
    with pytest.raises(AttributeError) as error:
        box.no_such_thing
    assert not isinstance(error.value, quorix.NoSuchDeviceError)


def test_every_family_row_loads_a_family():
    for row in families.FAMILIES:
        family = row.load()
        assert issubclass(family, Family) and family.NEEDS, row


def test_heating_ramp(own_box):
    heating = own_box.heating
    low, high, fastest = heating.range
    assert (low, high) == (-196.0, 600.0) and fastest > 0
    with pytest.raises(quorix.OutOfRangeError):
        heating.start(limit=high + 1)
    assert not heating.running
    heating.start(limit=40, rate=100)
    assert heating.wait_until(40, tolerance=0.5, timeout=DEADLINE) == pytest.approx(40, abs=0.5)
    assert heating.running and heating.limit == 40.0 and heating.rate == 100.0
    heating.stop()
    own_box.wait_for(lambda: not heating.running, DEADLINE, "the end of heating")


def test_motors(vacuum_stage):
    motors = vacuum_stage.motors
    assert motors.axes == ["x", "valve"]
    low, high = motors.x.limits
    with pytest.raises(quorix.OutOfRangeError):
        motors.x.move(high + 1)
    target = low + 100
    assert motors.x.move(target, velocity=1000, wait=True, timeout=DEADLINE) == pytest.approx(target, abs=1)
    assert not motors.x.moving
    for name in ("y", "tensile"):
        with pytest.raises(quorix.NoSuchDeviceError, match="no motor card for the %s axis" % name):
            getattr(motors, name)
    with pytest.raises(quorix.NoSuchDeviceError, match="no axis 'w'"):
        motors.axis("w")


def test_vacuum(vacuum_stage):
    vacuum = vacuum_stage.vacuum
    assert vacuum.has_control and vacuum.pressure > 100
    with pytest.raises(quorix.OutOfRangeError):
        vacuum.start(setpoint=5000)
    vacuum.start(setpoint=50)
    assert vacuum.wait_until(50, timeout=DEADLINE) <= 50 * 1.05
    assert vacuum.running
    vacuum.stop()
    vacuum_stage.wait_for(lambda: not vacuum.running, DEADLINE, "the end of vacuum control")
