"""UT instants of the rows of a vectorised call."""

import numpy as np


def utc_fields(times):
    """(N, 6) int32 array of year, month, day, hour, minute, second (UT).

    ``times``: numpy ``datetime64`` values or ``datetime.datetime`` objects
    (naive, UT) (any unit; fractions of a second
    are dropped, toward the earlier second), ISO strings ("2004-09-01T12:30:00",
    "2004-09-01T12:30:00.123Z", "2004-09-01"), a single value of either, or an
    (N, 6) / (6,) integer array, taken as it is.
    """
    arr = np.asarray(times)
    if arr.dtype.kind in "iu":
        fields = np.atleast_2d(arr).astype(np.int32)
        if fields.ndim != 2 or fields.shape[1] != 6:
            raise ValueError("integer times must be (N, 6): year, month, day, hour, minute, second")
        return np.ascontiguousarray(fields)
    if arr.dtype.kind == "O":  # datetime.datetime objects (naive, taken as UT)
        arr = arr.astype("datetime64[us]")
    if arr.dtype.kind in "US":
        text = np.char.rstrip(np.atleast_1d(arr).astype(str), "Z")
        arr = text.astype("datetime64[ms]")
    elif arr.dtype.kind != "M":
        raise TypeError("times must be datetime64 values, ISO strings or (N, 6) integers")
    t = np.atleast_1d(arr).astype("datetime64[s]")
    if np.isnat(t).any():
        raise ValueError("times contain NaT")
    day = t.astype("datetime64[D]")
    month = t.astype("datetime64[M]")
    year = t.astype("datetime64[Y]")
    sod = (t - day).astype(np.int64)
    out = np.empty((t.size, 6), np.int32)
    out[:, 0] = year.astype(np.int64) + 1970
    out[:, 1] = (month - year).astype(np.int64) + 1
    out[:, 2] = (day - month).astype(np.int64) + 1
    out[:, 3] = sod // 3600
    out[:, 4] = sod // 60 % 60
    out[:, 5] = sod % 60
    return out
