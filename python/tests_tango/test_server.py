"""The server as it is started by hand: python3 -m quorix_tango without a
database, its box named by the environment; it serves a Tango client and
ends on SIGTERM with its simulator."""
import os
import signal
import socket
import subprocess
import sys

import pytest
import tango
from conftest import DEADLINE, FAST, line_from, wait_until

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEVICE = "lab/quorix/1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += [int(child) for child in f.read().split()]
    return found


def without_database(port):
    return ["-nodb", "-port", str(port), "-dlist", DEVICE]


def start_server(options=without_database):
    """The server on a free port: the port is free when chosen, and a server
    that still finds it taken ends at once; then another port is tried."""
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR, QUORIX_SIMULATE="standard",
               QUORIX_SIM_SPEED=str(FAST), PYTHONDONTWRITEBYTECODE="1")
    env.pop("QUORIX_PORT", None)
    for _ in range(3):
        port = free_port()
        server = subprocess.Popen([sys.executable, "-m", "quorix_tango", "lab"] + options(port),
                                  env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        # Tango says "Ready to accept request" once it serves.
        try:
            ready = line_from(server, b"Ready to accept request")
        except BaseException:
            server.kill()
            server.wait()
            server.stdout.close()
            raise
        if ready is not None:
            return server, port
        server.wait(DEADLINE)
        server.stdout.close()
    pytest.fail("the server did not start on any of three free ports")


def test_server_without_database():
    server, port = start_server()
    try:
        proxy = tango.DeviceProxy("tango://127.0.0.1:%d/%s#dbase=no" % (port, DEVICE))
        assert proxy.state() == tango.DevState.ON
        assert proxy.read_attribute("Heater1Temp").value == pytest.approx(25.0, abs=1.0)
        proxy.HeatTo([40.0, 60.0])
        wait_until(lambda: proxy.Heater1Temp > 30.0, "heating")
        simulators = children(server.pid)
        assert simulators, "the server runs its simulator as its child"
        server.send_signal(signal.SIGTERM)
        assert server.wait(DEADLINE) == 0
        # The simulator ended with the server.
        for pid in simulators:
            wait_until(lambda: not os.path.exists("/proc/%d" % pid) or
                       open("/proc/%d/stat" % pid).read().split()[2] == "Z", "the simulator's end")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        server.stdout.close()


def test_server_with_a_file_database(tmp_path):
    # Two boxes, their properties in a Tango file database: the server is
    # listed there by its name, QuorixController, however it was started.
    database = tmp_path / "quorix.db"
    database.write_text("QuorixController/lab/DEVICE/QuorixController: lab/quorix/1, lab/quorix/2\n"
                        "lab/quorix/1->Simulate: standard\n"
                        "lab/quorix/2->Simulate: vacuum-stage\n"
                        "lab/quorix/2->SimSpeed: %d\n" % FAST)
    server, port = start_server(lambda port: ["-ORBendPoint", "giop:tcp:127.0.0.1:%d" % port,
                                              "-file=%s" % database])
    try:
        stages = {}
        for device in ("lab/quorix/1", "lab/quorix/2"):
            proxy = tango.DeviceProxy("tango://127.0.0.1:%d/%s#dbase=no" % (port, device))
            assert proxy.state() == tango.DevState.ON
            stages[device] = "Vacuum" in proxy.get_attribute_list()
        assert stages == {"lab/quorix/1": False, "lab/quorix/2": True}
        server.send_signal(signal.SIGTERM)
        assert server.wait(DEADLINE) == 0
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        server.stdout.close()
