"""The calorimetry and freeze-drying families against simulated stages."""
import pytest

import quorix
from conftest import DEADLINE, FAST
from quorix.families.calorimetry import Calorimetry


@pytest.mark.parametrize("simulate, version, streamed", [
    ("calorimetry-v1-stage", 1, ["DscCount", "Heater2Temp"]),
    ("calorimetry-stage", 2, ["DscCount", "DscPower", "Heater2Temp"]),
])
def test_each_version_reads_what_it_has(simulate, version, streamed):
    with quorix.connect(simulate=simulate, sim_speed=FAST) as box:
        calorimetry = box.calorimetry
        assert calorimetry.version == version
        assert list(calorimetry.STREAM_VALUES) == streamed
        assert (calorimetry.count, calorimetry.temperature, calorimetry.heater2_temperature) == (
            0.0, 25.0, 25.0)
        assert box.resolution("DscCount").decimals == 0
        if version == 2:
            assert calorimetry.power == 0.0
        else:
            with pytest.raises(quorix.NotAnsweredError, match="reports no power"):
                calorimetry.power


def test_the_gain_words_reach_the_stage():
    # Slow enough that the ramp still runs when the gain has been seen.
    with quorix.connect(simulate="calorimetry-stage", sim_speed=20) as box:
        calorimetry = box.calorimetry
        box.heating.start(limit=75, rate=10)
        box.wait_for(lambda: calorimetry.count > 0 and calorimetry.power > 0, DEADLINE, "heat flow")
        count, power = calorimetry.count, calorimetry.power
        # Word 1 scales the count, word 2 the power (0 is a gain of 1).
        calorimetry.send_gain(2, 3, 1)
        assert calorimetry.gain == (2, 3, 1)
        box.wait_for(lambda: calorimetry.count == pytest.approx(2 * count, rel=1e-3)
                     and calorimetry.power == pytest.approx(3 * power, rel=1e-3), DEADLINE,
                     "the count and power at the new gain")
        calorimetry.send_modulation(3, b"\x01\x02\x03")
        box.heating.stop()


@pytest.mark.parametrize("call, text", [
    (lambda c: c.send_gain(1, -1, 1), "gain word 2 is a whole number"),
    (lambda c: c.send_gain(1, 1, 1.5), "gain word 3"),
    (lambda c: c.send_gain(1 << 32, 1, 1), "gain word 1"),
    (lambda c: c.send_modulation(256), "selector is a whole number from 0 to 255"),
    (lambda c: c.send_modulation(True), "selector"),
    (lambda c: c.send_modulation(1, bytes(9)), "up to 8 bytes, not 9"),
    (lambda c: c.send_modulation(1, "fast"), "up to 8 bytes"),
])
def test_bad_arguments_are_refused(box, call, text):
    # Checked before anything reaches the library: any box does.
    with pytest.raises(quorix.ValueTypeError, match=text):
        call(Calorimetry(box))


def test_a_stage_that_is_no_calorimetry_stage_refuses_its_messages(box):
    calorimetry = Calorimetry(box)
    with pytest.raises(quorix.NotAnsweredError, match="did not take the gain words"):
        calorimetry.send_gain(1, 1, 1)
    with pytest.raises(quorix.NotAnsweredError, match="did not take the modulation"):
        calorimetry.send_modulation(1)


def test_freeze_drying_pumps_the_chamber_down_and_vents_it():
    with quorix.connect(simulate="freeze-drying-stage", sim_speed=FAST) as box:
        drying = box.freeze_drying
        assert (drying.pressure, drying.condenser_pressure) == (1000.0, 1000.0)
        assert box.get("Vacuum", 0) == drying.pressure  # index 0 is gauge 1 too
        with pytest.raises(quorix.ValueTypeError, match="0 or more"):
            drying.send_setpoint(-1)
        drying.send_setpoint(1)
        box.wait_for(lambda: drying.pressure < 500, DEADLINE, "the chamber pumping down")
        assert drying.condenser_pressure < drying.pressure
        drying.send_setpoint(0)
        box.wait_for(lambda: drying.pressure > 900, DEADLINE, "the chamber venting")
