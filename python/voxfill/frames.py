"""Frame transformations, dipole tilt and sun direction of the coordinate
and time library, one call for N rows."""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike

from . import _core
from .records import _vectors
from .times import time_fields

__all__ = ["transform", "dipole_tilt", "sun_direction", "FRAMES", "IGRF_FRAMES"]

#: Frames known to :func:`transform` (GSEQ: geocentric solar equatorial;
#: J2000: mean equator and equinox of J2000.0).
FRAMES = _core.frames

#: Frames of ``transform(..., dipole="igrf")``: the field library's.
IGRF_FRAMES = _core.field_frames


def _vector_rows(vectors, times, what="vectors"):
    """Vectors (..., 3) and times (...) broadcast against each other, as the
    (N, 3) float32 rows and (N, 6) or (1, 6) time fields of a vectorised
    call, with the shape (...) of the result."""
    rows, vshape = _vectors(vectors, what, leading=True)
    fields, tshape = time_fields(times)
    try:
        shape = np.broadcast_shapes(vshape, tshape)
    except ValueError:
        raise ValueError(f"{what} of shape {vshape + (3,)} (one per time: (..., 3)) and times of shape {tshape} "
                         "do not broadcast together") from None
    if shape != vshape:
        rows = np.ascontiguousarray(np.broadcast_to(rows.reshape(vshape + (3,)), shape + (3,)).reshape(-1, 3))
    if len(fields) != 1:
        fields = np.ascontiguousarray(np.broadcast_to(fields.reshape(tshape + (6,)), shape + (6,)).reshape(-1, 6))
    return rows, fields, shape


def _flag(value, name):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {value!r}")
    return bool(value)


def _scalar_or_array(a):
    """A 0-d result as a numpy scalar, as numpy's own functions give."""
    return a[()] if a.ndim == 0 else a


def transform(vectors: ArrayLike, times: ArrayLike, frame_from: str, frame_to: str,
              dipole: str = "table") -> np.ndarray:
    """Vectors from one geocentric frame to another, each at its own instant.

    Parameters
    ----------
    vectors : array_like, (..., 3)
        Any unit (km, Earth radii, nT: a rotation keeps it); taken as
        float32; masked components (numpy.ma) are NaN.
    times : array_like
        UT instants (see :func:`voxfill.utc_fields`), broadcast against the
        vectors' leading axes: one time for all vectors, one per vector, or
        one vector at many times.
    frame_from, frame_to : str
        "GEI" (mean equator and equinox of date: Earth's
        mean rotation axis at the instant, without nutation), "GEO", "MAG",
        "SM", "GSM", "GSE", "GSEQ" or "J2000" (mean equator and equinox of
        J2000.0, the frame of MMS and THEMIS ephemerides and of most
        inertial spacecraft positions; J2000 <-> GEI is the IAU 1976
        precession, 0.0139 deg per year from 2000).
        A pair without its own routine in the library goes through GEI.
    dipole : str
        Where MAG, SM and GSM take the geomagnetic dipole from.
        "table" (default): the coordinate library's yearly pole table, which
        ends in 2025 and holds the 2025 pole for every later instant; its
        axis is within 0.05 deg of the IGRF-14 dipole up to 2024 and drifts
        from it after 2025 (0.06 deg in 2027, 0.18 deg in mid-2030). All
        frames; the same bits as the grid builder's conversions.
        "igrf": the field library's frames (recalc_08 per instant: the
        IGRF-14 dipole of the date, its own sun and sidereal time), for GEI,
        GEO, MAG, SM, GSM and GSE only (:data:`IGRF_FRAMES`); the same bits
        as its routines geigeo_08, geomag_08, magsm_08, smgsw_08, geogsw_08
        and gswgse_08. Choose it for dates after 2024, or to match field
        values of :func:`voxfill.igrf_gsw`; keep "table" to match the grid
        builder and files made with the coordinate library.

    Returns
    -------
    numpy.ndarray
        float32 of the broadcast shape (..., 3), components in ``frame_to``,
        in the vectors' unit; one vector at one time gives shape (3,).

    Raises
    ------
    ValueError
        Vectors without 3 components, times that do not broadcast with them,
        a year outside 1901-2099, an unknown frame or dipole.
    """
    v, fields, shape = _vector_rows(vectors, times)
    src, dst = frame_from.upper(), frame_to.upper()
    if dipole == "table":
        out = _core.transform_rows(src, dst, fields, v)
    elif dipole == "igrf":
        out = _core.transform_igrf_rows(src, dst, fields, v)
    else:
        raise ValueError(f"dipole must be 'table' or 'igrf', not {dipole!r}")
    return out.reshape(shape + (3,))


def dipole_tilt(times: ArrayLike, degrees: bool = False) -> np.ndarray | np.float32:
    """Dipole tilt angle of each instant (coordinate library).

    Parameters
    ----------
    times : array_like
        UT instants.
    degrees : bool
        Degrees instead of radians.

    Returns
    -------
    numpy.ndarray or numpy.float32
        float32 radians (or degrees), positive when the northern dipole end
        leans toward the sun, in -pi/2..pi/2; shaped like ``times``, one
        instant giving a scalar.

    Raises
    ------
    TypeError
        ``degrees`` not a bool.
    ValueError
        A year outside 1901-2099.
    """
    deg = _flag(degrees, "degrees")
    fields, shape = time_fields(times)
    tilt = _core.dipole_tilt_rows(fields).reshape(shape)
    return _scalar_or_array(np.degrees(tilt) if deg else tilt)


def sun_direction(times: ArrayLike, frame: str = "GEI") -> np.ndarray:
    """Unit vector toward the sun for each instant.

    Parameters
    ----------
    times : array_like, (...)
        UT instants.
    frame : str
        "GEI" (of date) or "GEO".

    Returns
    -------
    numpy.ndarray
        float32 (..., 3), unit vectors (no unit).

    Raises
    ------
    ValueError
        Another frame, or a year outside 1901-2099.
    """
    frame = frame.upper()
    if frame not in ("GEI", "GEO"):
        raise ValueError(f"frame must be GEI or GEO, not {frame!r}")
    fields, shape = time_fields(times)
    gei, geo = _core.sun_direction_rows(fields)
    return (gei if frame == "GEI" else geo).reshape(shape + (3,))
