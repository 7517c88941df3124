#!/usr/bin/python3
"""A heating run from Python: ramp heater 1, watch it, record it, plot it.

    examples/python/heating_run.py --port /dev/ttyUSB0 --limit 80 --rate 20 --seconds 60
    examples/python/heating_run.py --simulate --sim-speed 10 --limit 40 --seconds 5

Without the package installed, run it with PYTHONPATH=python from the
source tree (the library is then found in build/ or through
QUORIX_LIBRARY).
"""
import argparse
import os
import sys

import quorix


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--port", help="serial port of the box")
    where.add_argument("--usb", nargs="?", const=True, help="the box on USB (optionally its serial)")
    where.add_argument("--simulate", action="store_true", help="a simulated box (quorix-sim)")
    parser.add_argument("--sim-speed", type=float, help="simulated seconds per second")
    parser.add_argument("--limit", type=float, default=40.0, help="target temperature, C")
    parser.add_argument("--rate", type=float, default=30.0, help="ramp rate, C/min")
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to record")
    parser.add_argument("--output", default="heating_run.csv", help="the data file to write")
    args = parser.parse_args()

    folder = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(folder, exist_ok=True)
    try:
        with quorix.connect(port=args.port, usb=args.usb, simulate=args.simulate or None,
                            sim_speed=args.sim_speed) as box:
            stage = box.stage
            print("connected to %s: %s, stage %s (%s)" % (box.target, box.controller.name,
                                                          stage.name, stage.group_name))
            heating = box.heating  # NoSuchDeviceError on a box without a heater
            heating.start(limit=args.limit, rate=args.rate)
            with box.recording(args.output, interval=0.5) as run:
                for sample in box.stream(interval=1.0, count=max(int(args.seconds), 1)):
                    print("%5.1f s  %7.2f C  power %6.2f" % (
                        sample.elapsed, sample["Heater1Temp"], sample["Heater1Power"]))
            heating.stop()
    except quorix.QuorixError as error:
        print("heating_run: %s" % error, file=sys.stderr)
        return 1
    print("recorded %d rows to %s" % (run.rows, args.output))

    data = quorix.read_csv(args.output)
    temps = data["Heater 1 Temp"]
    print("heater 1 went from %.2f to %.2f C" % (temps[0], temps[-1]))
    try:
        print("plot: %s" % quorix.plot(data))  # temperature, set point, heater drive
    except quorix.MissingDependencyError as error:
        print("(no plot: %s)" % error)
    return 0


if __name__ == "__main__":
    sys.exit(main())
