"""QuorixController: one Tango device per controller box.

The device properties name the connection (SerialPort, UsbSerial or
Simulate).  At start-up, and whenever the box comes back, the device makes
one attribute per value the box answers (quorix_tango.attributes) and one
command per row of quorix_tango.commands whose family the box has.  Reads
and writes go through the quorix package; a thread of the device pushes
change events after each reply of the box, and State follows
quorix_tango.state.
"""
import logging
import os
import threading
import time
import types

import quorix
import tango
from quorix.errors import QuorixError
from tango.server import Device, attribute, command, device_property

from . import attributes, commands, faults, state
from .link import Link

log = logging.getLogger("quorix_tango")

# How long State and Status are given from one reading of the box.
READING_AGE = 0.1
# The shortest time between two passes of the event pusher.
MIN_PASS_MS = 20
# Tango's polling thread reads through Python: faster than this buys a
# client nothing that the change events do not already give it.
MIN_POLL_MS = 100
# The longest a command waits for the box's replies that show its effect.
SETTLE_DEADLINE = 3.0
# The longest the device waits for its event pusher when it is deleted.
PUSHER_DEADLINE = 0.5
# The longest the device waits for its threads when it is deleted.
STOP_DEADLINE = 10.0


def open_box(port="", usb="", simulate="", sim_speed=0.0, sim_args=()):
    """quorix.connect() from the device properties (exactly one of port,
    usb and simulate).  Without any, as for a server run without a
    database, $QUORIX_PORT or $QUORIX_SIMULATE (with $QUORIX_SIM_SPEED)."""
    if not (port or usb or simulate):
        port = os.environ.get("QUORIX_PORT", "")
        simulate = "" if port else os.environ.get("QUORIX_SIMULATE", "")
        sim_speed = sim_speed or float(os.environ.get("QUORIX_SIM_SPEED", "0") or 0)
    chosen = [(name, value) for name, value in (("SerialPort", port), ("UsbSerial", usb),
                                                 ("Simulate", simulate)) if value]
    if len(chosen) != 1:
        raise ValueError("set exactly one of the properties SerialPort, UsbSerial and Simulate "
                         "(or $QUORIX_PORT or $QUORIX_SIMULATE)%s"
                         % ("" if not chosen else " (set: %s)" % ", ".join(n for n, _ in chosen)))
    if port:
        return quorix.connect(port=port)
    if usb:
        return quorix.connect(usb=True if usb.lower() in ("any", "*", "true") else usb)
    spec = True if simulate.lower() in ("true", "yes", "standard") else simulate
    return quorix.connect(simulate=spec, sim_speed=sim_speed or None, sim_args=list(sim_args))


class QuorixController(Device):
    """A Quorix controller box with its stage, option cards and bus devices."""

    SerialPort = device_property(dtype=str, default_value="",
                                 doc="serial port of the box, e.g. /dev/ttyUSB0")
    UsbSerial = device_property(dtype=str, default_value="",
                                doc="serial number of the box on USB; 'any' for the only one")
    Simulate = device_property(dtype=str, default_value="",
                               doc="a simulated box (quorix-sim): 'standard', a stage group "
                                   "('vacuum', '7') or a profile ('vacuum-stage')")
    SimSpeed = device_property(dtype=float, default_value=0.0,
                               doc="simulated seconds per second (0: real time)")
    SimArgs = device_property(dtype=(str,), default_value=[],
                              doc="more quorix-sim arguments, e.g. --card 3=vacuum")
    RetryInterval = device_property(dtype=float, default_value=2.0,
                                    doc="seconds between attempts to reconnect")
    AttemptDeadline = device_property(dtype=float, default_value=20.0,
                                      doc="longest an attempt to connect may take, seconds")
    PollPeriod = device_property(dtype=int, default_value=0,
                                 doc="polling period of the main values in ms (0: the box's data "
                                     "rate, at least %d ms); -1: no polling" % MIN_POLL_MS)

    # -- life ------------------------------------------------------------

    def init_device(self):
        super().init_device()
        self._lock = threading.RLock()  # the attribute and command sets, the last values
        self._specs = {}                # lower-case name -> AttributeSpec
        self._commands = {}             # name -> CommandRow
        self._last = {}                 # name -> last value pushed
        self._built = 0                 # link generation the sets were built for
        self._recording = None
        self._wake = threading.Condition()
        self._dirty = False
        # Each pusher has its own: one still finishing a push when Init
        # makes the next must not go on beside it.
        self._stop = threading.Event()
        self._reading = state.Reading(tango.DevState.INIT, "connecting")
        self._read_at = 0.0  # when _reading was taken (monotonic)
        self._pushed = None  # the State and Status of the last events
        self.set_change_event("State", True, False)
        self.set_change_event("Status", True, False)
        self._link = Link(lambda: open_box(self.SerialPort, self.UsbSerial, self.Simulate,
                                           self.SimSpeed, self.SimArgs),
                          self._connection_changed, self.RetryInterval, self.AttemptDeadline)
        self._pusher = threading.Thread(target=self._push_loop, args=(self._stop,),
                                        name="quorix-tango-events", daemon=True)
        self._link.start()
        try:
            self._sync()
            self._refresh_state()
        except BaseException:
            # Tango calls no delete_device after a failed init: the box
            # (and a simulator) must not outlive it.
            self._link.stop(STOP_DEADLINE)
            raise
        self._pusher.start()

    def delete_device(self):
        with self._wake:
            self._stop.set()
            self._wake.notify_all()
        # A push waits for the device's monitor, which the Tango thread
        # deleting the device holds: the pusher ends after that push, by
        # itself, whatever comes next.
        self._pusher.join(PUSHER_DEADLINE)
        self._finish_recording()
        self._link.stop(STOP_DEADLINE)
        super().delete_device()

    def always_executed_hook(self):
        # A box that came (back) since the last request: its attributes and
        # commands, on a Tango thread.
        if self._link.generation != self._built:
            self._sync()

    # -- the box's attributes and commands -------------------------------------

    def _sync(self):
        box = self._link.box
        generation = self._link.generation
        if box is None:
            return
        try:
            specs = {spec.name.lower(): spec for spec in attributes.specs_of(box)}
            rows = {row.name: row for row in commands.rows_for(box)}
            period = self._poll_period(box)
            main = set(name.lower() for name in attributes.main_values(box))
        except QuorixError as error:
            log.warning("quorix_tango: cannot list what %s has: %s", box.target, error)
            return
        with self._lock:
            for key, old in list(self._specs.items()):
                if specs.get(key) != old:
                    self.remove_attribute(old.name)
                    del self._specs[key]
                    self._last.pop(key, None)
            for key, spec in specs.items():
                if key in self._specs:
                    continue
                self.add_attribute(attribute(fget=self._read_value,
                                             fset=self._write_value if spec.writable else None,
                                             **spec.tango_kwargs()))
                self.set_change_event(spec.name, True, False)
                self._specs[key] = spec
                # Only what the box alone changes: a client reading a polled
                # attribute gets the polling's copy, which would not yet
                # show the client's own write.
                if period > 0 and key in main and not spec.writable:
                    self._poll(spec.name, period)
            for name in [n for n in self._commands if n not in rows]:
                self.remove_command(name, False)
                del self._commands[name]
            for name, row in rows.items():
                if name not in self._commands:
                    self._make_command(row)
                    self._commands[name] = row
            self._built = generation

    def _poll_period(self, box):
        if self.PollPeriod < 0:
            return 0
        return max(self.PollPeriod or box.data_rate, MIN_POLL_MS)

    def _poll(self, name, period):
        try:
            if not self.is_attribute_polled(name):
                self.poll_attribute(name, period)
        except tango.DevFailed as error:
            log.warning("quorix_tango: %s is not polled: %s", name, error.args[0].desc)

    def _make_command(self, row):
        if row.argin == commands.V:
            def run(device):
                device._run_command(row, None)
        else:
            def run(device, argument):
                device._run_command(row, argument)
        run.__name__ = row.name
        run.__doc__ = row.doc
        setattr(self, row.name, types.MethodType(run, self))
        kwargs = {"doc_in": row.doc}
        if row.argin != commands.V:
            kwargs["dtype_in"] = row.argin
        self.add_command(command(f=run, **kwargs))

    def _box(self):
        box = self._link.box
        if box is None:
            faults.throw("QUORIX_Disconnected", "DISCONNECTED: " + self._link.reason, "QuorixController")
        return box

    def _spec(self, attr):
        spec = self._specs.get(attr.get_name().lower())
        if spec is None:
            # An attribute of a box before Init, while the box is away.
            self._box()
            faults.throw("QUORIX_NoSuchDevice", "%s does not answer %s" % (self._link.box.target, attr.get_name()),
                         "QuorixController")
        return spec

    @faults.translated
    def _read_value(self, attr):
        spec = self._spec(attr)
        attr.set_value(attributes.to_tango(spec, self._box().get(spec.entry)))

    @faults.translated
    def _write_value(self, attr):
        spec = self._spec(attr)
        self._box().set(spec.entry, attributes.from_tango(spec, attr.get_write_value()))
        self._read_at = 0.0
        self._nudge()

    @faults.translated
    def _run_command(self, row, argument):
        box = self._box()
        row.run(box, self, argument)
        # The box shows what a command started (a ramp, a move) in the
        # status it reports next: after the replies of two status periods
        # State is up to date for the client that asks right away.
        # Bounded; a box that falls silent is the link's business, not the
        # command's.
        try:
            settled = time.monotonic() + 2 * box.data_rate / 1000.0
            box.wait_for(lambda: time.monotonic() >= settled, SETTLE_DEADLINE, "the box's status")
        except QuorixError:
            pass
        self._read_at = 0.0  # State must show what the command started
        self._nudge()

    # -- recording ---------------------------------------------------------------

    def start_recording(self, path):
        if self._recording is not None:
            raise QuorixError("a recording to %s runs already: StopRecording ends it" % self._recording.path)
        recording = self._box().recording(path)
        recording.__enter__()
        with self._lock:
            self._recording = recording

    def stop_recording(self):
        if self._recording is None:
            raise QuorixError("no recording runs")
        self._finish_recording()

    def _finish_recording(self):
        # The link's thread finishes it when the box goes, a client's
        # StopRecording may at the same moment: one of them does.
        with self._lock:
            recording, self._recording = self._recording, None
        if recording is not None:
            try:
                recording.__exit__(None, None, None)
            except QuorixError as error:
                log.warning("quorix_tango: the recording to %s: %s", recording.path, error)

    # -- state and events -------------------------------------------------------------

    def dev_state(self):
        return self._current_reading().state

    def dev_status(self):
        return self._current_reading().status

    def _current_reading(self):
        # A client asks State, then Status: both from one reading when
        # they come close together, never a State of one moment with the
        # Status of the next.
        if time.monotonic() - self._read_at > READING_AGE:
            self._refresh_state()
        return self._reading

    def _refresh_state(self):
        reading = state.reading_of(self._link.box, self._link.reason)
        self._reading = reading
        self._read_at = time.monotonic()
        self.set_state(reading.state)
        self.set_status(reading.status)
        return reading

    def _connection_changed(self, box):
        # On the link's thread: a new box or a loss.
        if box is None:
            self._finish_recording()
        else:
            box.on_new_value(lambda _box, _status: self._nudge())
        self._nudge()

    def _nudge(self):
        with self._wake:
            self._dirty = True
            self._wake.notify_all()

    def _push_loop(self, stop):
        with tango.EnsureOmniThread():
            next_pass = 0.0
            while True:
                with self._wake:
                    # The timeout keeps State fresh while no reply comes.
                    if not self._dirty and not stop.is_set():
                        self._wake.wait(1.0)
                    # At most one pass per status period of the box: some
                    # reads (a motor card's position) ask the box, whose
                    # answer is a reply again, which would wake the next
                    # pass at once, and so on as fast as the box answers.
                    while not stop.is_set() and time.monotonic() < next_pass:
                        self._wake.wait(next_pass - time.monotonic())
                    if stop.is_set():
                        return
                    self._dirty = False
                next_pass = time.monotonic() + self._pass_period()
                try:
                    self._push_changes(stop)
                except tango.DevFailed as error:
                    if not stop.is_set():
                        log.warning("quorix_tango: pushing events failed: %s", error.args[0].desc)
                except Exception:  # noqa: BLE001 (the thread must go on)
                    log.exception("quorix_tango: pushing events failed")

    def _pass_period(self):
        box = self._link.box
        try:
            return max(box.data_rate, MIN_PASS_MS) / 1000.0 if box is not None else 0.0
        except QuorixError:
            return 0.0

    def _push_changes(self, stop):
        reading = self._refresh_state()
        if reading != self._pushed:
            self._pushed = reading
            self.push_change_event("State", reading.state)
            self.push_change_event("Status", reading.status)
        box = self._link.box
        if box is None:
            return
        # A push waits for the device's monitor: never while holding the
        # lock a Tango thread (holding that monitor) takes to change the
        # attribute set.
        with self._lock:
            specs = list(self._specs.items())
        for key, spec in specs:
            if stop.is_set():
                return
            try:
                value = box.get(spec.entry)
            except QuorixError:
                return  # gone: the link notices
            if self._last.get(key) != value:
                self._last[key] = value
                self.push_change_event(spec.name, attributes.to_tango(spec, value))
