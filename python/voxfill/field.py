"""Internal geomagnetic field (IGRF-14, centred dipole), one call for N rows."""

from __future__ import annotations

import warnings

import numpy as np
from numpy.typing import ArrayLike

from . import _core
from .frames import _flag, _scalar_or_array, _vector_rows
from .times import time_fields

__all__ = ["igrf_gsw", "igrf_geo", "dipole_gsw", "field_tilt", "GSM_WIND", "EARTH_RADII_RANGE"]

#: Solar-wind velocity (GSE, km/s) that makes the GSW frame the GSM frame.
GSM_WIND = (-400.0, 0.0, 0.0)

#: Distances (Earth radii) outside which a position is most likely in the
#: wrong unit: inside the Earth, or beyond 1000 Earth radii (km taken as
#: Earth radii).
EARTH_RADII_RANGE = (1.0, 1000.0)


def _check_distances(r, stacklevel):
    """Warns when distances look like another unit than Earth radii;
    ``stacklevel`` points the warning at the user's call."""
    r = np.asarray(r, np.float64)
    low, high = EARTH_RADII_RANGE
    outside = int(np.count_nonzero((r < low) | (r > high)))
    if outside:
        warnings.warn(f"{outside} of {r.size} positions are inside the Earth (r < {low:g}) or beyond {high:g} "
                      "Earth radii: positions are in Earth radii", _core.LibraryWarning, stacklevel=stacklevel + 1)


def _gsw_field(rows_fn, positions, times, vsw):
    p, fields, shape = _vector_rows(positions, times, "positions")
    _check_distances(np.linalg.norm(p.astype(np.float64), axis=1), stacklevel=3)
    return rows_fn(fields, p, np.asarray(vsw, np.float32)).reshape(shape + (3,))


def igrf_gsw(positions: ArrayLike, times: ArrayLike, vsw: ArrayLike = GSM_WIND) -> np.ndarray:
    """IGRF-14 field at points in GSW.

    Parameters
    ----------
    positions : array_like, (..., 3)
        Points, GSW, Earth radii (taken as float32); a position inside the
        Earth or beyond 1000 Earth radii gives a :class:`voxfill.LibraryWarning`.
    times : array_like
        UT instants broadcast against the positions' leading axes (see
        :func:`voxfill.utc_fields`); the epoch is set per row (years outside
        1965-2030 are clamped, with a warning).
    vsw : array_like, (3,)
        Solar-wind velocity, GSE, km/s (only its direction matters); the
        default makes GSW the GSM frame.

    Returns
    -------
    numpy.ndarray
        The field, GSW components, nT, float32, of the broadcast shape
        (..., 3). The series is cut at a degree that falls with distance;
        zero at the centre.

    Raises
    ------
    ValueError
        Positions without 3 components, times that do not broadcast with
        them, or a year outside 1901-2099.
    """
    return _gsw_field(_core.igrf_gsw_rows, positions, times, vsw)


def dipole_gsw(positions: ArrayLike, times: ArrayLike, vsw: ArrayLike = GSM_WIND) -> np.ndarray:
    """Field of the centred (degree-1) dipole of the epoch at points in GSW.

    Parameters
    ----------
    positions : array_like, (..., 3)
        Points, GSW, Earth radii.
    times : array_like
        UT instants broadcast against the positions' leading axes.
    vsw : array_like, (3,)
        Solar-wind velocity, GSE, km/s (its direction sets GSW).

    Returns
    -------
    numpy.ndarray
        Field, GSW components, nT, float32 (..., 3).

    Raises
    ------
    ValueError
        As :func:`igrf_gsw`.
    """
    return _gsw_field(_core.dipole_gsw_rows, positions, times, vsw)


def igrf_geo(r: ArrayLike, theta: ArrayLike, phi: ArrayLike, times: ArrayLike) -> np.ndarray:
    """IGRF-14 field in geographic spherical coordinates.

    Parameters
    ----------
    r : array_like
        Geocentric distance, Earth radii.
    theta : array_like
        Colatitude, radians.
    phi : array_like
        East longitude, radians.
    times : array_like
        UT instants. All four broadcast together.

    Returns
    -------
    numpy.ndarray
        float32 (..., 3) of (br, btheta, bphi), nT: radial, colatitudinal
        (southward) and azimuthal (eastward) components; one point at one
        time gives (3,).

    Raises
    ------
    ValueError
        Arguments that do not broadcast, or a year outside 1901-2099.
    """
    rtp = np.stack(np.broadcast_arrays(np.asarray(r, np.float32), np.asarray(theta, np.float32),
                                       np.asarray(phi, np.float32)), axis=-1)
    p, fields, shape = _vector_rows(rtp, times, "positions (r, theta, phi)")
    _check_distances(p[:, 0], stacklevel=2)
    return _core.igrf_geo_rows(fields, p).reshape(shape + (3,))


def field_tilt(times: ArrayLike, vsw: ArrayLike = GSM_WIND, degrees: bool = False) -> np.ndarray | np.float32:
    """Dipole tilt of the field library (its own sun and IGRF-14 dipole axis).

    Parameters
    ----------
    times : array_like
        UT instants.
    vsw : array_like, (3,)
        Solar-wind velocity, GSE, km/s (its direction sets GSW).
    degrees : bool
        Degrees instead of radians.

    Returns
    -------
    numpy.ndarray or numpy.float32
        The tilt of each instant, radians (or degrees), float32, shaped like
        ``times`` (one instant gives a scalar).

    Raises
    ------
    ValueError
        A year of ``times`` outside 1901-2099.
    TypeError
        ``degrees`` is not True or False.
    """
    deg = _flag(degrees, "degrees")
    fields, shape = time_fields(times)
    psi = _core.psi_rows(fields, np.asarray(vsw, np.float32)).reshape(shape)
    return _scalar_or_array(np.degrees(psi) if deg else psi)
