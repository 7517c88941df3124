"""python3 -m quorix_tango INSTANCE [Tango options]: the device server.

Without a Tango database (see docs/tango.md), either a file database:

    python3 -m quorix_tango lab -file=quorix.db

or one device whose connection comes from the environment:

    QUORIX_SIMULATE=standard python3 -m quorix_tango lab -nodb -port 45450 -dlist lab/quorix/1
"""
import sys

from . import main

if __name__ == "__main__":
    sys.exit(main(sys.argv))
