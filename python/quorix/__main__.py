"""python3 -m quorix: plots of recorded runs.

    python3 -m quorix plot run.csv -o run.png
    python3 -m quorix plot run.csv -c "Heater 1 Temp" -c "PROG 1: Voltage (V)" -o run.svg
    python3 -m quorix columns run.csv

Exit codes: 0 done, 1 the plot failed (no matplotlib, a file that cannot
be read or written), 2 usage (an unknown column).
"""
import argparse
import os
import sys

from .errors import CsvFormatError
from .recording import read_csv


def default_columns(run):
    """The temperature columns the box filled in; the first column when
    there are none."""
    not_fitted = set(run.info.get("notFittedColumns") or [])
    chosen = [c for c in run.columns if "temp" in c.lower() and c not in not_fitted]
    if not isinstance(run.info.get("notFittedColumns"), list):
        # Without the side file's word on what is fitted, leave out columns
        # that never moved from zero (no sensor behind them).
        chosen = [c for c in chosen if any(row[c] != 0 for row in run.rows)] or chosen[:1]
    return chosen or run.columns[:1]


def plot(run, columns, output, title=None):
    """Draws `columns` of `run` against time into the file `output`."""
    import matplotlib
    matplotlib.use("Agg")  # files only: no display needed
    import matplotlib.pyplot as pyplot

    figure, left = pyplot.subplots(figsize=(9, 5))
    right = None
    lines = []
    for column in columns:
        # Temperatures share the left axis; anything else goes on the right.
        on_left = "temp" in column.lower() or len(columns) == 1
        if not on_left and right is None:
            right = left.twinx()
        axis = left if on_left else right
        lines += axis.plot(list(run.time), list(run[column]), label=column,
                           linestyle="-" if on_left else "--")
    left.set_xlabel("time (s)" if run.interval else "row")
    left.set_ylabel("temperature (°C)" if any("temp" in c.lower() for c in columns) else columns[0])
    if right is not None:
        right.set_ylabel(", ".join(c for c in columns if "temp" not in c.lower()))
    left.grid(True, alpha=0.3)
    left.legend(lines, [line.get_label() for line in lines], loc="best")
    started = run.info.get("started", "")
    left.set_title(title or "%s%s" % (os.path.basename(run.path), ", " + started if started else ""))
    figure.tight_layout()
    figure.savefig(output)
    pyplot.close(figure)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m quorix",
                                     description="Plots of runs recorded with libQuorixSDK.")
    commands = parser.add_subparsers(dest="command", required=True)
    drawing = commands.add_parser("plot", help="plot columns of a recorded run against time")
    drawing.add_argument("file", help="the recorded CSV file")
    drawing.add_argument("-o", "--output", help="image to write (.png, .svg, .pdf); default FILE.png")
    drawing.add_argument("-c", "--column", action="append", default=[],
                         help="a column to plot (repeatable; default the temperatures)")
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
        plot(run, columns, output, args.title)
    except ImportError:
        print("quorix: plotting needs matplotlib (Debian: apt-get install python3-matplotlib)",
              file=sys.stderr)
        return 1
    except (OSError, ValueError) as error:
        print("quorix: cannot write %s: %s" % (output, error), file=sys.stderr)
        return 1
    print("%s: %s against %s, %d rows" % (output, ", ".join(columns),
                                          "time" if run.interval else "row number", len(run)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
