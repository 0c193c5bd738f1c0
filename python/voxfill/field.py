"""Internal geomagnetic field (IGRF-14, centred dipole), one call for N rows."""

import numpy as np

from . import _core
from .frames import _vectors
from .times import utc_fields

#: Solar-wind velocity (GSE, km/s) that makes the GSW frame the GSM frame.
GSM_WIND = (-400.0, 0.0, 0.0)


def igrf_gsw(positions, times, vsw=GSM_WIND):
    """IGRF-14 field at points in GSW.

    positions: (N, 3) or (3,), GSW, Earth radii (float32).
    times: N instants or one (see :func:`voxfill.utc_fields`); the epoch is
        set per row (years outside 1965-2030 are clamped, with a warning).
    vsw: solar-wind velocity, GSE (only its direction matters); the default
        makes GSW the GSM frame.
    Returns the field, GSW components, nT, float32, shaped like ``positions``.
    The series is cut at a degree that falls with distance; zero at the centre.
    """
    p, shape = _vectors(positions)
    out = _core.igrf_gsw_rows(utc_fields(times), p, np.asarray(vsw, np.float32))
    return out.reshape(shape)


def dipole_gsw(positions, times, vsw=GSM_WIND):
    """Field of the centred (degree-1) dipole of the epoch at points in GSW:
    positions in Earth radii, field nT, GSW components, float32."""
    p, shape = _vectors(positions)
    out = _core.dipole_gsw_rows(utc_fields(times), p, np.asarray(vsw, np.float32))
    return out.reshape(shape)


def igrf_geo(r, theta, phi, times):
    """IGRF-14 field in geographic spherical coordinates.

    r: geocentric distance, Earth radii; theta: colatitude, radians; phi:
    east longitude, radians (arrays of N, or scalars).
    Returns an (N, 3) float32 array of (br, btheta, bphi), nT: radial,
    colatitudinal (southward) and azimuthal (eastward) components.
    """
    rtp = np.stack(np.broadcast_arrays(np.asarray(r, np.float32), np.asarray(theta, np.float32),
                                       np.asarray(phi, np.float32)), axis=-1)
    return _core.igrf_geo_rows(utc_fields(times), np.ascontiguousarray(rtp.reshape(-1, 3)))


def field_tilt(times, vsw=GSM_WIND, degrees=False):
    """Dipole tilt of the field library (its own sun and dipole axis) for
    each instant, radians (or degrees), float32."""
    psi = _core.psi_rows(utc_fields(times), np.asarray(vsw, np.float32))
    return np.degrees(psi) if degrees else psi
