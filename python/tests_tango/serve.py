"""Serves one QuorixController in a Tango test context (no database) in
this fresh process, for the tests:

    python3 serve.py '{"Simulate": "standard"}' test/quorix/1

prints "serving " and the device's access name
("tango://host:port/...#dbase=no") once it serves, and serves until its standard input closes.  The tests run each
server so, instead of in a process forked from theirs: a fork of a process
that already runs Tango clients and their event threads inherits their
state half-copied, and crashes."""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from tango.test_context import DeviceTestContext  # noqa: E402

from quorix_tango import QuorixController  # noqa: E402


def main():
    properties = json.loads(sys.argv[1])
    name = sys.argv[2] if len(sys.argv) > 2 else "test/quorix/1"
    # Port 0: the system picks a free one, and the context reports it.
    context = DeviceTestContext(QuorixController, properties=properties, device_name=name, process=False,
                                port=0, timeout=float(os.environ.get("QUORIX_TANGO_DEADLINE", "30")))
    with context:
        sys.stdout.write("serving " + context.get_device_access(context.device_name) + "\n")
        sys.stdout.flush()
        sys.stdin.read()  # until the test closes it (or ends)
    return 0


if __name__ == "__main__":
    sys.exit(main())
