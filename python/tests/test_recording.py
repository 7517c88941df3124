"""Recording the data file, reading recorded files back (with and without
numpy), and plotting them."""
import importlib.util
import json
import os
import signal

import pytest

import quorix
from quorix.__main__ import main
from conftest import DEADLINE


@pytest.fixture(scope="module")
def recorded(box, tmp_path_factory):
    """One second of a heating ramp at 0.1 s per row."""
    path = tmp_path_factory.mktemp("run") / "ramp.csv"
    box.heating.start(limit=60, rate=100)
    try:
        run = box.record(path, 1.0, interval=0.1)
    finally:
        box.heating.stop()
    return run


def test_a_recording_and_its_side_file(recorded):
    assert recorded.rows > 0
    with open(recorded.path + ".json") as f:
        info = json.load(f)
    assert info["intervalMs"] == 100 and info["rows"] == recorded.rows
    assert info["controller"]["serial"] == "SIM00001"
    assert "Heater 1 Temp" in info["columns"]
    # A standard stage has no second heater and no humidity generator.
    assert "Heater 2 Temp" in info["notFittedColumns"]
    assert "Heater 1 Temp" not in info["notFittedColumns"]


def test_reading_back_plain_rows(recorded):
    run = quorix.read_csv(recorded.path, numpy=False)
    assert len(run) == recorded.rows
    assert run.interval == 0.1
    temps = run["heater 1 temp"]
    assert isinstance(temps, list) and temps == [row["Heater 1 Temp"] for row in run.rows]
    assert temps[-1] > temps[0]  # the ramp rose
    assert run.time[:3] == [0.0, 0.1, 0.2]
    with pytest.raises(KeyError, match="no column 'Heater 9 Temp'"):
        run["Heater 9 Temp"]


def test_reading_back_numpy_arrays(recorded):
    numpy = pytest.importorskip("numpy")
    run = quorix.read_csv(recorded.path)
    assert isinstance(run["Heater 1 Temp"], numpy.ndarray)
    assert run["Heater 1 Temp"].tolist() == quorix.read_csv(recorded.path, numpy=False)["Heater 1 Temp"]


def test_reading_back_without_numpy(recorded, monkeypatch):
    monkeypatch.setitem(__import__("sys").modules, "numpy", None)  # import fails
    run = quorix.read_csv(recorded.path)
    assert isinstance(run["Heater 1 Temp"], list) and isinstance(run.time, list)
    with pytest.raises(ImportError):
        quorix.read_csv(recorded.path, numpy=True)


def test_recording_into_a_missing_folder(box, tmp_path):
    with pytest.raises(quorix.QuorixError, match="no folder"):
        box.record(tmp_path / "missing" / "run.csv", 0.1)
    assert box.get("Heater1Temp") is not None  # the connection goes on


def test_a_lost_box_keeps_the_rows_recorded(own_box, tmp_path):
    path = tmp_path / "cut.csv"
    with pytest.raises(quorix.ConnectionLostError):
        with own_box.recording(path, interval=0.05) as run:
            own_box.wait_replies(10)  # rows are written with replies
            os.kill(own_box._simulator.proc.pid, signal.SIGKILL)
            own_box.wait_for(lambda: False, DEADLINE, "the loss")
    assert run.rows > 0
    assert len(quorix.read_csv(path, numpy=False)) == run.rows


@pytest.mark.parametrize("text, rows, cut", [
    ("a,b,\n1,2,\n3,", 1, True),       # cut mid-row: the rows before it stand
    ("a,b,\n1,2,\n3,4,", 2, False),    # whole, only the last line feed missing
    ("a,b,\n1,2,\n", 1, False),
])
def test_a_last_row_cut_short(tmp_path, text, rows, cut):
    path = tmp_path / "cut.csv"
    path.write_text(text)
    run = quorix.read_csv(path, numpy=False)
    assert (len(run), run.cut) == (rows, cut)


@pytest.mark.parametrize("text, line, says", [
    ("", 1, "empty"),
    (",\n", 1, "not a header"),
    ("a,,b,\n1,2,3,\n", 1, "not a header"),
    ("a,b,\n1,2,3,\n", 2, "has 3 fields; the header names 2"),
    ("a,b,\n1,2,\n1,\n", 3, "has 1 fields"),
])
def test_malformed_files_name_the_line(tmp_path, text, line, says):
    path = tmp_path / "bad.csv"
    path.write_text(text)
    with pytest.raises(quorix.CsvFormatError, match=says) as error:
        quorix.read_csv(path, numpy=False)
    assert error.value.line == line


def test_text_fields_are_kept(tmp_path):
    path = tmp_path / "text.csv"
    path.write_text("Mode,Force,\nStep,1.500000,\nnan,-nan,\n")
    run = quorix.read_csv(path, numpy=False)
    assert run.rows[0] == {"Mode": "Step", "Force": 1.5}
    assert run["Mode"][1] != run["Mode"][1]  # a float NaN, as the library writes one
    if importlib.util.find_spec("numpy"):
        with_arrays = quorix.read_csv(path)
        assert with_arrays["Mode"] == ["Step", with_arrays["Mode"][1]]  # text: a list
        assert with_arrays["Force"].dtype.kind == "f"


@pytest.mark.parametrize("side, interval", [
    (None, None),
    ("not json", None),
    ('["a list"]', None),
    ('{"intervalMs": 250}', 0.25),
])
def test_time_comes_from_the_side_file(tmp_path, side, interval):
    path = tmp_path / "run.csv"
    path.write_text("Heater 1 Temp,Count,\n25.000000,1,\n\n26.500000,2,\n")
    if side is not None:
        (tmp_path / "run.csv.json").write_text(side)
    run = quorix.read_csv(path, numpy=False)
    assert run.rows == [{"Heater 1 Temp": 25.0, "Count": 1}, {"Heater 1 Temp": 26.5, "Count": 2}]
    assert run.interval == interval
    assert run.time == [0.0, interval or 1.0]


def test_plot(recorded, tmp_path, capsys):
    pytest.importorskip("matplotlib")
    image = tmp_path / "ramp.png"
    assert main(["plot", recorded.path, "-o", str(image), "-c", "heater 1 temp",
                 "-c", "PROG 1: Voltage (V)"]) == 0
    with open(image, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    assert "Heater 1 Temp, PROG 1: Voltage (V) against time" in capsys.readouterr().out


def test_plot_chooses_the_fitted_temperatures(recorded, tmp_path, capsys):
    pytest.importorskip("matplotlib")
    assert main(["plot", recorded.path, "-o", str(tmp_path / "t.svg")]) == 0
    said = capsys.readouterr().out
    # Heater 1 and the heater's drive; not the second heater this stage lacks.
    assert "Heater 1 Temp, PROG 1: Voltage (V) against time" in said
    assert "Heater 2 Temp" not in said


@pytest.mark.parametrize("columns, panels", [
    # A temperature and a voltage are never read off one scale.
    (["Heater 1 Temp", "PROG 1: Voltage (V)"], [["Heater 1 Temp"], ["PROG 1: Voltage (V)"]]),
    # One unit, one panel, whatever the order the columns were asked in.
    (["PROG 1: Voltage (V)", "Heater 1 Temp", "PROG 2: Voltage (V)", "Heater 2 Temp"],
     [["PROG 1: Voltage (V)", "PROG 2: Voltage (V)"], ["Heater 1 Temp", "Heater 2 Temp"]]),
    (["PROG 1: Current (A)", "PROG 1: Voltage (V)"], [["PROG 1: Current (A)"], ["PROG 1: Voltage (V)"]]),
    # Columns without a unit have nothing in common: a panel each.
    (["Blue Signal", "Green Signal"], [["Blue Signal"], ["Green Signal"]]),
])
def test_plot_draws_a_panel_per_unit(recorded, tmp_path, columns, panels):
    pytest.importorskip("matplotlib")
    import matplotlib.pyplot as pyplot
    figure = quorix.plotting.figure(recorded.path, [c.lower() for c in columns])
    try:
        # The columns each panel draws (the limit's line is another test's).
        drawn = [[line.get_label() for line in axis.get_lines()
                  if not line.get_label().endswith(" set point")] for axis in figure.axes]
        assert drawn == panels
        times = {tuple(axis.get_lines()[0].get_xdata()) for axis in figure.axes}
        assert len(times) == 1  # one time axis for every panel
    finally:
        pyplot.close(figure)
    image = tmp_path / "panels.png"
    assert main(["plot", recorded.path, "-o", str(image)] + sum((["-c", c] for c in columns), [])) == 0
    assert image.stat().st_size > 0


def test_plot_shows_the_limit_held_through_the_run(recorded):
    pytest.importorskip("matplotlib")
    import matplotlib.pyplot as pyplot
    figure = quorix.plotting.figure(recorded.path)
    try:
        temperature = figure.axes[0]
        lines = {line.get_label(): line for line in temperature.get_lines()}
        assert set(lines) == {"Heater 1 Temp", "Heater 1 set point"}
        assert set(lines["Heater 1 set point"].get_ydata()) == {60.0}
        assert temperature.get_ylabel() == "temperature (°C)"
    finally:
        pyplot.close(figure)


def test_a_limit_changed_while_recording_draws_no_set_point(own_box, tmp_path):
    own_box.heating.start(limit=40, rate=100)
    with own_box.recording(tmp_path / "changed.csv", interval=0.1) as recording:
        own_box.heating.limit = 45
    own_box.heating.stop()
    assert "setPoints" not in recording.info
    assert quorix.read_csv(recording.path).info["notFittedColumns"]  # the side file is there


def test_plot_from_python(recorded, tmp_path):
    pytest.importorskip("matplotlib")
    copy = tmp_path / "copy.csv"
    copy.write_bytes(open(recorded.path, "rb").read())
    # A path, with the image beside the data file by default.
    assert quorix.plot(copy) == str(tmp_path / "copy.png")
    # A run read back, a title and a chosen column.
    run = quorix.read_csv(recorded.path)
    image = quorix.plot(run, tmp_path / "power.svg", columns=["prog 1: voltage (v)"], title="power")
    assert image == str(tmp_path / "power.svg")
    assert b"<svg" in open(image, "rb").read(1000)
    with open(tmp_path / "copy.png", "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    with pytest.raises(KeyError, match="no column 'Heater 9 Temp'"):
        quorix.plot(run, tmp_path / "x.png", columns=["Heater 9 Temp"])
    assert not os.path.exists(tmp_path / "x.png")


@pytest.mark.parametrize("args, code, says", [
    (["plot", "{run}", "-c", "Heater 9 Temp"], 2, "no column 'Heater 9 Temp'"),
    (["plot", "{dir}/missing.csv"], 1, "No such file"),
    (["plot", "{dir}/empty.csv"], 1, "has no rows"),
    (["plot", "{run}", "-o", "{dir}/no/such/folder.png"], 1, "cannot write"),
])
def test_plot_failures(recorded, tmp_path, capsys, args, code, says):
    pytest.importorskip("matplotlib")
    (tmp_path / "empty.csv").write_text("Heater 1 Temp,\n")
    args = [a.format(run=recorded.path, dir=tmp_path) for a in args]
    assert main(args) == code
    assert says in capsys.readouterr().err


def test_plot_without_matplotlib(recorded, tmp_path, capsys, monkeypatch):
    monkeypatch.setitem(__import__("sys").modules, "matplotlib", None)  # import fails
    assert main(["plot", recorded.path, "-o", str(tmp_path / "x.png")]) == 1
    assert "apt-get install python3-matplotlib" in capsys.readouterr().err
    assert not os.path.exists(tmp_path / "x.png")
    # From Python: the package's error, and still an ImportError for code
    # that treats plots as optional that way.
    with pytest.raises(quorix.MissingDependencyError, match="apt-get install python3-matplotlib") as raised:
        quorix.plot(recorded.path, tmp_path / "x.png")
    assert isinstance(raised.value, quorix.QuorixError) and isinstance(raised.value, ImportError)
    assert not os.path.exists(tmp_path / "x.png")


def test_columns(recorded, capsys):
    assert main(["columns", recorded.path]) == 0
    assert "Heater 1 Temp" in capsys.readouterr().out.splitlines()
