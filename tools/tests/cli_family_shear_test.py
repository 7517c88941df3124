#!/usr/bin/env python3
"""End-to-end tests of the shear cell card's commands (quorix shear ...).

Usage mistakes never reach a box.  The runs against a box use the simulated
shear stage with its two shear cell cards: in the tool's own process
(--simulate=shear-stage) or in quorix-sim's (--profile shear-stage), whose
drive outlasts each run of the tool, so that a shear one command starts is
the shear the next one stops.  The check, apply, run, jog and calibration
cases need the library's shear cell stage and are skipped in a build that
reports the box's stage as a generic one.
"""
import json
import unittest

from cli_test import SimBox, needs_sim, run
from cli_support import json_of, UsageCases

STAGE = ["--simulate=shear-stage"]
SIM_STAGE = ["--profile", "shear-stage"]
FAST = ["--sim-speed", "50"]


def library_has_shear_stage():
    code, out, _ = run("--json", "info", *STAGE)
    return code == 0 and json.loads(out)["stage"]["group"] == 8


needs_shear_stage = unittest.skipUnless(library_has_shear_stage(),
                                        "the library reports no shear cell stage")


class ShearUsage(UsageCases, unittest.TestCase):
    """Command-line mistakes: exit 2, the tool's own words."""

    CASES = [
        (["shear", "spin"], "unknown shear action 'spin'"),
        (["shear", "set", "--mode", "wobble"], "unknown mode 'wobble'"),
        (["shear", "set", "--direction", "2"], "the direction is 0 or 1"),
        (["shear", "stop", "--gap", "500"], "the run options go with 'shear set'"),
        (["shear", "jog"], "jog needs an axis and a target"),
        (["shear", "jog", "tilt", "3"], "jog needs an axis and a target"),
        (["shear", "jog", "gap", "far"], "the jog target 'far' is no number"),
        (["shear", "jog", "rotation", "1", "--velocity", "5"], "--velocity goes with"),
        (["shear", "calibrate"], "calibrate needs its type, 0 to 3"),
        (["shear", "calibrate", "4"], "calibrate needs its type, 0 to 3"),
        (["shear", "stop", "--wait"], "--wait and --timeout go with 'shear calibrate'"),
        (["shear", "stop", "now"], "shear stop takes no operand 'now'"),
    ]

    RUN_WITH = STAGE


class ShearRun(unittest.TestCase):
    def test_a_box_without_a_shear_card_is_told(self):
        code, _, err = run("shear", "--simulate")
        self.assertEqual(code, 1)
        self.assertIn("has no shear cell card", err)

    def test_set_edits_the_run_within_the_cards_limits(self):
        code, out, err = run("--json", "shear", "set", "--mode", "oscillation", "--gap", "800",
                             "--rate", "12", "--frequency", "2", "--strain", "50",
                             "--direction", "1", *STAGE)
        self.assertEqual(code, 0, err)
        shown = json_of(out)
        self.assertEqual(shown["run"], {"mode": "oscillation", "gap": 800, "rate": 12,
                                        "frequency": 2, "strain": 50, "direction": 1})
        self.assertEqual((shown["gapVelocity"], shown["rotationVelocity"]), (300, 0.5))
        code, _, err = run("shear", "set", "--gap", "9000", *STAGE)
        self.assertEqual(code, 1)
        self.assertIn("did not take the gap 9000: it takes 5 to 2500", err)

    @needs_shear_stage
    def test_check_names_each_failed_test(self):
        # (options, exit code, the names of the failed tests)
        cases = [
            (["--mode", "steady", "--gap", "600", "--rate", "50"], 0, []),
            (["--mode", "steady", "--gap", "2", "--rate", "50"], 1, ["gap"]),
            (["--mode", "strain", "--gap", "600", "--rate", "50", "--strain", "50000"], 1,
             ["strain"]),
            (["--mode", "oscillation", "--gap", "2000", "--rate", "50", "--strain", "1000",
              "--frequency", "1"], 1, ["strain", "oscillation"]),
            (["--mode", "9"], 2, None),
        ]
        for options, expected, names in cases:
            with self.subTest(options=options):
                code, out, err = run("--json", "shear", "check", *options, *STAGE)
                self.assertEqual(code, expected, err)
                if names is not None and expected == 0:
                    self.assertEqual(json_of(out)["errors"], names)
                elif names is not None:
                    # A failed check ends in the error object, one message
                    # per failed test.
                    self.assertEqual(json_of(out)["error"]["messages"],
                                     ["the run fails the card's check: " + n for n in names])
        code, out, err = run("shear", "check", "--gap", "2", *STAGE)
        self.assertIn("gap          the gap is outside 5 um", out)

    @needs_sim
    @needs_shear_stage
    def test_apply_start_and_stop_drive_the_box(self):
        box = SimBox(*SIM_STAGE, *FAST)
        self.addCleanup(box.close)
        code, out, err = run("--json", "shear", "apply", "--mode", "steady", "--gap", "600",
                             "--rate", "50", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertTrue(json_of(out)["applied"])
        # A start applies its own run first: the library keeps the applied
        # run per process.
        # A rate below the card's limit is refused before anything starts.
        code, out, err = run("--json", "shear", "start", "--gap", "600", "--rate", "0.001",
                             "--port", box.port)
        self.assertEqual(code, 1)
        self.assertIn("did not take the rate 0.001", out + err)
        code, out, err = run("--json", "shear", "start", "--mode", "steady", "--gap", "600",
                             "--rate", "50", "--port", box.port)
        self.assertEqual(code, 0, err)
        code, out, err = run("--json", "shear", "--port", box.port)
        self.assertTrue(json_of(out)["rotationMoving"])
        code, out, err = run("--json", "shear", "stop", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertTrue(json_of(out)["stopped"])
        code, out, err = run("--json", "shear", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertFalse(json_of(out)["rotationMoving"])

    @needs_sim
    @needs_shear_stage
    def test_jogs_and_reference_move_the_box(self):
        box = SimBox(*SIM_STAGE, *FAST)
        self.addCleanup(box.close)
        code, out, err = run("--json", "shear", "jog", "rotation", "0.5", "--port", box.port)
        self.assertEqual(code, 0, err)
        code, out, err = run("--json", "shear", "--port", box.port)
        self.assertTrue(json_of(out)["rotationMoving"])
        # A new process has no jog of its own: the turning plate refuses it.
        code, _, err = run("shear", "jog", "gap", "800", "--port", box.port)
        self.assertEqual(code, 1)
        self.assertIn("refused the gap jog", err)
        code, _, err = run("shear", "stop", "--port", box.port)
        self.assertEqual(code, 0, err)
        code, out, err = run("shear", "reference", "--port", box.port)
        self.assertEqual(code, 0, err)

    @needs_shear_stage
    def test_calibration_runs_to_its_end(self):
        code, out, err = run("--json", "shear", "calibrate", "0", "--wait", *FAST, *STAGE)
        self.assertEqual(code, 0, err)
        self.assertEqual(json_of(out), {"ok": True, "calibration": 0, "done": True,
                                        "success": True})
        code, out, err = run("shear", "calibrate", "3", *STAGE)
        self.assertEqual(code, 0, err)
        self.assertIn("sensor calibration 3 started", out)


if __name__ == "__main__":
    unittest.main()
