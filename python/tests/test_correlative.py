"""The correlative stage family against a simulated correlative stage:
its readings, the state it goes through, the light and the LED."""
import pytest

import quorix
from conftest import DEADLINE
from quorix.families.correlative import state_of

# A cool-down takes minutes of simulated time.
SPEED = 500


@pytest.fixture(scope="module")
def crx_box():
    with quorix.connect(simulate="correlative-stage", sim_speed=SPEED) as connection:
        yield connection


def test_the_readings_and_settings_read_as_the_stage_has_them(crx_box):
    box, crx = crx_box, crx_box.correlative
    assert crx.state == 0 and crx.status_word == 1 and crx.error_word == 0
    assert (crx.bridge_temperature, crx.chamber_temperature, crx.dewar_temperature,
            crx.base_temperature) == (25.0, 25.0, 25.0, 25.0)
    assert crx.position == (1250.0, 1250.0, 0.0)  # the X and Y cards' axes
    assert [box.get("CrxArrayA", i) for i in range(4)] == [0.0, 1400.0, 5400.0, 9400.0]
    assert [box.get("CrxArrayB", i) for i in range(4)] == [0.0, 1400.0, 1400.0, 1400.0]
    # Whole-number settings with whole-number limits; 63's come as floats.
    assert box.limits("CrxCondenserLedLevel") == (0, 100)
    assert box.limits("StageMotorSetting") == (0, 1)
    assert box.limits("CrxSetting63") == (0.0, 1.0)
    assert box.read("CrxCondenserLedLevel", "StageMotorSetting", "CrxSetting63") == {
        "CrxCondenserLedLevel": 0, "StageMotorSetting": 0, "CrxSetting63": 1}
    # ... and writes outside them are refused before anything is sent.
    for name, setting in (("CrxCondenserLedLevel", 101), ("StageMotorSetting", 2), ("CrxSetting63", 2)):
        with pytest.raises(quorix.OutOfRangeError, match="%s %d is outside the range" % (name, setting)):
            box.set(name, setting)
    box.set("CrxSetting63", 0)
    assert box.get("CrxSetting63") == 0
    box.set("CrxSetting63", 1)


@pytest.mark.parametrize("word, state", [(0x01, 0), (0x04, 2), (0x80, 7), (0x0702, 1), (0, None),
                                         (0x03, None)])
def test_the_state_is_the_one_bit_of_the_low_byte(word, state):
    assert state_of(word) == state


def test_the_switches_cool_the_stage_down_and_warm_it_up(crx_box):
    crx = crx_box.correlative
    crx.switch("319", True)
    crx.wait_state(1, timeout=DEADLINE)
    assert crx.sample_dewar_filling
    crx.wait_state(2, timeout=DEADLINE)
    assert crx.chamber_temperature <= -180
    crx.switch("0x0319", False)
    crx.wait_state(3, timeout=DEADLINE)
    crx.wait_state(0, timeout=DEADLINE)


def test_light_and_led(crx_box):
    box, crx = crx_box, crx_box.correlative
    crx.light = True
    box.wait_for(lambda: crx.light, DEADLINE, "the light on")
    crx.switch("light", False)
    box.wait_for(lambda: not crx.light, DEADLINE, "the light off")
    crx.led_level = 40
    assert crx.led_level == 40
    crx.led_level = 0
    assert crx.led_level == 0


@pytest.mark.parametrize("call, text", [
    (lambda c: setattr(c, "led_level", 101), "0 to 100"),
    (lambda c: setattr(c, "led_level", 2.5), "0 to 100"),
    (lambda c: setattr(c, "led_level", True), "0 to 100"),
    (lambda c: c.switch("door", True), "no switch 'door'"),
    (lambda c: c.switch("light", "on"), "on .True. or off"),
    (lambda c: c.wait_state(8), "0 to 7"),
])
def test_bad_arguments_are_refused(crx_box, call, text):
    with pytest.raises(quorix.ValueTypeError, match=text):
        call(crx_box.correlative)
    assert crx_box.correlative.led_level == 0


def test_a_state_not_reached_times_out(crx_box):
    with pytest.raises(quorix.QuorixTimeoutError,
                       match=r"did not reach state 5 within 0.5 s \(it is in state 0\)"):
        crx_box.correlative.wait_state(5, timeout=0.5)
