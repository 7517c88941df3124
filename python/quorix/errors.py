"""The exceptions of the package.

Every failure the library reports reaches the caller as one of these, never
as a False to be checked: each carries the library's code where it has one
(an SDK error code, a connection status) and a message naming what failed.
"""


class QuorixError(Exception):
    """A failure of the library or of the connected box.

    `code` is the library's code of the failure where there is one (an SDK
    error code for events, the connection status bits for a failed open),
    else None; `message` is the text, also str(error)."""

    def __init__(self, message, code=None):
        super().__init__(message)
        self.message = message
        self.code = code


class LibraryNotFoundError(QuorixError, OSError):
    """libQuorixSDK.so was not found or would not load; `searched` lists
    the places looked at."""

    def __init__(self, message, searched=()):
        super().__init__(message)
        self.searched = list(searched)


class UnknownValueError(QuorixError, KeyError):
    """A value name or number that the catalogue does not have;
    `suggestions` are close names."""

    def __init__(self, message, name, suggestions=()):
        super().__init__(message)
        self.name = name
        self.suggestions = list(suggestions)

    def __str__(self):  # KeyError would quote the message
        return self.message


class ValueTypeError(QuorixError, TypeError):
    """A value of the wrong kind for a catalogue value (text for a number,
    a float for an integer, NaN, a value for a command, ...)."""


class NotWritableError(QuorixError):
    """A write to a value that is only read (or a read of a command)."""


class OutOfRangeError(QuorixError, ValueError):
    """A setting outside the connected box's range, `low` to `high`."""

    def __init__(self, message, name, value, low, high):
        super().__init__(message)
        self.name = name
        self.value = value
        self.low = low
        self.high = high


class NoSuchDeviceError(QuorixError, AttributeError):
    """The connected box has no such device family, card or axis.  Being an
    AttributeError too, hasattr(box, "vacuum") is False on a box without
    vacuum."""


class NotAnsweredError(QuorixError):
    """The connected box did not take a setting or command, or has nothing
    that answers a record value."""


class ConnectionFailedError(QuorixError):
    """A connection could not be opened; `code` holds the connection status
    bits and `status` their names."""

    def __init__(self, message, code=None, status=()):
        super().__init__(message, code)
        self.status = list(status)


class ConnectionLostError(QuorixError):
    """The box went away (a pulled cable, a switched-off box) or the
    connection was closed; `code` is the SDK error code that said so, if
    one did."""


class CsvFormatError(QuorixError, ValueError):
    """A recorded data file that cannot be read back: `path` and the
    1-based `line`."""

    def __init__(self, message, path, line):
        super().__init__(message)
        self.path = path
        self.line = line


class QuorixTimeoutError(QuorixError, TimeoutError):
    """A wait for the box (a reply, a temperature, a move) ran past its
    deadline."""


class MissingDependencyError(QuorixError, ImportError):
    """An optional part of the package needs a Python package that is not
    installed (matplotlib for plots); the message says which and how to
    install it."""
