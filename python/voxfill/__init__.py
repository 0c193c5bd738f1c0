"""voxfill: the project's libraries from Python, numpy in and out.

Vectorised calls take N rows at once and run the loop in C++ without the GIL;
each row gives the same float32 result, bit for bit, as the library's routine
called alone (the scalar routines are in ``voxfill._core`` under their library
names, e.g. ``voxfill._core.t_gse_to_gsm``).

Times: numpy ``datetime64`` values, ISO strings ("2004-09-01T12:30:00Z",
fractions of a second are dropped), or an (N, 6) integer array of year, month,
day, hour, minute, second, all UT. One time may serve every row.

A library's fatal stop raises :class:`LibraryStop` (with ``text`` and the
message ``lines``) and the session goes on. Whatever the libraries print
during a call goes to ``sys.stdout``.

Grids of the grid builder: :mod:`voxfill.grid` (reader, netCDF export) and
:mod:`voxfill.plot` (quick-look slices).
"""

from . import _core
from ._core import LibraryStop
from .times import utc_fields
from .frames import FRAMES, transform, dipole_tilt, sun_direction
from .field import igrf_gsw, igrf_geo, dipole_gsw, field_tilt
from .tracing import trace, magnetopause
from .isodate import parse_iso, format_iso, add_seconds, diff_seconds, to_datetime64
from .analysis import minimum_variance, tetrahedron
# The reader needs numpy only, so `import voxfill` is enough for voxfill.grid.
from . import grid

__all__ = [
    "LibraryStop", "utc_fields", "FRAMES", "transform", "dipole_tilt", "sun_direction",
    "igrf_gsw", "igrf_geo", "dipole_gsw", "field_tilt", "trace", "magnetopause",
    "parse_iso", "format_iso", "add_seconds", "diff_seconds", "to_datetime64",
    "minimum_variance", "tetrahedron",
]
