"""Python access to Quorix controller boxes through libQuorixSDK.

    import quorix
    with quorix.connect(simulate=True) as box:
        print(box.get("Heater1Temp"))
        box.heating.start(limit=80, rate=20)
        for sample in box.stream(interval=0.5, count=10):
            print(sample.elapsed, sample["Heater1Temp"])

Pure Python over the shared library (ctypes); see python/README.md.
"""
from ._library import library_path, version
from .catalogue import VALUES, Value, lookup
from .connection import (BusDevice, Box, Card, ControllerInfo, Limits, Resolution, Sample,
                         StageInfo, Status, UsbController, connect, list_usb)
from .errors import (ConnectionFailedError, ConnectionLostError, CsvFormatError,
                     LibraryNotFoundError, MissingDependencyError, NoSuchDeviceError,
                     NotAnsweredError, NotWritableError, OutOfRangeError, QuorixError, QuorixTimeoutError, UnknownValueError,
                     ValueTypeError)
from .plotting import plot
from .recording import Recording, Run, read_csv

__all__ = [
    "connect", "list_usb", "UsbController", "read_csv", "plot", "lookup", "version", "library_path", "VALUES", "Value", "Box", "Sample",
    "Status", "Limits", "Resolution", "ControllerInfo", "StageInfo", "Card", "BusDevice", "Recording",
    "Run", "QuorixError", "LibraryNotFoundError", "UnknownValueError", "ValueTypeError",
    "NotWritableError", "OutOfRangeError", "NoSuchDeviceError", "NotAnsweredError",
    "ConnectionFailedError", "ConnectionLostError", "QuorixTimeoutError", "CsvFormatError", "MissingDependencyError",
]
