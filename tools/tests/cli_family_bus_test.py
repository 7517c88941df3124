#!/usr/bin/env python3
"""End-to-end tests of the bus device commands (humidity, pump, cooling) and
of the bus devices in info.

Usage mistakes never reach a box.  The runs against a box use a simulated
standard stage with the humidity generator, the liquid nitrogen pump, the
keypad, the imaging station and the water cooling pump on its bus: in the
tool's own process (--simulate=bus-devices) or in quorix-sim's (--profile
bus-devices, or --bus with the devices named), whose humidity outlasts each
run of the tool.
"""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_test import CLI, CompletionRun, PtyRun, SimBox, needs_sim, run  # noqa: E402
from cli_support import json_of, UsageCases  # noqa: E402

BOX = ["--simulate=bus-devices"]
FAST = ["--sim-speed", "50"]


class BusUsage(UsageCases, unittest.TestCase):
    """Command-line mistakes: exit 2, the tool's own words, nothing sent."""

    # (arguments, what the one error line says)
    CASES = [
        (["humidity"], "humidity needs an action: set-point, start, stop or wait"),
        (["humidity", "strat"], "unknown humidity action 'strat'; did you mean 'start'?"),
        (["humidity", "set-point"], "humidity set-point needs the set point"),
        (["humidity", "set-point", "101"], "bad set point '101': a relative humidity 0 to 100"),
        (["humidity", "set-point", "nan"], "bad set point 'nan'"),
        (["humidity", "set-point", "0x10"], "bad set point '0x10'"),
        (["humidity", "start", "50", "60"], "humidity start takes at most one set point, got 2"),
        (["humidity", "stop", "5"], "humidity stop takes no operand, got 1"),
        (["humidity", "stop", "--wait"], "--wait goes with 'humidity start'"),
        (["humidity", "stop", "--timeout", "5"], "--timeout goes with 'humidity wait'"),
        (["pump"], "pump needs auto, manual or speed N"),
        (["pump", "speed"], "pump speed needs the speed, 0 to 100"),
        (["pump", "speed", "4.5"], "bad speed '4.5': a whole number 0 to 100"),
        (["pump", "speed", "-3"], "bad speed '-3'"),
        (["pump", "auto", "5"], "pump auto takes no operand, got 1"),
        (["pump", "fast"], "unknown pump action 'fast'"),
        (["cooling"], "cooling needs start or stop"),
        (["cooling", "go"], "unknown cooling action 'go'"),
        (["cooling", "start", "stop"], "cooling takes one action, start or stop"),
    ]

    RUN_WITH = BOX


class BusCompletion(CompletionRun, unittest.TestCase):
    def test_actions_and_options(self):
        for words, wanted in (
                (("quorix", "hu"), ["humidity"]),
                (("quorix", "humidity", ""), ["set-point", "start", "stop", "wait"]),
                (("quorix", "humidity", "start", "--w"), ["--wait"]),
                (("quorix", "pump", ""), ["auto", "manual", "speed"]),
                (("quorix", "cooling", "st"), ["start", "stop"]),
                (("quorix", "info", "--simulate", "=", "bus"), ["bus-devices"])):
            with self.subTest(words=words):
                self.assertEqual(sorted(self.complete(*words)), wanted)

    def test_manual_page_and_completion_name_every_option(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        with open(os.path.join(root, "docs", "man", "quorix.1"), encoding="utf-8") as f:
            page = f.read().replace("\\-", "-")
        with open(self.SCRIPT, encoding="utf-8") as f:
            script = f.read()
        for command in ("humidity", "pump", "cooling"):
            with self.subTest(command=command):
                self.assertRegex(page, rf"(?m)^\.B {command}\b")
                proc = subprocess.run([CLI, command, "--help"], capture_output=True, text=True,
                                      timeout=30)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                for option in set(re.findall(r"(?m)^\s+(?:-\w,)?(--[a-z][a-z-]*)",
                                             proc.stdout)) - {"--help"}:
                    self.assertIn(option, page)
                    self.assertIn(option, script)


class BusWithoutDevices(unittest.TestCase):
    """A box without the devices: exit 1, saying what is missing."""

    CASES = [
        (["humidity", "start"], "the connected box has no humidity generator"),
        (["pump", "speed", "10"], "the connected box has no liquid nitrogen pump"),
        (["cooling", "start"], "the connected box has no water cooling pump"),
    ]

    def test_missing_devices_fail(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                code, out, err = run("--json", *args, "--simulate")
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                error = json_of(out)["error"]
                self.assertEqual((error["exitCode"], error["kind"]), (1, "failed"))

    def test_info_says_when_no_device_is_there(self):
        code, out, err = run("info", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^bus devices\n  none: +-$")


class BusDevices(unittest.TestCase):
    """The commands on the simulated box with every device."""

    def test_info_lists_each_device_with_identity_and_state(self):
        code, out, err = run("info", *BOX)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"HG55 humidity generator: +QX HG Sim, serial HG00001, firmware "
                              r"V1\.00; [0-9.]+ %RH, set point 0 %RH, stopped")
        self.assertRegex(out, r"liquid nitrogen pump: +QX LNP Sim, .*; manual, speed 0, off")
        self.assertRegex(out, r"keypad: +QX Keypad Sim, serial KP00001")
        self.assertRegex(out, r"CW56 water cooling pump: +QX WCP Sim, .*; water [0-9.]+ C, fan 0 rpm")
        code, out, err = run("info", "--json", *BOX)
        self.assertEqual(code, 0, err)
        devices = json.loads(out)["busDevices"]
        self.assertEqual(len(devices), 4, devices)
        humidity = [d for d in devices.values() if d.get("id") == 21200]
        self.assertEqual(len(humidity), 1, devices)
        self.assertFalse(humidity[0]["running"])

    def test_humidity_start_waits_until_the_set_point_is_reached(self):
        code, out, err = run("--json", "humidity", "start", "65", "--wait", *BOX, *FAST)
        self.assertEqual(code, 0, err)
        result = json_of(out)
        self.assertTrue(result["reached"])
        self.assertEqual(result["setpoint"], 65)
        self.assertLessEqual(abs(result["humidity"] - 65), 1.0)

    def test_progress_on_a_terminal(self):
        tool = PtyRun("humidity", "start", "70", "--wait", *BOX, *FAST)
        code, out, err = tool.finish()
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"[0-9.]+ %RH  \[#*\.*\]")
        self.assertIn("reached 70 %RH", out)

    def test_switches_report_what_they_did(self):
        for args, check in (
                (["humidity", "stop"], lambda r: r["changed"] is False and not r["running"]),
                (["humidity", "set-point", "55"], lambda r: r["setpoint"] == 55),
                (["pump", "speed", "40"], lambda r: r["speed"] == 40 and r["mode"] == "manual"),
                (["cooling", "start"], lambda r: r["running"])):
            with self.subTest(args=args):
                code, out, err = run("--json", *args, *BOX)
                self.assertEqual(code, 0, err)
                result = json_of(out)
                self.assertTrue(result["ok"])
                self.assertTrue(check(result), result)

    def test_pump_speed_beyond_the_range_is_refused(self):
        code, out, err = run("pump", "speed", "400", *BOX)
        self.assertEqual(code, 1, err)
        self.assertIn("the speed 400 is outside the pump's range 0 to 100", err)

    def test_wait_without_control_running_fails(self):
        code, _, err = run("humidity", "wait", *BOX)
        self.assertEqual(code, 1, err)
        self.assertIn("humidity control is not running", err)


class BusOnQuorixSim(unittest.TestCase):
    """The devices of quorix-sim's box, which outlive each run of the tool."""

    @needs_sim
    def test_the_humidity_outlasts_the_run_that_started_it(self):
        box = SimBox("--bus", "humidity,pump,keypad,cooling", "--sim-speed", "50")
        try:
            port = ["--port", box.port]
            code, _, err = run("humidity", "start", "62", *port)
            self.assertEqual(code, 0, err)
            code, out, err = run("--json", "humidity", "wait", "--tolerance", "0.5", *port)
            self.assertEqual(code, 0, err)
            self.assertTrue(json_of(out)["reached"])
            code, out, err = run("info", *port)
            self.assertEqual(code, 0, err)
            self.assertRegex(out, r"set point 62 %RH, running")
            code, _, err = run("humidity", "stop", *port)
            self.assertEqual(code, 0, err)
        finally:
            box.close()

    @needs_sim
    def test_the_old_device_names_and_the_profile(self):
        for args in (["--bus", "hg,lnp,keypod,wcp"], ["--profile", "bus-devices"]):
            with self.subTest(args=args):
                box = SimBox(*args)
                try:
                    code, out, err = run("--json", "info", "--port", box.port)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(len(json.loads(out)["busDevices"]), 4)
                finally:
                    box.close()


if __name__ == "__main__":
    unittest.main()
