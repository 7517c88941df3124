"""Finding and loading libQuorixSDK, the C prototypes, and the process-wide
life of the library: one initialisation, the event callbacks, one exit.

Events.  The library calls its callbacks on its own event thread, one at a
time, and later events wait while one runs.  So the functions registered
here do nothing but put a small tuple into a queue (which never blocks);
one Python thread of this package, the dispatcher, takes them out and runs
the connections' handlers and the user's callbacks.  A slow or failing user
callback therefore delays only other user callbacks, never the library.
"""
import atexit
import ctypes
import glob
import logging
import os
import queue
import sys
import threading

from .catalogue import MESSAGES
from .errors import LibraryNotFoundError, QuorixError

ENV_LIBRARY = "QUORIX_LIBRARY"
_SONAME = "libQuorixSDK.so.0"

log = logging.getLogger("quorix")
# A library stays quiet unless the application configures logging.
log.addHandler(logging.NullHandler())
library_log = logging.getLogger("quorix.library")


class Variant(ctypes.Union):
    _fields_ = [("vBoolean", ctypes.c_bool), ("vInt32", ctypes.c_int32),
                ("vUint32", ctypes.c_uint32), ("vFloat32", ctypes.c_float),
                ("vUint64", ctypes.c_uint64), ("vPtr", ctypes.c_void_p)]


class CommsInfo(ctypes.Structure):
    """The 128-byte connection description; filled by the library's helpers."""
    _fields_ = [("type", ctypes.c_uint32), ("settings", ctypes.c_uint8 * 124)]


# Both callbacks that take a ControllerStatus (a union of one 64-bit word)
# receive it as that word: the x86-64 and AArch64 calling conventions pass
# an eight-byte union of integers exactly as a uint64_t.
NEW_VALUE = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_uint64)
HANDLE_EVENT = ctypes.CFUNCTYPE(None, ctypes.c_uint64)
ERROR_EVENT = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_uint32)
LOG_EVENT = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_char_p)

_PROTOTYPES = [
    ("quorixInitialiseSDK", ctypes.c_bool, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_bool]),
    ("quorixExitSDK", None, []),
    ("quorixGetVersion", ctypes.c_bool, [ctypes.c_char_p, ctypes.c_uint64]),
    # Unions cannot go by value through ctypes: the library's form for such
    # callers takes the Variants' eight bytes.
    ("quorixProcessMessageCommon", ctypes.c_bool,
     [ctypes.c_uint32, ctypes.c_uint64, ctypes.POINTER(Variant),
      ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64]),
    ("quorixInitialiseSerialCommsInfo", None, [ctypes.POINTER(CommsInfo), ctypes.c_char_p]),
    ("quorixInitialiseUSBCommsInfo", None, [ctypes.POINTER(CommsInfo), ctypes.c_char_p]),
    ("quorixSetCallbackNewValue", ctypes.c_bool, [NEW_VALUE]),
    ("quorixSetCallbackControllerConnected", ctypes.c_bool, [HANDLE_EVENT]),
    ("quorixSetCallbackControllerDisconnected", ctypes.c_bool, [HANDLE_EVENT]),
    ("quorixSetCallbackError", ctypes.c_bool, [ERROR_EVENT]),
    ("quorixSetCallbackLog", ctypes.c_bool, [LOG_EVENT]),
    ("quorixRemoveCallbackNewValue", ctypes.c_bool, [NEW_VALUE]),
    ("quorixRemoveCallbackControllerDisconnected", ctypes.c_bool, [HANDLE_EVENT]),
    ("quorixRemoveCallbackError", ctypes.c_bool, [ERROR_EVENT]),
    ("quorixRemoveCallbackLog", ctypes.c_bool, [LOG_EVENT]),
]


def _candidates():
    """Where the library may be, in the order looked at: the environment
    variable, the build tree this package sits in, the install prefix it
    was installed under, then the system's loader."""
    places = []
    named = os.environ.get(ENV_LIBRARY, "")
    if named:
        if os.path.isdir(named):
            places.append(os.path.join(named, "libQuorixSDK.so"))
        else:
            places.append(named)
        return places, True
    here = os.path.dirname(os.path.abspath(__file__))
    # A checkout: <source>/python/quorix; builds in <source>/build and
    # <source>/build/<configuration> (the scripts' normal build).
    source = os.path.dirname(os.path.dirname(here))
    for pattern in ("build/libQuorixSDK.so", "build/normal/libQuorixSDK.so",
                    "build*/libQuorixSDK.so", "build*/*/libQuorixSDK.so"):
        for path in sorted(glob.glob(os.path.join(source, pattern))):
            if path not in places:
                places.append(path)
    # An installation: <prefix>/lib/python3/dist-packages/quorix or
    # <prefix>/lib/python3.X/site-packages/quorix; the library is in
    # <prefix>/lib or <prefix>/lib/<multiarch>.
    prefix = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(here))))
    multiarch = getattr(sys.implementation, "_multiarch", "") or ""
    for sub in ("lib/" + multiarch, "lib", "lib64"):
        path = os.path.join(prefix, sub, _SONAME)
        if path not in places:
            places.append(path)
    places.append(_SONAME)  # the loader's own search (ld.so.conf, LD_LIBRARY_PATH)
    return places, False


def load():
    """The loaded library, with its prototypes set."""
    places, named = _candidates()
    reasons = []
    for place in places:
        if os.sep in place and not os.path.exists(place):
            reasons.append(place + " (not there)")
            continue
        try:
            lib = ctypes.CDLL(place)
        except OSError as error:
            reasons.append("%s (%s)" % (place, error))
            continue
        for name, restype, argtypes in _PROTOTYPES:
            function = getattr(lib, name)
            function.restype = restype
            function.argtypes = argtypes
        lib.quorix_path = place
        return lib
    hint = ("set %s to the library's path" % ENV_LIBRARY if not named
            else "point %s at libQuorixSDK.so or the folder holding it" % ENV_LIBRARY)
    raise LibraryNotFoundError("cannot load libQuorixSDK: looked at " + "; ".join(reasons) + "; " + hint,
                               places)


class _Runtime:
    """The one initialised library of the process and its event dispatch."""

    def __init__(self):
        self.lock = threading.Lock()
        self.lib = None
        self.events = queue.SimpleQueue()
        self.routes = {}  # handle -> Connection (events reach it on the dispatcher)
        self.dispatcher = None
        self._callbacks = None
        self.closing = set()  # connections to close at exit
        self.failure = threading.Condition()
        self.open_failures = 0  # disconnection events of failed opens (handle 0)
        self.last_error_line = ""  # the library's last error log line

    def start(self):
        with self.lock:
            if self.lib is not None:
                return self.lib
            lib = load()
            result = Variant()
            # No log file in the caller's working directory: the lines reach
            # the log callback, and from there Python's logging.
            path = os.environ.get("QUORIX_LOG_FILE", "")
            code = MESSAGES["EnableLogFile" if path else "DisableLogFile"]
            lib.quorixProcessMessageCommon(code, 0, ctypes.byref(result), 0, 0, 0)
            if not lib.quorixInitialiseSDK(path.encode() if path else None, None, False):
                raise QuorixError("cannot initialise libQuorixSDK (its USB layer or its log file)")
            put = self.events.put
            # Kept referenced for as long as the library may call them.
            self._callbacks = (
                NEW_VALUE(lambda handle, status: put(("value", handle, status))),
                HANDLE_EVENT(lambda handle: put(("disconnected", handle, 0))),
                ERROR_EVENT(lambda handle, code: put(("error", handle, code))),
                LOG_EVENT(lambda severity, text: put(("log", severity, text))),
            )
            lib.quorixSetCallbackNewValue(self._callbacks[0])
            lib.quorixSetCallbackControllerDisconnected(self._callbacks[1])
            lib.quorixSetCallbackError(self._callbacks[2])
            lib.quorixSetCallbackLog(self._callbacks[3])
            self.dispatcher = threading.Thread(target=self._dispatch, name="quorix-events",
                                               daemon=True)
            self.dispatcher.start()
            atexit.register(self.stop)
            self.lib = lib
            return lib

    def _dispatch(self):
        while True:
            item = self.events.get()
            if item is None:
                return
            kind, first, second = item
            try:
                if kind == "log":
                    text = second.decode("utf-8", "replace") if second else ""
                    level = {3: logging.ERROR, 2: logging.WARNING}.get(first, logging.INFO)
                    library_log.log(level, "%s", text)
                    # The port layer's error lines end in the system's
                    # reason ("... (errno 13)"): the one to show for a
                    # failed open.
                    if first == 3 and ("(errno " in text or "(errno " not in self.last_error_line):
                        self.last_error_line = _reason(text)
                    continue
                if kind == "disconnected" and first == 0:
                    with self.failure:
                        self.open_failures += 1
                        self.failure.notify_all()
                    continue
                connection = self.routes.get(first)
                if connection is not None:
                    connection._event(kind, second)
            except Exception:  # a handler's fault must not end the delivery
                log.exception("quorix: an event handler failed")

    def wait_open_failure(self, before, timeout):
        with self.failure:
            self.failure.wait_for(lambda: self.open_failures != before, timeout)

    def stop(self):
        """Closes what is still open and shuts the library down, before the
        interpreter goes (the library's thread must not call into a
        finalising interpreter)."""
        for connection in list(self.closing):
            try:
                connection.close()
            except Exception:
                log.exception("quorix: closing a connection at exit failed")
        with self.lock:
            lib, self.lib = self.lib, None
            if lib is None:
                return
            lib.quorixRemoveCallbackNewValue(self._callbacks[0])
            lib.quorixRemoveCallbackControllerDisconnected(self._callbacks[1])
            lib.quorixRemoveCallbackError(self._callbacks[2])
            lib.quorixRemoveCallbackLog(self._callbacks[3])
            lib.quorixExitSDK()
            self.events.put(None)
            self.dispatcher.join(timeout=5)
            atexit.unregister(self.stop)


def _reason(line):
    """The text of a log line without its time stamp and severity."""
    mark = line.find("Error: ")
    text = line[mark + 7:] if mark >= 0 else line
    source = text.rfind(" [")  # the source file and line
    return (text[:source] if source > 0 else text).strip().rstrip(".")


runtime = _Runtime()


def dispatch(code, handle=0, p1=0, p2=0, p3=0):
    """Runs message `code` and returns (what the library answered, the
    result Variant).  The answer is false for a code it does not know, and,
    for the few messages that answer through it (the water cooling pump's
    start and stop), when the message was not carried out."""
    lib = runtime.start()
    number = MESSAGES[code] if isinstance(code, str) else code
    result = Variant()
    ran = lib.quorixProcessMessageCommon(number, handle, ctypes.byref(result), p1, p2, p3)
    return bool(ran), result


def message(code, handle=0, p1=0, p2=0, p3=0):
    """Runs message `code` (a name of the message table or a number) and
    returns the result Variant."""
    ran, result = dispatch(code, handle, p1, p2, p3)
    if not ran:
        raise QuorixError("libQuorixSDK does not know message %s" % code)
    return result


def version():
    """The library's version text."""
    lib = runtime.start()
    buffer = ctypes.create_string_buffer(32)
    lib.quorixGetVersion(buffer, len(buffer))
    return buffer.value.decode()


def library_path():
    """Where the loaded library came from."""
    return runtime.start().quorix_path
