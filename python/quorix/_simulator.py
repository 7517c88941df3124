"""A simulated box in its own process: quorix-sim on a pseudo-terminal,
reached over the library's real serial path."""
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

from . import catalogue
from .errors import ConnectionFailedError

ENV_SIM = "QUORIX_SIM"
_KINDS = ("standard", "crx170", "plunger")
_START_DEADLINE = 15.0  # seconds for quorix-sim to name its port


def find_simulator(library_path):
    """quorix-sim: $QUORIX_SIM, next to the library (a build tree), in the
    install prefix's bin beside its lib, or on PATH."""
    named = os.environ.get(ENV_SIM, "")
    if named:
        return named, [named]
    places = []
    folder = os.path.dirname(os.path.abspath(library_path)) if os.sep in library_path else ""
    if folder:
        places.append(os.path.join(folder, "quorix-sim"))
        places.append(os.path.join(folder, "sim", "quorix-sim"))
        # <prefix>/lib[/<multiarch>]/libQuorixSDK.so -> <prefix>/bin
        up = folder
        for _ in range(2):
            up = os.path.dirname(up)
            places.append(os.path.join(up, "bin", "quorix-sim"))
    for place in places:
        if os.access(place, os.X_OK):
            return place, places
    found = shutil.which("quorix-sim")
    places.append("quorix-sim on PATH")
    return found, places


def sim_arguments(spec):
    """quorix-sim's arguments for `simulate=`: True or "standard" (the
    standard box), a kind (crx170, plunger), a stage group by number or name
    (4, "vacuum", "TemperatureControlledVacuum"), or a profile name
    ("vacuum-stage"); a list or tuple is passed on as it stands."""
    if spec is True or spec is None:
        return []
    if isinstance(spec, (list, tuple)):
        return [str(a) for a in spec]
    if isinstance(spec, bool) or not isinstance(spec, (int, str)):
        raise ValueError("simulate= takes True, a stage group, a kind or a profile name, not %r" % (spec,))
    if isinstance(spec, int) or spec.isdigit():
        return ["--stage-group", str(int(spec))]
    text = spec.strip()
    if text.lower() in _KINDS:
        return ["--kind", text.lower()]
    for number, name in catalogue.STAGE_GROUPS.items():
        if name.lower() == text.lower():
            return ["--stage-group", str(number)]
    return ["--profile", text]


class SimulatedBox:
    """A running quorix-sim; `port` is its pseudo-terminal.

    The simulator reads the pipe on its standard input and stops when it
    closes: a program killed before it could stop the box (SIGKILL, a crash)
    leaves no simulator behind."""

    def __init__(self, executable, args):
        self._errors = tempfile.TemporaryFile()
        try:
            self.proc = subprocess.Popen([executable, "--exit-with-stdin", *args],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=self._errors)
        except OSError as error:
            self._errors.close()
            raise ConnectionFailedError("cannot start the simulator %s: %s" % (executable, error)) from None
        self.port = self._read_port()

    def _read_port(self):
        deadline = time.monotonic() + _START_DEADLINE
        line = b""
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                self.stop()
                raise ConnectionFailedError("the simulator named no port within %g s" % _START_DEADLINE)
            ready, _, _ = select.select([self.proc.stdout], [], [], remaining)
            if not ready:
                continue
            chunk = os.read(self.proc.stdout.fileno(), 256)
            if not chunk:
                self.proc.wait()
                reason = self.errors()
                self.stop()
                raise ConnectionFailedError("the simulator did not start: " + reason)
            line += chunk
        return line.decode().strip()

    def errors(self):
        """What quorix-sim wrote on stderr (its refusals, its notes)."""
        self._errors.seek(0)
        text = self._errors.read().decode("utf-8", "replace").strip()
        return text.replace("quorix-sim: ", "") or "no reason given"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()
        self._errors.close()
