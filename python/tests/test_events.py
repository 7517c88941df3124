"""Events: callbacks run on the package's thread, never the library's;
a failing or slow callback holds up nothing but other callbacks; streams."""
import os
import signal
import threading
import time

import pytest

import quorix
from quorix._library import runtime
from conftest import DEADLINE


def test_callbacks_run_on_the_package_thread(box):
    seen = []
    ran = threading.Event()

    def on_value(connection, status):
        seen.append((threading.current_thread().name, connection, status))
        ran.set()

    box.on_new_value(on_value)
    try:
        assert ran.wait(DEADLINE)
    finally:
        box.remove_callback(on_value)
    name, connection, status = seen[0]
    assert name == "quorix-events"
    assert connection is box and isinstance(status, quorix.Status)


def test_a_failing_callback_does_not_stop_delivery(box):
    count = []
    enough = threading.Event()

    def broken(connection, status):
        raise RuntimeError("a bug in the user's callback")

    def counting(connection, status):
        count.append(1)
        if len(count) >= 3:
            enough.set()

    box.on_new_value(broken)
    box.on_new_value(counting)
    try:
        assert enough.wait(DEADLINE)
    finally:
        box.remove_callback(broken)
        box.remove_callback(counting)


def test_a_removed_callback_is_not_called_again(box):
    count = []
    box.on_new_value(lambda c, s: count.append(1))
    callback = box._callbacks["value"][-1]
    box.wait_replies(2)
    assert box.remove_callback(callback)
    box.wait_replies(3)  # an event being delivered at the removal is done now
    before = len(count)
    box.wait_replies(3)
    assert len(count) == before
    assert not box.remove_callback(callback)


def test_a_blocked_callback_does_not_hold_the_library(box):
    """While a user callback blocks, the library's events keep arriving
    (queued for the package's thread); once it returns, delivery resumes."""
    release = threading.Event()
    blocked = threading.Event()
    after = threading.Event()

    def blocking(connection, status):
        if not blocked.is_set():
            blocked.set()
            release.wait(DEADLINE)
        else:
            after.set()

    box.on_new_value(blocking)
    try:
        assert blocked.wait(DEADLINE)
        queued = runtime.events.qsize()
        # The library's thread goes on posting replies meanwhile.
        box_replies = box._replies
        # The queue has no event of its own to wait on: look at it until
        # the deadline.
        deadline = time.monotonic() + DEADLINE
        while runtime.events.qsize() < queued + 3 and time.monotonic() < deadline:
            release.wait(0.02)
        assert runtime.events.qsize() >= queued + 3
        assert box._replies == box_replies  # nothing delivered while blocked
        release.set()
        assert after.wait(DEADLINE)
    finally:
        release.set()
        box.remove_callback(blocking)


def test_callbacks_must_be_callable(box):
    with pytest.raises(TypeError):
        box.on_error("not a function")


def test_a_stream_yields_new_values(box):
    samples = list(box.stream(count=3))
    assert len(samples) == 3
    assert list(samples[0].values) == ["Heater1Temp", "Heater1Limit", "Heater1Rate", "Heater1Power"]
    assert samples[0]["heater1temp"] == samples[0].values["Heater1Temp"]
    assert samples[0].elapsed <= samples[1].elapsed <= samples[2].elapsed
    assert isinstance(samples[0].status, quorix.Status)


def test_a_stream_keeps_its_cadence(box):
    interval = 0.2
    samples = list(box.stream(interval=interval, values=["Heater1Temp"], count=4))
    assert [list(s.values) for s in samples] == [["Heater1Temp"]] * 4
    for i, sample in enumerate(samples):
        assert sample.elapsed >= i * interval  # never before its tick


@pytest.mark.parametrize("kwargs, error", [
    (dict(interval=0), ValueError),
    (dict(interval=-1), ValueError),
    (dict(values=["heater1tmp"]), quorix.UnknownValueError),
])
def test_stream_arguments_are_checked_at_once(box, kwargs, error):
    with pytest.raises(error):
        next(box.stream(**kwargs))


def test_a_silent_box_ends_a_stream_with_a_timeout(own_box):
    pid = own_box._simulator.proc.pid
    next(own_box.stream())
    os.kill(pid, signal.SIGSTOP)
    try:
        with pytest.raises(quorix.QuorixTimeoutError, match="no reply"):
            for _ in own_box.stream(timeout=0.5):
                pass
    finally:
        os.kill(pid, signal.SIGCONT)


def test_waiting_inside_a_callback_is_refused_at_once(box):
    """A wait inside a callback would wait for replies that only its own
    thread can deliver."""
    outcome = []
    done = threading.Event()

    def waits(connection, status):
        if done.is_set():
            return
        for attempt in (lambda: connection.wait_replies(1), lambda: next(connection.stream())):
            try:
                attempt()
                outcome.append("returned")
            except quorix.QuorixError as error:
                outcome.append(str(error))
        done.set()

    box.on_new_value(waits)
    try:
        assert done.wait(DEADLINE)
    finally:
        box.remove_callback(waits)
    assert len(outcome) == 2 and all("inside a callback" in o for o in outcome), outcome
