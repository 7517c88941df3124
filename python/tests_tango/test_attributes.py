"""The device's attributes and commands follow what the box has, with the
catalogue's types and units and the box's limits; reads and writes go
through to the box."""
import pytest
import tango
from conftest import FAST, controller, wait_until


def config(proxy, name):
    return proxy.get_attribute_config(name)


# (simulated box, attributes it must have, attributes it must not have,
# commands it must have, commands it must not have, commands run on it
# with their argument)
BOXES = [
    ("standard",
     ["Heater1Temp", "Heater1Limit", "Heater1Rate", "Heater2Temp", "HoldTime", "ControllerSetting50"],
     ["Vacuum", "VacuumSetPoint", "MotorSetPointX", "Humidity", "HumidityData"],
     ["StartHeating", "HeatTo", "StopHeating", "StartRecording", "StopRecording"],
     ["MoveX", "StartVacuum", "TensileStart", "PumpAuto", "ShearStart", "CoolingStart"],
     [("HeatTo", [30.0, 20.0]), ("StopHeating", None)]),
    ("vacuum-stage",
     ["Vacuum", "VacuumSetPoint", "MotorSetPointX", "MotorActualX", "ValveMotorSetPoint", "MotorDoneX"],
     ["MotorSetPointY", "Humidity", "TstForce"],
     ["MoveX", "StopX", "MoveValve", "StopValve", "StartVacuum", "StopVacuum", "StartHeating"],
     ["MoveY", "MoveZ", "StartHumidity"],
     [("StartVacuum", None), ("StopVacuum", None), ("MoveX", 1500.0), ("StopX", None)]),
    ("TensileTest",
     ["TstForce", "TstMotorPos", "TstStrain", "TstMode", "TstSampleSize"],
     ["Vacuum", "MotorSetPointX"],
     ["TensileStart", "TensileStop", "TensileMode", "TensileZeroForce"],
     ["MoveX", "StartVacuum"],
     [("TensileMode", "step")]),
    ("bus-devices",
     ["Humidity", "HumiditySetPoint", "HumidityTemp"],
     ["Vacuum"],
     ["StartHumidity", "StopHumidity", "PumpAuto", "PumpSpeed", "CoolingStart", "CoolingStop"],
     ["TensileStart"],
     [("PumpManual", None), ("PumpSpeed", 40), ("CoolingStart", None), ("CoolingStop", None)]),
    ("shear-stage",
     ["HssGap", "HssGapPos", "HssMode", "HssRate"],
     ["Vacuum"],
     ["ShearStart", "ShearStop", "ShearJogGap", "ShearCalibrate", "StartHeating"],
     ["PlungerStart"],
     [("ShearReference", None)]),
    ("plunger-stage",
     [], ["Heater1Temp"],
     ["PlungerStart", "PlungerStop", "PlungerRunScript", "PlungerStopScript"],
     ["StartHeating"],
     [("PlungerStart", "incubator"), ("PlungerStop", "incubator")]),
    ("calorimetry-stage",
     ["DscCount"], ["Vacuum"],
     ["CalorimetryGain", "StartHeating"], ["ShearStart"],
     [("CalorimetryGain", [1, 2, 3])]),
    ("freeze-drying-stage",
     ["Vacuum", "Heater4Temp"], ["VacuumSetPoint"],
     ["FreezeDryingSetPoint"], ["StartVacuum"],
     [("FreezeDryingSetPoint", 0.5)]),
]


@pytest.mark.parametrize("simulate,has,lacks,commands,no_commands,runs", BOXES, ids=[b[0] for b in BOXES])
def test_attributes_and_commands_follow_the_box(simulate, has, lacks, commands, no_commands, runs):
    with controller(Simulate=simulate, SimSpeed=FAST) as proxy:
        attributes = set(proxy.get_attribute_list())
        assert set(has) <= attributes
        assert not set(lacks) & attributes
        listed = set(proxy.get_command_list())
        assert set(commands) <= listed
        assert not set(no_commands) & listed
        assert proxy.state() in (tango.DevState.ON, tango.DevState.MOVING)
        for command, argument in runs:
            proxy.command_inout(command, argument)


# (attribute, unit, format, min, max, writable, Tango type)
CONFIGS = [
    ("Heater1Temp", "°C", "%.2f", "Not specified", "Not specified", False, tango.CmdArgType.DevDouble),
    ("Heater1Limit", "°C", "%.1f", "-196.0", "600.0", True, tango.CmdArgType.DevDouble),
    ("Heater1Rate", "°C/min", "%.2f", "0.01", "150.0", True, tango.CmdArgType.DevDouble),
    ("HoldTime", "", "%.6g", "0.0", "3599999.0", True, tango.CmdArgType.DevDouble),
    # An integer value's limits are whole numbers, not a float's bits.
    ("ControllerSetting50", "", "%d", "0", "2", True, tango.CmdArgType.DevULong),
    ("TriggerSignalEnabled", "", "%d", "Not specified", "Not specified", False, tango.CmdArgType.DevBoolean),
]


@pytest.mark.parametrize("name,unit,fmt,low,high,writable,dtype", CONFIGS, ids=[c[0] for c in CONFIGS])
def test_attribute_configuration(standard, name, unit, fmt, low, high, writable, dtype):
    c = config(standard, name)
    assert (c.unit, c.format, c.min_value, c.max_value) == (unit, fmt, low, high)
    assert c.data_type == dtype
    assert (c.writable == tango.AttrWriteType.READ_WRITE) == writable


def test_expert_values_are_hidden_from_operators(standard):
    assert config(standard, "ControllerWord3").disp_level == tango.DispLevel.EXPERT
    assert config(standard, "Heater1Temp").disp_level == tango.DispLevel.OPERATOR


def test_read_and_write_through_a_proxy(standard):
    assert standard.read_attribute("Heater1Temp").value == pytest.approx(25.0, abs=30)
    standard.write_attribute("Heater1Limit", 42.5)
    assert standard.read_attribute("Heater1Limit").value == 42.5
    standard.Heater1Rate = 12.25
    assert standard.Heater1Rate == 12.25


def test_out_of_range_write_is_refused_and_nothing_changes(standard):
    standard.write_attribute("Heater1Limit", 50.0)
    with pytest.raises(tango.DevFailed) as raised:
        standard.write_attribute("Heater1Limit", 5000.0)
    error = raised.value.args[0]
    assert error.reason == "API_WAttrOutsideLimit"
    assert "above the maximum" in error.desc
    # The range the write was refused by is the box's own, published.
    c = config(standard, "Heater1Limit")
    assert (c.min_value, c.max_value) == ("-196.0", "600.0")
    assert "range is -196 to 600" in c.description
    assert standard.read_attribute("Heater1Limit").value == 50.0


def test_a_write_the_box_refuses_is_a_tango_error_naming_it(standard):
    # The controller keeps its mode setting to itself: the library answers
    # every write of it with a refusal.
    with pytest.raises(tango.DevFailed) as raised:
        standard.write_attribute("ControllerSetting50", 1)
    assert raised.value.args[0].reason == "QUORIX_NotAnswered"
    assert "ControllerSetting50" in raised.value.args[0].desc


def test_commands_of_families_report_the_package_errors(standard):
    # A path in no folder: the recording cannot start, and says why.
    with pytest.raises(tango.DevFailed) as raised:
        standard.StartRecording("/no/such/folder/run.csv")
    assert raised.value.args[0].reason == "QUORIX_Error"
    assert "/no/such/folder" in raised.value.args[0].desc
    with pytest.raises(tango.DevFailed) as raised:
        standard.StopRecording()
    assert "no recording" in raised.value.args[0].desc


def test_a_plunger_script_runs_from_its_text_and_shows_in_state():
    with controller(Simulate="plunger-stage", SimSpeed=FAST) as proxy:
        proxy.PlungerRunScript("move1 5000 400\noutput 1 2000; pause 3600000")
        # The command returns once the box's status shows the script.
        assert (proxy.state(), proxy.status()) == (tango.DevState.MOVING, "a plunger script runs")
        wait_until(lambda: proxy.read_attribute("PlungerValue233").value == 400.0, "axis 1 at 400")
        proxy.PlungerStopScript()
        wait_until(lambda: proxy.state() == tango.DevState.ON, "State ON after the stop")
        # Text that cannot be read: refused naming the step, nothing runs.
        with pytest.raises(tango.DevFailed) as raised:
            proxy.PlungerRunScript("reset; pause -5")
        assert "step 2 (line 1, 'pause -5'): pause takes a time" in raised.value.args[0].desc
        assert proxy.state() == tango.DevState.ON


@pytest.mark.parametrize("simulate, status", [
    ("standard", "controller error 1: the controller reports an error"),
    ("correlative-stage", "controller error 21: "),
])
def test_a_box_that_reports_a_controller_error_is_in_alarm(simulate, status):
    with controller(Simulate=simulate, SimSpeed=FAST, SimArgs=["--controller-error"]) as proxy:
        wait_until(lambda: proxy.state() == tango.DevState.ALARM, "State ALARM")
        assert proxy.status().startswith(status)
