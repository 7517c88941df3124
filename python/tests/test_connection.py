"""Opening, several connections at once, closing, failures and a box that
goes away."""
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

import quorix
from conftest import DEADLINE, FAST


def test_two_connections_at_once():
    with quorix.connect(simulate=True, sim_args=["--serial", "SIMAAAA1"], sim_speed=FAST) as a, \
            quorix.connect(simulate=True, sim_args=["--serial", "SIMBBBB2"], sim_speed=FAST) as b:
        assert a.handle != b.handle
        assert (a.controller.serial, b.controller.serial) == ("SIMAAAA1", "SIMBBBB2")
        a.set("Heater1Limit", 30)
        b.set("Heater1Limit", 40)
        a.close()
        assert b.get("Heater1Limit") == 40.0
        b.wait_replies(2)  # the other connection still hears its box


def test_closing_ends_the_connection_and_the_simulator():
    with quorix.connect(simulate=True) as box:
        simulator = box._simulator.proc
    assert simulator.returncode is not None
    with pytest.raises(quorix.ConnectionLostError, match="closed"):
        box.get("Heater1Temp")
    box.close()  # again: harmless


def _gone(pid):
    """True once `pid` has ended (a zombie waiting for its new parent counts)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def test_a_killed_program_leaves_no_simulator_behind():
    # The box is opened from a thread that ends before the program is killed:
    # the simulator must outlive the thread and end with the program.
    program = (
        "import sys, threading, quorix\n"
        "boxes = []\n"
        "opener = threading.Thread(target=lambda: boxes.append(quorix.connect(simulate=True)))\n"
        "opener.start(); opener.join()\n"
        "boxes[0].get('Heater1Temp')\n"
        "print(boxes[0]._simulator.proc.pid, flush=True)\n"
        "sys.stdin.read()\n")
    env = dict(os.environ)
    package = os.path.dirname(os.path.dirname(os.path.abspath(quorix.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [package, env.get("PYTHONPATH")]))
    child = subprocess.Popen([sys.executable, "-c", program], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, env=env)
    try:
        simulator = int(child.stdout.readline())
        assert not _gone(simulator), "the simulator ended with the thread that started it"
        child.kill()
        child.wait(timeout=DEADLINE)
        deadline = time.monotonic() + DEADLINE
        while not _gone(simulator):
            assert time.monotonic() < deadline, "the simulator outlived the killed program"
            time.sleep(0.01)
    finally:
        child.kill()
        child.wait()
        child.stdin.close()
        child.stdout.close()


def test_a_with_block_closes_on_an_exception():
    with pytest.raises(RuntimeError):
        with quorix.connect(simulate=True) as box:
            raise RuntimeError("the script failed")
    assert isinstance(box.lost, quorix.ConnectionLostError)


def test_failures_to_connect():
    with tempfile.NamedTemporaryFile() as not_a_port:
        cases = [
            (dict(port="/dev/no-such-port"), quorix.ConnectionFailedError, "no serial port /dev/no-such-port"),
            (dict(port=not_a_port.name), quorix.ConnectionFailedError, r"PortError.*Inappropriate ioctl"),
            (dict(port="/dev/" + "x" * 70), quorix.ConnectionFailedError, "too long"),
            (dict(simulate="no-such-box"), quorix.ConnectionFailedError, "unknown profile 'no-such-box'"),
            (dict(simulate=True, port="/dev/null"), ValueError, "one of port=, usb= and simulate="),
            (dict(simulate=2.5), ValueError, "simulate= takes"),
        ]
        for kwargs, error, says in cases:
            with pytest.raises(error, match=says):
                quorix.connect(**kwargs)


def test_no_connection_named(monkeypatch):
    monkeypatch.delenv("QUORIX_PORT", raising=False)
    with pytest.raises(ValueError, match=r"port=, usb= or simulate="):
        quorix.connect()


def test_a_box_that_goes_away(own_box):
    """A killed box: the stream ends with ConnectionLostError carrying the
    library's code, the disconnect callback hears of it, and later calls
    raise the same error."""
    heard = threading.Event()
    own_box.on_disconnect(lambda box, error: heard.set())
    errors = []
    own_box.on_error(lambda box, error: errors.append(error.code))
    stream = own_box.stream()
    next(stream)
    os.kill(own_box._simulator.proc.pid, signal.SIGKILL)
    with pytest.raises(quorix.ConnectionLostError) as lost:
        for _ in stream:
            pass
    assert lost.value.code in quorix.catalogue.SDK_ERRORS
    assert quorix.catalogue.SDK_ERRORS[lost.value.code] == "SerialSendFailed"
    assert heard.wait(DEADLINE)
    assert lost.value.code in errors
    with pytest.raises(quorix.ConnectionLostError):
        own_box.get("Heater1Temp")
