"""A Tango device server for Quorix controller boxes, over the quorix
package: one QuorixController device per box.

    /usr/bin/python3 -m quorix_tango INSTANCE [-nodb -port N -dlist DEVICE] [-v4]

See docs/tango.md.
"""
from .device import QuorixController, open_box

__all__ = ["QuorixController", "open_box", "main", "SERVER"]


# The server's name in Tango (its executable's name, for a compiled one):
# a database lists the server as QuorixController/INSTANCE, whatever
# started it (python3 -m quorix_tango makes the program __main__).
SERVER = "QuorixController"


def main(args=None):
    """Runs the device server (tango.server.run) with `args` (sys.argv:
    the program, the instance, Tango's options) until it is stopped; 0
    then."""
    import sys

    from tango.server import run
    argv = list(sys.argv if args is None else args)
    run((QuorixController,), args=[SERVER] + argv[1:])
    return 0
