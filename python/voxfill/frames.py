"""Frame transformations, dipole tilt and sun direction of the coordinate
and time library, one call for N rows."""

import numpy as np

from . import _core
from .times import utc_fields

#: Frames known to :func:`transform` (GSEQ: geocentric solar equatorial).
FRAMES = _core.frames


def _vectors(v):
    a = np.asarray(v, dtype=np.float32)
    if a.ndim == 0 or a.shape[-1] != 3:
        raise ValueError(f"vectors must have 3 components on their last axis, not shape {a.shape}")
    return np.ascontiguousarray(a.reshape(-1, 3)), a.shape


def transform(vectors, times, frame_from, frame_to):
    """Vectors from one geocentric frame to another, each at its own instant.

    vectors: (N, 3) or (3,) array, any unit (km, Earth radii, nT: a rotation
        keeps it); taken as float32.
    times: N instants (or one for all rows), see :func:`voxfill.utc_fields`.
    frame_from, frame_to: "GEI", "GEO", "MAG", "SM", "GSM", "GSE" or "GSEQ".
        A pair without its own routine in the library goes through GEI.
    Returns a float32 array of the shape of ``vectors``, components in
    ``frame_to``.
    """
    v, shape = _vectors(vectors)
    out = _core.transform_rows(frame_from.upper(), frame_to.upper(), utc_fields(times), v)
    return out.reshape(shape)


def dipole_tilt(times, degrees=False):
    """Dipole tilt angle of each instant (coordinate library), float32:
    radians (or degrees), positive when the northern dipole end leans toward
    the sun, in -pi/2..pi/2."""
    tilt = _core.dipole_tilt_rows(utc_fields(times))
    return np.degrees(tilt) if degrees else tilt


def sun_direction(times, frame="GEI"):
    """Unit vector toward the sun for each instant, (N, 3) float32, in GEI or
    GEO (``frame``)."""
    gei, geo = _core.sun_direction_rows(utc_fields(times))
    frame = frame.upper()
    if frame == "GEI":
        return gei
    if frame == "GEO":
        return geo
    raise ValueError("frame must be GEI or GEO")
