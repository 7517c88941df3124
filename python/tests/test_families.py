"""Device families: present exactly when the box has them, and each
family's main operations against the simulator."""
import pytest

import quorix
from quorix import families
from quorix.families.family import Family
from conftest import DEADLINE, FAST


def _gauge_without_control(box):
    assert not box.vacuum.has_control
    with pytest.raises(quorix.NoSuchDeviceError, match="no vacuum card"):
        box.vacuum.start(setpoint=50)


def _shear_stage_without_card(box):
    assert box.shear.has_stage and not box.shear.has_card
    assert box.shear.gap_position == 1000.0  # the stage reports the gap
    with pytest.raises(quorix.NoSuchDeviceError, match="no shear cell card"):
        box.shear.start(mode="steady", gap=500, rate=10)


def _shear_card_without_stage(box):
    assert box.shear.has_card and not box.shear.has_stage
    box.shear.configure(mode="gap", gap=400)  # the card keeps its run anywhere
    assert box.shear.run.gap == 400.0
    with pytest.raises(quorix.NoSuchDeviceError, match="no shear cell stage"):
        box.shear.check()


@pytest.mark.parametrize("simulate, sim_args, present, more", [
    (True, (), ["heating"], None),
    ("vacuum", (), ["heating", "vacuum"], _gauge_without_control),
    ("vacuum-stage", (), ["heating", "motors", "vacuum"], None),
    ("bus-devices", (), ["heating", "humidity", "pump", "cooling"], None),
    ("tensile-stage", (), ["heating", "motors", "tensile"], None),
    ("shear-stage", (), ["heating", "shear"], None),
    (8, (), ["heating", "shear"], _shear_stage_without_card),
    (True, ("--card", "1=10513"), ["heating", "shear"], _shear_card_without_stage),
    ("correlative-stage", (), ["heating", "motors", "correlative"], None),
    ("plunger-stage", (), ["plunger"], None),
    ("calorimetry-stage", (), ["heating", "calorimetry"], None),
    ("calorimetry-v1-stage", (), ["heating", "calorimetry"], None),
    ("freeze-drying-stage", (), ["heating", "freeze_drying"], None),
    ("motor-stage", (), ["heating", "motors"], None),
])
def test_families_follow_the_box(simulate, sim_args, present, more):
    with quorix.connect(simulate=simulate, sim_args=sim_args, sim_speed=FAST) as box:
        assert box.families == present
        if more is not None:
            more(box)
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


def test_humidity_pump_and_cooling():
    with quorix.connect(simulate="bus-devices", sim_speed=FAST) as box:
        humidity = box.humidity
        with pytest.raises(quorix.OutOfRangeError):
            humidity.start(setpoint=101)
        humidity.start(setpoint=60)
        box.wait_for(lambda: humidity.running, DEADLINE, "humidity control")
        assert humidity.wait_until(60, tolerance=1, timeout=DEADLINE) == pytest.approx(60, abs=1)
        humidity.stop()
        box.wait_for(lambda: not humidity.running, DEADLINE, "the end of humidity control")
        pump = box.pump
        pump.auto()
        pump.manual()
        pump.speed = 40
        for wrong in (101, -1, 2.5, True):
            with pytest.raises(quorix.ValueTypeError, match="0 to 100"):
                pump.speed = wrong
        cooling = box.cooling
        water, fan, _, _ = cooling.readings
        assert water == cooling.water_temperature == box.get("WaterCoolingTemp") and fan == 0
        cooling.start()
        box.wait_for(lambda: cooling.fan_rpm > 0, DEADLINE, "the cooling pump's fan")
        box.wait_for(lambda: cooling.water_temperature < water, DEADLINE, "cooler water")
        cooling.stop()
        box.wait_for(lambda: cooling.fan_rpm == 0, DEADLINE, "the end of water cooling")


def test_a_box_without_a_cooling_pump_refuses_it(box):
    # Its family is missing; the messages themselves say so too.
    assert not hasattr(box, "cooling")
    from quorix.families.cooling import Cooling
    with pytest.raises(quorix.NotAnsweredError, match="none on its bus"):
        Cooling(box).start()


def test_the_motor_stage_drives_three_axes():
    with quorix.connect(simulate="motor-stage", sim_speed=FAST) as box:
        motors = box.motors
        assert motors.axes == ["x", "y", "z"]
        target = motors.z.position + 200
        reached = motors.z.move(target, velocity=1000, wait=True, timeout=DEADLINE)
        assert reached == pytest.approx(target, abs=1)
        # The stage reports the position in its own reply, a little later.
        box.wait_for(lambda: abs(box.get("MotorPosZ") - target) <= 1, DEADLINE, "the stage's Z")


def test_tensile_jaws_move_and_stop():
    with quorix.connect(simulate="tensile-stage", sim_speed=FAST) as box:
        tensile = box.tensile
        assert tensile.mode == "relax"  # the stage's initial mode
        with pytest.raises(quorix.ValueTypeError, match="no tensile mode 'fast'"):
            tensile.mode = "fast"
        tensile.mode = "velocity"
        tensile.velocity = 100
        box.wait_for(lambda: tensile.mode == "velocity", DEADLINE, "velocity mode")
        start = tensile.position
        tensile.start()
        box.wait_for(lambda: tensile.position != start, DEADLINE, "a move of the jaws")
        tensile.stop()
        tensile.zero_force()
        tensile.zero_position()
