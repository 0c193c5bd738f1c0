"""Internal geomagnetic field (IGRF-14, centred dipole), one call for N rows."""

import warnings

import numpy as np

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


def igrf_gsw(positions, times, vsw=GSM_WIND):
    """IGRF-14 field at points in GSW.

    positions: (..., 3), GSW, Earth radii (float32); a position inside the
        Earth or beyond 1000 Earth radii gives a :class:`voxfill.LibraryWarning`.
    times: instants broadcast against the positions' leading axes (see
        :func:`voxfill.utc_fields`); the epoch is set per row (years outside
        1965-2030 are clamped, with a warning).
    vsw: solar-wind velocity, GSE (only its direction matters); the default
        makes GSW the GSM frame.
    Returns the field, GSW components, nT, float32, of the broadcast shape
    (..., 3). The series is cut at a degree that falls with distance; zero at
    the centre.
    """
    return _gsw_field(_core.igrf_gsw_rows, positions, times, vsw)


def dipole_gsw(positions, times, vsw=GSM_WIND):
    """Field of the centred (degree-1) dipole of the epoch at points in GSW:
    positions (..., 3) in Earth radii, times broadcast against them; field
    nT, GSW components, float32 (..., 3)."""
    return _gsw_field(_core.dipole_gsw_rows, positions, times, vsw)


def igrf_geo(r, theta, phi, times):
    """IGRF-14 field in geographic spherical coordinates.

    r: geocentric distance, Earth radii; theta: colatitude, radians; phi:
    east longitude, radians; times: instants. All four broadcast together.
    Returns a float32 array (..., 3) of (br, btheta, bphi), nT: radial,
    colatitudinal (southward) and azimuthal (eastward) components; one point
    at one time gives (3,).
    """
    rtp = np.stack(np.broadcast_arrays(np.asarray(r, np.float32), np.asarray(theta, np.float32),
                                       np.asarray(phi, np.float32)), axis=-1)
    p, fields, shape = _vector_rows(rtp, times, "positions (r, theta, phi)")
    _check_distances(p[:, 0], stacklevel=2)
    return _core.igrf_geo_rows(fields, p).reshape(shape + (3,))


def field_tilt(times, vsw=GSM_WIND, degrees=False):
    """Dipole tilt of the field library (its own sun and IGRF-14 dipole axis)
    for each instant, radians (or degrees with ``degrees=True``), float32,
    shaped like ``times`` (one instant gives a numpy float32 scalar)."""
    deg = _flag(degrees, "degrees")
    fields, shape = time_fields(times)
    psi = _core.psi_rows(fields, np.asarray(vsw, np.float32)).reshape(shape)
    return _scalar_or_array(np.degrees(psi) if deg else psi)
