"""Serves one QuorixController without a database server, in this fresh
process, for the tests:

    python3 serve.py '{"Simulate": "standard"}' test/quorix/1

prints "serving " and the device's access name
("tango://127.0.0.1:PORT/test/quorix/1#dbase=no") once it serves, on a
port the system chose, and serves until its standard input closes.

The tests run each server so, instead of in a process forked from theirs:
a fork of a process that already runs Tango clients and their event
threads inherits their state half-copied, and crashes.  Each server has
an instance name of its own: a client keeps its connection to a server's
admin device (dserver/CLASS/INSTANCE) by name, and would subscribe to a new
server's events through the one before it.  (Tango's own test context
cannot take another instance name in this version, hence the file
database written here.)
"""
import json
import os
import re
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import tango  # noqa: E402
from tango.server import run  # noqa: E402
from tango.test_context import get_server_host_port  # noqa: E402

from quorix_tango import SERVER, QuorixController  # noqa: E402

HOST = "127.0.0.1"


def main():
    properties = json.loads(sys.argv[1])
    name = sys.argv[2] if len(sys.argv) > 2 else "test/quorix/1"
    instance = "i" + re.sub(r"\W", "_", name.rsplit("/", 1)[-1])
    handle, database = tempfile.mkstemp(prefix="quorix-tango-", suffix=".db")
    with os.fdopen(handle, "w") as f:
        f.write("%s/%s/DEVICE/QuorixController: %s\n" % (SERVER, instance, name))
    # A list is an array property (SimArgs), anything else one value.
    tango.Database(database).put_device_property(
        name, {k: [str(x) for x in v] if isinstance(v, list) else [str(v)] for k, v in properties.items()})

    def served():
        port = get_server_host_port()[1]
        sys.stdout.write("serving tango://%s:%d/%s#dbase=no\n" % (HOST, port, name))
        sys.stdout.flush()
        admin = "tango://%s:%d/dserver/%s/%s#dbase=no" % (HOST, port, SERVER, instance)
        threading.Thread(target=stop_at_end_of_input, args=(admin,), daemon=True).start()

    try:
        run((QuorixController,), args=[SERVER, instance, "-ORBendPoint", "giop:tcp:%s:0" % HOST,
                                       "-file=" + database], post_init_callback=served)
    finally:
        os.unlink(database)
    return 0


def stop_at_end_of_input(admin):
    sys.stdin.read()  # until the test closes it (or ends)
    with tango.EnsureOmniThread():
        tango.DeviceProxy(admin).command_inout("Kill")


if __name__ == "__main__":
    sys.exit(main())
