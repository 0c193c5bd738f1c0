"""Measurement files of the grid builder: one record a line, fixed columns
(a24,1x,6E14.6,1x,a2).

    2004-09-01T00:00:04.000Z  0.123457E+02 -0.456000E+01 ...  C1

Columns 1-24 the time, UT ("YYYY-MM-DDThh:mm:ss.000Z"; the grid builder reads
columns 1-19, to the second), then Bx, By, Bz (nT) and X, Y, Z (km), all GSE,
each in 14 columns with 6 significant digits, then a blank and a
two-character spacecraft tag (which the grid builder does not read).

Both directions run in C++ without the GIL: lines are read by the grid
builder's own record reader and written with the same E14.6 formatting as
the project's sample files.

    >>> t, b, pos = voxfill.records.read("C1_FGM_SPIN_20040901.txt")
    >>> voxfill.records.write("copy.txt", t, b, pos, tag="C1")
"""

from __future__ import annotations

import os
import warnings
from typing import NamedTuple

import numpy as np
from numpy.typing import ArrayLike

from . import _core
from ._core import LibraryWarning
from .times import utc_fields

__all__ = ["read", "write", "Records", "TaggedRecords", "EARTH_RADIUS_KM"]

#: Earth radius the grid builder divides positions (km) by to get Earth
#: radii, as float32 like the grid builder's own value.
EARTH_RADIUS_KM = np.float32(_core.earth_radius_km)

# Rows whose times are turned into fields at a time: bounds the temporary
# arrays of the conversion for files of tens of millions of records.
_TIME_CHUNK = 1 << 20


class Records(NamedTuple):
    """Records of a measurement file."""
    times: np.ndarray    #: datetime64[s] (N,), UT
    b_gse: np.ndarray    #: float32 (N, 3), field, GSE, nT
    pos_gse: np.ndarray  #: float32 (N, 3), position, GSE, km


class TaggedRecords(NamedTuple):
    """Records of a measurement file with their spacecraft tags."""
    times: np.ndarray    #: datetime64[s] (N,), UT
    b_gse: np.ndarray    #: float32 (N, 3), field, GSE, nT
    pos_gse: np.ndarray  #: float32 (N, 3), position, GSE, km
    tags: np.ndarray     #: str (N,), spacecraft tag of each record (columns 111-112, blanks removed)


def read(path: str | os.PathLike, tags: bool = False, errors: str = "raise") -> Records | TaggedRecords:
    """Records of a measurement file, read as the grid builder reads them.

    Parameters
    ----------
    path : str or os.PathLike
        The measurement file.
    tags : bool
        Also return each record's spacecraft tag.
    errors : str
        "raise" or "stop": what a line the grid builder cannot read does
        (see below).

    Returns
    -------
    Records or TaggedRecords
        ``(times, b_gse, pos_gse)``: ``times`` datetime64[s] (N,) UT,
        ``b_gse`` float32 (N, 3) nT and ``pos_gse`` float32 (N, 3) km, both
        GSE; with ``tags=True`` a fourth member ``tags``, str (N,).

    Raises
    ------
    OSError
        A file that cannot be opened.
    ValueError
        With ``errors="raise"``, a line the grid builder cannot read (naming
        the file, the line and why); a tag that is not ASCII; another
        ``errors``.

    Notes
    -----
    Times are the seconds of columns 1-19 (the fraction is not read, as by
    the grid builder); an hour, minute or second beyond its range (the
    grid builder takes any two digits) counts on into the next day.

    A line the grid builder cannot read (a field that is not a number, a
    line that ends before column 109, where its six numbers end, a date it
    refuses: year outside 1901-2099, month outside 1-12, a day the month
    does not have) ends its reading of the file there. A line of 109 to
    111 columns (the tag cut short or missing) is read. With
    ``errors="raise"`` (default) such a line raises ``ValueError`` naming
    the file, the line number and the reason; with ``errors="stop"`` the
    records before it are returned, as the grid builder uses them, with a
    :class:`voxfill.LibraryWarning` naming the line. A file that cannot be
    opened raises ``OSError``.
    """
    if errors not in ("raise", "stop"):
        raise ValueError(f"errors must be 'raise' or 'stop', not {errors!r}")
    times, b, pos, tag, bad_line, reason = _core.read_records(os.fsencode(path))
    if bad_line:
        # The reason quotes the line: bytes that are not UTF-8 are shown escaped.
        reason = reason.decode("utf-8", "backslashreplace")
        where = f"{os.fsdecode(path)}: line {bad_line} cannot be read as a record: {reason}"
        if errors == "raise":
            raise ValueError(where)
        warnings.warn(f"{where}; the grid builder reads no further in this file, "
                      f"{len(times)} records before it returned", LibraryWarning, stacklevel=2)
    if tags:
        try:
            text = np.char.decode(tag, "ascii") if tag.size else tag.astype(f"U{tag.dtype.itemsize}")
        except UnicodeDecodeError:
            # Records are the file's first lines, one each: row i is line i + 1.
            row = next(i for i, t in enumerate(tag) if not t.isascii())
            raise ValueError(f"{os.fsdecode(path)}: line {row + 1}: the spacecraft tag {bytes(tag[row])!r} is not "
                             "ASCII text") from None
        return TaggedRecords(times, b, pos, text.astype(f"U{tag.dtype.itemsize}"))
    return Records(times, b, pos)


def _vectors(v, name, leading=False):
    """The 3-vectors of ``v`` as contiguous float32 rows: ``v`` (N, 3), or
    with ``leading`` any (..., 3), then returned with its leading shape as
    ``(rows, shape)``. ValueError naming ``name`` otherwise.

    A value beyond float32 becomes infinite here (refused by the row checks
    after); a value masked in a ``numpy.ma`` array (the fill values of
    netCDF and CDF readers) becomes NaN, which no record holds, so that its
    row is not taken as data."""
    with np.errstate(over="ignore", invalid="ignore"):
        if np.ma.isMaskedArray(v):
            a = np.ma.filled(v.astype(np.float32), np.float32(np.nan))
        else:
            a = np.asarray(v, dtype=np.float32)
    if leading:
        if a.ndim == 0 or a.shape[-1] != 3:
            raise ValueError(f"{name} must have 3 components on their last axis, not shape {a.shape}")
        return np.ascontiguousarray(a.reshape(-1, 3)), a.shape[:-1]
    if a.ndim != 2 or a.shape[1] != 3:
        raise ValueError(f"{name} must be an (N, 3) array, not shape {np.shape(v)}")
    return np.ascontiguousarray(a)


def _masked_rows(a):
    """Which rows of ``a`` (N,) or (N, ...) numpy.ma masks a value of: (N,)
    bool, () for a single masked value, None when nothing is masked."""
    if not np.ma.isMaskedArray(a):
        return None
    mask = np.ma.getmaskarray(a)
    if not mask.any():
        return None
    return mask if mask.ndim == 0 else mask.reshape(mask.shape[0], -1).any(axis=1)


def _tag_bytes(tag, n):
    a = np.asarray(tag)
    if a.dtype.kind not in "US" or a.ndim > 1 or (a.ndim == 1 and a.shape[0] not in (1, n)):
        raise ValueError(f"tag must be a string or {n} strings, not {a.dtype} of shape {a.shape}")
    if a.dtype.kind == "U":
        try:
            a = np.char.encode(a, "ascii")
        except UnicodeEncodeError:
            raise ValueError("tag must be ASCII") from None
    return np.ascontiguousarray(np.atleast_1d(a))


def write(path: str | os.PathLike, times: ArrayLike, b_gse: ArrayLike, pos_gse: ArrayLike,
          tag: ArrayLike = "C1") -> str | os.PathLike:
    """Writes a measurement file the grid builder reads: one line per row,
    ``(a24,1x,6E14.6,1x,a2)``.

    Parameters
    ----------
    path : str or os.PathLike
        The file, written to a temporary beside it and renamed, so that it is
        either complete or untouched.
    times : array_like
        N instants, UT, as :func:`voxfill.utc_fields` takes them (datetime64
        of any unit, datetime objects, ISO strings, or (N, 6) integer
        fields); fractions of a second are dropped, as the grid builder drops
        them ("...ss.000Z" is written).
    b_gse : array_like, (N, 3)
        Field, GSE, nT.
    pos_gse : array_like, (N, 3)
        Position, GSE, km; both written as float32 with 6 significant digits
        (E14.6).
    tag : str or array_like of str
        The spacecraft tag, up to two printable ASCII characters, one for all
        rows or one per row.

    Returns
    -------
    str or os.PathLike
        ``path``.

    Raises
    ------
    ValueError
        A row the grid builder could not use (a value that is not finite, or
        masked in a ``numpy.ma`` array, a year outside 1901-2099, a day its
        month does not have), naming the row (nothing is written); arrays of
        other shapes; a tag that is not ASCII.
    OSError
        A file that cannot be written.
    """
    for name, given in (("times", times), ("b_gse", b_gse), ("pos_gse", pos_gse)):
        masked = _masked_rows(given)
        if masked is not None:
            row = int(np.argmax(masked)) if masked.ndim else 0
            raise ValueError(f"row {row}: masked in {name} (a fill value, no data); the grid builder could not "
                             "use it (nothing written)")
    b = _vectors(b_gse, "b_gse")
    pos = _vectors(pos_gse, "pos_gse")
    n = len(b)
    if len(pos) != n:
        raise ValueError(f"b_gse has {n} rows, pos_gse {len(pos)}")
    times = np.asarray(times)
    if times.dtype.kind in "iu":
        if times.ndim != 2 or times.shape[1] != 6:
            raise ValueError(f"integer times must be (N, 6) fields, not shape {times.shape}")
    elif times.ndim != 1:
        raise ValueError(f"times must hold one instant per row, shape (N,), not {times.shape}")
    if len(times) != n:
        raise ValueError(f"times has {len(times)} rows, b_gse and pos_gse {n}")
    if times.dtype.kind in "iu":
        fields = utc_fields(times)  # checked whole, so that a refused row is named by its own index
    else:
        fields = np.empty((n, 6), np.int32)
        for start in range(0, n, _TIME_CHUNK):
            fields[start:start + _TIME_CHUNK] = utc_fields(times[start:start + _TIME_CHUNK])
    bad = _core.write_records(os.fsencode(path), fields, b, pos, _tag_bytes(tag, n))
    if bad is not None:
        row, reason = bad
        raise ValueError(f"row {row}: {reason}; the grid builder could not use it (nothing written)")
    return path
