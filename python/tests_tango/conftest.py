"""Fixtures of the device server's tests: QuorixController without a
database server (serve.py: a process and a file database of its own, its
port chosen by the system), against simulated boxes (quorix-sim, found as
the quorix package finds it)."""
import contextlib
import itertools
import json
import os
import queue
import select
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import tango  # noqa: E402

# Simulated seconds per real second: ramps end quickly.
FAST = 50
# The longest any wait of a test may last.
DEADLINE = 30.0
# The longest a wait for an event may last.  A server without a database
# (as here) publishes its event heartbeat under a name with "#dbase=no",
# and Tango's client listens for the name without it: it takes the channel
# for dead 10 s after subscribing (and may crash renewing it).  Every
# subscription of these tests is over well before that.
EVENT_DEADLINE = 8.0


SERVE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "serve.py")


_served = itertools.count(1)
# The event subscriptions of each served device (by id of its proxy).
_subscriptions = {}


@contextlib.contextmanager
def controller(**properties):
    """A DeviceProxy of a QuorixController with these device properties,
    served by serve.py in a process of its own until the block ends.

    Each server's device has a name of its own, and its subscriptions end
    before it does: Tango's event client keeps a device's subscriptions by
    name and tries to renew those of a server that is gone, which crashes
    the client once another server serves the same name."""
    properties.setdefault("RetryInterval", 0.2)
    name = "test/quorix/%d-%d" % (os.getpid(), next(_served))
    server = subprocess.Popen([sys.executable, SERVE, json.dumps(properties), name],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    proxy = None
    try:
        # serve.py names the device on a line of its own; Tango writes its
        # own lines there too.
        access = line_from(server, b"serving ")
        if access is None:
            raise RuntimeError("the device server ended (exit code %s) before it served" % server.wait())
        proxy = tango.DeviceProxy(access)
        proxy.set_timeout_millis(int(DEADLINE * 1000))
        _first_contact(proxy)
        _subscriptions[id(proxy)] = []
        yield proxy
    finally:
        for subscription in _subscriptions.pop(id(proxy), []):
            subscription.close()
        server.stdin.close()
        try:
            status = server.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
            status = "still running after %g s" % DEADLINE
        server.stdout.close()
    if status != 0:
        # Shown with the test's output: how the server ended when it did
        # not end cleanly.
        sys.stderr.write("the device server ended with %s\n" % status)


def _first_contact(proxy, tries=3):
    """Pings a new server until it answers (a few tries).  The system may
    give a new server the port of one that just ended; the client's ORB
    may then still hold its connection to the old one, whose first call
    fails (COMM_FAILURE) and drops it."""
    for attempt in range(tries):
        try:
            proxy.ping()
            return
        except tango.DevFailed:
            if attempt == tries - 1:
                raise


def line_from(process, start, deadline=DEADLINE):
    """The rest of the first line starting with `start` that a process
    writes on its standard output, within `deadline` seconds; None when the
    process ends first."""
    end = time.monotonic() + deadline
    text = b""
    while True:
        for line in text.split(b"\n")[:-1]:
            if line.startswith(start):
                return line[len(start):].decode().strip()
        remaining = end - time.monotonic()
        if remaining <= 0:
            raise RuntimeError("no line starting %r within %g s" % (start, deadline))
        ready, _, _ = select.select([process.stdout], [], [], remaining)
        if ready:
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                return None
            text += chunk


@pytest.fixture(scope="module")
def standard():
    """A device on a standard simulated box (heater 1, no cards)."""
    with controller(Simulate="standard", SimSpeed=FAST) as proxy:
        yield proxy


def wait_until(condition, what, deadline=DEADLINE, pause=0.05):
    """Asks condition() again and again (every `pause` seconds) until it
    is true; fails after `deadline` seconds.  For what has no event."""
    end = time.monotonic() + deadline
    while not condition():
        if time.monotonic() >= end:
            pytest.fail("%s did not come within %g s" % (what, deadline))
        time.sleep(pause)


class Events:
    """Change events of one attribute, waited on with deadlines."""

    def __init__(self, proxy, name):
        self.proxy = proxy
        self.name = name
        self.queue = queue.Queue()
        self.id = None
        # The subscription goes through the server's admin device with the
        # client library's own 3 s timeout, not the proxy's; a server busy
        # with its first readings on a loaded machine can miss it.  A few
        # tries, each bounded, before the test fails.
        for attempt in range(3):
            try:
                self.id = proxy.subscribe_event(name, tango.EventType.CHANGE_EVENT, self._push)
                break
            except tango.DevFailed as failure:
                reasons = {error.reason for error in failure.args}
                timed_out = reasons & {"API_CorbaException", "API_DeviceTimedOut",
                                       "API_CommunicationFailed"} or any(
                    "COMM_FAILURE" in error.desc or "TIMEOUT" in error.desc.upper()
                    for error in failure.args)
                if attempt == 2 or not timed_out:
                    raise

    def _push(self, event):
        if not event.err and event.attr_value is not None:
            self.queue.put(event.attr_value.value)

    def wait_for(self, condition, what, deadline=EVENT_DEADLINE):
        """The first value for which condition(value) holds; fails after
        `deadline` seconds naming the values seen."""
        seen = []
        end = time.monotonic() + deadline
        while True:
            remaining = end - time.monotonic()
            if remaining <= 0:
                pytest.fail("no %s event of %s within %g s; seen: %s"
                            % (what, self.name, deadline, seen[-10:]))
            try:
                value = self.queue.get(timeout=remaining)
            except queue.Empty:
                continue
            seen.append(value)
            if condition(value):
                return value

    def close(self):
        if self.id is not None:
            with contextlib.suppress(tango.DevFailed):
                self.proxy.unsubscribe_event(self.id)
            self.id = None


@pytest.fixture
def events():
    """events(proxy, name): an Events subscription of a controller(),
    ended after the test (or when its server stops, if that is first)."""
    made = []

    def subscribe(proxy, name):
        subscription = Events(proxy, name)
        _subscriptions[id(proxy)].append(subscription)
        made.append(subscription)
        return subscription

    yield subscribe
    for subscription in made:
        subscription.close()
