"""Field-line tracing with the internal field (IGRF or dipole) and the
magnetopause models, one call for N rows."""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike

from . import _core
from .field import GSM_WIND, _check_distances
from .frames import _scalar_or_array, _vector_rows

__all__ = ["trace", "magnetopause"]


def trace(starts: ArrayLike, times: ArrayLike, direction: int = 1, model: str = "igrf", dsmax: float = 1.0,
          err: float = 1e-4, rlim: float = 60.0, r0: float = 1.0, lmax: int = 1000,
          vsw: ArrayLike = GSM_WIND) -> tuple[np.ndarray, np.ndarray, np.ndarray | int]:
    """Traces the field line through each start point.

    Parameters
    ----------
    starts : array_like, (N, 3) or (3,)
        GSW, Earth radii; a start inside the Earth or beyond 1000 Earth radii
        gives a :class:`voxfill.LibraryWarning`.
    times : array_like
        UT instants broadcast against the starts (see
        :func:`voxfill.utc_fields`): one for all starts, one per start, or N
        instants for one start (traced at each).
    direction : int
        +1 against the field (from a northern foot toward the southern one),
        -1 along it.
    model : str
        "igrf" or "dipole" (internal field only, no external model).
    dsmax : float
        Largest step, Earth radii.
    err : float
        Tolerance of one step, Earth radii.
    rlim : float
        Outer radius, Earth radii.
    r0 : float
        Inner sphere where the trace ends, Earth radii.
    lmax : int
        Points kept per line.
    vsw : array_like, (3,)
        Solar-wind velocity, GSE, km/s (its direction sets GSW).

    Returns
    -------
    ends : numpy.ndarray
        End points (N, 3), GSW, Earth radii, float32.
    points : numpy.ndarray
        (N, lmax, 3), start first, NaN past counts[i], GSW, Earth radii,
        float32.
    counts : numpy.ndarray or int
        (N,) int32. One start at one instant (not in an array of one) gives
        (end (3,), its count points (count, 3) without the NaN, count as an
        int).

    Raises
    ------
    ValueError
        Starts without 3 components, times that do not broadcast with them,
        a year outside 1901-2099, an unknown model.
    """
    p, fields, shape = _vector_rows(starts, times, "starts")
    _check_distances(np.linalg.norm(p.astype(np.float64), axis=1), stacklevel=2)
    ends, points, counts = _core.trace_rows(fields, p, model, float(direction), dsmax, err, rlim, r0, int(lmax),
                                            np.asarray(vsw, np.float32))
    if shape == ():
        return ends[0], points[0, :counts[0]], int(counts[0])
    return ends.reshape(shape + (3,)), points.reshape(shape + points.shape[1:]), counts.reshape(shape)


def magnetopause(positions: ArrayLike, pressure: ArrayLike | None = None, density: ArrayLike | None = None,
                 speed: ArrayLike | None = None, bz_imf: ArrayLike = 0.0,
                 model: str = "shue") -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Magnetopause position near each point and whether the point is inside.

    Parameters
    ----------
    positions : array_like, (..., 3)
        GSW, Earth radii.
    pressure : array_like, optional
        Solar-wind dynamic pressure, nPa, positive; or else
    density, speed : array_like, optional
        Solar-wind density, cm^-3, and speed, km/s, each positive.
    bz_imf : array_like
        IMF Z, nT (Shue et al. 1998 only).
    model : str
        "shue" or "t96".

    Each solar-wind value is broadcast against the positions' leading axes
    (one value for all points, or one per point).

    Returns
    -------
    boundary : numpy.ndarray
        (..., 3), GSW, Earth radii, float32.
    distance : numpy.ndarray
        (...), to the boundary, Earth radii, float32.
    inside : numpy.ndarray
        (...) bool, True where the point is inside the magnetopause; one
        point (3,) gives a boundary (3,) and scalars.

    Raises
    ------
    ValueError
        No solar wind, values that do not broadcast, a value not positive,
        or a solar wind that gives no positive dynamic pressure (naming the
        point).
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
