"""python3 -m quorix: plots of recorded runs.

    python3 -m quorix plot run.csv -o run.png
    python3 -m quorix plot run.csv -c "Heater 1 Temp" -c "PROG 1: Voltage (V)" -o run.svg
    python3 -m quorix columns run.csv

One panel per unit, sharing the time axis (see quorix.plotting).

Exit codes: 0 done, 1 the plot failed (no matplotlib, a file that cannot
be read or written), 2 usage (an unknown column).
"""
import argparse
import os
import sys

from .errors import CsvFormatError, MissingDependencyError
from .plotting import default_columns, panels, plot
from .recording import read_csv


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m quorix",
                                     description="Plots of runs recorded with libQuorixSDK.")
    commands = parser.add_subparsers(dest="command", required=True)
    drawing = commands.add_parser("plot", help="plot columns of a recorded run against time")
    drawing.add_argument("file", help="the recorded CSV file")
    drawing.add_argument("-o", "--output", help="image to write (.png, .svg, .pdf); default FILE.png")
    drawing.add_argument("-c", "--column", action="append", default=[],
                         help="a column to plot (repeatable; default the temperatures, their set"
                              " point and the main signals); one panel per unit")
    drawing.add_argument("--title", help="the plot's title")
    listing = commands.add_parser("columns", help="list the columns of a recorded run")
    listing.add_argument("file")
    args = parser.parse_args(argv)

    try:
        run = read_csv(args.file, numpy=False)
    except (OSError, CsvFormatError) as error:
        print("quorix: %s" % error, file=sys.stderr)
        return 1
    if args.command == "columns":
        for column in run.columns:
            print(column)
        return 0
    try:
        columns = [run.column_name(c) for c in args.column] or default_columns(run)
    except KeyError as error:
        print("quorix: %s" % error.args[0], file=sys.stderr)
        return 2
    if not run.rows:
        print("quorix: %s has no rows to plot" % args.file, file=sys.stderr)
        return 1
    output = args.output or os.path.splitext(args.file)[0] + ".png"
    try:
        plot(run, output, columns, args.title)
    except MissingDependencyError as error:
        print("quorix: %s" % error, file=sys.stderr)
        return 1
    except (OSError, ValueError) as error:
        print("quorix: cannot write %s: %s" % (output, error), file=sys.stderr)
        return 1
    count = len(panels(columns))
    print("%s: %s against %s, %d rows, %d panel%s" % (
        output, ", ".join(columns), "time" if run.interval else "row number", len(run),
        count, "" if count == 1 else "s"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
