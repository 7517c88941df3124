"""A Tango device server for Quorix controller boxes, over the quorix
package: one QuorixController device per box.

    /usr/bin/python3 -m quorix_tango INSTANCE [-nodb -port N -dlist DEVICE] [-v4]

See docs/tango.md.
"""
from .device import QuorixController, open_box

__all__ = ["QuorixController", "open_box", "main"]


def main(args=None):
    """Runs the device server (tango.server.run) with `args` (sys.argv)
    until it is stopped; 0 then."""
    from tango.server import run
    run((QuorixController,), args=args)
    return 0
