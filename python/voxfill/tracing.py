"""Field-line tracing with the internal field (IGRF or dipole) and the
magnetopause models, one call for N rows."""

import numpy as np

from . import _core
from .field import GSM_WIND, _check_distances
from .frames import _vector_rows, _vectors


def trace(starts, times, direction=1, model="igrf", dsmax=1.0, err=1e-4, rlim=60.0, r0=1.0, lmax=1000,
          vsw=GSM_WIND):
    """Traces the field line through each start point.

    starts: (N, 3) or (3,), GSW, Earth radii; a start inside the Earth or
        beyond 1000 Earth radii gives a :class:`voxfill.LibraryWarning`.
    times: instants broadcast against the starts (see
        :func:`voxfill.utc_fields`): one for all starts, one per start, or
        N instants for one start (traced at each).
    direction: +1 against the field (from a northern foot toward the southern
        one), -1 along it. model: "igrf" or "dipole" (internal field only, no
        external model). dsmax: largest step, Earth radii; err: tolerance of
        one step, Earth radii; rlim: outer radius; r0: inner sphere where the
        trace ends (Earth radii). lmax: points kept per line.
    Returns (ends, points, counts): end points (N, 3); points (N, lmax, 3),
    start first, NaN past counts[i] (both GSW, Earth radii, float32); counts
    (N,) int32. One start at one instant (not in an array of one) gives
    (end (3,), its count points (count, 3) without the NaN, count as an int).
    """
    p, fields, shape = _vector_rows(starts, times, "starts")
    _check_distances(np.linalg.norm(p.astype(np.float64), axis=1), stacklevel=2)
    ends, points, counts = _core.trace_rows(fields, p, model, float(direction), dsmax, err, rlim, r0, int(lmax),
                                            np.asarray(vsw, np.float32))
    if shape == ():
        return ends[0], points[0, :counts[0]], int(counts[0])
    return ends.reshape(shape + (3,)), points.reshape(shape + points.shape[1:]), counts.reshape(shape)


def magnetopause(positions, pressure=None, density=None, speed=None, bz_imf=0.0, model="shue"):
    """Magnetopause position near each point and whether the point is inside.

    positions: (N, 3) or (3,), GSW, Earth radii. The solar wind either as
    ``pressure`` (dynamic pressure, nPa) or as ``density`` (cm^-3) and
    ``speed`` (km/s); each one value or one per point. bz_imf: IMF Z, nT
    (Shue et al. 1998 only). model: "shue" or "t96".
    Returns (boundary (N, 3) GSW Earth radii, distance to it (N,) Earth radii,
    inside (N,) int32: +1 inside, -1 outside, 0 for a pressure that is not
    positive).
    """
    p, shape = _vectors(positions)
    if pressure is not None:
        xn_pd, vel = pressure, -1.0
    elif density is not None and speed is not None:
        xn_pd, vel = density, speed
    else:
        raise ValueError("give pressure, or density and speed")
    f32 = lambda v: np.ascontiguousarray(np.atleast_1d(np.asarray(v, np.float32)).ravel())
    boundary, dist, inside = _core.magnetopause_rows(model, p, f32(xn_pd), f32(vel), f32(bz_imf))
    if len(shape) == 1:
        return boundary[0], dist[0], int(inside[0])
    return boundary, dist, inside
