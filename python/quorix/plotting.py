"""Plots of recorded runs: one panel per unit, sharing the time axis.

A run's columns carry their unit in the header ("PROG 1: Voltage (V)",
"WCP Current (A)"); temperatures are named "... Temp" and are in degrees
Celsius.  Columns of one unit share a panel, so that a temperature and a
voltage are never read off one scale; a column without a unit gets a panel
of its own, since two unitless signals (a gauge reading and a motor
position) have nothing in common either.
"""
import os
import re

from .errors import MissingDependencyError
from .recording import Recording, Run, read_csv

# The signals each family is watched by, in the order their panels come
# after the temperatures: the heater's drive, the vacuum gauge, the
# humidity generator, the tensile stage's measurements, a motor's position.
MAIN_SIGNALS = (
    "PROG 1: Voltage (V)",
    "Vacuum",
    "Pressure",
    "Humidity: RH",
    "Humidity: RH Set Point",
    "Force",
    "Jaw Position",
    "Strain",
    "Stress",
    "Motor Pos",
)

_UNIT = re.compile(r"\(([^()]+)\)\s*$")


def unit_of(column):
    """The unit of a column from its header: the last "(...)", degrees
    Celsius for a temperature, else None."""
    found = _UNIT.search(column)
    if found:
        return found.group(1).strip()
    if "temp" in column.lower():
        return "C"
    return None


def is_set_point(column):
    return any(word in column.lower() for word in ("limit", "set point", "setpoint"))


def default_columns(run):
    """The temperatures the box has sensors for, their limit columns when
    the run has them, and the family's main signals; the first column when
    none of them are there."""
    info_fitted = isinstance(run.info.get("notFittedColumns"), list)
    not_fitted = set(run.info.get("notFittedColumns") or [])
    fitted = [c for c in run.columns if c not in not_fitted]
    temperatures = [c for c in fitted if unit_of(c) == "C" and not is_set_point(c)
                    and not c.startswith("Humidity:")]
    if not info_fitted:
        # Without the side file's word on what is fitted, leave out columns
        # that never moved from zero (no sensor behind them).
        moved = [c for c in temperatures if any(row[c] != 0 for row in run.rows)]
        temperatures = moved or temperatures[:1]
    limits = [c for c in fitted if unit_of(c) == "C" and is_set_point(c)]
    main = [c for c in MAIN_SIGNALS if c in fitted and c not in temperatures]
    if not info_fitted:
        main = [c for c in main if any(row[c] != 0 for row in run.rows)]
    return temperatures + limits + main or run.columns[:1]


def panels(columns):
    """`columns` grouped into panels: [(unit or None, [columns])], the
    panels in the order their first column comes."""
    grouped = []
    for column in columns:
        unit = unit_of(column)
        for panel_unit, members in grouped:
            if unit is not None and panel_unit == unit:
                members.append(column)
                break
        else:
            grouped.append((unit, [column]))
    return grouped


def _label(unit, members):
    if unit == "C":
        return "temperature (°C)"
    if unit is None:
        return members[0]
    names = {re.sub(r"\s*\([^()]*\)\s*$", "", m).split(":")[-1].strip() for m in members}
    return "%s (%s)" % (names.pop(), unit) if len(names) == 1 else "(%s)" % unit


def _pyplot():
    try:
        import matplotlib
        matplotlib.use("Agg")  # files only: no display needed
        import matplotlib.pyplot as pyplot
    except ImportError as error:
        raise MissingDependencyError(
            "plotting needs matplotlib (Debian: apt-get install python3-matplotlib)") from error
    return pyplot


def _as_run(run_or_path):
    if isinstance(run_or_path, Run):
        return run_or_path
    if isinstance(run_or_path, Recording):
        run_or_path = run_or_path.path
    return read_csv(run_or_path, numpy=False)


def figure(run_or_path, columns=None, title=None):
    """A matplotlib figure of the run: a Run, a Recording or a path;
    `columns` names (any case) default to default_columns().  The caller
    saves and closes it (matplotlib.pyplot.close)."""
    run = _as_run(run_or_path)
    chosen = [run.column_name(c) for c in columns] if columns else default_columns(run)
    if not run.rows:
        raise ValueError("%s has no rows to plot" % run.path)
    pyplot = _pyplot()
    grouped = panels(chosen)
    figure, axes = pyplot.subplots(len(grouped), 1, sharex=True, squeeze=False,
                                   figsize=(8, 2.2 + 1.8 * len(grouped)))
    time = list(run.time)
    set_points = run.info.get("setPoints") if isinstance(run.info.get("setPoints"), dict) else {}
    for (unit, members), (axis,) in zip(grouped, axes):
        for column in members:
            axis.plot(time, list(run[column]), label=column,
                      linestyle="--" if is_set_point(column) else "-")
            if column in set_points and isinstance(set_points[column], (int, float)):
                # The limit held through the recording, from the side file.
                axis.axhline(set_points[column], color="grey", linestyle="--", linewidth=1,
                             label="%s set point" % column.replace(" Temp", ""))
        axis.set_ylabel(_label(unit, members))
        axis.grid(True, alpha=0.3)
        axis.legend(loc="best", fontsize="small")
    axes[-1][0].set_xlabel("time (s)" if run.interval else "row")
    started = run.info.get("started", "")
    axes[0][0].set_title(title or "%s%s" % (os.path.basename(run.path),
                                            ", " + started if started else ""))
    figure.tight_layout()
    return figure


def plot(run_or_path, output=None, columns=None, title=None, dpi=None):
    """Draws a recorded run (a Run, a Recording or a path) into the image
    `output` (.png, .svg, .pdf; default the data file's name with .png):
    one panel per unit against time.  Returns the image's path.
    MissingDependencyError without matplotlib."""
    run = _as_run(run_or_path)
    output = os.fspath(output) if output is not None else os.path.splitext(run.path)[0] + ".png"
    drawn = figure(run, columns, title)
    try:
        drawn.savefig(output, dpi=dpi)
    finally:
        _pyplot().close(drawn)
    return output
