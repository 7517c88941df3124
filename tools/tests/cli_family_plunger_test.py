#!/usr/bin/env python3
"""End-to-end tests of the plunger commands (plunger start/stop, script,
show) against a simulated cryo plunger: in the tool's own process
(--simulate=plunger) and in quorix-sim's (--kind plunger, over --port).

Usage mistakes, bad script lines among them, never reach a box.
"""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cli_test import SimBox, needs_sim, run  # noqa: E402
from cli_support import assert_usage_error  # noqa: E402

PLUNGER = ["--simulate=plunger", "--sim-speed", "20"]

PLUNGE = """# a plunge: lower the sample, wait, bring the bath up, glow
move1 500 1200   # axis 1 to 1200 at 500 a second
pause 200
move2 800 300
output 1 2000
glow start
reset
"""


def script_file(test, text):
    """A script file with `text`, removed after the test."""
    handle, path = tempfile.mkstemp(suffix=".txt", prefix="plunge-")
    with os.fdopen(handle, "w") as f:
        f.write(text)
    test.addCleanup(os.remove, path)
    return path


class PlungerUsage(unittest.TestCase):
    """Command-line mistakes: exit 2, the tool's own words, nothing sent."""

    # (arguments, what the error says)
    CASES = [
        (["plunger"], "plunger needs an action: start, stop, script or show"),
        (["plunger", "fly"], "unknown plunger action 'fly'"),
        (["plunger", "start"], "plunger start takes one function"),
        (["plunger", "stop", "toaster"], "unknown function 'toaster'"),
        (["plunger", "show", "extra"], "plunger show takes no operands"),
        (["plunger", "script"], "plunger script takes one script file"),
        (["plunger", "script", "/nonexistent/plunge.txt"], "cannot read the script file"),
    ]

    # (script text, the line named, what it says)
    BAD_LINES = [
        ("move1 500\n", 1, "move1 takes a velocity and a target"),
        ("\n# fine\nmove2 0 10\n", 3, "the velocity of move2 must be above 0"),
        ("pause 100\nmove1 nan 5\n", 2, "move1 takes a velocity and a target"),
        ("pause -5\n", 1, "pause takes a time of 0 to 86400000 ms"),
        ("pause 1e30\n", 1, "pause takes a time"),
        ("output 0.5\n", 1, "output takes 0 or 1"),
        ("glow maybe\n", 1, "glow takes start or stop"),
        ("reset now\n", 1, "reset takes no operands"),
        ("reset\nmvoe1 1 2\n", 2, "unknown step 'mvoe1'"),
    ]

    def test_mistakes_are_usage_errors(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                code, out, err = run(*args, *PLUNGER)
                assert_usage_error(self, code, out, err, message)

    def test_a_bad_script_line_is_named(self):
        for text, line, message in self.BAD_LINES:
            with self.subTest(text=text):
                path = script_file(self, text)
                code, out, err = run("plunger", "script", path, *PLUNGER)
                self.assertEqual(code, 2, err)
                self.assertIn("%s:%d: %s" % (path, line, message), err)
                self.assertNotIn("running", out)
        path = script_file(self, "# nothing but comments\n\n")
        code, _, err = run("plunger", "script", path, *PLUNGER)
        self.assertEqual(code, 2)
        self.assertIn("the script has no steps", err)


class PlungerOnSim(unittest.TestCase):
    def test_a_plunge_script_runs_to_its_end(self):
        path = script_file(self, PLUNGE)
        code, out, err = run("plunger", "script", path, *PLUNGER)
        self.assertEqual(code, 0, err)
        self.assertIn("running 6 steps", out)
        self.assertIn("axis 1 1200.0 at rest, axis 2 300.0 at rest", out)
        self.assertIn("glow running", out)
        self.assertIn("output 1", out)
        self.assertRegex(out, r"script done in \d+\.\d\d s")
        # Axis 1 reached its target before axis 2 left: the steps in order.
        lines = out.splitlines()
        first_axis2 = next(i for i, l in enumerate(lines) if "axis 2 0.0" not in l
                           and "axis 2" in l)
        self.assertIn("axis 1 1200.0 at rest", lines[first_axis2])

    def test_the_script_in_json(self):
        path = script_file(self, "move1 500 100\npause 50\n")
        code, out, err = run("plunger", "script", path, "--json", *PLUNGER)
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        self.assertEqual(report["steps"], 2)
        self.assertTrue(report["completed"])
        self.assertIn("axis 1 100.0 at rest", report["changes"][-1]["state"])

    def test_each_function_starts_or_stops(self):
        # One run each (a run opens and closes the box): every function, and
        # both directions among them.
        for action, function in (("start", "incubator"), ("stop", "bath"), ("start", "glow"),
                                 ("stop", "suction"), ("start", "fill"), ("stop", "nitrogen")):
            with self.subTest(function=function, action=action):
                code, out, err = run("plunger", action, function, *PLUNGER)
                self.assertEqual(code, 0, err)
                self.assertTrue(out.startswith("started" if action == "start"
                                               else "stopped"), out)

    def test_show_reads_the_plunger(self):
        code, out, err = run("plunger", "show", "--json", *PLUNGER)
        self.assertEqual(code, 0, err)
        report = json.loads(out)
        self.assertFalse(report["scriptRunning"])
        self.assertEqual(report["glowStatus"], 1 << 17)
        self.assertEqual(report["axis1Position"], 0)

    def test_another_stage_is_no_plunger(self):
        code, _, err = run("plunger", "show", "--simulate")
        self.assertEqual(code, 1)
        self.assertIn("the connected stage is no plunger", err)

    @needs_sim
    def test_quorix_sim_plunger_over_a_port(self):
        box = SimBox("--kind", "plunger", "--sim-speed", "20")
        self.addCleanup(box.close)
        path = script_file(self, "move2 1000 250\n")
        code, out, err = run("plunger", "script", path, "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertIn("axis 2 250.0 at rest", out)
        # The box keeps its axes between runs of the tool.
        code, out, err = run("plunger", "show", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"axis 2 position\s+250\.00")


if __name__ == "__main__":
    unittest.main()
