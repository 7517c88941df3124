"""Finding the library: each case in a fresh interpreter, since a process
loads it once."""
import os
import subprocess
import sys

import pytest

from conftest import DEADLINE

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def run_python(code, **env):
    environment = dict(os.environ, PYTHONPATH=PACKAGE, **env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=environment, timeout=DEADLINE)


def test_a_missing_library_names_where_it_looked():
    result = run_python("import quorix\ntry:\n    quorix.version()\n"
                        "except quorix.LibraryNotFoundError as e:\n    print(e.searched); print(e)",
                        QUORIX_LIBRARY="/nowhere/libQuorixSDK.so")
    assert result.returncode == 0, result.stderr
    assert "/nowhere/libQuorixSDK.so (not there)" in result.stdout
    assert "QUORIX_LIBRARY" in result.stdout


@pytest.mark.parametrize("how", ["file", "folder"])
def test_the_environment_names_the_library(how):
    import quorix
    path = quorix.library_path()
    named = path if how == "file" else os.path.dirname(path)
    result = run_python("import quorix; print(quorix.version(), quorix.library_path())",
                        QUORIX_LIBRARY=named)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[0] == quorix.version()
    assert os.path.samefile(result.stdout.split()[1], path)


def test_a_file_that_is_no_library():
    result = run_python("import quorix; quorix.version()", QUORIX_LIBRARY=__file__)
    assert result.returncode == 1
    assert "LibraryNotFoundError" in result.stderr and "cannot load libQuorixSDK" in result.stderr


def test_the_interpreter_exits_cleanly_with_connections_open():
    """An open connection at exit is closed before the interpreter goes, so
    the library's thread never calls into a finished interpreter."""
    result = run_python("import quorix\nbox = quorix.connect(simulate=True)\n"
                        "box.on_new_value(lambda b, s: None)\nbox.wait_replies(3)\nprint('done')")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "done"


def test_records_have_the_c_layouts():
    import ctypes

    from quorix._library import CommsInfo, Variant
    from quorix.connection import _UsbDeviceInfo
    cases = [
        (Variant, 8, {}),
        (CommsInfo, 128, {"settings": 4}),
        (_UsbDeviceInfo, 80, {"serialNumber": 4, "manufacturer": 24, "product": 52}),
    ]
    for record, size, offsets in cases:
        assert ctypes.sizeof(record) == size, record
        for field, offset in offsets.items():
            assert getattr(record, field).offset == offset, (record, field)


def test_listing_usb_controllers_opens_nothing():
    import quorix
    # The test machine may have none; the list is a list either way.
    assert all(isinstance(c, quorix.UsbController) for c in quorix.list_usb(include_pumps=True))
