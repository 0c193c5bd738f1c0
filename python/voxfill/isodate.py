"""ISO date strings of the ISO time library: parsing, formatting, sums and
differences, vectorised over arrays of strings.

Forms: "YYYY-MM-DDThh:mm:ss.mmmZ" (24 characters), "...ss.mmmuuuZ" (27),
and for reading also "YYYY-MM-DDThh:mm:ssZ" (20) and "YYYY-MM-DDZ" (11). UTC,
no leap seconds; day arithmetic covers 1950-3000. Strings given to these
functions may leave out the final "Z" ("2004-09-01T12:30:00").
"""

import numpy as np

from . import _core

__all__ = ["parse_iso", "format_iso", "add_seconds", "diff_seconds", "to_datetime64"]


def _bytes(strings):
    a = np.atleast_1d(np.asarray(strings))
    if a.dtype.kind == "U":
        a = np.char.encode(a, "ascii")
    if a.dtype.kind != "S":
        raise TypeError("ISO dates must be strings")
    a = a.ravel()
    # The library's forms all end in "Z"; the same instant without it (as
    # numpy and datetime.isoformat write it) is the same UTC string.
    bare = ~np.char.endswith(a, b"Z")
    if bare.any():
        a = np.where(bare, np.char.add(a, b"Z"), a)
    return np.ascontiguousarray(a)


def _text(b):
    return np.char.decode(b, "ascii")


def parse_iso(strings, check=True):
    """(N, 8) int32 fields year, month, day, hour, minute, second, millisecond,
    microsecond of ISO strings. With ``check``, a field beyond its upper bound
    raises :class:`voxfill.LibraryStop`."""
    return _core.decode_datiso_rows(_bytes(strings), check)


def format_iso(fields, microseconds=False):
    """ISO strings (numpy str array) of (N, 8) or (N, 7) integer fields; the
    27-character form with ``microseconds``, else 24 characters. A field that
    does not fit its width is written as asterisks."""
    f = np.atleast_2d(np.asarray(fields, np.int32))
    if f.shape[1] == 7:
        f = np.column_stack([f, np.zeros(len(f), np.int32)])
    return _text(_core.encode_datiso_rows(np.ascontiguousarray(f), microseconds))


def add_seconds(strings, seconds):
    """ISO strings plus seconds (float64, one or one per string): 24-character
    strings stay 24 characters (rounded to the millisecond), others give 27."""
    return _text(_core.add_seconds_rows(_bytes(strings), np.asarray(seconds, np.float64).ravel()))


def diff_seconds(date1, date2):
    """date2 - date1 in seconds (float64), element by element (either may be
    a single string)."""
    return _core.diff_datiso_rows(_bytes(date1), _bytes(date2))


def to_datetime64(strings):
    """numpy datetime64[us] of ISO strings, through the library's decoding."""
    f = parse_iso(strings).astype(np.int64)
    days = (np.array([f"{y:04d}-{m:02d}" for y, m in f[:, :2]], "datetime64[M]").astype("datetime64[D]")
            + (f[:, 2] - 1).astype("timedelta64[D]"))
    us = ((f[:, 3] * 60 + f[:, 4]) * 60 + f[:, 5]) * 1_000_000 + f[:, 6] * 1000 + f[:, 7]
    return days.astype("datetime64[us]") + us.astype("timedelta64[us]")
