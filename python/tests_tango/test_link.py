"""State over the link: FAULT and DISCONNECTED while the box is away, ON
again once it is back on the same port; a device without a box to reach
says what is wrong and keeps trying."""
import os
import shutil
import subprocess
import tempfile

import pytest
import quorix
import tango
from conftest import DEADLINE, FAST, controller, line_from, wait_until
from quorix._simulator import find_simulator


class Simulator:
    """quorix-sim on a fixed link path, so that a new one comes back where
    the old one was."""

    def __init__(self, link):
        self.link = link
        self.process = None

    def start(self):
        self.process = subprocess.Popen([find_simulator(quorix.library_path())[0], "--link", self.link,
                                         "--sim-speed", str(FAST)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        # It names its port once the link is there.
        assert line_from(self.process, b"") == self.link

    def kill(self):
        self.process.kill()
        self.process.wait(DEADLINE)
        self.process.stdout.close()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(DEADLINE)
            self.process.stdout.close()


def readable(proxy, name):
    try:
        proxy.read_attribute(name)
        return True
    except tango.DevFailed:
        return False


@pytest.fixture
def simulator():
    # The library takes serial port paths of at most 63 bytes: pytest's
    # own temporary folders can be longer.
    folder = tempfile.mkdtemp(prefix="qx-", dir="/tmp")
    sim = Simulator(os.path.join(folder, "box"))
    sim.start()
    yield sim
    sim.stop()
    shutil.rmtree(folder, ignore_errors=True)


def test_loss_and_reconnection(simulator):
    with controller(SerialPort=simulator.link) as proxy:
        assert proxy.state() == tango.DevState.ON
        assert "Heater1Temp" in proxy.get_attribute_list()
        simulator.kill()
        wait_until(lambda: proxy.state() == tango.DevState.FAULT, "FAULT after the loss")
        assert proxy.status().startswith("DISCONNECTED: ")
        # Heater1Limit is not polled: the read reaches the device (a polled
        # one may still give the polling's last copy for a period).
        with pytest.raises(tango.DevFailed) as raised:
            proxy.read_attribute("Heater1Limit")
        assert raised.value.args[0].reason == "QUORIX_Disconnected"
        simulator.start()
        wait_until(lambda: proxy.state() == tango.DevState.ON, "ON after the box came back")
        # Heater1Temp is polled: the polling's copy follows within a period.
        wait_until(lambda: readable(proxy, "Heater1Temp"), "a polled reading after the return")
        assert proxy.read_attribute("Heater1Temp").value == pytest.approx(25.0, abs=1.0)
        proxy.write_attribute("Heater1Limit", 33.0)
        assert proxy.Heater1Limit == 33.0


# (properties, words the Status must hold)
UNREACHABLE = [
    ({}, "set exactly one of the properties SerialPort, UsbSerial and Simulate"),
    ({"SerialPort": "/dev/quorix-nowhere"}, "no serial port /dev/quorix-nowhere"),
    ({"SerialPort": "/dev/quorix-nowhere", "Simulate": "standard"}, "(set: SerialPort, Simulate)"),
    ({"Simulate": "no-such-profile"}, "the simulator did not start"),
]


@pytest.mark.parametrize("properties,words", UNREACHABLE, ids=["nothing", "no port", "two", "bad profile"])
def test_a_box_out_of_reach_is_a_fault_that_says_why(properties, words, monkeypatch):
    monkeypatch.delenv("QUORIX_PORT", raising=False)
    monkeypatch.delenv("QUORIX_SIMULATE", raising=False)
    with controller(**properties) as proxy:
        assert proxy.state() == tango.DevState.FAULT
        status = proxy.status()
        assert status.startswith("DISCONNECTED: ") and words in status
        assert "retrying every 0.2 s" in status
        assert set(proxy.get_attribute_list()) == {"State", "Status"}


def test_init_opens_the_box_again_with_the_same_attributes_and_commands(simulator):
    with controller(SerialPort=simulator.link) as proxy:
        attributes, commands = proxy.get_attribute_list(), proxy.get_command_list()
        proxy.Init()
        assert proxy.state() == tango.DevState.ON
        assert sorted(proxy.get_attribute_list()) == sorted(attributes)
        assert sorted(proxy.get_command_list()) == sorted(commands)
        proxy.HeatTo([60.0])
        assert proxy.state() == tango.DevState.MOVING
        proxy.StopHeating()
