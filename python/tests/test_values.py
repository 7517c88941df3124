"""Values against a simulated standard box: typed reads, writes, ranges,
identity, and the errors of each."""
import pytest

import quorix


@pytest.mark.parametrize("name, kind", [
    ("Heater1Temp", float),
    ("TriggerSignalEnabled", bool),
    ("CommsType", int),
    ("TstSampleSize", tuple),
    ("HumidityData", bytes),
])
def test_reads_are_typed_by_the_catalogue(box, name, kind):
    assert type(box.get(name)) is kind


def test_record_values_fill_their_size(box):
    assert len(box.get("HumidityData")) == quorix.lookup("HumidityData").record_bytes


def test_a_setting_reads_back(box):
    box.set("Heater1Limit", 80)
    box.set(quorix.lookup("Heater1Rate").number, 25.5)
    assert box.read("heater1limit", "Heater1Rate") == {"Heater1Limit": 80.0, "Heater1Rate": 25.5}


def test_out_of_range_names_the_range_and_changes_nothing(box):
    box.set("Heater1Limit", 50)
    with pytest.raises(quorix.OutOfRangeError) as error:
        box.set("Heater1Limit", 5000)
    assert (error.value.low, error.value.high, error.value.value) == (-196.0, 600.0, 5000)
    assert "outside the range -196.0 to 600.0" in str(error.value)
    assert box.get("Heater1Limit") == 50.0


@pytest.mark.parametrize("call, error, says", [
    (lambda b: b.get("heater1tmp"), quorix.UnknownValueError, "did you mean Heater1Temp"),
    (lambda b: b.set("Heater1Temp", 20), quorix.NotWritableError, "read-only"),
    (lambda b: b.get("VtoCommand30F"), quorix.NotWritableError, "not read"),
    (lambda b: b.set("Heater1Limit", "hot"), quorix.ValueTypeError, "takes a number"),
    (lambda b: b.get("Heater1Temp", index=1), quorix.ValueTypeError, "no index"),
    (lambda b: b.limits("Heater1Temp"), quorix.ValueTypeError, "no range"),
    (lambda b: b.resolution("TriggerSignalEnabled"), quorix.ValueTypeError, "no resolution"),
    # Nothing on a box without motor cards takes a motor's target.
    (lambda b: b.set("MotorSetPointX", 5), quorix.NotAnsweredError, "did not take MotorSetPointX"),
])
def test_mistakes_raise_with_the_reason(box, call, error, says):
    with pytest.raises(error, match=says):
        call(box)


def test_errors_are_quorix_errors_and_python_ones():
    assert issubclass(quorix.OutOfRangeError, ValueError)
    assert issubclass(quorix.UnknownValueError, KeyError)
    assert issubclass(quorix.NoSuchDeviceError, AttributeError)
    assert all(issubclass(e, quorix.QuorixError) for e in (
        quorix.OutOfRangeError, quorix.UnknownValueError, quorix.ConnectionLostError))


def test_limits_and_resolution(box):
    assert box.limits("Heater1Limit") == (-196.0, 600.0)
    assert box.resolution("Heater1Temp").decimals == 2
    # An integer value's limits are whole numbers, not a float's bits.
    assert box.limits("ControllerSetting50") == (0, 2)
    assert box.limits("HoldTime") == (0.0, 3599999.0)


def test_identity(box):
    controller, stage = box.controller, box.stage
    assert (controller.name, controller.serial, controller.model) == ("QX C56 Sim", "SIM00001", 10014)
    assert (stage.group, stage.group_name) == (0, "Standard")
    assert "heater1" in stage.features
    assert box.cards == [] and box.bus_devices == []
    assert box.controller_error == (0, "No Error")
    assert "motorStoppedX" in box.status and "motorStoppedX" in box.status.flags
    with pytest.raises(KeyError, match="no status flag 'motorStopedX'"):
        "motorStopedX" in box.status


def test_data_rate(box):
    box.data_rate = 100
    try:
        assert box.data_rate == 100
        with pytest.raises(quorix.ValueTypeError, match="5 to 1000 ms"):
            box.data_rate = 1
    finally:
        box.data_rate = 50


def test_cards_of_a_box_with_cards(vacuum_stage):
    cards = vacuum_stage.cards
    assert [(c.slot, c.kind) for c in cards] == [
        (1, "MotorX"), (2, "MotorValve"), (3, "Vacuum"), (4, "Vacuum10519")]
    assert all(c.name and c.serial for c in cards)
