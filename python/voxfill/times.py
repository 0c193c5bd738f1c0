"""UT instants of the rows of a vectorised call."""

from __future__ import annotations

import datetime as _dt

import numpy as np
from numpy.typing import ArrayLike

from . import _core

__all__ = ["utc_fields", "time_fields"]


def _naive_utc(value):
    """A timezone-aware datetime as naive UT (numpy deprecates parsing the
    offset itself); ISO text without its "Z"; anything else as it is."""
    if isinstance(value, _dt.datetime) and value.utcoffset() is not None:
        return value.astimezone(_dt.timezone.utc).replace(tzinfo=None)
    if isinstance(value, str):
        return value.rstrip("Z")
    return value


def _check_clock(fields):
    """Refuses rows whose clock is not a UT time of day: the libraries know
    no leap second (23:59:60) and no hour 24, and would roll them silently
    into the next day."""
    hms = fields[:, 3:]
    bad = ((hms < 0) | (hms > [23, 59, 59])).any(axis=1)
    if bad.any():
        i = int(np.argmax(bad))
        raise ValueError(f"times row {i} {tuple(int(v) for v in fields[i])}: hour must be 0-23, minute 0-59 "
                         "and second 0-59 (no leap second 23:59:60, no hour 24)")


def _check_int32(values, rows):
    """Refuses values beyond int32 before they are narrowed to the
    libraries' 32-bit fields, where they would wrap (year 2**32 + 2004 would
    be 2004). rows: the (N, 6) fields, one row per row of values, for the
    message."""
    info = np.iinfo(np.int32)
    if values.size == 0 or (values.min() >= info.min and values.max() <= info.max):
        return
    beyond = (values < info.min) | (values > info.max)
    i = int(np.argmax(beyond.reshape(len(rows), -1).any(axis=1)))
    shown = tuple(int(v) for v in rows[i])
    raise ValueError(f"times row {i} {shown}: beyond the libraries' 32-bit fields (year, month, day, hour, minute, "
                     "second)")


def time_fields(times: ArrayLike) -> tuple[np.ndarray, tuple[int, ...]]:
    """UT fields of instants, with the shape of the instants.

    Parameters
    ----------
    times : array_like
        As :func:`utc_fields` takes them.

    Returns
    -------
    fields : numpy.ndarray
        (N, 6) int32 year, month, day, hour, minute, second, UT.
    shape : tuple of int
        Shape of the times themselves: () for one instant, (N,) for N,
        (N,) for (N, 6) integer fields.

    Raises
    ------
    TypeError
        Times of another kind.
    ValueError
        NaT, integer fields not of 6 on their last axis or not a time of
        day, values beyond the libraries' 32-bit fields.
    """
    arr = np.asarray(times)
    if arr.dtype.kind in "iu":
        if arr.ndim == 0 or arr.shape[-1] != 6:
            raise ValueError("integer times must have 6 fields on their last axis (year, month, day, hour, "
                             f"minute, second), not shape {arr.shape}")
        wide = arr.reshape(-1, 6)
        _check_int32(wide, wide)
        fields = np.ascontiguousarray(wide.astype(np.int32))
        _check_clock(fields)
        return fields, arr.shape[:-1]
    if arr.dtype.kind == "O":  # datetime.datetime objects (naive UT, or aware)
        arr = np.array([_naive_utc(v) for v in arr.ravel()], "datetime64[us]").reshape(arr.shape)
    if arr.dtype.kind in "US":
        arr = np.char.rstrip(arr.astype(str), "Z").astype("datetime64[ms]")
    elif arr.dtype.kind != "M":
        raise TypeError("times must be datetime64 values, datetime objects, ISO strings or (N, 6) integers, "
                        f"not {arr.dtype}")
    shape = arr.shape
    t = arr.ravel().astype("datetime64[s]")
    if np.isnat(t).any():
        raise ValueError("times contain NaT")
    # The calendar is the extension's (the Binner's own conversion).
    out, beyond = _core.civil_fields_rows(t.view(np.int64))
    if beyond >= 0:
        raise ValueError(f"times row {beyond} {t[beyond]}: beyond the libraries' 32-bit fields (year, month, day, "
                         "hour, minute, second)")
    return out, shape


def utc_fields(times: ArrayLike) -> np.ndarray:
    """Year, month, day, hour, minute, second (UT) of instants.

    Parameters
    ----------
    times : array_like
        numpy ``datetime64`` values or ``datetime.datetime`` objects (naive
        ones are UT, aware ones are converted to UT) (any unit; fractions of
        a second are dropped, toward the earlier second), ISO strings with or
        without "Z" ("2004-09-01T12:30:00", "2004-09-01T12:30:00.123Z",
        "2004-09-01"), a single value of either, or (..., 6) integer fields,
        taken as they are.

    Returns
    -------
    numpy.ndarray
        (N, 6) int32, UT, in the proleptic Gregorian calendar (the
        extension's conversion, the Binner's own).

    Raises
    ------
    TypeError
        Times of another kind.
    ValueError
        NaT; integer fields that are not a UT time of day (a leap second
        23:59:60, hour 24); a year beyond the libraries' 32-bit fields.
    """
    return time_fields(times)[0]
