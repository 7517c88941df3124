#!/usr/bin/env python3
"""End-to-end tests of the calorimetry verbs (calorimetry gain, modulation
and record) and of the freeze-drying and motor stages as the generic verbs
(get, set, move) reach them.

Usage mistakes never reach a box.  The runs use the simulated profiles:
calorimetry-stage (version 2.0) and calorimetry-v1-stage, whose sample
melts at 80 C; freeze-drying-stage, whose chamber pumps down toward
parameter 997; motor-stage, with X, Y and Z motor cards.  The tool's own
--simulate starts a new box per run; quorix-sim keeps one across runs.
"""
import csv
import os
import tempfile
import time
import unittest

from cli_test import DEADLINE, SimBox, needs_sim, run
from cli_support import json_of, UsageCases

CALORIMETRY = ["--simulate=calorimetry-stage"]
CALORIMETRY_V1 = ["--simulate=calorimetry-v1-stage"]


class CalorimetryUsage(UsageCases, unittest.TestCase):
    """Command-line mistakes: exit 2, the tool's own words, nothing sent."""

    # (arguments, what the one error line says)
    CASES = [
        (["calorimetry"], "calorimetry needs an action: gain, modulation or record"),
        (["calorimetry", "gian", "1", "2", "3"], "unknown calorimetry action 'gian'"),
        (["calorimetry", "gain", "1", "2"], "calorimetry gain takes the three gain words"),
        (["calorimetry", "gain", "1", "2", "x"], "bad gain word 'x'"),
        (["calorimetry", "gain", "1", "2", "-3"], "bad gain word '-3'"),
        (["calorimetry", "gain", "1", "2", "4294967296"], "bad gain word '4294967296'"),
        (["calorimetry", "modulation"], "calorimetry modulation takes the selector byte"),
        (["calorimetry", "modulation", "256"], "bad selector '256' (0 to 255)"),
        (["calorimetry", "modulation", "1", "--settings", "abc"], "--settings takes up to 16"),
        (["calorimetry", "modulation", "1", "--settings", "zz"], "--settings takes up to 16"),
        (["calorimetry", "modulation", "1", "--settings", "00" * 9],
         "--settings takes up to 16"),
        (["calorimetry", "record"], "calorimetry record writes one file"),
        (["calorimetry", "record", "a.csv"], "calorimetry record needs --to"),
        (["calorimetry", "record", "a.csv", "--to", "90", "--rate", "0"],
         "bad value for --rate"),
    ]


class Calorimetry(unittest.TestCase):
    """The verbs against the simulated calorimetry stages."""

    def test_other_stages_are_refused(self):
        code, _, err = run("calorimetry", "gain", "1", "2", "3", "--simulate")
        self.assertEqual(code, 1, err)
        self.assertIn("is not a calorimetry stage", err)

    def test_gain_and_modulation(self):
        # One verb on each version: both versions take both messages alike.
        code, out, err = run("calorimetry", "gain", "2", "3", "4", *CALORIMETRY_V1)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "gain words 2 3 4 sent\n")
        code, out, err = run("--json", "calorimetry", "modulation", "3", "--settings", "0a0b",
                             *CALORIMETRY)
        self.assertEqual(code, 0, err)
        self.assertEqual(json_of(out), {"ok": True, "selector": 3, "settings": "0a0b"})

    def test_record_a_run_through_the_transition(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "run.csv")
            code, out, err = run("--json", "calorimetry", "record", path, "--to", "90",
                                 "--rate", "30", *CALORIMETRY, "--sim-speed", "60")
            self.assertEqual(code, 0, err)
            result = json_of(out)
            self.assertEqual(result["file"], path)
            self.assertAlmostEqual(result["peakTemp"], 80.0, delta=1.5)
            with open(path, newline="") as f:
                rows = list(csv.reader(f))
            header = rows[0]
            self.assertIn("DSC Count", header)
            self.assertIn("DSC Power", header)
            self.assertEqual(len(rows) - 1, result["rows"])
            count = header.index("DSC Count")
            counts = [float(r[count]) for r in rows[1:]]
            self.assertAlmostEqual(max(counts), result["peakCount"], delta=0.01)
            self.assertGreater(max(counts), 3 * counts[len(counts) // 5])

    def test_record_below_the_stage_is_refused(self):
        code, _, err = run("calorimetry", "record", os.devnull, "--to", "20", *CALORIMETRY)
        self.assertEqual(code, 2, err)
        self.assertIn("record a run to a temperature above it", err)


class FamilyValues(unittest.TestCase):
    """The three profiles answer their values through get and set."""

    def test_values_of_each_profile(self):
        for profile, names in (
                ("calorimetry-stage", ["DscCount", "DscPower", "Heater2Temp"]),
                ("calorimetry-v1-stage", ["DscCount", "Heater1Temp"]),
                ("freeze-drying-stage",
                 ["Vacuum", "Heater3Temp", "Heater4Temp", "FdvsValue196", "VacuumValveStatus"]),
                ("motor-stage", ["MotorPosX", "MotorPosY", "MotorPosZ", "MotorStatus",
                                 "StageMotorSetting"])):
            with self.subTest(profile=profile):
                code, out, err = run("--json", "get", *names, f"--simulate={profile}")
                self.assertEqual(code, 0, err)
                self.assertEqual(list(json_of(out)), names)

    def test_motor_setting_above_its_maximum_is_refused(self):
        code, _, err = run("set", "StageMotorSetting", "2", "--simulate=motor-stage")
        self.assertEqual(code, 1, err)
        self.assertIn("did not take StageMotorSetting", err)


@needs_sim
class FamilyBoxes(unittest.TestCase):
    """quorix-sim keeps the box between runs: what one run does, the next sees."""

    def test_motor_stage_axes_follow_moves(self):
        box = SimBox("--profile", "motor-stage", "--sim-speed", "20")
        try:
            code, _, err = run("move", "y", "2000", "--wait", "--port", box.port)
            self.assertEqual(code, 0, err)
            code, out, err = run("--json", "get", "MotorPosX", "MotorPosY", "MotorStatus",
                                 "--port", box.port)
            self.assertEqual(code, 0, err)
            values = json_of(out)
            self.assertAlmostEqual(values["MotorPosY"], 2000.0, delta=0.1)
            self.assertNotAlmostEqual(values["MotorPosX"], 2000.0, delta=0.1)
            self.assertEqual(values["MotorStatus"], 7)  # every axis stands
        finally:
            box.close()

    def test_freeze_drying_chamber_pumps_down(self):
        box = SimBox("--profile", "freeze-drying-stage", "--sim-speed", "60")
        try:
            code, _, err = run("set", "FdvsParam997", "0.5", "--port", box.port)
            self.assertEqual(code, 0, err)
            # Each run reads the box afresh; the chamber falls while they run.
            deadline = time.monotonic() + DEADLINE
            gauges = {}
            while time.monotonic() < deadline:
                readings = []
                for index in ("0", "2"):
                    code, out, err = run("--json", "get", "Vacuum", "--index", index, "--port",
                                         box.port)
                    self.assertEqual(code, 0, err)
                    readings.append(json_of(out)["Vacuum"])
                gauges = dict(zip(("chamber", "condenser"), readings))
                if gauges["chamber"] < 10:
                    break
            self.assertLess(gauges["chamber"], 10, gauges)
            self.assertLess(gauges["condenser"], gauges["chamber"])
            code, out, err = run("--json", "get", "FdvsValue196", "VacuumValveStatus", "--port",
                                 box.port)
            self.assertEqual(code, 0, err)
            self.assertEqual(json_of(out), {"FdvsValue196": 0.5, "VacuumValveStatus": 2})
        finally:
            box.close()


if __name__ == "__main__":
    unittest.main()
