#!/usr/bin/env python3
"""End-to-end tests of `quorix tensile` against the simulated tensile stage
(--simulate=tensile-stage): settings, velocity, step and cycle tests watched
live, stop, homing, zeroing, and the tensile columns of `record`.

Usage mistakes never reach a box.  The simulated jaws start at 1000 with
the library's extents 0 and 88000; the tests set their own extents close by
so each run takes about a second.
"""
import csv
import json
import os
import tempfile
import unittest

from cli_test import run
from cli_support import UsageCases

TENSILE = ["--simulate=tensile-stage"]


def json_lines(out):
    return [json.loads(line) for line in out.splitlines()]


class TensileUsage(UsageCases, unittest.TestCase):
    """Command-line mistakes: exit 2, one error line, nothing connected."""

    CASES = [
        (["tensile"], "tensile needs an action"),
        (["tensile", "go"], "unknown tensile action 'go'"),
        (["tensile", "zero"], "tensile zero takes force or position"),
        (["tensile", "zero", "speed"], "tensile zero takes force or position"),
        (["tensile", "run", "now"], "tensile run takes no operand 'now'"),
        (["tensile", "run", "--mode", "fast"], "unknown mode 'fast'"),
        (["tensile", "set", "--direction", "up"], "direction is open or close"),
    ]


class TensileOnTheSimulatedStage(unittest.TestCase):

    def test_a_stage_that_is_not_tensile_is_refused(self):
        code, _, err = run("tensile", "stop", "--simulate")
        self.assertEqual(code, 1, err)
        self.assertIn("not a tensile test stage", err)

    def test_set_reads_the_settings_back(self):
        code, out, err = run("--json", "tensile", "set", *TENSILE, "--mode", "cycle",
                             "--cycles", "3", "--min-extent", "200", "--max-extent", "5000",
                             "--direction", "close", "--velocity", "500", "--distance", "100")
        self.assertEqual(code, 0, err)
        result = json.loads(out)
        self.assertEqual((result["mode"], result["cycles"]), ("cycle", 3))
        self.assertEqual((result["minExtent"], result["maxExtent"]), (200, 5000))
        self.assertTrue(result["closing"])

    def test_a_refused_extent_fails(self):
        code, _, err = run("tensile", "set", *TENSILE, "--max-extent", "nan")
        self.assertEqual(code, 1, err)
        self.assertIn("maximum extent", err)

    def test_a_velocity_test_stops_a_margin_ahead_of_the_extent(self):
        # 2000 per second: the jaws are stopped 400 ahead of 3000.
        for direction, extent in (("open", ["--max-extent", "3000"]),
                                  ("close", ["--min-extent", "200"])):
            with self.subTest(direction=direction):
                code, out, err = run("--json", "tensile", "run", *TENSILE, "--mode", "velocity",
                                     "--velocity", "2000", "--direction", direction,
                                     "--interval", "0.2", *extent)
                self.assertEqual(code, 0, err)
                lines = json_lines(out)
                self.assertGreaterEqual(len(lines), 3, out)
                self.assertTrue(any(line["moving"] for line in lines), out)
                last = lines[-1]
                self.assertFalse(last["moving"])
                if direction == "open":
                    self.assertGreater(last["position"], 2500)
                    self.assertLessEqual(last["position"], 3000)
                    self.assertGreater(last["force"], 0)  # the sample is stretched
                else:
                    self.assertGreaterEqual(last["position"], 200)
                    self.assertLess(last["position"], 700)

    def test_a_step_test_moves_its_distance(self):
        code, out, err = run("tensile", "run", *TENSILE, "--mode", "step", "--velocity", "1000",
                             "--distance", "500", "--direction", "open")
        self.assertEqual(code, 0, err)
        self.assertIn("position 1500.0", out)
        self.assertTrue(out.endswith("test done\n"), out)

    def test_a_force_test_stretches_the_sample_to_the_set_point(self):
        # The simulated sample carries 0.02 N per micrometre of stretch.
        code, out, err = run("--json", "tensile", "run", *TENSILE, "--mode", "force",
                             "--force", "10", "--velocity", "1000", "--direction", "open")
        self.assertEqual(code, 0, err)
        last = json_lines(out)[-1]
        self.assertAlmostEqual(last["force"], 10.0, delta=0.1)
        self.assertAlmostEqual(last["position"], 1500.0, delta=1.0)

    def test_a_cycle_test_shows_its_progress(self):
        code, out, err = run("tensile", "run", *TENSILE, "--mode", "cycle", "--cycles", "2",
                             "--distance", "600", "--velocity", "1000", "--direction", "open",
                             "--interval", "0.1")
        self.assertEqual(code, 0, err)
        self.assertIn("cycles 0 of 2", out)
        self.assertIn("cycles 2 of 2", out)
        self.assertTrue(out.endswith("test done\n"), out)

    def test_stop_home_and_zero(self):
        for args, said in ((["stop"], "jaws stopped"),
                           (["home"], "homing done"),
                           (["zero", "force"], "force zeroed"),
                           (["zero", "position"], "position zeroed")):
            with self.subTest(args=args):
                code, out, err = run("tensile", *args, *TENSILE)
                self.assertEqual(code, 0, err)
                self.assertIn(said, out)

    def test_record_has_the_tensile_columns(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "t.csv")
            code, _, err = run("record", path, *TENSILE, "--seconds", "0.3")
            self.assertEqual(code, 0, err)
            with open(path, newline="") as f:
                header = next(csv.reader(f))
            for column in ("Force", "Motor Pos", "Raw Motor Pos", "Table Mode",
                           "Max Extent Position", "Min Extent Position"):
                self.assertIn(column, header)


if __name__ == "__main__":
    unittest.main()
