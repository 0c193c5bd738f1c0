"""Field-line tracing with the internal field (IGRF or dipole) and the
magnetopause models, one call for N rows."""

import numpy as np

from . import _core
from .field import GSM_WIND, _check_distances
from .frames import _scalar_or_array, _vector_rows

__all__ = ["trace", "magnetopause"]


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

    positions: (..., 3), GSW, Earth radii. The solar wind either as
    ``pressure`` (dynamic pressure, nPa) or as ``density`` (cm^-3) and
    ``speed`` (km/s), each positive; bz_imf: IMF Z, nT (Shue et al. 1998
    only). Each solar-wind value is broadcast against the positions'
    leading axes (one value for all points, or one per point). model:
    "shue" or "t96".
    Returns (boundary (..., 3) GSW Earth radii, distance to it (...) Earth
    radii, both float32; inside (...) bool, True where the point is inside
    the magnetopause); one point (3,) gives a boundary (3,) and scalars. A
    solar wind that gives no positive dynamic pressure raises ValueError
    naming the point.
    """
    if pressure is not None:
        wind = {"pressure": pressure}
    elif density is not None and speed is not None:
        wind = {"density": density, "speed": speed}
    else:
        raise ValueError("give pressure, or density and speed")
    p = np.asarray(positions, dtype=np.float32)
    if p.ndim == 0 or p.shape[-1] != 3:
        raise ValueError(f"positions must have 3 components on their last axis, not shape {p.shape}")
    values = {name: np.asarray(v, np.float32) for name, v in dict(wind, bz_imf=bz_imf).items()}
    try:
        shape = np.broadcast_shapes(p.shape[:-1], *(v.shape for v in values.values()))
    except ValueError:
        given = ", ".join(f"{name} {v.shape}" for name, v in values.items())
        raise ValueError(f"positions of shape {p.shape} (one per point: (..., 3)) and {given} do not broadcast "
                         "together") from None
    rows = lambda v: np.ascontiguousarray(np.broadcast_to(v, shape).reshape(-1))
    values = {name: rows(v) for name, v in values.items()}
    for name in wind:
        bad = ~(values[name] > 0)
        if bad.any():
            i = np.unravel_index(int(np.argmax(bad)), shape)
            raise ValueError(f"{name} must be positive, not {values[name][bad][0]} at point {i}")
    xn_pd, vel = (values["pressure"], np.float32([-1.0])) if "pressure" in wind else (values["density"],
                                                                                     values["speed"])
    points = np.ascontiguousarray(np.broadcast_to(p, shape + (3,)).reshape(-1, 3))
    boundary, dist, inside = _core.magnetopause_rows(model, points, xn_pd, vel, values["bz_imf"])
    if (inside == 0).any():  # a dynamic pressure of 1.94e-6 n v^2 too small for float32
        i = np.unravel_index(int(np.argmax(inside == 0)), shape)
        raise ValueError(f"the solar wind at point {i} gives no positive dynamic pressure")
    boundary, dist, inside = boundary.reshape(shape + (3,)), dist.reshape(shape), (inside == 1).reshape(shape)
    return boundary, _scalar_or_array(dist), _scalar_or_array(inside)
