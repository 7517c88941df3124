"""Plunger: the cryo plunger (incubator, ethane bath, glow discharge,
suction, ethane auto-fill, liquid nitrogen) and its scripts."""
import ctypes
import math
import threading
from collections import namedtuple

from .. import catalogue
from ..errors import NotAnsweredError, QuorixTimeoutError, ValueTypeError
from .family import Family

_GROUP = 18
_AT_REST = 1 << 2  # axis status words
_OUTPUT = 1 << 2  # status word 244: the status output a script sets
_GLOW_IDLE = 1 << 17  # glow status word 243: no discharge runs
_STEP_FAILED = next(code for code, name in catalogue.SDK_ERRORS.items()
                    if name == "PlungerScriptStepFailed")
MAX_STEPS = 1024  # the library refuses longer scripts

# The functions start() and stop() switch: name, message, what it is, the
# setting start(setting=) stores first (None: it has none).
Function = namedtuple("Function", "name message what setting")
FUNCTIONS = (
    Function("incubator", "PlungerIncubator", "the incubator", "PlungerIncubatorTemp"),
    Function("bath", "PlungerEthaneBath", "the ethane bath", "PlungerEthaneBathTemp"),
    Function("glow", "PlungerGlowCycle", "a glow cycle", "PlungerGlowParam1004"),
    Function("suction", "PlungerSuction", "the suction", "PlungerSuctionParam1000"),
    Function("fill", "PlungerEthaneAutoFill", "the ethane auto-fill", None),
    Function("nitrogen", "PlungerLiquidNitrogen", "the liquid nitrogen", None),
)

# Script steps by word (as in the tool's script files): type, what the two
# values are.
StepKind = namedtuple("StepKind", "word type values")
STEP_KINDS = (
    StepKind("move1", 0, "velocity, target"),
    StepKind("move2", 1, "velocity, target"),
    StepKind("output", 2, "longest wait in ms (0: the default), state 0 or 1"),
    StepKind("reset", 3, "none"),
    StepKind("glow", 4, "1 starts, 0 stops"),
    StepKind("pause", 5, "milliseconds"),
)


class Step(namedtuple("Step", "type value1 value2")):
    """One step of a script (a PlungerScriptCommand)."""

    __slots__ = ()


def step(word, value1=0.0, value2=0.0):
    """A script step by its word: step("move1", 500, 1200) moves axis 1 to
    1200 at 500 a second; ("output", 2000, 1), ("reset",), ("glow", 1),
    ("pause", 200)."""
    for kind in STEP_KINDS:
        if kind.word == word:
            return Step(kind.type, value1, value2)
    raise ValueTypeError("no script step %r; the steps are %s"
                         % (word, ", ".join(k.word for k in STEP_KINDS)))


def _number(word, what):
    try:
        value = float(word)
    except ValueError:
        raise ValueTypeError("%s is a number, not %r" % (what, word)) from None
    if not math.isfinite(value):
        raise ValueTypeError("%s is a finite number, not %r" % (what, word))
    return value


def _move(word, operands):
    if len(operands) != 2:
        raise ValueTypeError("%s takes a velocity and a target, e.g. '%s 500 1200'" % (word, word))
    velocity, target = _number(operands[0], "the velocity"), _number(operands[1], "the target")
    if velocity <= 0:
        raise ValueTypeError("the velocity of %s must be above 0" % word)
    return velocity, target


def _output(word, operands):
    if len(operands) not in (1, 2) or operands[0] not in ("0", "1"):
        raise ValueTypeError("output takes 0 or 1 and, optionally, the longest wait in ms")
    wait = _number(operands[1], "the longest wait") if len(operands) == 2 else 0.0
    if wait < 0:
        raise ValueTypeError("output takes 0 or 1 and, optionally, the longest wait in ms")
    return wait, float(operands[0])


def _reset(word, operands):
    if operands:
        raise ValueTypeError("reset takes no operands")
    return 0.0, 0.0


def _glow(word, operands):
    if operands not in (["start"], ["stop"]):
        raise ValueTypeError("glow takes start or stop")
    return (1.0 if operands[0] == "start" else 0.0), 0.0


def _pause(word, operands):
    milliseconds = _number(operands[0], "the pause") if len(operands) == 1 else -1.0
    if not 0 <= milliseconds <= 86400000:
        raise ValueTypeError("pause takes a time of 0 to 86400000 ms")
    return milliseconds, 0.0


# How a script's text writes each step (as the tool's script files do):
# word -> reader of its operands, giving (value1, value2).
_TEXT_STEPS = {"move1": _move, "move2": _move, "output": _output, "reset": _reset,
               "glow": _glow, "pause": _pause}


def parse_script(text):
    """The steps of a script written as text, as in the tool's script
    files: one step a line (or ';' between steps), '#' starts a comment.

        move1 500 1200     # axis 1 to 1200 at 500 a second
        output 1 2000      # the status output on, wait at most 2 s for it
        reset
        glow start         # or stop
        pause 200          # milliseconds

    Raises ValueTypeError naming the step that cannot be read."""
    if not isinstance(text, str):
        raise ValueTypeError("a script's text is a string, not %r" % (text,))
    steps = []
    for line_number, line in enumerate(text.splitlines() or [""], 1):
        for part in line.split("#", 1)[0].split(";"):
            words = part.split()
            if not words:
                continue
            where = "step %d (line %d, %r)" % (len(steps) + 1, line_number, part.strip())
            word = words[0].lower()
            reader = _TEXT_STEPS.get(word)
            if reader is None:
                raise ValueTypeError("%s: no script step %r; the steps are %s"
                                     % (where, words[0], ", ".join(_TEXT_STEPS)))
            try:
                steps.append(step(word, *reader(word, words[1:])))
            except ValueTypeError as error:
                raise ValueTypeError("%s: %s" % (where, error)) from None
    if not steps:
        raise ValueTypeError("the script has no steps")
    return steps


class _Command(ctypes.Structure):
    _fields_ = [("type", ctypes.c_uint32), ("value1", ctypes.c_float), ("value2", ctypes.c_float)]


def _finite(value, what):
    if isinstance(value, bool) or not isinstance(value, (int, float)) or not math.isfinite(value) \
            or abs(value) > 3.4e38:
        raise ValueTypeError("%s is a finite number, not %r" % (what, value))
    return float(value)


class Plunger(Family):
    """The plunger: box.plunger.start("bath", setting=-180);
    box.plunger.run_script([("move1", 500, 1200), ("pause", 200)])."""

    NEEDS = "a plunger"
    STREAM_VALUES = ("PlungerIncubatorTemp", "PlungerEthaneBathTemp", "PlungerValue233",
                     "PlungerValue232")

    @classmethod
    def present(cls, box):
        return box.stage_group == _GROUP

    incubator_temperature = property(lambda self: self.box.get("PlungerIncubatorTemp"))
    bath_temperature = property(lambda self: self.box.get("PlungerEthaneBathTemp"))
    status_word = property(lambda self: self.box.get("PlungerValue244"))
    glow_status = property(lambda self: self.box.get("PlungerValue243"))

    @property
    def axes(self):
        """((position, at rest) of axis 1, of axis 2)."""
        return ((self.box.get("PlungerValue233"), bool(self.box.get("PlungerValue246") & _AT_REST)),
                (self.box.get("PlungerValue232"), bool(self.box.get("PlungerValue247") & _AT_REST)))

    @property
    def output(self):
        """The status output a script sets (0 or 1)."""
        return int(bool(self.status_word & _OUTPUT))

    @property
    def glowing(self):
        return not self.glow_status & _GLOW_IDLE

    @property
    def filling(self):
        """The ethane auto-fill runs."""
        return self.box.get("PlungerFlag231")

    @property
    def script_running(self):
        return bool(self.box._msg("PlungerIsExecutingScript").vBoolean)

    # -- functions ----------------------------------------------------------

    @staticmethod
    def _function(name):
        for function in FUNCTIONS:
            if function.name == name:
                return function
        raise ValueTypeError("no plunger function %r; the functions are %s"
                             % (name, ", ".join(f.name for f in FUNCTIONS)))

    def start(self, name, setting=None):
        """Starts a function (incubator, bath, glow, suction, fill,
        nitrogen); `setting` first stores its setting: the incubator's and
        the bath's temperature, the glow time (s), the suction level."""
        function = self._function(name)
        if setting is not None:
            if function.setting is None:
                raise ValueTypeError("the %s takes no setting" % name)
            self.box.set(function.setting, _finite(setting, "the %s setting" % name))
        self._switch(function, True)

    def stop(self, name):
        self._switch(self._function(name), False)

    def _switch(self, function, on):
        if not self.box._msg(function.message, int(on)).vBoolean:
            why = " (a script is running)" if function.name == "glow" and on else ""
            raise NotAnsweredError("%s did not %s %s%s" % (self.box.target, "start" if on else "stop",
                                                          function.what, why))

    # -- scripts --------------------------------------------------------------

    def run_script(self, steps, wait=True, timeout=600.0):
        """Runs a script: steps as Step, step(...) or (word, value1, value2)
        tuples.  A new script replaces a running one.  With wait=True
        returns once it ended; a step that timed out (the unit did not do
        what it waited for) raises QuorixTimeoutError with the library's
        code, and so does a script still running after `timeout`."""
        commands = self._commands(steps)
        failures = []
        failed = threading.Event()

        def on_error(box, error):
            if error.code == _STEP_FAILED:
                failures.append(error)
                failed.set()

        if wait:
            self.box.on_error(on_error)
        try:
            array = (_Command * len(commands))(*commands)
            if not self.box._msg("PlungerExecuteScript", len(commands), ctypes.addressof(array)).vBoolean:
                raise NotAnsweredError("the library refused the script (a step cannot run safely; "
                                       "its log names the step)")
            if not wait:
                return None
            try:
                self.box.wait_for(lambda: failed.is_set() or not self.script_running, timeout,
                                  "the end of the script")
            except QuorixTimeoutError:
                raise QuorixTimeoutError("the script still runs after %g s" % timeout) from None
            if not failed.is_set():
                # The step's failure is posted just after the script stops:
                # replies posted later come after it.
                self.box.wait_replies(2)
            if failed.is_set():
                raise QuorixTimeoutError("a step of the script timed out waiting for the unit; the "
                                         "script was stopped (PlungerScriptStepFailed)", _STEP_FAILED)
        finally:
            if wait:
                self.box.remove_callback(on_error)
        return None

    @staticmethod
    def _commands(steps):
        if isinstance(steps, (str, bytes)):
            raise ValueTypeError("a script is a list of steps, not text")
        commands = []
        for number, item in enumerate(steps, 1):
            if isinstance(item, Step):
                kind, value1, value2 = item
                if isinstance(kind, bool) or not isinstance(kind, int) or not 0 <= kind < 1 << 32:
                    raise ValueTypeError("step %d: the type is a whole number, not %r" % (number, kind))
            elif isinstance(item, (tuple, list)) and 1 <= len(item) <= 3:
                kind, value1, value2 = step(*item)
            else:
                raise ValueTypeError("step %d: %r is no step (use step(word, value1, value2))"
                                     % (number, item))
            commands.append(_Command(kind, _finite(value1, "step %d's first value" % number),
                                     _finite(value2, "step %d's second value" % number)))
        if not commands:
            raise ValueTypeError("a script needs at least one step")
        if len(commands) > MAX_STEPS:
            raise ValueTypeError("a script has at most %d steps, not %d" % (MAX_STEPS, len(commands)))
        return commands

    def start_script(self, text):
        """Starts a script written as text (see parse_script) and returns
        without waiting for its end: script_running tells, stop_script()
        ends it."""
        self.run_script(parse_script(text), wait=False)

    def stop_script(self):
        """Stops a running script (its queue and the step in progress)."""
        self._switch(self._function("glow"), False)

    def wait_script(self, timeout=600.0):
        """Waits until no script runs."""
        self.box.wait_for(lambda: not self.script_running, timeout, "the end of the script")

