#!/usr/bin/env python3
"""End-to-end tests of the quorix tool against its in-process simulator.

Each test runs the real binary (QUORIX_CLI) with its output on a pipe or on
a pseudo-terminal, and checks the output and the exit code.  Every wait has
a deadline; nothing sleeps for a fixed time.
"""
import json
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

CLI = os.environ.get("QUORIX_CLI", "quorix")
SIM = os.environ.get("QUORIX_SIM")  # quorix-sim, for a box in another process
DEADLINE = 30.0  # seconds for any one run of the tool


def run(*args, cwd=None, timeout=DEADLINE):
    """Runs the tool with stdout and stderr on pipes."""
    proc = subprocess.run([CLI, *args], capture_output=True, text=True, cwd=cwd,
                          timeout=timeout)
    return proc.returncode, proc.stdout, proc.stderr


def side_by_side(function, cases):
    """function(case) for each case, all at once on threads of their own; the
    results in the order of the cases.  For cases that spend their time
    waiting on a box (a reply that never comes) and share nothing: the
    assertions stay with the caller, on the main thread.  An exception in one
    case is raised here."""
    results = [None] * len(cases)
    errors = [None] * len(cases)

    def one(i):
        try:
            results[i] = function(cases[i])
        except BaseException as e:  # handed to the caller
            errors[i] = e

    threads = [threading.Thread(target=one, args=(i,)) for i in range(len(cases))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for e in errors:
        if e is not None:
            raise e
    return results


class SimBox:
    """A simulated box in its own process (quorix-sim, given `args`), reached with --port."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([SIM, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.port = self.proc.stdout.readline().strip()

    def close(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGCONT)  # in case a test stopped it
            self.proc.terminate()
        self.proc.wait(timeout=DEADLINE)
        self.proc.stdout.close()


class LossyLink:
    """A serial line between the tool and a quorix-sim box (a pseudo-terminal
    of its own) that loses every command with one of `codes` on its way to
    the box; everything else passes both ways unchanged."""

    HANDSHAKE = b"\xf9\x0d"
    PACKET = 64

    def __init__(self, box_port, codes):
        self.codes = set(codes)
        self.lost = []  # codes of the commands lost so far
        self.master, self.slave = pty.openpty()  # the slave stays open: no EIO between runs
        self.port = os.ttyname(self.slave)
        tty.setraw(self.slave)
        self.box = os.open(box_port, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.box)
        self.stop_r, self.stop_w = os.pipe()
        self.pending = b""
        self.dropping = 0  # packets of a lost command still to come
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _from_tool(self, data):
        self.pending += data
        out = b""
        while self.pending:
            if self.pending[0] == 0xF9:  # no packet starts so: the handshake
                if len(self.pending) < 2:
                    break
                out += self.pending[:2]
                self.pending = self.pending[2:]
                continue
            if len(self.pending) < self.PACKET:
                break
            packet, self.pending = self.pending[:self.PACKET], self.pending[self.PACKET:]
            index, count = packet[0], packet[1]
            if index == 1:
                code = packet[2] | (packet[3] << 8)
                self.dropping = count if code in self.codes else 0
                if self.dropping:
                    self.lost.append(code)
            if self.dropping:
                self.dropping -= 1
                continue
            out += packet
        if out:
            os.write(self.box, out)

    def _run(self):
        while True:
            ready, _, _ = select.select([self.master, self.box, self.stop_r], [], [])
            if self.stop_r in ready:
                return
            try:
                if self.master in ready:
                    self._from_tool(os.read(self.master, 4096))
                if self.box in ready:
                    os.write(self.master, os.read(self.box, 4096))
            except OSError:
                return

    def close(self):
        if self.thread is None:
            return
        os.write(self.stop_w, b"x")
        self.thread.join(timeout=DEADLINE)
        self.thread = None
        for fd in (self.master, self.slave, self.box, self.stop_r, self.stop_w):
            os.close(fd)


def needs_sim(test):
    return unittest.skipUnless(SIM, "QUORIX_SIM (quorix-sim) not given")(test)


def read_stderr_until(proc, text):
    """Reads the tool's stderr line by line until a line contains `text`; the lines read."""
    lines = []
    for line in proc.stderr:
        lines.append(line)
        if text in line:
            return lines
    raise AssertionError(f"'{text}' never came on stderr:\n{''.join(lines)}")


def wait_for(condition, what, timeout=DEADLINE):
    """Polls `condition` until it holds; fails the test at the deadline."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class PtyRun:
    """The tool with stdout on a pseudo-terminal and stderr on a pipe."""

    def __init__(self, *args, cwd=None):
        self.master, slave = pty.openpty()
        env = dict(os.environ, TERM="xterm", COLUMNS="100")
        self.proc = subprocess.Popen([CLI, *args], stdin=subprocess.DEVNULL, stdout=slave,
                                     stderr=subprocess.PIPE, cwd=cwd, env=env)
        os.close(slave)
        self.output = b""

    def read_until(self, pattern, timeout=DEADLINE):
        """Reads the terminal until `pattern` (bytes regex) appears; False at the deadline."""
        end = time.monotonic() + timeout
        while not re.search(pattern, self.output):
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:  # the tool closed the terminal
                    return bool(re.search(pattern, self.output))
                if not chunk:
                    return bool(re.search(pattern, self.output))
                self.output += chunk
        return True

    def finish(self, timeout=DEADLINE):
        """Waits for the exit, draining the terminal; (code, terminal text, stderr)."""
        end = time.monotonic() + timeout
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                self.output += chunk
                if chunk:
                    continue
            if self.proc.poll() is not None:
                break
            if time.monotonic() > end:
                self.proc.kill()
                raise AssertionError("the tool did not end in time")
        err = self.proc.stderr.read().decode()
        os.close(self.master)
        return self.proc.returncode, self.output.decode(errors="replace"), err


class Usage(unittest.TestCase):
    """Command-line mistakes: exit code 2 and the tool's own words, no device touched."""

    # (arguments, what the one error line says)
    CASES = [
        ([], "no command given; the commands are list, info, cards, values, get"),
        (["frobnicate"], "unknown command 'frobnicate'; the commands are list"),
        (["gte", "Heater1Temp"], "unknown command 'gte'; did you mean 'get'?"),
        (["moniter"], "did you mean 'monitor'?"),
        (["get", "--prot", "/dev/ttyS0", "Heater1Temp"],
         "unknown option '--prot' for 'quorix get'; did you mean '--port'?"),
        (["--jsno", "info"], "unknown option '--jsno'; did you mean '--json'?"),
        (["heat", "--limit", "40", "--rtae", "1"], "did you mean '--rate'?"),
        (["info", "extra"], "unexpected argument 'extra' for 'quorix info'"),
        (["-x", "info"], "unknown option '-x'; see 'quorix --help'"),
        (["list", "--pumps=foo"], "--pumps is a switch: give it without a value"),
        (["heat", "--limit", "40"], "heat needs --rate"),
        (["heat", "--rate", "1"], "heat needs --limit"),
        (["monitor", "--limit", "40"], "--limit needs --rate as well"),
        (["--port", "/dev/null", "--usb", "info"], "--port, --usb and --simulate"),
        (["--port", "/dev/null", "info", "--simulate"], "name different controllers"),
        (["--port", "a", "--port", "b", "info"], "--port is given more than once"),
        (["--port", "/dev/null", "info", "--card", "1=dtc"],
         "--card puts a card into the simulated box; --port names a real one"),
        (["cards", "--card", "9=dtc"], "bad value for --card"),
        (["info", "--port", "a", "--port", "b"], "--port is given more than once"),
        (["monitor", "--interval", "0"], "bad value for --interval: 0 must be a number"),
        (["monitor", "--count", "-1"], "bad value for --count: -1 must be a whole number"),
        (["monitor", "--count", "many"], "bad value for --count"),
        (["get", "--index", "-3", "Vacuum"], "bad value for --index"),
        (["record", "x.csv", "--seconds", "1", "--every", "0"], "bad value for --every"),
        (["--simulate=nonsense", "info"], "unknown simulated box"),
        (["--simulate=imaging", "info"], "USB only"),
        (["get"], "see 'quorix get --help'"),
        (["set"], "see 'quorix set --help'"),
        (["set", "Heater1Limit", "40", "50"], "set writes one value"),
        (["record", "--seconds", "1"], "record needs the CSV file"),
        (["record", "x.csv"], "record needs --seconds"),
        (["get", "heater1tmp"], "did you mean Heater1Temp"),
        (["get", "eStageValueTypeHeater1Limt"], "did you mean Heater1Limit"),
        (["get", "999"], "unknown value '999'"),
        (["get", "Reserved6"], "never answered"),
        (["get", "TstCommand951"], "use 'quorix set'"),
        (["set", "Heater1Temp", "5"], "read-only"),
        (["set", "Heater1Limit"], "needs one value"),
        (["set", "Heater1Limit", "hot"], "bad value 'hot'"),
        (["set", "HumiditySetDryTime", "-1"], "bad value"),
        (["set", "CrxCondenserLedLevel", "70000"], "0 to 65535"),
        (["set", "VtoCommand30F", "1"], "takes no value"),
        # Values of --simulate and --usb attach with '=' only.
        (["info", "--simulate", "vacuum"], "--simulate=GROUP"),
        (["--usb", "SER1", "info"], "--usb=SERIAL"),
        # Numbers out of range (or not finite) never reach a duration; a
        # negative or infinite number is a value, not an option.
        (["record", "x.csv", "--seconds", "1e300"], "at most 31536000"),
        (["record", "x.csv", "--seconds", "nan"], "bad value for --seconds"),
        (["heat", "--limit", "40", "--rate", "1", "--wait", "--timeout", "1e30"],
         "bad value for --timeout"),
        (["heat", "--limit", "inf", "--rate", "1"], "not a finite number"),
        (["heat", "--limit", "-inf", "--rate", "1"], "bad value for --limit: -inf: it is not a fin"),
        (["heat", "--limit", "40", "--rate", "-1"], "bad value for --rate"),
        (["--sim-speed", "5000", "info"], "at most 1000"),
        # Numbers are decimal, whole and finite; the reason is named.
        (["set", "Heater1Limit", "0x10"], "hexadecimal is not taken"),
        (["set", "Heater1Limit", "1e"], "its exponent has no digits"),
        (["set", "Heater1Limit", "nan"], "not a finite number"),
        (["set", "Heater1Limit", "25C"], "'C' follows the number"),
        (["set", "Heater1Limit", "1e999"], "out of range"),
        (["set", "HumiditySetDryTime", "0x10"], "decimal whole number"),
        (["set", "HumiditySetDryTime", "010.5"], "decimal whole number"),
        (["heat", "--limit", "-inf", "--rate", "1"], "not a finite number"),
        (["heat", "--limit", "40", "--rate", "0x10"], "--rate"),
        (["heat", "--limit", "40", "--rate", "5 "], "--rate"),
        (["monitor", "--interval", "1e9"], "at most 3600"),
    ]
    # CLI11's own wording never reaches the user.
    FOREIGN = ("A subcommand is required", "The following arguments were not expected",
               "not in range", "At Most", "required but received", "is required",
               "Could not convert", "excludes", "requires")

    def test_usage_errors(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)
                for foreign in self.FOREIGN:
                    self.assertNotIn(foreign, err)
                lines = err.splitlines()
                self.assertTrue(lines and all(line.startswith("quorix: ") for line in lines), err)
                self.assertEqual(out, "")

    def test_negative_numbers_are_values(self):
        code, out, err = run("heat", "--limit", "-5", "--rate", "1", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertIn("to -5 C", out)

    def test_usage_errors_as_json(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                code, out, err = run("--json", *args)
                self.assertEqual(code, 2, err)
                self.assertIn(message, err)  # people still read stderr
                lines = out.splitlines()
                self.assertEqual(len(lines), 1, out)
                error = json.loads(lines[0])["error"]
                self.assertEqual(error["exitCode"], 2)
                self.assertEqual(error["kind"], "usage")
                self.assertIn(message, error["message"])
                self.assertIn(error["message"], error["messages"])

    def test_failures_as_json(self):
        # Not usage mistakes: the object carries the command's exit code.
        for args, code_wanted, kind in (
                (["info", "--port", "/dev/quorix-no-such-port"], 3, "noDevice"),
                (["get", "Vacuum", "--simulate"], 1, "failed")):
            with self.subTest(args=args):
                code, out, err = run("--json", *args)
                self.assertEqual(code, code_wanted, err)
                error = json.loads(out)["error"]
                self.assertEqual((error["exitCode"], error["kind"]), (code_wanted, kind))

    def test_help_and_version(self):
        code, out, _ = run("--help")
        self.assertEqual(code, 0)
        for command in ("list", "info", "cards", "values", "get", "set", "monitor", "heat", "stop",
                        "record", "move", "jog", "halt", "vacuum"):
            self.assertIn(command, out)
        # Each command's help shows the connection options it takes.
        for command in ("info", "get", "record"):
            with self.subTest(command=command):
                code, out, _ = run(command, "--help")
                self.assertEqual(code, 0)
                for option in ("--port", "--usb", "--simulate", "--sim-speed", "--json"):
                    self.assertIn(option, out)
        # "quorix help [COMMAND]" is "quorix [COMMAND] --help", and connects to nothing.
        for words, same in (([], ["--help"]), (["tensile"], ["tensile", "--help"])):
            with self.subTest(words=words):
                code, out, err = run("help", *words, "--port", "/dev/quorix-no-such-port")
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out, run(*same)[1])
        for words, message in ((["nope"], "unknown command 'nope'"),
                               (["get", "set"], "help describes one command")):
            with self.subTest(words=words):
                code, out, err = run("help", *words)
                self.assertEqual(code, 2)
                self.assertIn(message, err)
        code, out, _ = run("--version")
        self.assertEqual(code, 0)
        self.assertRegex(out, r"quorix \S+ \(libQuorixSDK 3\.0\.14\.24\)")


class Catalogue(unittest.TestCase):
    """quorix values: the catalogue, and with a connection what the box answers."""

    ROWS = [
        r"(?m)^   0 Heater1Temp +Float32 +°C +get\s*$",
        r"(?m)^   1 Heater1Rate +Float32 +°C/min +get set\s*$",
        r"(?m)^  12 Vacuum +Float32 +- +get\[i\]\s*$",
        r"(?m)^  14 Humidity +Float32 +% +get\s*$",
        r"(?m)^  99 Reserved99 +None +- +-\s*$",
        r"(?m)^ 185 VtoCommand30F +None +- +command\s*$",
        r"(?m)^ 252 WaterCoolingData +Record +- +get\s*$",
    ]

    def test_catalogue_without_a_connection(self):
        code, out, err = run("values")
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")  # nothing connected, nothing said
        self.assertEqual(len(out.splitlines()), 1 + 253)
        for row in self.ROWS:
            self.assertRegex(out, row)
        code, out, err = run("values", "--json")
        self.assertEqual(code, 0, err)
        rows = json.loads(out)["values"]
        self.assertEqual([row["number"] for row in rows], list(range(253)))
        self.assertEqual(rows[0], {"number": 0, "name": "Heater1Temp", "type": "Float32",
                                   "unit": "°C", "get": True, "set": False, "indexed": False})

    def test_what_the_connected_box_answers(self):
        for spec, answered, unanswered in (
                ("--simulate", ["Heater1Temp", "CommsType", "WaterCoolingData"],
                 ["Vacuum", "Humidity", "Reserved6", "PlungerValue220", "CrxLight"]),
                ("--simulate=vacuum", ["Vacuum", "VacuumValvePos", "Heater1Rate"],
                 ["Pressure", "MotorPosX"]),
                ("--simulate=pressure", ["Pressure", "Heater1Temp", "HoldTime"],
                 ["Vacuum", "CrxLight"]),
                # Cards answer their own values.
                ("--card=1=dtc", ["DtcFlag1", "DtcFlag2", "Heater1Temp"],
                 ["TtcFlag1", "VtoSetting"])):
            with self.subTest(spec=spec):
                code, out, err = run("values", "--json", spec)
                self.assertEqual(code, 0, err)
                report = json.loads(out)
                rows = {row["name"]: row["answered"] for row in report["values"]}
                for name in answered:
                    self.assertTrue(rows[name], name)
                for name in unanswered:
                    self.assertFalse(rows[name], name)
        code, out, err = run("values", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^   0 Heater1Temp .* yes$")
        self.assertRegex(out, r"(?m)^  12 Vacuum .* no$")

    def test_json_numbers_carry_the_resolution(self):
        # A ramp makes readings with many digits: the temperatures keep the
        # two places the box gives, values without a resolution three.
        code, out, err = run("monitor", "--json", "--count", "2", "--interval", "0.2",
                             "--limit", "40", "--rate", "100", "--sim-speed", "50", "--simulate")
        self.assertEqual(code, 0, err)
        for line in out.splitlines():
            self.assertNotRegex(line, r"\d\.\d{4}", line)
            self.assertNotRegex(line, r'"Heater1Temp":-?\d+\.\d{3}', line)
            self.assertNotRegex(line, r'"[^"]* [^"]*":', line)  # keys without spaces

    def test_the_port_comes_from_the_environment(self):
        env = dict(os.environ, QUORIX_PORT="/dev/quorix-no-such-port")
        proc = subprocess.run([CLI, "info"], capture_output=True, text=True, env=env,
                              timeout=DEADLINE)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertIn("no serial port /dev/quorix-no-such-port", proc.stderr)
        # A connection named on the command line wins.
        proc = subprocess.run([CLI, "get", "Heater1Temp", "--simulate"], capture_output=True,
                              text=True, env=env, timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0, proc.stderr)


class Listing(unittest.TestCase):
    def test_every_command_prints_json_objects(self):
        with tempfile.TemporaryDirectory() as folder:
            for args in (["info"], ["values"], ["cards"], ["get", "Heater1Temp"],
                         ["set", "HoldTime", "10"], ["stop"],
                         ["monitor", "--count", "1"],
                         ["heat", "--limit", "30", "--rate", "10"],
                         ["record", os.path.join(folder, "r.csv"), "--seconds", "0.2"]):
                with self.subTest(args=args):
                    code, out, err = run("--json", *args, "--simulate")
                    self.assertEqual(code, 0, err)
                    lines = out.splitlines()
                    self.assertTrue(lines, err)
                    for line in lines:
                        self.assertIsInstance(json.loads(line), dict, line)

    def test_list_json_is_one_object(self):
        code, out, err = run("list", "--json")
        listing = json.loads(out.splitlines()[0])
        self.assertIsInstance(listing["controllers"], list)
        self.assertIsInstance(listing["serialPorts"], list)
        for port in listing["serialPorts"]:
            self.assertTrue(port["path"].startswith("/dev/"), port)
        if listing["controllers"] or listing["serialPorts"]:
            self.assertEqual(code, 0, err)
        else:
            self.assertEqual(code, 3, err)
            self.assertEqual(json.loads(out.splitlines()[1])["error"]["kind"], "noDevice")


class CompletionRun:
    """Runs the bash completion as bash would, for the completion tests."""

    SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "completion",
                          "quorix.bash")

    def complete(self, *words, function="_quorix_complete"):
        """The completions bash offers for the command line `words` (last: the partial word)."""
        line = " ".join(words)
        script = f"""
source {self.SCRIPT}
COMP_WORDS=({line})
COMP_CWORD={len(words) - 1}
COMP_LINE="{line}"
COMP_POINT=${{#COMP_LINE}}
{function}
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
        env = dict(os.environ, PATH=os.path.dirname(CLI) + os.pathsep + os.environ["PATH"])
        proc = subprocess.run(["bash", "--norc", "-c", script], capture_output=True, text=True,
                              env=env, timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        return proc.stdout.split()


class Completion(CompletionRun, unittest.TestCase):
    def test_manual_pages_and_completion_name_every_option(self):
        with open(self.SCRIPT, encoding="utf-8") as f:
            script = f.read()
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        # Every command the help lists, the device families' too.
        proc = subprocess.run([CLI, "--help"], capture_output=True, text=True, timeout=DEADLINE)
        listed = re.findall(r"(?m)^  ([a-z]+) ", proc.stdout.split("Subcommands:")[-1])
        self.assertLessEqual({"list", "info", "get", "vacuum", "humidity", "tensile", "shear",
                              "crx", "plunger", "calorimetry", "help"}, set(listed))
        pages = [("quorix.1", [CLI], [""] + listed)]
        if SIM:
            pages.append(("quorix-sim.1", [SIM], [""]))
        for page, program, commands in pages:
            with open(os.path.join(root, "docs", "man", page), encoding="utf-8") as f:
                text = f.read().replace("\\-", "-")
            for command in commands:
                with self.subTest(page=page, command=command):
                    if command:
                        self.assertRegex(text, rf"(?m)^\.B {command}\b")
                    args = program + ([command] if command else []) + ["--help"]
                    proc = subprocess.run(args, capture_output=True, text=True,
                                          timeout=DEADLINE)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
                    for option in set(re.findall(r"(?m)^\s+(?:-\w,)?(--[a-z][a-z-]*)",
                                                 proc.stdout)) - {"--help"}:
                        self.assertTrue(option in text, f"describe {option} in docs/man/{page}")
                        if program == [CLI]:
                            self.assertTrue(option in script,
                                            f"complete {option} in tools/completion/quorix.bash")

    def test_every_ready_made_box_is_documented_and_completed(self):
        # The help lists the simulator's profile table; the manual pages and
        # the completion must keep up with every row of it.
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
        programs = [([CLI], "quorix.1", ["quorix", "info", "--simulate", "="], "_quorix_complete")]
        if SIM:
            programs.append(([SIM], "quorix-sim.1", [SIM, "--profile"], "_quorix_sim_complete"))
        for program, page, words, function in programs:
            with self.subTest(page=page):
                proc = subprocess.run(program + ["--help"], capture_output=True, text=True,
                                      timeout=DEADLINE)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                found = re.search(r"a ready-made box: ([a-z0-9, -]+)$", proc.stdout, re.M)
                self.assertIsNotNone(found, proc.stdout)
                profiles = found.group(1).split(", ")
                for profile in ("vacuum-stage", "bus-devices", "tensile-stage", "shear-stage",
                                "correlative-stage", "plunger-stage", "calorimetry-stage",
                                "freeze-drying-stage", "motor-stage"):
                    self.assertIn(profile, profiles)
                with open(os.path.join(root, "docs", "man", page), encoding="utf-8") as f:
                    text = f.read().replace("\\-", "-")
                offered = self.complete(*words, "", function=function)
                for profile in profiles:
                    self.assertRegex(text, rf"(?m)^\.BR? (.* )?{profile}\b",
                                     f"describe {profile} in docs/man/{page}")
                    self.assertIn(profile, offered)

    def test_completes_actions_and_their_words(self):
        cases = [
            (["quorix", "vacuum", ""], ["start", "stop"]),
            (["quorix", "tensile", "--simulate", "r"], ["run"]),
            (["quorix", "tensile", "run", "--mode", "c"], ["cycle"]),
            (["quorix", "tensile", "run", ""], []),
            (["quorix", "shear", "--mode", "o"], ["oscillation"]),
            (["quorix", "crx", "--until-state", "2", "s"], ["state", "switch"]),
            (["quorix", "calorimetry", "--r"], ["--rate"]),
            (["quorix", "help", "cal"], ["calorimetry"]),
            (["quorix", "stop", ""], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(sorted(self.complete(*words)), expected)

    def test_script_parses(self):
        proc = subprocess.run(["bash", "-n", self.SCRIPT], capture_output=True, text=True,
                              timeout=DEADLINE)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def test_completes_commands_options_and_value_names(self):
        self.assertEqual(sorted(self.complete("quorix", "mo")), ["monitor", "move"])
        self.assertIn("values", self.complete("quorix", ""))
        self.assertIn("--port", self.complete("quorix", "get", "--p"))
        self.assertIn("--interval", self.complete("quorix", "monitor", "--i"))
        self.assertEqual(sorted(self.complete("quorix", "get", "Heater1Li")), ["Heater1Limit"])
        self.assertIn("Heater1Limit", self.complete("quorix", "--simulate", "set", "Heater1"))
        self.assertEqual(self.complete("quorix", "set", "Heater1Limit", "4"), [])
        self.assertEqual(sorted(self.complete("quorix", "info", "--simulate", "=", "vac")),
                         ["vacuum", "vacuum-stage"])


class Connections(unittest.TestCase):
    def test_default_is_the_simulator_said_once(self):
        code, _, err = run("get", "Heater1Temp")
        self.assertEqual(code, 0, err)
        self.assertEqual(err.count("using a simulated controller"), 1)
        code, _, err = run("get", "NoSuchValue")  # no connection made: nothing said
        self.assertEqual(code, 2)
        self.assertNotIn("using a simulated controller", err)
        code, _, err = run("get", "Heater1Temp", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertNotIn("using a simulated controller", err)

    def test_connection_options_before_or_after_the_command(self):
        for args in (["get", "--simulate", "Heater1Temp"], ["--simulate", "get", "Heater1Temp"],
                     ["get", "Heater1Temp", "--simulate"],
                     ["get", "--simulate=vacuum", "Vacuum"]):
            with self.subTest(args=args):
                code, out, err = run(*args)
                self.assertEqual(code, 0, err)
                self.assertRegex(out, r"^(Heater1Temp|Vacuum) = -?[0-9.]+\n$")

    def test_missing_serial_port_is_no_device(self):
        code, out, err = run("info", "--port", "/dev/quorix-no-such-port")
        self.assertEqual(code, 3, err)
        self.assertIn("no serial port /dev/quorix-no-such-port", err)
        self.assertEqual(out, "")

    def test_a_file_is_not_a_serial_port(self):
        code, out, err = run("info", "--port", "/dev/null")
        self.assertEqual(code, 3, err)
        self.assertEqual(err, "quorix: /dev/null is not a serial port\n")

    def test_no_usb_controller_is_no_device(self):
        code, _, err = run("list")
        if code == 0:
            self.skipTest("a controller is plugged in")
        self.assertEqual(code, 3, err)
        self.assertRegex(err, r"no controller found on USB|udev rule")
        code, _, err = run("--usb", "info")
        self.assertEqual(code, 3, err)

    def test_port_errors_give_the_system_reason(self):
        with tempfile.TemporaryDirectory() as directory:
            log = os.path.join(directory, "quorix.log")
            # The reason comes from the library's log: through its callback,
            # or from the file that --log-file names.
            for extra in ([], ["--log-file", log]):
                with self.subTest(extra=extra):
                    code, out, err = run(*extra, "info", "--port", directory)
                    self.assertEqual(code, 3, err)
                    self.assertEqual(err, f"quorix: cannot open serial port {directory}: "
                                          "Is a directory (errno 21)\n")
                    self.assertEqual(out, "")

    def test_a_log_file_that_cannot_be_written_is_a_usage_error(self):
        with tempfile.TemporaryDirectory() as directory:
            for log, reason in ((os.path.join(directory, "no", "q.log"), "No such file"),
                                (directory, "Is a directory")):
                with self.subTest(log=log):
                    code, out, err = run("--log-file", log, "get", "Heater1Temp",
                                         "--simulate")
                    self.assertEqual(code, 2, err)
                    self.assertIn(f"cannot write the log file {log}: {reason}", err)
                    self.assertEqual(out, "")

    @needs_sim
    def test_a_port_without_permission_names_the_reason_and_the_fix(self):
        setpriv = "/usr/bin/setpriv"
        if os.geteuid() != 0 or not os.path.exists(setpriv):
            self.skipTest("needs root and setpriv to run the tool as another user")
        box = SimBox()
        self.addCleanup(box.close)
        os.chmod(box.port, 0o600)
        proc = subprocess.run([setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", CLI,
                               "info", "--port", box.port], capture_output=True, text=True,
                              timeout=DEADLINE)
        if "Permission denied" not in proc.stderr and proc.returncode == 126:
            self.skipTest("the tool cannot run as another user here")
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertIn(f"no permission to open {box.port}: Permission denied (errno 13)",
                      proc.stderr)
        self.assertIn("dialout", proc.stderr)

    @needs_sim
    def test_a_silent_port_says_what_the_tool_waits_for(self):
        box = SimBox()
        self.addCleanup(box.close)
        os.kill(box.proc.pid, signal.SIGSTOP)
        proc = subprocess.Popen([CLI, "info", "--port", box.port], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        lines = read_stderr_until(proc, "no answer from " + box.port)
        self.assertIn("waiting for the controller's configuration replies (the library tries "
                      "each request 3 times, 3 s each, before it gives up)", lines[-1])
        # How long the library goes on is its business: stop here.
        proc.kill()
        out, _ = proc.communicate(timeout=DEADLINE)
        self.assertEqual(out, "")

    def test_verbose_shows_the_library_log(self):
        code, _, err = run("-v", "get", "Heater1Temp", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertIn("libQuorixSDK: Time(us)[", err)
        code, _, err = run("get", "Heater1Temp", "--simulate")
        self.assertNotIn("libQuorixSDK:", err)


class Values(unittest.TestCase):
    def test_get_by_name_prefix_and_number(self):
        code, out, err = run("get", "heater1temp", "eStageValueTypeHeater1Limit", "1",
                             "--simulate")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"(?m)^Heater1Temp = -?[0-9.]+$")
        self.assertRegex(out, r"(?m)^Heater1Limit = -?[0-9.]+$")
        self.assertRegex(out, r"(?m)^Heater1Rate = -?[0-9.]+$")

    def test_get_json(self):
        code, out, err = run("--json", "get", "Heater1Temp", "TriggerSignalEnabled",
                             "--simulate")
        self.assertEqual(code, 0, err)
        reading = json.loads(out)
        self.assertIsInstance(reading["Heater1Temp"], (int, float))
        self.assertIsInstance(reading["TriggerSignalEnabled"], bool)

    def test_values_the_stage_lacks_are_refused(self):
        # The standard stage has neither vacuum nor humidity; the vacuum
        # stage has vacuum, and every stage answers its heater readings.
        code, out, err = run("get", "Vacuum", "Humidity", "--simulate")
        self.assertEqual(code, 1, err)
        self.assertEqual(out, "")
        self.assertIn("Vacuum and Humidity are not available on this box (stage group 0, "
                      "Standard)", err)
        code, out, err = run("get", "Pressure", "--json", "--simulate=vacuum")
        self.assertEqual(code, 1, err)
        self.assertIn("Pressure is not available", err)
        code, out, err = run("get", "Vacuum", "Heater2Temp", "Heater2Power", "CommsType",
                             "--simulate=vacuum")
        self.assertEqual(code, 0, err)
        self.assertIn("Vacuum = ", out)
        code, out, err = run("get", "Pressure", "--simulate=pressure")
        self.assertEqual(code, 0, err)

    def test_values_no_part_of_the_box_owns_are_refused(self):
        # GetValue gives a zero for a value nothing on the box owns: the tool
        # must say so rather than show that zero as a reading.
        cases = [
            # box, command, value, the group named, where the value comes from
            ("--simulate", "get", "TstForce", "stage group 0, Standard",
             "a stage of group TensileTest or TensileTestV2"),
            ("--simulate", "get", "HssForce", "stage group 0, Standard", "a stage of group HSS"),
            ("--simulate", "get", "LnpModelA", "stage group 0, Standard",
             "the liquid nitrogen pump"),
            ("--simulate=vacuum-stage", "get", "TstCycleCount", "stage group 4, Vacuum",
             "a stage of group TensileTest"),
            ("--simulate=tensile-stage", "get", "PlungerIncubatorTemp",
             "stage group 7, TensileTest", "a stage of group Plunger"),
            ("--simulate", "get", "HssCardData", "stage group 0, Standard",
             "a card of type HSS"),
            ("--simulate", "set", "TstForceSetPoint", "stage group 0, Standard",
             "a card of type TST"),
        ]
        for box, command, name, group, source in cases:
            with self.subTest(box=box, command=command, name=name):
                args = [command, name] + (["5"] if command == "set" else [])
                code, out, err = run(*args, box)
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn(f"{name} is not available on this box ({group})", err)
                self.assertIn(f"{name} comes from {source}", err)
                code, out, err = run("--json", *args, box)
                self.assertEqual(code, 1, err)
                report = json.loads(out)  # the error alone, no reading
                self.assertEqual(list(report), ["error"])
                self.assertEqual(report["error"]["kind"], "failed")
        # The same values read on the boxes that own them.
        for box, name in (("--simulate=tensile-stage", "TstForce"),
                          ("--simulate=shear-stage", "HssForce"),
                          ("--simulate=bus-devices", "LnpModelA")):
            with self.subTest(box=box, name=name):
                code, out, err = run("get", name, box)
                self.assertEqual(code, 0, err)
                self.assertRegex(out, rf"^{name} = \S+\n$")

    def test_values_of_hardware_the_stage_lacks_read_as_not_fitted(self):
        # The library answers them from the status block (a reset 25 C):
        # the stage's configuration says there is no such heater or sensor.
        cases = [
            ("--simulate", {"Heater2Temp": None, "Heater2Power": None, "Heater3Temp": None,
                            "WaterCoolingTemp": None}),
            ("--simulate=peltier", {"Heater2Temp": None, "WaterCoolingTemp": float}),
            ("--simulate=gradient", {"Heater2Temp": float}),
        ]
        for box, expected in cases:
            with self.subTest(box=box):
                code, out, err = run("get", "Heater1Temp", *expected, box)
                self.assertEqual(code, 0, err)
                self.assertRegex(out, r"(?m)^Heater1Temp = -?[0-9.]+$")
                for name, kind in expected.items():
                    if kind is None:
                        self.assertIn(f"\n{name} = not fitted\n", out)
                    else:
                        self.assertRegex(out, rf"(?m)^{name} = -?[0-9.]+$")
                code, out, err = run("--json", "get", *expected, box)
                self.assertEqual(code, 0, err)
                reading = json.loads(out)
                for name, kind in expected.items():
                    if kind is None:
                        self.assertIsNone(reading[name])
                    else:
                        self.assertIsInstance(reading[name], (int, float))

    def test_ramp_settings_without_a_ramp_are_refused(self):
        # Kept by the connection only until heating starts, and the
        # connection ends with the command: a set would change nothing.
        for name, option in (("heater1limit", "--limit"), ("Heater1Rate", "--rate")):
            with self.subTest(name=name):
                code, out, err = run("set", name, "80", "--simulate")
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn("nothing was changed", err)
                self.assertIn(f"'quorix heat {option} 80", err)

    @needs_sim
    def test_set_shows_the_value_read_back(self):
        box = SimBox()
        self.addCleanup(box.close)
        code, _, err = run("heat", "--limit", "40", "--rate", "5", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.addCleanup(run, "stop", "--port", box.port)
        # The limit is shown with the stage's resolution, not as typed.
        code, out, err = run("set", "Heater1Limit", "45.04", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "Heater1Limit = 45.0\n")
        code, out, err = run("--json", "set", "heater1rate", "7.5", "--port", box.port)
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out), {"ok": True, "name": "Heater1Rate", "value": 7.5})

    def test_commands_are_sent_and_confirmed(self):
        code, out, err = run("set", "StageCommand33COn", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, "StageCommand33COn sent\n")

    def test_set_outside_the_stage_range_fails(self):
        code, out, err = run("set", "Heater1Limit", "5000", "--simulate")
        self.assertEqual(code, 1, err)
        self.assertIn("outside the range", err)


class Info(unittest.TestCase):
    def test_text(self):
        code, out, err = run("info", "--simulate")
        self.assertEqual(code, 0, err)
        for text in ("QX C56 Sim", "SIM00001", "QX HS600 Sim", "STG00001", "slot 4",
                     "heater 1"):
            self.assertIn(text, out)

    def test_json(self):
        code, out, err = run("info", "--json", "--simulate")
        self.assertEqual(code, 0, err)
        info = json.loads(out)
        self.assertEqual(info["controller"]["serial"], "SIM00001")
        self.assertEqual(info["stage"]["name"], "QX HS600 Sim")
        self.assertIsInstance(info["controller"]["status"], list)

    def test_other_simulated_boxes(self):
        code, out, err = run("info", "--simulate=crx170", "--json")
        self.assertEqual(code, 0, err)
        self.assertEqual(json.loads(out)["controller"]["serial"], "CRX00001")
        code, out, err = run("info", "--simulate=vacuum")
        self.assertEqual(code, 0, err)
        self.assertIn("4 (Vacuum)", out)


class Monitor(unittest.TestCase):
    def test_plain_lines_when_piped(self):
        code, out, err = run("monitor", "--count", "3", "--interval", "0.1", "--simulate")
        self.assertEqual(code, 0, err)
        lines = out.splitlines()
        self.assertEqual(len(lines), 3, out)
        for line in lines:
            self.assertRegex(line, r"Heater1Temp=-?[0-9.]+ .* flags=\S+ error=\d+$")
        self.assertNotIn("\x1b[", out)

    def test_json_lines(self):
        code, out, err = run("monitor", "--json", "--count", "2", "--interval", "0.1",
                             "--simulate=vacuum")
        self.assertEqual(code, 0, err)
        samples = [json.loads(line) for line in out.splitlines()]
        self.assertEqual(len(samples), 2)
        for sample in samples:
            self.assertIn("Heater1Temp", sample["values"])
            self.assertIn("Vacuum", sample["values"])
            self.assertIsInstance(sample["flags"], list)

    def test_csv_has_time_stamps_and_only_fitted_values(self):
        for box, present, absent in (("--simulate", [], ["Heater2Temp", "WaterCoolingTemp"]),
                                     ("--simulate=peltier", ["WaterCoolingTemp"],
                                      ["Heater2Temp"])):
            with self.subTest(box=box):
                code, out, err = run("monitor", "--csv", "--count", "3", "--interval", "0.1",
                                     box)
                self.assertEqual(code, 0, err)
                lines = out.splitlines()
                self.assertEqual(len(lines), 4, out)
                header = lines[0].split(",")
                self.assertEqual(header[:3], ["time", "elapsedSeconds", "Heater1Temp"])
                for name in present:
                    self.assertIn(name, header)
                for name in absent:
                    self.assertNotIn(name, header)
                for line in lines[1:]:
                    cells = line.split(",")
                    self.assertEqual(len(cells), len(header), line)
                    self.assertRegex(cells[0], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
                    float(cells[header.index("Heater1Temp")])

    def test_redrawn_in_place_on_a_terminal(self):
        tool = PtyRun("monitor", "--count", "3", "--interval", "0.1", "--simulate")
        code, out, err = tool.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("sample 3", out)
        self.assertIn("\x1b[", out)  # cursor movement: drawn over itself

    def test_heating_ramp_shows_the_heater_started(self):
        # The flag follows the box's next status reply: allow two seconds.
        code, out, err = run("monitor", "--limit", "40", "--rate", "100", "--count", "10",
                             "--interval", "0.2", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertRegex(out.splitlines()[-1], r"Heater1Limit=40(\.0+)? ")
        self.assertIn("heater1Started", out)


class Heating(unittest.TestCase):
    def test_heat_and_wait(self):
        code, out, err = run("heat", "--limit", "30", "--rate", "100", "--wait",
                             "--simulate", "--sim-speed", "20")
        self.assertEqual(code, 0, err)
        self.assertIn("reached 30 C", out)

    def test_progress_bar_on_a_terminal(self):
        tool = PtyRun("heat", "--limit", "30", "--rate", "100", "--wait", "--simulate",
                      "--sim-speed", "20")
        code, out, err = tool.finish()
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"\[#+\.*\]")
        self.assertIn("reached 30 C", out)

    def test_wait_times_out(self):
        code, _, err = run("heat", "--limit", "500", "--rate", "1", "--wait", "--timeout",
                           "0.5", "--simulate")
        self.assertEqual(code, 1, err)
        self.assertIn("did not reach 500 C", err)

    def test_stop_without_heating_says_so(self):
        code, out, err = run("stop", "--simulate")
        self.assertEqual(code, 0, err)
        self.assertRegex(out, r"^heating was not running \(at -?[0-9.]+ C\); nothing to stop\n$")
        code, out, err = run("stop", "--json", "--simulate")
        self.assertEqual(code, 0, err)
        result = json.loads(out)
        self.assertEqual((result["ok"], result["wasHeating"]), (True, False))
        self.assertIsInstance(result["temperature"], (int, float))

    @needs_sim
    def test_heat_and_stop_last_beyond_the_tool(self):
        # Each command ends (and closes its connection) right after it
        # reports success: the box must already show the effect, every time.
        box = SimBox()
        self.addCleanup(box.close)

        def flags():
            code, out, err = run("--json", "monitor", "--count", "1", "--port", box.port)
            self.assertEqual(code, 0, err)
            return json.loads(out)["flags"]

        for attempt in range(3):
            with self.subTest(attempt=attempt):
                code, out, err = run("heat", "--limit", "60", "--rate", "50", "--port", box.port)
                self.assertEqual(code, 0, err)
                self.assertIn("heating from", out)
                self.assertIn("heater1Started", flags())
                # A second heat changes the running ramp.
                code, out, err = run("heat", "--limit", "70", "--rate", "40", "--port", box.port)
                self.assertEqual(code, 0, err)
                self.assertRegex(out, r"^the running ramp now heads to 70 C at 40 C/min "
                                      r"\(at -?[0-9.]+ C now\)\n$")
                self.assertIn("heater1Started", flags())
                code, out, err = run("stop", "--port", box.port)
                self.assertEqual(code, 0, err)
                self.assertRegex(out, r"^heating stopped at -?[0-9.]+ C\n$")
                self.assertNotIn("heater1Started", flags())


class Confirmation(unittest.TestCase):
    """A command the box never gets is never reported as done."""

    @needs_sim
    def test_commands_lost_on_the_way_are_not_reported_done(self):
        # (command through the lossy line, codes lost, heating before, what is unknown)
        cases = [
            (["heat", "--limit", "60", "--rate", "50"], [0x0301], False,
             "it may or may not be heating"),
            (["stop"], [0x0303], True, "it may still be heating"),
            (["set", "Heater1Limit", "70"], [0x0301], True,
             "it may or may not have been taken"),
        ]

        # Each case has a box of its own, and they run side by side: each
        # spends its time waiting for the replies the lost command never gets.
        def lose(case):
            args, codes, before, _ = case
            box = SimBox()
            try:
                if before:
                    code, _, err = run("heat", "--limit", "60", "--rate", "50", "--port",
                                       box.port)
                    if code != 0:
                        return ("the heat before failed", code, err)
                link = LossyLink(box.port, codes)
                try:
                    code, out, err = run(*args, "--port", link.port)
                finally:
                    link.close()
                probe, flags, probe_err = run("--json", "monitor", "--count", "1", "--port",
                                              box.port)
                heating = (probe == 0 and "heater1Started" in json.loads(flags)["flags"])
                return (code, out, err, link.lost, probe, probe_err, heating)
            finally:
                box.close()

        for case, result in zip(cases, side_by_side(lose, cases)):
            args, _, before, unknown = case
            with self.subTest(args=args):
                self.assertEqual(len(result), 7, result)
                code, out, err, lost, probe, probe_err, heating = result
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn(unknown, err)
                self.assertTrue(lost, "the command never went out")
                self.assertEqual(probe, 0, probe_err)
                self.assertEqual(heating, before)


class Record(unittest.TestCase):
    def test_record_to_a_file(self):
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "run.v1.csv")
            code, out, err = run("record", target, "--seconds", "1", "--simulate")
            self.assertEqual(code, 0, err)
            self.assertIn("to " + target, out)
            with open(target) as data:
                lines = data.read().splitlines()
            self.assertGreaterEqual(len(lines), 2, lines)
            self.assertTrue(all(line.endswith(",") for line in lines))

    def test_the_sidecar_describes_the_recording(self):
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "run.csv")
            before = time.time()
            code, out, err = run("record", target, "--seconds", "0.5", "--every", "100",
                                 "--simulate")
            self.assertEqual(code, 0, err)
            self.assertIn(target + ".json", out)
            self.assertEqual(sorted(os.listdir(directory)), ["run.csv", "run.csv.json"])
            with open(target + ".json") as sidecar:
                described = json.load(sidecar)
            with open(target) as data:
                header = data.readline().rstrip("\n").rstrip(",").split(",")
            self.assertEqual(described["dataFile"], "run.csv")
            self.assertEqual(described["columns"], header)
            self.assertEqual(described["intervalMs"], 100)
            self.assertEqual(described["controller"]["serial"], "SIM00001")
            self.assertEqual((described["stage"]["name"], described["stage"]["group"]),
                             ("QX HS600 Sim", 0))
            self.assertRegex(described["started"],
                             r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            started = time.mktime(time.strptime(described["started"][:19],
                                                "%Y-%m-%dT%H:%M:%S")) - time.timezone
            self.assertLess(abs(started - before), 30)
            # A one-heater stage: the library's heater 2 column holds no reading.
            self.assertIn("Heater 2 Temp", described["notFittedColumns"])
            self.assertNotIn("Heater 1 Temp", described["notFittedColumns"])

    def test_a_sidecar_that_cannot_be_written_fails_before_connecting(self):
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "run.csv")
            os.mkdir(target + ".json")
            code, out, err = run("-v", "record", target, "--seconds", "60", "--simulate")
            self.assertEqual(code, 1, err)
            self.assertIn(f"cannot write {target}.json: it is a directory", err)
            self.assertNotIn("quorixOpenComms", err)
            self.assertEqual(sorted(os.listdir(directory)), ["run.csv.json"])

    def test_json_result(self):
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "run.csv")
            code, out, err = run("--json", "record", target, "--seconds", "0.5", "--simulate")
            self.assertEqual(code, 0, err)
            result = json.loads(out)
            self.assertEqual((result["ok"], result["file"], result["stoppedEarly"]),
                             (True, target, False))
            self.assertGreaterEqual(result["rows"], 1)

    def test_a_place_that_cannot_be_written_fails_before_connecting(self):
        with tempfile.TemporaryDirectory() as directory:
            for target, reason in ((os.path.join(directory, "no", "run.csv"), "no directory"),
                                   (directory, "is a directory")):
                with self.subTest(target=target):
                    code, out, err = run("-v", "record", target, "--seconds", "60",
                                         "--simulate")
                    self.assertEqual(code, 1, err)
                    self.assertIn(f"cannot write {target}: ", err)
                    self.assertIn(reason, err)
                    self.assertNotIn("quorixOpenComms", err)  # no connection was made
                    self.assertEqual(out, "")

    def test_a_recording_that_cannot_be_moved_is_kept(self):
        with tempfile.TemporaryDirectory() as directory:
            place = os.path.join(directory, "out")
            os.mkdir(place)
            private = os.path.join(directory, "tmp")
            os.mkdir(private)
            proc = subprocess.Popen([CLI, "-v", "record", os.path.join(place, "run.csv"),
                                     "--seconds", "60", "--simulate"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    env=dict(os.environ, TMPDIR=private))
            read_stderr_until(proc, "quorix: connected")
            os.rmdir(place)  # the checked place goes away while recording
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=DEADLINE)
            self.assertEqual(proc.returncode, 1, err)
            kept = re.search(r"cannot write .*run\.csv \(.*\); the recording is in (\S+)", err)
            self.assertTrue(kept, err)
            self.assertTrue(kept.group(1).startswith(private + "/"), err)
            with open(kept.group(1)) as data:
                self.assertIn("Heater 1 Temp", data.readline())

    @needs_sim
    def test_a_lost_connection_keeps_the_rows_recorded(self):
        box = SimBox()
        self.addCleanup(box.close)
        with tempfile.TemporaryDirectory() as directory:
            private = os.path.join(directory, "tmp")
            os.mkdir(private)
            target = os.path.join(directory, "run.csv")
            proc = subprocess.Popen([CLI, "record", target, "--seconds", "60", "--every", "50",
                                     "--port", box.port], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True,
                                    env=dict(os.environ, TMPDIR=private))

            def rows_written():
                for root, _, files in os.walk(private):
                    for name in files:
                        with open(os.path.join(root, name)) as data:
                            if len(data.readlines()) >= 3:
                                return True
                return False

            wait_for(rows_written, "rows in the data file")
            box.close()  # the box goes away mid-recording
            out, err = proc.communicate(timeout=DEADLINE)
            self.assertEqual(proc.returncode, 1, err)
            self.assertRegex(err, r"was lost after \d+ s; the \d+ rows recorded until then are in "
                             + re.escape(target))
            with open(target) as data:
                self.assertGreaterEqual(len(data.readlines()), 3)
            self.assertEqual(os.listdir(private), [])  # nothing left behind


class Interrupt(unittest.TestCase):
    """Ctrl-C (SIGINT) ends the command and the connection is closed."""

    def test_monitor_ends_cleanly(self):
        tool = PtyRun("-v", "monitor", "--interval", "0.1", "--simulate")
        self.assertTrue(tool.read_until(rb"sample 2"), tool.output)
        tool.proc.send_signal(signal.SIGINT)
        code, _, err = tool.finish()
        self.assertEqual(code, 0, err)
        self.assertIn("Device Comms closed.", err)

    def test_record_stops_early_and_keeps_the_file(self):
        with tempfile.TemporaryDirectory() as directory:
            target = os.path.join(directory, "early.csv")
            proc = subprocess.Popen([CLI, "-v", "record", target, "--seconds", "60",
                                     "--simulate"], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            # The connection is up once the tool says so on stderr (-v).
            for line in proc.stderr:
                if line.startswith("quorix: connected"):
                    break
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=DEADLINE)
            self.assertEqual(proc.returncode, 0, err)
            self.assertIn("stopped early", out)
            self.assertTrue(os.path.exists(target))
            self.assertIn("Device Comms closed.", err)

    def _record_until_summary(self, directory, box=None):
        """A recording stopped by one Ctrl-C; returns once its summary is out
        and the tool is closing the connection.  With `box` (a SimBox) the box
        is stopped before the Ctrl-C, so that the close sits out its whole
        disconnect pause (two seconds) instead of ending with the box's
        replies."""
        where = ["--port", box.port] if box else ["--simulate"]
        proc = subprocess.Popen([CLI, "-v", "record", os.path.join(directory, "run.csv"),
                                 "--seconds", "60", *where], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.addCleanup(proc.kill)
        read_stderr_until(proc, "quorix: connected")
        if box:
            os.kill(box.proc.pid, signal.SIGSTOP)
        proc.send_signal(signal.SIGINT)
        self.assertIn("stopped early", proc.stdout.readline())
        return proc

    def test_a_second_ctrl_c_lets_the_close_finish(self):
        with tempfile.TemporaryDirectory() as directory:
            proc = self._record_until_summary(directory)
            proc.send_signal(signal.SIGINT)
            _, err = proc.communicate(timeout=DEADLINE)
            self.assertEqual(proc.returncode, 0, err)
            self.assertIn("closing the connection to the box; press Ctrl-C again to abort", err)
            self.assertIn("Device Comms closed.", err)
            self.assertTrue(os.path.exists(os.path.join(directory, "run.csv.json")))

    @needs_sim
    def test_a_third_ctrl_c_aborts(self):
        box = SimBox()
        self.addCleanup(box.close)
        with tempfile.TemporaryDirectory() as directory:
            proc = self._record_until_summary(directory, box)
            proc.send_signal(signal.SIGINT)
            read_stderr_until(proc, "press Ctrl-C again to abort")
            proc.send_signal(signal.SIGINT)
            proc.communicate(timeout=DEADLINE)
            self.assertEqual(proc.returncode, -signal.SIGINT)

    @needs_sim
    def test_ctrl_c_while_connecting_does_nothing(self):
        # The box is stopped while the tool connects, so the Ctrl-C surely
        # comes before the open returns; the command must then not run.
        box = SimBox()
        self.addCleanup(box.close)
        os.kill(box.proc.pid, signal.SIGSTOP)
        proc = subprocess.Popen([CLI, "-v", "heat", "--limit", "40", "--rate", "10", "--port",
                                 box.port], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        read_stderr_until(proc, "Performing communications handshake")
        proc.send_signal(signal.SIGINT)
        os.kill(box.proc.pid, signal.SIGCONT)
        out, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 130, err)
        self.assertEqual(out, "")
        self.assertIn("interrupted while connecting", err)

    def test_waiting_heat_is_interrupted(self):
        proc = subprocess.Popen([CLI, "-v", "heat", "--limit", "500", "--rate", "1", "--wait",
                                 "--simulate"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        first = proc.stdout.readline()  # "heating from ..." comes once the ramp runs
        self.assertIn("heating from", first)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=DEADLINE)
        self.assertEqual(proc.returncode, 130, err)
        self.assertIn("interrupted at", err)
        self.assertIn("Device Comms closed.", err)


if __name__ == "__main__":
    unittest.main(verbosity=2)
