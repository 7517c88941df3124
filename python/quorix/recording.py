"""Recording the box's data file, and reading recorded files back.

The library writes one CSV row per logging interval: a header of column
names, then rows of numbers, every line ending in a comma.  It names its
files after a base and a number counting the files of the process, so a
recording is made under a fixed base in a private folder and then moved
where the caller wants it; beside it goes PATH.json with the interval, the
start time and the box, which read_csv() uses for the time axis.
"""
import csv
import ctypes
import datetime
import importlib
import json
import os
import shutil
import tempfile
import time

from ._library import message, version
from .errors import CsvFormatError, NotAnsweredError, QuorixError


class Recording:
    """A context manager: the box records while the block runs.  After the
    block, `path` holds the data file, `rows` its rows and `info` what the
    side file says."""

    def __init__(self, box, path, interval=None):
        self.box = box
        self.path = os.fspath(path)
        self.interval = interval
        self.rows = 0
        self.info = {}
        self._folder = None

    def __enter__(self):
        box = self.box
        folder = os.path.dirname(os.path.abspath(self.path))
        if not os.path.isdir(folder):
            raise QuorixError("cannot record to %s: no folder %s" % (self.path, folder))
        if not box._msg("AllowDataLogging").vBoolean:
            raise NotAnsweredError("the library refused data logging")
        if self.interval is not None:
            ms = int(round(self.interval * 1000))
            if not 1 <= ms <= 3600000:
                raise ValueError("the recording interval is 0.001 to 3600 s, not %r" % (self.interval,))
            box._msg("SetDataLoggerRate", ms)
        self._interval_ms = box._msg("GetDataLoggerRate").vUint32
        # The data file has no limit column: the heater's limit goes into
        # the side file, for plots to draw beside the temperature.
        self._limit = _heater_limit(box)
        # A folder without full stops in its path: the library cuts the base
        # name at the first one.
        self._folder = tempfile.mkdtemp(prefix="quorix-record-", dir=_plain_temp())
        base = os.path.join(self._folder, "data").encode() + b"\0"
        self._base = base  # alive while the library may read it
        buffer = ctypes.create_string_buffer(base)
        self._started = datetime.datetime.now(datetime.timezone.utc)
        self._start = time.monotonic()
        if not box._msg("StartDataRecording", ctypes.addressof(buffer)).vBoolean:
            shutil.rmtree(self._folder, ignore_errors=True)
            raise NotAnsweredError("%s did not start recording" % box.target)
        return self

    def __exit__(self, *exc):
        box = self.box
        try:
            message("StopDataRecording", box.handle)  # also after a loss: keeps the rows
        finally:
            self._finish()

    def _finish(self):
        written = [f for f in os.listdir(self._folder) if f.endswith(".csv")]
        if not written:
            shutil.rmtree(self._folder, ignore_errors=True)
            raise QuorixError("%s wrote no data file (see the library's log)" % self.box.target)
        source = os.path.join(self._folder, written[0])
        try:
            shutil.move(source, self.path)
        except OSError as error:
            raise QuorixError("cannot write %s (%s); the recording is in %s"
                              % (self.path, error, source)) from None
        shutil.rmtree(self._folder, ignore_errors=True)
        with open(self.path, newline="") as f:
            lines = list(csv.reader(f))
        self.rows = max(len(lines) - 1, 0)
        columns = [c for c in lines[0] if c] if lines else []
        box = self.box
        self.info = {
            "dataFile": os.path.basename(self.path),
            "started": self._started.isoformat(timespec="milliseconds").replace("+00:00", "Z"),
            "intervalMs": self._interval_ms,
            "seconds": round(time.monotonic() - self._start, 3),
            "rows": self.rows,
            "connection": box.target,
            "columns": columns,
        }
        if box.lost is None:
            controller, stage = box.controller, box.stage
            self.info["controller"] = dict(controller._asdict())
            self.info["stage"] = {k: v for k, v in stage._asdict().items() if k != "features"}
            self.info["notFittedColumns"] = not_fitted_columns(box, columns)
            # Only a limit that held from start to end: a line drawn for a
            # limit changed midway would show a set point the run never had.
            if self._limit is not None and _heater_limit(box) == self._limit:
                self.info["setPoints"] = {"Heater 1 Temp": self._limit}
        self.info["library"] = version()
        # Through a temporary file beside it: a half-written side file is
        # never found there.
        side = self.path + ".json"
        descriptor, temporary = tempfile.mkstemp(prefix=os.path.basename(side) + ".",
                                                 dir=os.path.dirname(os.path.abspath(side)))
        try:
            os.chmod(temporary, 0o644)  # as the data file, not mkstemp's 0600
            with os.fdopen(descriptor, "w") as f:
                json.dump(self.info, f, indent=2)
                f.write("\n")
            os.replace(temporary, side)
        except BaseException:
            os.unlink(temporary)
            raise


# The library writes its columns by stage class, fitted or not.  A column
# starting with the prefix has hardware behind it when the stage's
# configuration lists the feature, or one of the card kinds or bus devices
# is there.
_COLUMN_HARDWARE = (
    ("Heater 2 Temp", "heater2", (), ()),
    ("Heater 3 Temp", "heater2", (), ()),  # no third heater without a second
    ("Water Cooling Temp", "waterCoolingSensorFitted", (), ("CW56",)),
    ("WCP ", "waterCoolingSensorFitted", (), ("CW56",)),
    ("Humidity", "supportsHumidity", (), ("HG55",)),
    ("Vacuum", "supportsVacuum", ("Vacuum", "Vacuum10519"), ()),
    ("Pressure", "supportsPressure", (), ()),
)


def _heater_limit(box):
    """Heater 1's limit, None on a box without a heater."""
    if box._family("heating", False) is None:
        return None
    try:
        return box.get("Heater1Limit")
    except QuorixError:
        return None


def not_fitted_columns(box, columns):
    """The columns of `columns` without hardware behind them on `box`."""
    features = set(box.stage_features)
    cards = {card.kind for card in box.cards}
    devices = {device.kind for device in box.bus_devices}
    missing = []
    for column in columns:
        for prefix, feature, card_kinds, bus_kinds in _COLUMN_HARDWARE:
            if column.startswith(prefix):
                if feature not in features and not cards & set(card_kinds) and not devices & set(bus_kinds):
                    missing.append(column)
                break
    return missing


def _plain_temp():
    folder = tempfile.gettempdir()
    return folder if "." not in folder else "/tmp"


class Run:
    """A recorded data file read back.

    `columns` are the column names, `rows` plain Python rows (a dict per
    row, numbers as int or float, any text field as text), `interval` the seconds between rows when
    the side file gives it (else None), `info` the side file's contents.
    run["Heater 1 Temp"] is one column (a numpy array when numpy is used,
    else a list); run.time the seconds of each row (row numbers without an
    interval)."""

    def __init__(self, path, columns, rows, info, use_numpy):
        self.path = path
        self.columns = columns
        self.rows = rows
        self.info = info
        ms = info.get("intervalMs")
        self.interval = ms / 1000.0 if isinstance(ms, (int, float)) and ms > 0 else None
        self._numpy = use_numpy
        self.cut = False  # a last row cut short by its writer was left out

    def __len__(self):
        return len(self.rows)

    def column_name(self, name):
        """The column called `name`, ignoring case; KeyError naming the
        columns otherwise."""
        for column in self.columns:
            if column.lower() == name.strip().lower():
                return column
        raise KeyError("no column %r in %s; its columns: %s" % (name, self.path, ", ".join(self.columns)))

    def __getitem__(self, name):
        column = self.column_name(name)
        values = [row[column] for row in self.rows]
        return self._array(values)

    @property
    def time(self):
        step = self.interval or 1.0
        return self._array([i * step for i in range(len(self.rows))])

    def _array(self, values):
        if self._numpy:
            import numpy
            try:
                return numpy.asarray(values, dtype=float)
            except (TypeError, ValueError):
                return values  # a column with text stays a list
        return values


def _field(text):
    """A number where the field is one (int, else float, also nan and inf),
    else the text: a stage may log a text column, and nothing is lost."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        return float(text)
    except ValueError:
        return text


def read_csv(path, numpy=None):
    """Reads a data file the library recorded.  numpy=None uses numpy when
    it is installed, False never, True requires it."""
    path = os.fspath(path)
    if numpy is None:
        try:
            importlib.import_module("numpy")
            numpy = True
        except ImportError:
            numpy = False
    elif numpy:
        importlib.import_module("numpy")  # its ImportError says it is missing
    with open(path, newline="") as f:
        text = f.read()
    lines = list(csv.reader(text.splitlines()))
    # A writer stopped mid-row (a crash, a full disk) leaves a last line
    # without its line feed: the rows before it still stand.
    cut = bool(text) and not text.endswith("\n") and len(lines) > 1
    if not lines:
        raise CsvFormatError("%s is empty: no header of column names" % path, path, 1)
    header = lines[0]
    if header and header[-1] == "":
        header = header[:-1]  # every line ends with a comma
    if not header or any(not name.strip() for name in header):
        raise CsvFormatError("%s line 1 is not a header of column names" % path, path, 1)
    rows = []
    dropped = False
    for number, fields in enumerate(lines[1:], start=2):
        if fields and fields[-1] == "":
            fields = fields[:-1]
        if not fields:
            continue  # a blank line
        if len(fields) != len(header):
            if cut and number == len(lines):
                dropped = True  # the cut last row
                break
            raise CsvFormatError("%s line %d has %d fields; the header names %d"
                                 % (path, number, len(fields), len(header)), path, number)
        rows.append(dict(zip(header, map(_field, fields))))
    info = {}
    side = path + ".json"
    if os.path.exists(side):
        try:
            with open(side) as f:
                info = json.load(f)
        except (OSError, ValueError):
            info = {}  # the data stand without it; time becomes row numbers
        if not isinstance(info, dict):
            info = {}
    run = Run(path, header, rows, info, numpy)
    run.cut = dropped
    return run

