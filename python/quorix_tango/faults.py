"""The package's exceptions as Tango errors (DevFailed), with a reason a
client can test and the package's own message."""
import functools

import tango
from quorix import errors

# The first class an exception is an instance of gives the reason.
REASONS = (
    (errors.OutOfRangeError, "QUORIX_OutOfRange"),
    (errors.ValueTypeError, "QUORIX_WrongType"),
    (errors.NotWritableError, "QUORIX_NotWritable"),
    (errors.NotAnsweredError, "QUORIX_NotAnswered"),
    (errors.NoSuchDeviceError, "QUORIX_NoSuchDevice"),
    (errors.ConnectionLostError, "QUORIX_Disconnected"),
    (errors.ConnectionFailedError, "QUORIX_Disconnected"),
    (errors.QuorixTimeoutError, "QUORIX_Timeout"),
    (errors.QuorixError, "QUORIX_Error"),
    (ValueError, "QUORIX_WrongValue"),
    (TypeError, "QUORIX_WrongType"),
)


def reason_of(error):
    for kind, reason in REASONS:
        if isinstance(error, kind):
            return reason
    return None


def throw(reason, text, origin):
    tango.Except.throw_exception(reason, text, origin)


def translated(function):
    """Runs a read, write or command; the package's failures leave it as
    DevFailed with their reason and message (Tango's own pass through)."""
    @functools.wraps(function)
    def run(*args, **kwargs):
        try:
            return function(*args, **kwargs)
        except tango.DevFailed:
            raise
        except Exception as error:  # noqa: BLE001 (every failure becomes a Tango error)
            reason = reason_of(error)
            if reason is None:
                raise
            throw(reason, str(error), function.__name__)
    return run
