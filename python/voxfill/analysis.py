"""Minimum-variance analysis and the four-spacecraft tetrahedron toolkit,
one call for M analyses."""

from __future__ import annotations

import numpy as np
from numpy.typing import ArrayLike

from . import _core

__all__ = ["minimum_variance", "tetrahedron"]


def minimum_variance(series: ArrayLike) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Minimum-variance analysis of one series or of M series.

    Parameters
    ----------
    series : array_like, (N, 3) or (M, N, 3)
        Vectors, e.g. a magnetic field in nT, in any one frame.

    Returns
    -------
    lambda : numpy.ndarray, (3,)
        Variances, descending: lambda[0] >= lambda[1] >= lambda[2]
        (maximum, intermediate, minimum variance), unit squared (nT^2).
    eigvec : numpy.ndarray, (3, 3)
        COLUMNS V1, V2, V3, the unit directions of lambda[0], lambda[1],
        lambda[2] (eigvec[:, 2] is the minimum-variance normal); a
        right-handed frame, V3 with z >= 0.
    covariance : numpy.ndarray, (3, 3)
        Population covariance (divided by N) of the input, unit squared.

    All float32, with a leading axis M when M series were given.

    Raises
    ------
    ValueError
        Naming the first sample (series[m, i, component], counted from 0)
        that is NaN, infinite or 2^64 or more in magnitude (a fill value such
        as 1e31): its square overflows float32.
    """
    s = np.asarray(series, np.float32)
    one = s.ndim == 2
    cov, lam, vec = _core.varmin_rows(np.ascontiguousarray(s[None] if one else s))
    return (lam[0], vec[0], cov[0]) if one else (lam, vec, cov)


def tetrahedron(positions: ArrayLike, fields: ArrayLike) -> dict[str, np.ndarray]:
    """Quantities of the tetrahedron of four spacecraft.

    Parameters
    ----------
    positions : array_like, (4, 3) or (M, 4, 3)
        Spacecraft 1..4, x y z in any one frame, km.
    fields : array_like, (4, 3) or (M, 4, 3)
        Their fields in the same frame, nT.

    Returns
    -------
    dict
        float32 arrays (leading M axis when M were given): reciprocal (4, 3)
        1/km, quality (smallest/largest squared reciprocal length: 1 regular,
        0 flat); barycentric estimates gradient (3, 3) with gradient[i, j] =
        dB_i/dx_j nT/km, divergence nT/km, curl (3,) nT/km,
        curvature_direction (3,) and curvature_radius km; curlometer j (3,)
        nA/m2, mu0_j nT/m, flux_divergence nT/m, angle_j_b degrees; shape
        elongation and planarity; criteria (25,) float64 with
        criteria_labels.

    Raises
    ------
    ValueError
        Arrays not of 4 spacecraft of 3 components.
    """
    p = np.asarray(positions, np.float32)
    b = np.asarray(fields, np.float32)
    one = p.ndim == 2
    out = _core.tetra_rows(np.ascontiguousarray(p[None] if one else p), np.ascontiguousarray(b[None] if one else b))
    if one:
        return {k: (v[0] if isinstance(v, np.ndarray) else v) for k, v in out.items()}
    return out
