"""Minimum-variance analysis and the four-spacecraft tetrahedron toolkit,
one call for M analyses."""

import numpy as np

from . import _core

__all__ = ["minimum_variance", "tetrahedron"]


def minimum_variance(series):
    """Minimum-variance analysis of one series (N, 3) or of M series (M, N, 3),
    e.g. a magnetic field in nT.

    Returns (lambda, eigvec, covariance), float32:
    lambda: variances, descending: lambda[0] >= lambda[1] >= lambda[2]
        (maximum, intermediate, minimum variance), unit squared (nT^2).
    eigvec: (3, 3) whose COLUMNS are V1, V2, V3, the unit directions of
        lambda[0], lambda[1], lambda[2] (eigvec[:, 2] is the minimum-variance
        normal); a right-handed frame, V3 with z >= 0.
    covariance: (3, 3) population covariance (divided by N) of the input.
    Leading axis M when M series were given.

    Raises ValueError naming the first sample (series[m, i, component],
    counted from 0) that is NaN, infinite or 2^64 or more in magnitude (a
    fill value such as 1e31): its square overflows float32.
    """
    s = np.asarray(series, np.float32)
    one = s.ndim == 2
    cov, lam, vec = _core.varmin_rows(np.ascontiguousarray(s[None] if one else s))
    return (lam[0], vec[0], cov[0]) if one else (lam, vec, cov)


def tetrahedron(positions, fields):
    """Quantities of the tetrahedron of four spacecraft, for one formation
    (4, 3) or M formations (M, 4, 3): spacecraft 1..4, x y z in any one frame;
    positions km, fields nT.

    Returns a dict of float32 arrays (leading M axis when M were given):
    reciprocal (4, 3) 1/km, quality (smallest/largest squared reciprocal
    length: 1 regular, 0 flat); barycentric estimates gradient (3, 3) with
    gradient[i, j] = dB_i/dx_j nT/km, divergence nT/km, curl (3,) nT/km,
    curvature_direction (3,) and curvature_radius km; curlometer j (3,)
    nA/m2, mu0_j nT/m, flux_divergence nT/m, angle_j_b degrees; shape
    elongation and planarity; criteria (25,) float64 with criteria_labels.
    """
    p = np.asarray(positions, np.float32)
    b = np.asarray(fields, np.float32)
    one = p.ndim == 2
    out = _core.tetra_rows(np.ascontiguousarray(p[None] if one else p), np.ascontiguousarray(b[None] if one else b))
    if one:
        return {k: (v[0] if isinstance(v, np.ndarray) else v) for k, v in out.items()}
    return out
