"""Keeps one box connected: opens it, notices when it goes away, and opens
it again in the background until it is back.

Every wait is bounded: an attempt to open that runs past its deadline is
given up (its connection, should it still come, is closed at once), and
the retry thread sleeps between attempts on a condition that stop() wakes.
No caller is ever held longer than the deadline it asked for.
"""
import logging
import threading

from quorix.errors import QuorixError, QuorixTimeoutError

log = logging.getLogger("quorix_tango")


class _Attempt:
    """One open on its own thread, given up after a deadline."""

    def __init__(self, opener):
        self._opener = opener
        self._lock = threading.Lock()
        self._done = threading.Event()
        self._abandoned = False
        self.box = None
        self.error = None
        threading.Thread(target=self._work, name="quorix-tango-open", daemon=True).start()

    def _work(self):
        try:
            box = self._opener()
        except Exception as error:  # noqa: BLE001 (reported to the waiting side)
            box, self.error = None, error
        with self._lock:
            abandoned = self._abandoned
            if not abandoned:
                self.box = box
            self._done.set()
        if abandoned and box is not None:
            box.close()  # nobody waits for it any more

    def result(self, deadline):
        """The Box, or raises the open's failure, or QuorixTimeoutError
        after `deadline` seconds."""
        finished = self._done.wait(deadline)
        with self._lock:
            if not finished and not self._done.is_set():
                self._abandoned = True
                raise QuorixTimeoutError("the connection did not open within %g s" % deadline)
        if self.error is not None:
            raise self.error
        return self.box


class Link:
    """The connection of one device: `box` is the open Box or None, `reason`
    why there is none; `generation` counts the connections made.

    on_change(box) is called on the retry thread after each connection
    (with the new box) and after each loss (with None)."""

    def __init__(self, opener, on_change=None, retry_interval=2.0, attempt_deadline=20.0):
        self._opener = opener
        self._on_change = on_change
        self.retry_interval = retry_interval
        self.attempt_deadline = attempt_deadline
        self._cond = threading.Condition()
        self._box = None
        self._reason = "not connected yet"
        self._generation = 0
        self._stopping = False
        self._thread = None

    @property
    def box(self):
        with self._cond:
            box = self._box
        return box if box is not None and box.lost is None else None

    @property
    def reason(self):
        with self._cond:
            box = self._box
            if box is not None and box.lost is not None:
                return "%s; reconnecting every %g s" % (box.lost, self.retry_interval)
            return self._reason

    @property
    def generation(self):
        with self._cond:
            return self._generation

    def start(self, first_deadline=None):
        """One attempt now (bounded by `first_deadline`, default the
        attempt deadline), then the retry thread."""
        self._try_open(self.attempt_deadline if first_deadline is None else first_deadline)
        self._thread = threading.Thread(target=self._run, name="quorix-tango-link", daemon=True)
        self._thread.start()

    def stop(self, deadline=10.0):
        """Stops the retry thread and closes the box."""
        with self._cond:
            self._stopping = True
            self._cond.notify_all()
        if self._thread is not None:
            self._thread.join(deadline)
        with self._cond:
            box, self._box = self._box, None
            self._reason = "stopped"
        if box is not None:
            box.close()

    def _lost(self, box, error):
        # On the package's event thread: only wake the retry thread.
        with self._cond:
            self._cond.notify_all()

    def _try_open(self, deadline):
        try:
            box = _Attempt(self._opener).result(deadline)
        except (QuorixError, ValueError, OSError) as error:
            with self._cond:
                self._reason = "%s; retrying every %g s" % (error, self.retry_interval)
            log.info("quorix_tango: cannot connect: %s", error)
            return False
        box.on_disconnect(self._lost)
        with self._cond:
            if self._stopping:
                stale = box
                box = None
            else:
                stale = None
                self._box = box
                self._generation += 1
                self._reason = ""
        if stale is not None:
            stale.close()
            return False
        log.info("quorix_tango: connected to %s", box.target)
        self._notify(box)
        return True

    def _notify(self, box):
        if self._on_change is None:
            return
        try:
            self._on_change(box)
        except Exception:  # noqa: BLE001 (the link goes on whatever the device does)
            log.exception("quorix_tango: the connection callback failed")

    def _run(self):
        while True:
            with self._cond:
                # Wakes on a loss or on stop(); the timeout only guards
                # against a loss that came before the callback was set.
                while not self._stopping and self._box is not None and self._box.lost is None:
                    self._cond.wait(1.0)
                if self._stopping:
                    return
                lost = self._box
                if lost is not None:
                    self._reason = "%s; reconnecting every %g s" % (lost.lost, self.retry_interval)
                    self._box = None
            if lost is not None:
                log.warning("quorix_tango: %s", lost.lost)
                self._notify(None)
                lost.close()
            if self._try_open(self.attempt_deadline):
                continue
            with self._cond:
                if not self._stopping:
                    self._cond.wait(self.retry_interval)
