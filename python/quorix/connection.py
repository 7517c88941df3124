"""A connection to one box: values, identity, events, streams, recording."""
import ctypes
import os
import threading
import time
from collections import namedtuple

from . import _library, catalogue, families, recording
from ._library import CommsInfo, message, runtime
from ._simulator import SimulatedBox, find_simulator, sim_arguments
from .catalogue import lookup
from .errors import (ConnectionFailedError, ConnectionLostError, NoSuchDeviceError,
                     NotAnsweredError, NotWritableError, OutOfRangeError, QuorixError,
                     QuorixTimeoutError, ValueTypeError)

# SDK error codes after which nothing reaches the box any more: the library
# keeps such a connection registered, so these are how a loss shows.
_DEAD = {code for code, name in catalogue.SDK_ERRORS.items()
         if name in ("SerialSendFailed", "USBSendFailed", "USBReceiverTerminated")}
# How long a wait for the box's next reply may last before the box counts
# as silent (the library asks for one every 5 to 1000 ms).
SILENCE = 10.0

# Members whose writes are checked against the box's range before they go.
_RANGED = ("Float32", "Uint32", "Uint16")

Limits = namedtuple("Limits", "low high")
Resolution = namedtuple("Resolution", "decimals step")
ControllerInfo = namedtuple("ControllerInfo", "name serial model firmware hardware")
StageInfo = namedtuple("StageInfo", "name serial id group group_name firmware hardware features")
Card = namedtuple("Card", "slot type kind name serial version")
BusDevice = namedtuple("BusDevice", "type kind name serial firmware hardware")


class Status(namedtuple("Status", "value")):
    """The controller's 64-bit status word; `flags` names its set bits."""

    __slots__ = ()

    @property
    def flags(self):
        return [name for bit, name in catalogue.STATUS_FLAGS if (self.value >> bit) & 1]

    def __contains__(self, flag):
        for bit, name in catalogue.STATUS_FLAGS:
            if name == flag:
                return bool((self.value >> bit) & 1)
        # A misspelt flag would otherwise read as a flag never set.
        raise KeyError("no status flag %r; the flags are %s"
                       % (flag, ", ".join(name for _, name in catalogue.STATUS_FLAGS)))


class Sample:
    """One reading of a stream: wall-clock `time`, `elapsed` seconds since
    the stream began, `values` by name, and the controller `status`."""

    __slots__ = ("time", "elapsed", "values", "status")

    def __init__(self, time_, elapsed, values, status):
        self.time = time_
        self.elapsed = elapsed
        self.values = values
        self.status = status

    def __getitem__(self, name):
        return self.values[lookup(name).name]

    def __repr__(self):
        shown = " ".join("%s=%s" % item for item in self.values.items())
        return "<Sample %.3f s %s>" % (self.elapsed, shown)


def _text(code, handle, size, p2=None, p3=0):
    """A text the library copies into a buffer: the identity messages take
    the buffer's size in p2, the card and bus device ones their slot or
    device there and write a fixed `size`."""
    # The slack keeps a terminator after a text that fills its field.
    buffer = ctypes.create_string_buffer(size + 8)
    message(code, handle, ctypes.addressof(buffer), size if p2 is None else p2, p3)
    return buffer.raw[:size].split(b"\0", 1)[0].decode("latin-1")


UsbController = namedtuple("UsbController", "vendor_id product_id serial manufacturer product")


class _UsbDeviceInfo(ctypes.Structure):
    _fields_ = [("vendorID", ctypes.c_uint16), ("productID", ctypes.c_uint16),
                ("serialNumber", ctypes.c_char * 17), ("reserved1", ctypes.c_uint8 * 3),
                ("manufacturer", ctypes.c_char * 25), ("reserved2", ctypes.c_uint8 * 3),
                ("product", ctypes.c_char * 25), ("reserved3", ctypes.c_uint8 * 3)]


def list_usb(include_pumps=False):
    """The controllers on USB (also those already connected), without
    opening them: connect(usb=controller.serial) opens one."""
    runtime.start()
    found = message("CountUSBDevices", 0, int(include_pumps)).vUint32
    if found == 0:
        return []
    devices = (_UsbDeviceInfo * found)()
    listed = message("ListUSBDevices", 0, ctypes.addressof(devices), found, int(include_pumps)).vUint32
    return [UsbController(d.vendorID, d.productID, d.serialNumber.decode("latin-1"),
                          d.manufacturer.decode("latin-1"), d.product.decode("latin-1"))
            for d in devices[:min(listed, found)]]


def _not_on_event_thread(what):
    # Replies reach waits through the event thread: one waiting there for
    # them would only run into its deadline.
    if threading.current_thread() is runtime.dispatcher:
        raise QuorixError("cannot %s inside a callback: callbacks run on the thread that "
                          "delivers the box's replies" % what)


def connect(port=None, usb=None, simulate=None, sim_args=(), sim_speed=None):
    """Opens a connection and returns its Box (a context manager).

    port: a serial port ("/dev/ttyUSB0"); usb: True for the one controller
    on USB or its serial number; simulate: a simulated box in its own
    process (True, a stage group such as "vacuum" or 4, a kind such as
    "crx170", or a profile such as "vacuum-stage"), with `sim_args` more
    quorix-sim arguments and `sim_speed` simulated seconds per second.
    Without any of them, $QUORIX_PORT names the port."""
    chosen = [name for name, v in (("port", port), ("usb", usb), ("simulate", simulate))
              if v not in (None, False)]
    if len(chosen) > 1:
        raise ValueError("connect takes one of port=, usb= and simulate=, not " + " and ".join(chosen))
    if not chosen:
        port = os.environ.get("QUORIX_PORT") or None
        if port is None:
            raise ValueError("connect needs port=, usb= or simulate= (or $QUORIX_PORT)")
    lib = runtime.start()
    simulator = None
    if simulate not in (None, False):
        args = sim_arguments(simulate) + [str(a) for a in sim_args]
        if sim_speed is not None:
            args += ["--sim-speed", str(sim_speed)]
        executable, places = find_simulator(lib.quorix_path)
        if not executable:
            raise ConnectionFailedError("cannot find quorix-sim: looked at " + ", ".join(places) +
                                        "; set %s to its path" % "QUORIX_SIM")
        simulator = SimulatedBox(executable, args)
        port = simulator.port
    try:
        return Box._open(lib, port, usb, simulator)
    except BaseException:
        if simulator is not None:
            simulator.stop()
        raise


class Box:
    """One open connection.  Use connect(); close() or a `with` block ends it."""

    def __init__(self, handle, target, simulator):
        self._handle = handle
        self.target = target
        self._simulator = simulator
        self._cond = threading.Condition()
        self._replies = 0  # new-value events so far
        self._status = 0
        self._lost = None  # ConnectionLostError once the box went away
        self._closed = False
        self._callbacks = {"value": [], "error": [], "disconnected": []}
        self._families = {}

    # -- opening and closing ---------------------------------------------

    @classmethod
    def _open(cls, lib, port, usb, simulator):
        info = CommsInfo()
        if port is not None:
            if len(port.encode()) > 63:
                raise ConnectionFailedError("serial port path too long (at most 63 bytes): " + port)
            if not os.path.exists(port):
                raise ConnectionFailedError("no serial port " + port)
            lib.quorixInitialiseSerialCommsInfo(ctypes.byref(info), port.encode())
            target = port if simulator is None else "simulated box on " + port
        else:
            serial = None if usb is True else str(usb)
            if serial is not None and len(serial.encode()) > 16:
                raise ConnectionFailedError("USB serial number too long (at most 16 characters): " + serial)
            lib.quorixInitialiseUSBCommsInfo(ctypes.byref(info), serial.encode() if serial else None)
            target = "USB" if serial is None else "USB controller " + serial
        handle = ctypes.c_uint64(0)
        failures = runtime.open_failures
        runtime.last_error_line = ""
        status = message("OpenComms", 0, ctypes.addressof(info), ctypes.addressof(handle), 0).vUint32
        if status & 1 and handle.value:
            box = cls(handle.value, target, simulator)
            with runtime.lock:
                runtime.routes[box._handle] = box
                runtime.closing.add(box)
            return box
        # The failed open's disconnection event (handle 0) follows its log
        # lines: once it is in, so is the reason.  Bounded.
        runtime.wait_open_failure(failures, 1.0)
        names = [name for name, bit in catalogue.CONNECTION_STATUS if status & bit]
        reason = runtime.last_error_line
        text = "cannot connect to %s (status 0x%03x: %s)" % (target, status, ", ".join(names) or "no bits")
        if "ConfigurationFailed" in names:
            text = "no controller answered on %s (its configuration requests went unanswered)" % target
        elif "DeviceNotFound" in names:
            text = "no controller found on " + target
        elif "MultipleDevices" in names:
            text = "several controllers on USB and none with that serial number: name one with usb=SERIAL"
        if reason:
            text += "; the library says: " + reason
        raise ConnectionFailedError(text, status, names)

    def close(self):
        """Closes the connection (what was written before still reaches the
        box) and stops a simulated box.  Harmless when already closed."""
        with self._cond:
            if self._closed:
                return
            self._closed = True
            handle = self._handle
        try:
            message("CloseComms", handle)
        finally:
            with runtime.lock:
                runtime.routes.pop(handle, None)
                runtime.closing.discard(self)
            with self._cond:
                if self._lost is None:
                    self._lost = ConnectionLostError("the connection to %s is closed" % self.target)
                self._cond.notify_all()
            if self._simulator is not None:
                self._simulator.stop()
                self._simulator = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        state = "closed" if self._closed else "lost" if self._lost else "open"
        return "<quorix.Box %s, handle %d, %s>" % (self.target, self._handle, state)

    @property
    def handle(self):
        return self._handle

    @property
    def lost(self):
        """The ConnectionLostError that ended the connection, else None."""
        return self._lost

    def _check(self):
        if self._lost is not None:
            raise self._lost

    def _msg(self, code, p1=0, p2=0, p3=0):
        self._check()
        return message(code, self._handle, p1, p2, p3)

    def _dispatch(self, code, p1=0, p2=0, p3=0):
        """(the library's answer, the result) of a message that answers
        through the library's return value rather than its result."""
        self._check()
        return _library.dispatch(code, self._handle, p1, p2, p3)

    # -- events ---------------------------------------------------------------

    def _event(self, kind, arg):
        """On the dispatcher thread: one event of this connection."""
        lost = None
        with self._cond:
            if kind == "value":
                self._replies += 1
                self._status = arg
            elif self._lost is None and (kind == "disconnected" or arg in _DEAD):
                reason = "closed by the library" if kind == "disconnected" else "lost (%s)" % (
                    catalogue.SDK_ERRORS[arg])
                lost = self._lost = ConnectionLostError(
                    "the connection to %s was %s" % (self.target, reason), None if kind == "disconnected" else arg)
            self._cond.notify_all()
            calls = []
            if kind == "value":
                calls = [(c, Status(arg)) for c in self._callbacks["value"]]
            elif kind == "error":
                error = QuorixError(catalogue.SDK_ERRORS.get(arg, "0x%08X" % arg), arg)
                calls = [(c, error) for c in self._callbacks["error"]]
            if lost is not None:  # once, when the box went away
                calls += [(c, lost) for c in self._callbacks["disconnected"]]
        for callback, argument in calls:
            try:
                callback(self, argument)
            except Exception:
                _library.log.exception("quorix: a %s callback failed", kind)

    def _register(self, kind, callback):
        if not callable(callback):
            raise TypeError("a callback must be callable")
        with self._cond:
            self._callbacks[kind].append(callback)
        return callback

    def on_new_value(self, callback):
        """Calls callback(box, status) after every reply from the box, on the
        package's event thread (never the library's).  Usable as a decorator;
        remove_callback() undoes it."""
        return self._register("value", callback)

    def on_error(self, callback):
        """Calls callback(box, error) with each SDK error event of this
        connection, as a QuorixError whose `code` is the SDK code."""
        return self._register("error", callback)

    def on_disconnect(self, callback):
        """Calls callback(box, error) once the box went away."""
        return self._register("disconnected", callback)

    def remove_callback(self, callback):
        """Stops calling `callback` for any event; False if it was not registered."""
        removed = False
        with self._cond:
            for callbacks in self._callbacks.values():
                while callback in callbacks:
                    callbacks.remove(callback)
                    removed = True
        return removed

    def wait_for(self, condition, timeout, what="the condition"):
        """Waits, reply by reply, until condition() is true; returns at once
        when it already is.  QuorixTimeoutError after `timeout` seconds,
        ConnectionLostError when the box goes away."""
        _not_on_event_thread("wait for the box")
        deadline = time.monotonic() + timeout
        while True:
            with self._cond:
                seen = self._replies
            if condition():
                return
            self._check()
            with self._cond:
                while self._replies == seen and self._lost is None:
                    remaining = deadline - time.monotonic()
                    if remaining <= 0:
                        raise QuorixTimeoutError("%s did not come within %g s" % (what, timeout))
                    self._cond.wait(min(remaining, 1.0))

    def wait_replies(self, count=1, timeout=SILENCE):
        """Waits until `count` more replies have come from the box."""
        with self._cond:
            needed = self._replies + count
        self.wait_for(lambda: self._replies >= needed, timeout, "%d replies from the box" % count)

    # -- values ---------------------------------------------------------------

    def get(self, value, index=None):
        """The value's reading, typed by the catalogue: float, int, bool, a
        pair of floats, or bytes for a record."""
        entry = lookup(value)
        if not entry.readable:
            raise NotWritableError("%s is not read (its operations: %s)"
                                   % (entry.name, entry.ops or "none"))
        if index is not None and "i" not in entry.ops:
            raise ValueTypeError("%s takes no index" % entry.name)
        if entry.member == "Record":
            # A record the library copies without saying so (its result
            # stays zero) shows as a buffer no longer all filler.
            silent = entry.name in catalogue.RECORDS_ANSWERED_BY_COPY
            buffer = ctypes.create_string_buffer(b"\xa5" * entry.record_bytes if silent else b"",
                                                 entry.record_bytes)
            answered = self._msg("GetValue", entry.number, ctypes.addressof(buffer)).vBoolean
            if silent:
                answered = buffer.raw != b"\xa5" * entry.record_bytes
            if not answered:
                raise NotAnsweredError("nothing on %s answers %s" % (self.target, entry.name))
            return buffer.raw
        bits = self._msg("GetValue", entry.number, index or 0).vUint64
        return catalogue.from_variant(entry, bits)

    def read(self, *values):
        """Several readings at once, by catalogue name."""
        return {lookup(v).name: self.get(v) for v in values}

    def set(self, value, setting=None):
        """Writes a setting (or runs a command, without a setting).  A
        setting outside the box's range raises OutOfRangeError before
        anything is sent; one the box does not take, NotAnsweredError."""
        entry = lookup(value)
        if not entry.writable:
            raise NotWritableError("%s is read-only" % entry.name)
        bits = catalogue.to_variant(entry, setting)
        if entry.member in _RANGED and "M" in entry.ops and "m" in entry.ops:
            low, high = self.limits(entry)
            number = catalogue.f32(bits) if entry.member == "Float32" else bits
            if high > low and not low <= number <= high:
                raise OutOfRangeError("%s %s is outside the range %s to %s of %s"
                                      % (entry.name, setting, low, high, self.target),
                                      entry.name, setting, low, high)
        if not self._msg("SetValue", entry.number, bits).vBoolean:
            self._check()
            shown = "" if entry.is_command else " = %r" % (setting,)
            raise NotAnsweredError("%s did not take %s%s" % (self.target, entry.name, shown))

    def command(self, value):
        """Runs a command value (a write without a setting)."""
        self.set(value)

    def limits(self, value):
        """The box's range of a value, Limits(low, high)."""
        entry = lookup(value)
        if not entry.has_limits:
            raise ValueTypeError("%s has no range" % entry.name)
        # Most limits come as floats; a few whole-number settings have them
        # as whole numbers (see catalogue.INTEGER_LIMITS).
        read = (lambda v: v.vUint32) if entry.name in catalogue.INTEGER_LIMITS else (
            lambda v: catalogue.f32(v.vUint32))
        low = read(self._msg("GetMinValue", entry.number)) if "m" in entry.ops else None
        high = read(self._msg("GetMaxValue", entry.number)) if "M" in entry.ops else None
        return Limits(low, high)

    def resolution(self, value):
        """Resolution(decimals, step) of a value as the box gives it."""
        entry = lookup(value)
        if "r" not in entry.ops:
            raise ValueTypeError("%s has no resolution" % entry.name)
        decimals = catalogue.f32(self._msg("GetResolution", entry.number, 0).vUint32)
        step = catalogue.f32(self._msg("GetResolution", entry.number, 1).vUint32)
        return Resolution(int(decimals), step)

    @property
    def status(self):
        return Status(self._msg("GetStatus").vUint64)

    @property
    def controller_error(self):
        """(code, text) of the controller's error; (0, "No Error") when none."""
        code = self._msg("GetControllerError").vUint32
        if code == 0 or 21 <= code <= 30:
            return code, catalogue.CONTROLLER_ERROR_MESSAGES[code - 3 if code else 0]
        return code, "the controller reports an error"

    @property
    def data_rate(self):
        """Milliseconds between the library's status requests."""
        return self._msg("GetDataRate").vUint32

    @data_rate.setter
    def data_rate(self, ms):
        if isinstance(ms, bool) or not isinstance(ms, int) or not 5 <= ms <= 1000:
            raise ValueTypeError("the data rate is 5 to 1000 ms, not %r" % (ms,))
        if not self._msg("SetDataRate", ms).vBoolean:
            raise NotAnsweredError("the library did not take the data rate %d ms" % ms)

    # -- identity ---------------------------------------------------------------

    @property
    def controller(self):
        h = self._handle
        self._check()
        return ControllerInfo(_text("GetControllerName", h, 25), _text("GetControllerSerial", h, 17),
                              message("GetControllerId", h).vUint32,
                              _text("GetControllerFirmwareVersion", h, 20),
                              _text("GetControllerHardwareVersion", h, 6))

    @property
    def stage(self):
        h = self._handle
        self._check()
        group = message("GetStageType", h).vUint32
        return StageInfo(_text("GetStageName", h, 25), _text("GetStageSerial", h, 17),
                         message("GetStageId", h).vUint32, group,
                         catalogue.STAGE_GROUPS.get(group, "none"),
                         _text("GetStageFirmwareVersion", h, 12), _text("GetStageHardwareVersion", h, 6),
                         self.stage_features)

    @property
    def stage_group(self):
        return self._msg("GetStageType").vUint32

    @property
    def stage_features(self):
        """Names of the stage's configuration bits that are set."""
        config = self._msg("GetStageConfig").vUint64
        return [name for bit, name in catalogue.STAGE_CONFIG_FLAGS if (config >> bit) & 1]

    @property
    def cards(self):
        """The option cards fitted, slot by slot (empty slots left out)."""
        cards = []
        for slot in range(1, 5):
            kind = self._msg("GetOptionBoardType", slot).vUint32
            if kind == 0:
                continue
            h = self._handle
            cards.append(Card(slot, kind, catalogue.OPTION_BOARD_TYPES.get(kind, str(kind)),
                              _text("GetOptionBoardName", h, 25, slot),
                              _text("GetOptionBoardSerial", h, 17, slot),
                              _text("GetOptionBoardVersion", h, 6, slot)))
        return cards

    def card_types(self):
        return {card.type for card in self.cards}

    @property
    def bus_devices(self):
        """The devices present on the controller's instrument bus."""
        devices = []
        for kind, name in catalogue.BUS_DEVICES.items():
            if kind == 0 or not self._msg("IsBusDeviceConnected", kind).vBoolean:
                continue
            h = self._handle
            devices.append(BusDevice(kind, name, _text("GetBusDeviceName", h, 25, kind),
                                     _text("GetBusDeviceSerial", h, 17, kind),
                                     _text("GetBusDeviceFirmwareVersion", h, 6, kind),
                                     _text("GetBusDeviceHardwareVersion", h, 6, kind)))
        return devices

    # -- device families --------------------------------------------------------

    @property
    def families(self):
        """Names of the device families this box has (box.<name> exists)."""
        return [row.attribute for row in families.FAMILIES if self._family(row.attribute, False)]

    def _family(self, name, required=True):
        row = families.row(name)
        if row is None:
            return None
        family_class = row.load()
        if name not in self._families:
            self._families[name] = family_class(self) if family_class.present(self) else None
        found = self._families[name]
        if found is None and required:
            raise NoSuchDeviceError("%s has no %s (%s)" % (self.target, name, family_class.NEEDS))
        return found

    def __getattr__(self, name):
        if name.startswith("_") or families.row(name) is None:
            raise AttributeError("%r object has no attribute %r" % (type(self).__name__, name))
        return self._family(name)

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self.families))

    # -- streams and recordings ------------------------------------------------------

    def stream_values(self):
        """The values a stream reads when none are named: those of the
        families the box has."""
        names = []
        for name in self.families:
            for value in getattr(self, name).STREAM_VALUES:
                if value not in names:
                    names.append(value)
        return names or ["Heater1Temp"]

    def stream(self, interval=None, values=None, count=None, timeout=SILENCE):
        """Yields a Sample after each reply from the box, or, with an
        `interval` in seconds, one per interval on a fixed cadence (the first
        reply after each tick).  `values` names what each sample reads
        (default: stream_values()); `count` ends it; `timeout` is the longest
        wait for a reply.  Ends with ConnectionLostError when the box goes."""
        _not_on_event_thread("stream")
        entries = [lookup(v) for v in (values if values is not None else self.stream_values())]
        if interval is not None and not interval > 0:
            raise ValueError("interval must be a positive number of seconds")
        start = time.monotonic()
        tick = start
        taken = 0
        with self._cond:
            seen = self._replies
        while count is None or taken < count:
            with self._cond:
                silent_until = time.monotonic() + timeout
                while self._lost is None and (self._replies == seen or time.monotonic() < tick):
                    now = time.monotonic()
                    if self._replies != seen and now < tick:
                        self._cond.wait(tick - now)
                        continue
                    if now >= silent_until:
                        raise QuorixTimeoutError("no reply from %s for %g s" % (self.target, timeout))
                    self._cond.wait(silent_until - now)
                self._check()
                seen = self._replies
                status = Status(self._status)
            now = time.monotonic()
            readings = {e.name: self.get(e) for e in entries}
            yield Sample(time.time(), now - start, readings, status)
            taken += 1
            if interval is not None:
                tick += interval
                if tick < now:  # a late reply skips to the next tick
                    tick += ((now - tick) // interval + 1) * interval

    def recording(self, path, interval=None):
        """A context manager that records the box's data file while its
        block runs and leaves it at `path` (see quorix.recording)."""
        return recording.Recording(self, path, interval)

    def record(self, path, seconds, interval=None):
        """Records for `seconds` and returns the Recording (path, rows)."""
        with self.recording(path, interval) as run:
            deadline = time.monotonic() + seconds
            with self._cond:
                while self._lost is None and time.monotonic() < deadline:
                    self._cond.wait(deadline - time.monotonic())
        if self._lost is not None:
            raise ConnectionLostError("%s; the %d rows recorded until then are in %s"
                                      % (self._lost.message, run.rows, run.path), self._lost.code)
        return run
