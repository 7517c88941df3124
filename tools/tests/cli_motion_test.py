#!/usr/bin/env python3
"""End-to-end tests of the motor and vacuum commands (move, jog, halt,
vacuum) and of the motor records in info.

Usage mistakes never reach a box.  The runs against a box use a simulated
vacuum stage with an X motor card, a valve motor card and vacuum cards:
in the tool's own process (--simulate) or in quorix-sim's, whose axes and
pressure outlast each run of the tool, so that what one command leaves
behind is what the next one finds.
"""
import json
import signal
import subprocess
import unittest

from cli_test import (CLI, DEADLINE, CompletionRun, LossyLink, PtyRun, SimBox, needs_sim, run,
                      side_by_side)
from cli_support import json_of, UsageCases

# The simulated vacuum stage with its motor and vacuum cards: for the tool's
# own --simulate, and for quorix-sim.
STAGE = ["--simulate=vacuum-stage"]
SIM_STAGE = ["--profile", "vacuum-stage"]
FAST = ["--sim-speed", "20"]


def SimStage(*args):
    """quorix-sim with the vacuum stage in its own process, reached with --port."""
    return SimBox(*SIM_STAGE, *args)


class MotionUsage(UsageCases, unittest.TestCase):
    """Command-line mistakes: exit 2, the tool's own words, nothing sent."""

    # (arguments, what the one error line says)
    CASES = [
        (["move"], "move needs an axis and a position, e.g. 'quorix move x 12.5'"),
        (["move", "x"], "move needs the position after the axis"),
        (["move", "x", "1", "2"], "move takes one axis and one position, got 3 operands"),
        (["move", "w", "5"], "unknown axis 'w'; move takes x, y, z and valve"),
        (["move", "vlave", "5"], "unknown axis 'vlave'; did you mean 'valve'?"),
        (["move", "tensile", "5"], "the tensile jaw motor has no position to go to"),
        (["move", "x", "nan"], "bad position 'nan': it is not a finite number"),
        (["move", "x", "inf"], "bad position 'inf'"),
        (["move", "x", "-inf"], "bad position '-inf'"),
        (["move", "x", "1e999"], "out of range"),
        (["move", "x", "0x10"], "hexadecimal is not taken"),
        (["move", "x", "5", "--velocity", "0"], "bad value for --velocity"),
        (["move", "x", "5", "--velocity", "-3"], "bad value for --velocity"),
        (["move", "x", "5", "--velocity", "nan"], "bad value for --velocity"),
        (["move", "x", "5", "--wait", "--timeout", "1e30"], "bad value for --timeout"),
        (["move", "x", "5", "--tolerance", "0"], "bad value for --tolerance"),
        (["mvoe", "x", "5"], "did you mean 'move'?"),
        (["jog"], "jog needs an axis and a distance"),
        (["jog", "y"], "jog needs the distance after the axis"),
        (["jog", "z", "--5"], "unknown option '--5'"),
        (["jog", "z", "five"], "bad distance 'five'"),
        (["halt"], "halt needs the axis to stop, e.g. 'quorix halt x'"),
        (["halt", "x", "y"], "halt stops one axis, got 2"),
        (["halt", "q"], "unknown axis 'q'; halt takes x, y, z, valve and tensile"),
        (["vacuum"], "vacuum needs start or stop"),
        (["vacuum", "strat"], "unknown vacuum action 'strat'; did you mean 'start'?"),
        (["vacuum", "start", "stop"], "vacuum takes one action"),
        (["vacuum", "stop", "--setpoint", "5"], "--setpoint goes with 'vacuum start'"),
        (["vacuum", "stop", "--wait"], "--wait goes with 'vacuum start'"),
        (["vacuum", "start", "--setpoint", "-5"], "bad value for --setpoint"),
        (["vacuum", "start", "--setpoint", "inf"], "bad value for --setpoint"),
        (["vacuum", "start", "--tolerance", "500"], "bad value for --tolerance"),
        # A word naming another command is an operand, not a second command.
        (["halt", "stop"], "unknown axis 'stop'"),
    ]

    def test_usage_errors_as_json(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                code, out, err = run("--json", *args)
                self.assertEqual(code, 2, err)
                error = json_of(out)["error"]
                self.assertEqual((error["exitCode"], error["kind"]), (2, "usage"))
                self.assertIn(message, error["message"])

    def test_negative_distances_are_operands(self):
        # "-5" is a distance, not an option; the box without the card says so.
        code, _, err = run("jog", "x", "-5", "--simulate")
        self.assertEqual(code, 1, err)
        self.assertIn("no motor card for the X axis", err)


class MotionWithoutHardware(unittest.TestCase):
    """A box without the card or the gauge: exit 1, saying what is missing."""

    CASES = [
        (["move", "x", "5"], "the connected box has no motor card for the X axis"),
        (["halt", "valve"], "the connected box has no motor card for the valve"),
        (["halt", "tensile"], "no motor card for the tensile jaw motor"),
        (["vacuum", "start"], "the connected box has no vacuum card"),
        (["vacuum", "stop"], "the connected box has no vacuum card"),
        # The card, but a stage whose configuration does not let the library drive it.
        (["halt", "tensile", "--card", "1=10509"],
         "the library drives the tensile jaw motor card only on a stage whose configuration "
         "lists tensileStage"),
        # A vacuum card, but a stage without a gauge to follow.
        (["vacuum", "start", "--wait", "--card", "1=10504"], "no vacuum gauge to follow"),
    ]

    def test_missing_hardware_fails(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                code, out, err = run("--json", *args, "--simulate")
                self.assertEqual(code, 1, err)
                self.assertIn(message, err)
                error = json_of(out)["error"]
                self.assertEqual((error["exitCode"], error["kind"]), (1, "failed"))

    def test_info_says_when_no_motor_card_is_fitted(self):
        code, out, err = run("info", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^motors\n  none: +-$")
        code, out, err = run("info", "--json", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["motors"], {})


class MotionCompletion(CompletionRun, unittest.TestCase):
    def test_commands_axes_actions_and_options(self):
        for words, wanted in (
                (("quorix", "ha"), ["halt"]),
                (("quorix", "move", ""), ["valve", "x", "y", "z"]),
                (("quorix", "halt", "t"), ["tensile"]),
                (("quorix", "jog", "x", ""), []),  # a number
                (("quorix", "move", "x", "--velocity", ""), []),
                (("quorix", "vacuum", "st"), ["start", "stop"]),
                (("quorix", "vacuum", "start", "--se"), ["--setpoint"]),
                (("quorix", "move", "x", "5", "--w"), ["--wait"])):
            with self.subTest(words=words):
                self.assertEqual(sorted(self.complete(*words)), wanted)


class Motion(unittest.TestCase):
    """Moves and stops on the simulated vacuum stage."""

    def test_move_and_wait_reaches_the_target(self):
        code, out, err = run("move", "x", "20", "--wait", *STAGE, *FAST)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"^moving the X axis from -?[0-9.]+ to 20 at velocity [0-9.]+\n")
        self.assertIn("reached 20 in", out)

    def test_progress_bar_on_a_terminal(self):
        tool = PtyRun("move", "x", "3000", "--velocity", "500", "--wait", *STAGE, "--sim-speed",
                      "2")
        code, out, err = tool.finish()
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"x +[0-9.]+  \[#*\.*\]")
        self.assertIn("reached 3000", out)

    def test_json_shapes(self):
        for args, keys in (
                (["move", "x", "10"], {"axis", "from", "target", "velocity", "started"}),
                (["move", "valve", "10"], {"axis", "from", "target", "velocity", "started"}),
                (["move", "x", "10", "--wait"],
                 {"axis", "from", "target", "velocity", "reached", "position", "seconds"}),
                (["jog", "x", "5", "--wait"],
                 {"axis", "from", "distance", "target", "velocity", "reached", "position",
                  "seconds"}),
                (["halt", "x"], {"ok", "axis", "stopped", "wasMoving", "position"}),
                (["vacuum", "start", "--setpoint", "50"],
                 {"setpoint", "vacuum", "wasRunning", "started"}),
                (["vacuum", "stop"], {"ok", "stopped", "wasRunning", "vacuum"})):
            with self.subTest(args=args):
                code, out, err = run("--json", *args, *STAGE, *FAST)
                self.assertEqual(code, 0, err)
                result = json_of(out)
                self.assertEqual(set(result), keys)
                if "axis" in result:
                    self.assertEqual(result["axis"], args[1])
                if "reached" in result:
                    self.assertLessEqual(abs(result["position"] - result["target"]), 0.1)

    def test_targets_outside_the_travel_are_refused(self):
        code, out, err = run("move", "x", "1e9", *STAGE)
        self.assertEqual(code, 1, err)
        self.assertIn("is outside the travel", err)
        self.assertEqual(out, "")
        code, _, err = run("move", "x", "10", "--velocity", "1e6", *STAGE)
        self.assertEqual(code, 1, err)
        self.assertIn("the velocity 1000000 is outside the range 0 to 1000 of the X axis", err)

    def test_info_shows_the_motor_records(self):
        code, out, err = run("info", *STAGE)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^  x: +slot \d, position -?[0-9.]+, travel .* to .*, "
                              r"velocity up to [0-9.]+, flags ")
        self.assertRegex(out, r"(?m)^  valve: +slot \d, position")
        code, out, err = run("--json", "info", *STAGE)
        self.assertEqual(code, 0, err)
        motors = json.loads(out)["motors"]
        self.assertEqual(set(motors), {"x", "valve"})
        record = motors["x"]["record"]
        for key in ("velocityMax", "travelMax", "travelMin", "position", "word68", "flag120",
                    "flag140"):
            self.assertIn(key, record)
        self.assertGreater(record["travelMax"], record["travelMin"])
        self.assertIsInstance(record["flag120"], bool)

    @needs_sim
    def test_what_a_move_leaves_is_what_the_next_run_finds(self):
        box = SimStage(*FAST)
        self.addCleanup(box.close)
        code, out, err = run("move", "x", "30", "--wait", "--port", box.port)
        self.assertEqual(code, 0, err)
        code, out, err = run("--json", "halt", "x", "--port", box.port)
        self.assertEqual(code, 0, err)
        result = json_of(out)
        self.assertEqual((result["stopped"], result["wasMoving"]), (True, False))
        self.assertAlmostEqual(result["position"], 30, delta=0.1)
        code, out, err = run("--json", "jog", "x", "-12.5", "--wait", "--port", box.port)
        self.assertEqual(code, 0, err)
        result = json_of(out)
        self.assertAlmostEqual(result["from"], 30, delta=0.1)
        self.assertAlmostEqual(result["position"], 17.5, delta=0.1)

    @needs_sim
    def test_halt_stops_a_moving_axis_short_of_its_target(self):
        box = SimStage()
        self.addCleanup(box.close)
        code, _, err = run("move", "x", "0", "--wait", "--port", box.port, *FAST)
        self.assertEqual(code, 0, err)
        # Slowly on its way: the move is confirmed while it runs.
        code, out, err = run("move", "x", "90", "--velocity", "1", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertIn("moving the X axis from 0.0 to 90 at velocity 1\n", out)
        code, out, err = run("--json", "halt", "x", "--port", box.port)
        self.assertEqual(code, 0, err)
        result = json_of(out)
        self.assertTrue(result["wasMoving"])
        self.assertLess(result["position"], 90)
        code, out, err = run("--json", "halt", "x", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertFalse(json_of(out)["wasMoving"])

    @needs_sim
    def test_ctrl_c_stops_the_axis(self):
        box = SimStage()
        self.addCleanup(box.close)
        proc = subprocess.Popen([CLI, "move", "x", "90", "--velocity", "1", "--wait", "--port",
                                 box.port], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        first = proc.stdout.readline()  # comes once the box shows the move
        self.assertIn("moving the X axis", first)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("the X axis was stopped", err)
        code, out, err = run("--json", "halt", "x", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertFalse(json_of(out)["wasMoving"])

    @needs_sim
    def test_a_move_that_gets_nowhere_times_out_and_can_be_halted(self):
        box = SimStage("--stall-motor", "1")  # the X card takes moves, never arrives
        self.addCleanup(box.close)
        code, out, err = run("move", "x", "100", "--wait", "--timeout", "1", "--port", box.port)
        self.assertEqual(code, 1, err)
        self.assertIn("moving the X axis from", out)
        self.assertRegex(err, r"the X axis did not reach 100 within 1 s \(at [0-9.]+\); it goes "
                              r"on moving, 'quorix halt x' stops it")
        code, out, err = run("--json", "halt", "x", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertTrue(json_of(out)["wasMoving"])

    @needs_sim
    def test_commands_lost_on_the_way_are_not_reported_done(self):
        # (command through the lossy line, moving before, what is unknown); the
        # settings, the start and the stop all travel as parameter blocks.
        cases = [
            (["move", "x", "90"], False, "it may or may not be moving ('quorix halt x'"),
            (["halt", "x"], True, "it may still be moving"),
            (["vacuum", "start", "--setpoint", "20"], False, "it may or may not be pumping"),
        ]

        # Each case has a box of its own, and they run side by side: each
        # spends its time waiting for the replies the lost command never gets.
        def lose(case):
            args, before, _ = case
            box = SimStage()
            try:
                if before:
                    code, _, err = run("move", "x", "90", "--velocity", "1", "--port", box.port)
                    if code != 0:
                        return ("the move before failed", code, err)
                link = LossyLink(box.port, [0x0301])
                try:
                    code, out, err = run(*args, "--port", link.port)
                finally:
                    link.close()
                probe, halted, probe_err = run("--json", "halt", "x", "--port", box.port)
                moving = probe == 0 and json_of(halted)["wasMoving"]
                return (code, out, err, link.lost, probe, probe_err, moving)
            finally:
                box.close()

        for case, result in zip(cases, side_by_side(lose, cases)):
            args, before, unknown = case
            with self.subTest(args=args):
                self.assertEqual(len(result), 7, result)
                code, out, err, lost, probe, probe_err, moving = result
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn(unknown, err)
                self.assertTrue(lost, "the command never went out")
                self.assertEqual(probe, 0, probe_err)
                self.assertEqual(moving, before)

    def test_the_valve_moves_to_its_target(self):
        code, out, err = run("move", "valve", "40", "--wait", *STAGE, *FAST)
        self.assertEqual(code, 0, err)
        self.assertIn("moving the valve from", out)
        self.assertIn("reached 40", out)


class Vacuum(unittest.TestCase):
    """Vacuum control on the simulated vacuum stage."""

    def test_pump_down_reaches_the_set_point(self):
        code, out, err = run("vacuum", "start", "--setpoint", "5", "--wait", *STAGE, *FAST)
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"^vacuum control started: set point 5 mbar \([0-9.]+ mbar\)\n")
        self.assertIn("reached 5 mbar in", out)

    def test_pump_down_json(self):
        code, out, err = run("--json", "vacuum", "start", "--setpoint", "5", "--wait",
                             "--tolerance", "5", *STAGE, *FAST)
        self.assertEqual(code, 0, err)
        result = json_of(out)
        self.assertEqual(set(result), {"setpoint", "from", "reached", "vacuum", "seconds"})
        self.assertEqual(result["setpoint"], 5)
        self.assertLessEqual(result["vacuum"], 5 * 1.05)
        self.assertGreater(result["from"], result["vacuum"])

    def test_set_points_outside_the_card_range_are_refused(self):
        code, out, err = run("vacuum", "start", "--setpoint", "1500", *STAGE)
        self.assertEqual(code, 1, err)
        self.assertIn("the set point 1500 mbar is outside the range", err)
        self.assertEqual(out, "")

    def test_wait_times_out(self):
        code, _, err = run("vacuum", "start", "--setpoint", "0.01", "--wait", "--timeout", "0.5",
                           *STAGE)
        self.assertEqual(code, 1, err)
        self.assertIn("did not reach 0.01 mbar within", err)

    def test_ctrl_c_leaves_vacuum_control_running(self):
        proc = subprocess.Popen([CLI, "vacuum", "start", "--setpoint", "0.01", "--wait", *STAGE],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = proc.stdout.readline()  # comes once the box shows control running
        self.assertIn("vacuum control started", first)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("vacuum control goes on, 'quorix vacuum stop' ends it", err)

    @needs_sim
    def test_start_and_stop_last_beyond_the_tool(self):
        box = SimStage(*FAST)
        self.addCleanup(box.close)

        def flags():
            code, out, err = run("--json", "monitor", "--count", "1", "--port", box.port)
            self.assertEqual(code, 0, err)
            return json.loads(out)["flags"]

        code, out, err = run("vacuum", "start", "--setpoint", "20", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertIn("vacuum control started", out)
        self.assertIn("vacuumCtrlStarted", flags())
        code, out, err = run("--json", "vacuum", "start", "--setpoint", "10", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertTrue(json_of(out)["wasRunning"])
        code, out, err = run("vacuum", "stop", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertIn("vacuum control stopped at", out)
        self.assertNotIn("vacuumCtrlStarted", flags())
        code, out, err = run("--json", "vacuum", "stop", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertFalse(json_of(out)["wasRunning"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
