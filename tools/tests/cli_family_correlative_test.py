#!/usr/bin/env python3
"""End-to-end tests of `quorix crx` (the correlative microscopy stage: its
state, condenser LED and switch commands) and of the shear cell stage's
readings through get and monitor.

Usage mistakes never reach a box.  The runs against a box use the simulated
correlative stage (--simulate=correlative-stage) or a shear cell stage
(--simulate=8); the state machine's walk through several runs of the tool
uses quorix-sim, whose stage outlasts each run.
"""
import unittest

from cli_test import SimBox, needs_sim, run
from cli_support import json_of, UsageCases

CRX = ["--simulate=correlative-stage"]
SHEAR = ["--simulate=8"]
# A cool-down of a few simulated minutes in well under a second.
FAST = ["--sim-speed", "1000"]


class CrxUsage(UsageCases, unittest.TestCase):
    """Command-line mistakes: exit 2, the tool's own words, nothing connected."""

    CASES = [
        (["crx", "defrost"], "unknown crx action 'defrost' (state, led, switch)"),
        (["crx", "state", "now"], "state takes no operands"),
        (["crx", "led", "1", "2"], "led takes one level"),
        (["crx", "switch"], "switch needs a switch and on or off"),
        (["crx", "switch", "light"], "switch needs a switch and on or off"),
        (["crx", "switch", "lamp", "on"], "(switches: light, 319, 31a, 332)"),
        (["crx", "switch", "319", "maybe"], "switch needs a switch and on or off"),
        (["crx", "led", "--until-state", "2"], "--until-state goes with 'quorix crx switch'"),
        (["crx", "switch", "319", "on", "--until-state", "8"], "a state number 0 to 7"),
        (["crx", "switch", "319", "on", "--until-state", "-1"], "a state number 0 to 7"),
        (["crx", "led", "4.5"], "bad LED level '4.5' (a whole number; 0 is off)"),
        (["crx", "led", "-3"], "bad LED level '-3'"),
    ]


class Crx(unittest.TestCase):
    """One run of the tool against the simulated correlative stage."""

    def test_state_of_a_fresh_stage(self):
        code, out, err = run("crx", *CRX)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^state +0$")
        self.assertRegex(out, r"(?m)^status word +0x00000001$")
        self.assertRegex(out, r"(?m)^condenser LED +off$")
        self.assertRegex(out, r"(?m)^controller error +0 \(No Error\)$")
        code, out, err = run("--json", "crx", "state", *CRX)
        self.assertEqual(code, 0, err)
        self.assertEqual(json_of(out), {
            "state": 0, "statusWord": 1, "light": False, "sampleDewarFill": False,
            "mainDewarFill": False, "ledLevel": 0, "errorWord": 0, "controllerError": 0,
            "controllerErrorText": "No Error"})

    def test_led_levels(self):
        # (level, exit code, what the tool says)
        cases = [("40", 0, "condenser LED at 40"), ("0", 0, "condenser LED off"),
                 ("101", 2, "bad LED level '101' (a whole number 0 to 100, 0 is off)")]
        for level, code_wanted, text in cases:
            with self.subTest(level=level):
                code, out, err = run("crx", "led", level, *CRX)
                self.assertEqual(code, code_wanted, err)
                self.assertIn(text, out if code == 0 else err)

    def test_cool_down_until_cold(self):
        code, out, err = run("--json", "crx", "switch", "319", "on", "--until-state", "2", *CRX,
                             *FAST)
        self.assertEqual(code, 0, err)
        result = json_of(out)
        self.assertEqual((result["state"], result["switch"], result["on"]), (2, "319", True))
        self.assertFalse(result["sampleDewarFill"])

    def test_light_shows_in_the_state(self):
        code, out, err = run("crx", "switch", "light", "on", *CRX)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "switch light (0x0318) on; state 0\n")

    def test_other_stages_are_refused(self):
        code, _, err = run("crx", *SHEAR)
        self.assertEqual(code, 1, err)
        self.assertIn("the connected stage (group 8) is not a correlative microscopy stage", err)

    @needs_sim
    def test_state_machine_across_runs(self):
        box = SimBox("--profile", "correlative-stage", *FAST)
        self.addCleanup(box.close)

        # (switch, on, the state to wait for, what the state shows then); each
        # run's answer is the state the box reports after the switch.
        steps = [("319", "on", 2, {"sampleDewarFill": False}),
                 ("light", "on", None, {"light": True, "state": 2}),
                 ("31a", "on", None, {"mainDewarFill": True, "light": True}),
                 ("319", "off", 0, {"mainDewarFill": True}),
                 ("31a", "off", None, {"mainDewarFill": False, "state": 0})]
        for name, on, until, shown in steps:
            with self.subTest(switch=name, on=on):
                args = ["--json", "crx", "switch", name, on, "--port", box.port]
                if until is not None:
                    args += ["--until-state", str(until)]
                code, out, err = run(*args)
                self.assertEqual(code, 0, err)
                now = json_of(out)
                for key, value in shown.items():
                    self.assertEqual(now[key], value, now)
                if until is not None:
                    self.assertEqual(now["state"], until)
        # The LED level is a setting of the library's connection: the box
        # takes it, the next connection starts from off again.
        code, out, err = run("crx", "led", "25", "--port", box.port)
        self.assertEqual((code, out), (0, "condenser LED at 25\n"), err)


class ShearStage(unittest.TestCase):
    """The shear cell stage's readings through the common verbs."""

    def test_get_and_monitor(self):
        code, out, err = run("--json", "get", "HssGapPos", "HssStatus", "HssForce",
                             "HssShearTime", "Heater2Temp", *SHEAR)
        self.assertEqual(code, 0, err)
        # The plates stand with the lid on: rotation (0) and gap (3) stopped, lid on (4).
        self.assertEqual(json_of(out), {"HssGapPos": 1000, "HssStatus": 0x19, "HssForce": 0,
                                        "HssShearTime": 0, "Heater2Temp": 25})
        code, out, err = run("--json", "monitor", "--count", "1", *SHEAR)
        self.assertEqual(code, 0, err)
        sample = json_of(out)
        for name in ("HssGapPos", "HssStatus", "HssForce", "HssShearTime", "Heater2Temp"):
            self.assertIn(name, sample["values"])
        self.assertIn("hssLidOn", sample["flags"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
