"""The grid builder on arrays in memory: bin records, merge partial results,
spread the work over a Dask cluster.

    >>> b = Binner(igrf=True)
    >>> b.add(times, b_gse, pos_gse)       # nT and km, GSE; any number of calls
    >>> ds = b.to_dataset()                # the Dataset of voxfill.grid.open_dataset

A Binner runs the grid builder's own record path: its counts and float32
means are bit-identical to a ``voxfill`` run over the same records in the
same order written as record files (:mod:`voxfill.records`), provided the
values are those a record file holds (six significant digits, whole
seconds). Positions are in km and divided by the grid builder's Earth radius
(:data:`EARTH_RADIUS_KM`, 6372.2 km).
"""

import os
import warnings

import numpy as np

from . import _core
from .records import EARTH_RADIUS_KM, _vectors  # noqa: F401 (EARTH_RADIUS_KM: documented here)
from .times import time_fields

#: The Kp history file read with Kp classes unless another is named: the
#: table shipped with the package (GFZ Potsdam's definitive Kp,
#: 2000-10-01 to 2025-08-31).
DEFAULT_KP_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", _core.DEFAULT_KP_FILE)

#: Radial range of the binned records, Earth radii of EARTH_RADIUS_KM.
RADIAL_RANGE_RE = _core.RADIAL_RANGE_RE



class Binner:
    """Mean-field grids built from arrays, as the ``voxfill`` program builds
    them from record files.

    kp_classes: one grid per Kp class (5 classes; cube of 120 cells of 0.3
        Earth radii per axis) or not (160 cells of 0.25).
    igrf: subtract the IGRF-14 internal field (with the dipole-tilt check).
    kp_table: path of the Kp history file, read with kp_classes; default the
        table shipped with the package (:data:`DEFAULT_KP_FILE`). Records
        dated outside the table's dates are counted (``totals["without_kp"]``)
        and not binned.
    workers: threads that evaluate records (0: one per core).

    A Binner holds the whole cube in memory (reserved lazily: only the pages
    that receive records are touched). Its calls may come from several
    threads: they take their turns.
    """

    def __init__(self, kp_classes=False, igrf=False, kp_table=None, workers=0):
        if not isinstance(kp_classes, bool) or not isinstance(igrf, bool):
            raise TypeError("kp_classes and igrf must be bool")
        self.kp_classes, self.igrf = kp_classes, igrf
        self.kp_table = os.fspath(kp_table) if kp_table is not None else DEFAULT_KP_FILE
        self.workers = int(workers)
        self._b = _core._Binner(kp_classes, igrf, self.kp_table if kp_classes else "", self.workers)

    def add(self, times, b_gse, pos_gse):
        """Bins N records, taken in order after those of earlier calls.

        times: (N,) datetime64, ISO strings or datetime objects, or (N, 6)
            integer fields, UT (fractions of a second are dropped);
        b_gse: (N, 3) field, nT, GSE; pos_gse: (N, 3) position, km, GSE.
        A row whose date is not a calendar date of 1901-2099, or holding a
        non-finite value, counts as a read error (``totals["read_errors"]``)
        and is skipped. When most of a call's records lie outside the radial
        range (1.1 to 25 Earth radii), a :class:`voxfill.LibraryWarning` says
        so: positions in Earth radii or metres bin nothing.
        """
        before = self._b.totals()
        self._add(times, b_gse, pos_gse)
        self._check_units(before, self._b.totals())
        return self

    def _check_units(self, before, after):
        read = after["records_read"] - before["records_read"]
        counted = after["records_counted"] - before["records_counted"]
        if read > 0 and 2 * counted < read:
            low, high = RADIAL_RANGE_RE
            warnings.warn(f"{read - counted} of {read} records lie outside {low:g} to {high:g} Earth radii and are "
                          "not binned: pos_gse must be in km (GSE), not Earth radii or metres",
                          _core.LibraryWarning, stacklevel=3)

    def _add(self, times, b_gse, pos_gse):
        b = _vectors(b_gse, "b_gse")
        p = _vectors(pos_gse, "pos_gse")
        t = np.asarray(times)
        if t.dtype.kind == "M" and t.shape == (b.shape[0],) and b.shape[0] == p.shape[0]:
            # datetime64 rows, the common case: whole seconds, split into
            # fields in C++ (fractions dropped as the record files drop them).
            seconds = t.astype("datetime64[s]")
            if np.isnat(seconds).any():
                raise ValueError("times contain NaT")
            self._b.add_epoch(seconds.view(np.int64), b, p)
            return
        fields, shape = time_fields(times)
        if fields.shape[0] == 1 and b.shape[0] > 1:
            fields = np.repeat(fields, b.shape[0], axis=0)
        if not (fields.shape[0] == b.shape[0] == p.shape[0]):
            raise ValueError(f"times of shape {shape}, b_gse of shape {np.shape(b_gse)} and pos_gse of shape "
                             f"{np.shape(pos_gse)} must have the same number of rows")
        self._b.add(fields, b, p)

    @property
    def totals(self):
        """Counters as the program counts them: files, records_read (handed
        to processing), records_counted (within 1.1-25 Earth radii),
        read_errors, tilt_errors (tilt beyond 45 degrees), tilt_rejected (the
        two tilts differ, IGRF only), without_kp (dated outside the Kp table,
        Kp classes only), outside_cube, binned; first_time and last_time
        (ISO, the earliest and latest record). Every counted record is in
        exactly one of tilt_errors, tilt_rejected, without_kp, outside_cube
        and binned."""
        return self._b.totals()

    def merge(self, other):
        """Adds another Binner's records (same options). Counts add exactly;
        each double-precision sum is this sum plus the other's, so a merged
        result equals one Binner over all records to double rounding (its
        float32 means and spreads almost always bit for bit). Merge in a
        fixed order for a bit-reproducible result."""
        if not isinstance(other, Binner):
            raise TypeError(f"can only merge a Binner, not {type(other).__name__}")
        if (other.kp_classes, other.igrf) != (self.kp_classes, self.igrf):
            raise ValueError(f"cannot merge a Binner with kp_classes={other.kp_classes}, igrf={other.igrf} "
                             f"into one with kp_classes={self.kp_classes}, igrf={self.igrf}")
        self._b.merge(other._b)
        return self

    def arrays(self):
        """(mean, count): mean (kp, tilt, nx, ny, nz, 4) float32 (Bx, By, Bz,
        mean |B|; GSM, nT; NaN where empty), count (kp, tilt, nx, ny, nz)
        int32; x slowest, as in the grid files."""
        mean, count, _ = self._b.means()
        return mean, count

    def to_dataset(self, history="voxfill.Binner"):
        """The grids as the xarray Dataset of :func:`voxfill.grid.open_dataset`
        of the program's netCDF file (same dimensions, coordinates, variables
        and attributes, with this Binner's totals): means bx, by, bz, b_abs
        and their sample standard deviations bx_std, ... (nT, GSM), samples
        per cell n_samples."""
        from . import grid

        mean, count, std = self._b.means()
        t = self.totals
        totals = {"files_read": t["files"], "records_read": t["records_read"],
                  "records_in_radial_range": t["records_counted"], "records_unreadable": t["read_errors"],
                  "records_tilt_beyond_45_degrees": t["tilt_errors"],
                  "records_rejected_by_tilt_check": t["tilt_rejected"], "records_without_kp": t["without_kp"],
                  "records_outside_cube": t["outside_cube"], "records_binned": t["binned"]}
        if t["first_time"]:
            totals = {"first_record_time": t["first_time"], "last_record_time": t["last_time"], **totals}
        from . import __version__
        attrs = grid.run_attributes(self.kp_classes, self.igrf, history=history,
                                    source=f"voxfill {__version__} (Python Binner)", totals=totals)
        return grid.make_dataset(mean, count, self.kp_classes, self.igrf, attrs, std=std)

    # Pickling (Dask ships partial results between processes): the options
    # and the cells with samples only.
    def __getstate__(self):
        # The shipped table travels as "the default": another machine has its
        # own copy at its own path.
        table = None if self.kp_table == DEFAULT_KP_FILE else self.kp_table
        return {"options": (self.kp_classes, self.igrf, table, self.workers), "state": self._b.get_state()}

    def __setstate__(self, d):
        self.kp_classes, self.igrf, table, self.workers = d["options"]
        self.kp_table = DEFAULT_KP_FILE if table is None else table
        self._b = _core._Binner(self.kp_classes, self.igrf, self.kp_table if self.kp_classes else "", self.workers)
        self._b.merge_state(d["state"])


def bin_chunk(chunk, kp_classes=False, igrf=False, kp_table=None):
    """One Binner over one chunk: a record file path (read with
    :func:`voxfill.records.read`) or a (times, b_gse, pos_gse) tuple."""
    b = Binner(kp_classes, igrf, kp_table, workers=1)
    if isinstance(chunk, (str, os.PathLike)):
        from . import records

        chunk = records.read(chunk)[:3]
    b.add(*chunk)
    return b


def bin_distributed(client, chunks, kp_classes=False, igrf=False, kp_table=None):
    """Bins chunks (record file paths or (times, b_gse, pos_gse) tuples) on a
    ``dask.distributed`` cluster, one Binner per chunk, and merges them on
    the client in the order of ``chunks``: deterministic for a given
    partitioning (a single Binner over all records in the same order has the
    same counts and the same means to float32 rounding).

        >>> from dask.distributed import Client, LocalCluster
        >>> with LocalCluster(n_workers=4) as cluster, Client(cluster) as client:
        ...     ds = bin_distributed(client, paths, igrf=True).to_dataset()

    The Kp table (kp_classes) is read by each worker from ``kp_table``: give
    a path every worker can read (by default each worker reads the table
    shipped with its own installation of the package).
    """
    futures = client.map(bin_chunk, list(chunks), kp_classes=kp_classes, igrf=igrf, kp_table=kp_table, pure=False)
    result = Binner(kp_classes, igrf, kp_table)
    for future in futures:
        result.merge(future.result())
        future.release()
    return result
