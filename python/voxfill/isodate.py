"""ISO date strings of the ISO time library: parsing, formatting, sums and
differences, vectorised over arrays of strings.

Forms: "YYYY-MM-DDThh:mm:ss.mmmZ" (24 characters), "...ss.mmmuuuZ" (27),
and for reading also "YYYY-MM-DDThh:mm:ssZ" (20) and "YYYY-MM-DDZ" (11). UTC,
no leap seconds; day arithmetic covers 1950-3000. Strings given to these
functions may leave out the final "Z" ("2004-09-01T12:30:00").
"""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike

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


def parse_iso(strings: ArrayLike, check: bool = True) -> np.ndarray:
    """Fields of ISO strings.

    Parameters
    ----------
    strings : array_like of str
        ISO dates, UTC, one or N.
    check : bool
        Check each field against its upper bound.

    Returns
    -------
    numpy.ndarray
        (N, 8) int32: year, month, day, hour, minute, second, millisecond,
        microsecond.

    Raises
    ------
    TypeError
        Values that are not strings.
    voxfill.LibraryStop
        With ``check``, a field beyond its upper bound.
    """
    return _core.decode_datiso_rows(_bytes(strings), check)


def format_iso(fields: ArrayLike, microseconds: bool = False) -> np.ndarray:
    """ISO strings of fields.

    Parameters
    ----------
    fields : array_like of int, (N, 8) or (N, 7)
        Year, month, day, hour, minute, second, millisecond (and
        microsecond), UTC.
    microseconds : bool
        The 27-character form, else 24 characters.

    Returns
    -------
    numpy.ndarray
        str (N,); a field that does not fit its width is written as
        asterisks.
    """
    f = np.atleast_2d(np.asarray(fields, np.int32))
    if f.shape[1] == 7:
        f = np.column_stack([f, np.zeros(len(f), np.int32)])
    return _text(_core.encode_datiso_rows(np.ascontiguousarray(f), microseconds))


def add_seconds(strings: ArrayLike, seconds: ArrayLike) -> np.ndarray:
    """ISO strings plus seconds.

    Parameters
    ----------
    strings : array_like of str
        ISO dates, UTC.
    seconds : array_like of float
        Seconds to add (float64), one or one per string.

    Returns
    -------
    numpy.ndarray
        str: 24-character strings stay 24 characters (rounded to the
        millisecond), others give 27.

    Raises
    ------
    TypeError
        Dates that are not strings.
    """
    return _text(_core.add_seconds_rows(_bytes(strings), np.asarray(seconds, np.float64).ravel()))


def diff_seconds(date1: ArrayLike, date2: ArrayLike) -> np.ndarray:
    """Differences of ISO dates, element by element.

    Parameters
    ----------
    date1, date2 : array_like of str
        ISO dates, UTC; either may be a single string.

    Returns
    -------
    numpy.ndarray
        date2 - date1, seconds, float64.

    Raises
    ------
    TypeError
        Dates that are not strings.
    """
    return _core.diff_datiso_rows(_bytes(date1), _bytes(date2))


def to_datetime64(strings: ArrayLike) -> np.ndarray:
    """ISO strings as numpy datetimes, through the library's decoding.

    Parameters
    ----------
    strings : array_like of str
        ISO dates, UTC.

    Returns
    -------
    numpy.ndarray
        datetime64[us] (N,).

    Raises
    ------
    TypeError
        Values that are not strings.
    voxfill.LibraryStop
        A field beyond its upper bound.
    """
    f = parse_iso(strings).astype(np.int64)
    days = (np.array([f"{y:04d}-{m:02d}" for y, m in f[:, :2]], "datetime64[M]").astype("datetime64[D]")
            + (f[:, 2] - 1).astype("timedelta64[D]"))
    us = ((f[:, 3] * 60 + f[:, 4]) * 60 + f[:, 5]) * 1_000_000 + f[:, 6] * 1000 + f[:, 7]
    return days.astype("datetime64[us]") + us.astype("timedelta64[us]")
