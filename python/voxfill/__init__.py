"""voxfill: the project's libraries from Python, numpy in and out.

Vectorised calls take N rows at once and run the loop in C++ without the GIL;
each row gives the same float32 result, bit for bit, as the library's routine
called alone (the scalar routines are in ``voxfill._core`` under their library
names, e.g. ``voxfill._core.t_gse_to_gsm``).

Times: numpy ``datetime64`` values, ``datetime`` objects (naive ones UT,
aware ones converted), ISO strings with or without "Z" ("2004-09-01T12:30:00Z",
fractions of a second are dropped), or an (N, 6) integer array of year, month,
day, hour, minute, second, all UT. Times broadcast against the vectors'
leading axes: one time may serve every row, and one instant with one vector
gives one result ((3,) for a vector, a numpy scalar for an angle).

Times of the frame, field and tracing calls lie within 1901-2099, where the
libraries' time set-ups work: a year outside raises ``ValueError`` naming the
row. Files that cannot be opened raise ``OSError``, files whose content
cannot be used ``ValueError`` naming them.

A library's fatal stop raises :class:`LibraryStop` (with ``text`` and the
message ``lines``, both in its ``str``) and the session goes on. Whatever the
libraries print during a call comes as :class:`LibraryWarning` (a
``UserWarning``) through :mod:`warnings`, never on standard output: one
warning per distinct line, with how often the call printed it (a set-up
repeated for 1440 instants of 2025 gives one warning "... (repeated 1440
times)"). Silence them with ``warnings.simplefilter("ignore",
voxfill.LibraryWarning)``, or turn them into errors with "error".

Measurement files of the grid builder (its input): :mod:`voxfill.records`
(``read``, ``write``); positions there are km, divided by
:data:`EARTH_RADIUS_KM` into Earth radii.

Grids of the grid builder: :mod:`voxfill.grid` (reader, netCDF export) and
:mod:`voxfill.plot` (quick-look slices).
"""

from . import _core
from ._core import LibraryStop, LibraryWarning, __version__
from .times import utc_fields
from .frames import FRAMES, IGRF_FRAMES, transform, dipole_tilt, sun_direction
from .field import igrf_gsw, igrf_geo, dipole_gsw, field_tilt
from .tracing import trace, magnetopause
from .isodate import parse_iso, format_iso, add_seconds, diff_seconds, to_datetime64
from .analysis import minimum_variance, tetrahedron
from . import records
from .records import EARTH_RADIUS_KM
from .binning import Binner



def __getattr__(name):
    # `import voxfill` is enough for voxfill.grid, imported on first use so
    # that `python3 -m voxfill.grid` does not find it imported already; so
    # is voxfill.distributed, for `python3 -m voxfill.distributed`.
    if name in ("grid", "distributed"):
        import importlib

        return importlib.import_module("." + name, __name__)
    if name == "bin_distributed":
        from .distributed import bin_distributed

        return bin_distributed
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = [
    "LibraryStop", "LibraryWarning", "utc_fields", "FRAMES", "IGRF_FRAMES", "transform", "dipole_tilt",
    "sun_direction",
    "igrf_gsw", "igrf_geo", "dipole_gsw", "field_tilt", "trace", "magnetopause",
    "parse_iso", "format_iso", "add_seconds", "diff_seconds", "to_datetime64",
    "minimum_variance", "tetrahedron", "Binner", "EARTH_RADIUS_KM", "bin_distributed", "__version__",
    "records",
]
