"""The grid builder on arrays in memory: bin records, merge partial results
(over a Dask cluster: :mod:`voxfill.distributed`).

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

from __future__ import annotations

import datetime
import errno
import os
import stat
import warnings

from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike

from . import _core
from .records import EARTH_RADIUS_KM, _masked_rows, _vectors  # noqa: F401 (EARTH_RADIUS_KM: documented here)
from .times import time_fields

if TYPE_CHECKING:
    import xarray

__all__ = ["Binner", "DEFAULT_KP_FILE", "RADIAL_RANGE_RE", "DRIVER_KEYS", "EARTH_RADIUS_KM"]

#: The Kp history file read with Kp classes unless another is named: the
#: table shipped with the package (GFZ Potsdam's definitive Kp,
#: 2000-10-01 to 2025-08-31).
DEFAULT_KP_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", _core.DEFAULT_KP_FILE)

#: Radial range of the binned records, Earth radii of EARTH_RADIUS_KM.
RADIAL_RANGE_RE = _core.RADIAL_RANGE_RE



def _positive(value, name):
    """A positive number of Earth radii, or None (the default)."""
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number of Earth radii, not {type(value).__name__}")
    if not (np.isfinite(value) and value > 0):
        raise ValueError(f"{name} must be a positive number of Earth radii, not {value!r}")
    return float(value)


def _workers(value):
    """The number of evaluating threads, checked against what this machine
    has before the engine reserves their buffers (1.7 MB each)."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"workers must be an int, not {type(value).__name__}")
    most = _core.max_workers()
    if not 0 <= value <= most:
        raise ValueError(f"workers must be 0 (one per core) or 1 to {most} on this machine (8 per core, their "
                         f"buffers within 1/16 of its memory), not {value}")
    return int(value)


def _edges(value, name):
    """Class edges as a list of floats (at least two), or None."""
    if value is None:
        return None
    try:
        e = np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError):
        raise TypeError(f"{name} must be a sequence of numbers, not {value!r}") from None
    if e.ndim != 1 or e.size < 2:
        raise ValueError(f"{name} must be a sequence of at least two edges, not of shape {e.shape}")
    return [float(v) for v in e]


def _radial_range(value):
    if value is None:
        return None
    try:
        low, high = (float(v) for v in value)
    except (TypeError, ValueError):
        raise ValueError(f"radial_range must be (min, max) in Earth radii, not {value!r}") from None
    return (low, high)


def _check_input_file(path):
    """The OSError naming ``path`` when it cannot be read, before the library
    reads it; a FIFO or a device is refused rather than waited on."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    try:
        mode = os.fstat(fd).st_mode
    finally:
        os.close(fd)
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    if not stat.S_ISREG(mode):
        raise OSError(errno.EINVAL, "not a regular file (a FIFO or a device)", path)


#: Keys of a driver axis of :class:`Binner` (``drivers=``).
DRIVER_KEYS = ("name", "edges", "file", "column", "times", "values", "source", "max_age_s", "fill")


def _class_drivers(classes, max_age, fill):
    """The driver dicts of Binner's ``classes`` keyword."""
    if classes is None:
        return []
    if not isinstance(classes, dict):
        raise TypeError(f"classes must be a dict of name: (times, values, edges), not {type(classes).__name__}")
    out = []
    for name, item in classes.items():
        if not isinstance(item, (tuple, list)) or len(item) != 3:
            raise ValueError(f"classes[{name!r}] must be (times, values, edges)")
        d = {"name": name, "times": item[0], "values": item[1], "edges": item[2]}
        if max_age is not None:
            d["max_age_s"] = max_age
        if fill is not None:
            d["fill"] = fill
        out.append(d)
    return out


def _driver(d, i):
    """A driver axis as the extension module takes it (see Binner)."""
    where = f"drivers[{i}]"
    if not isinstance(d, dict):
        raise TypeError(f"{where} must be a dict, not {type(d).__name__}")
    unknown = sorted(set(d) - set(DRIVER_KEYS))
    if unknown:
        raise ValueError(f"{where}: unknown keys {unknown}; keys: {', '.join(DRIVER_KEYS)}")
    if not isinstance(d.get("name"), str):
        raise TypeError(f"{where}['name'] must be a str, not {type(d.get('name')).__name__}")
    out = {"name": d["name"], "edges": _edges(d.get("edges"), f"{where}['edges']"),
           "max_age_s": float(d.get("max_age_s", _core.DEFAULT_DRIVER_MAX_AGE_S)),
           "fill": None if d.get("fill") is None else float(d["fill"])}
    if out["edges"] is None:
        raise ValueError(f"{where}['edges'] must be given")
    if ("file" in d) == ("times" in d or "values" in d):
        raise ValueError(f"{where}: give either 'file' (and 'column') or 'times' and 'values'")
    if "file" in d:
        path = os.fspath(d["file"])
        _check_input_file(path)
        out.update(file=path, column=int(d.get("column", 1)))
        return out
    t = np.asarray(d["times"])
    if t.dtype.kind in "US":  # ISO text, with or without its "Z"
        t = np.char.rstrip(t.astype(str), "Z")
    try:
        t = t.astype("datetime64[ms]")
    except (TypeError, ValueError):
        raise ValueError(f"{where}['times'] must be datetime64 values or ISO strings, not {t.dtype}") from None
    v = np.asarray(d["values"], dtype=np.float64)
    if t.ndim != 1 or v.shape != t.shape:
        raise ValueError(f"{where}: times of shape {t.shape} and values of shape {v.shape} must be (N,) alike")
    if np.isnat(t).any():
        raise ValueError(f"{where}['times'] contain NaT")
    out.update(times_ms=t.view(np.int64), values=v, source=str(d.get("source", "arrays given to voxfill.Binner")))
    return out


# An instant put in place of a masked one: any valid date would do, the
# record being made unreadable.
_PLACEHOLDER_TIME = {"M": np.datetime64("2000-01-01T00:00:00"), "i": (2000, 1, 1, 0, 0, 0),
                     "u": (2000, 1, 1, 0, 0, 0), "U": "2000-01-01", "S": b"2000-01-01",
                     "O": datetime.datetime(2000, 1, 1)}


def _unreadable_where_masked(times, masked, b):
    """(times, b) with the rows whose instant numpy.ma masks made
    unreadable: the instant (a reader's fill value, maybe no date at all)
    replaced by a valid one, the field by NaN, so that the engine counts
    the record as a read error as it counts a masked field."""
    t = np.ma.getdata(times)
    if t.dtype.kind not in _PLACEHOLDER_TIME:
        return t, b
    t = t.astype("U32") if t.dtype.kind in "US" else t.copy()
    t[masked] = _PLACEHOLDER_TIME[t.dtype.kind]
    if masked.ndim == 0 or masked.shape == (len(b),):  # other shapes are refused by the checks after
        b = b.copy()
        b[masked] = np.nan
    return t, b


class Binner:
    """Mean-field grids built from arrays, as the ``voxfill`` program builds
    them from record files.

    kp_classes: one grid per Kp class (5 classes; cube of 120 cells of 0.3
        Earth radii per axis) or not (160 cells of 0.25).
    igrf: subtract the IGRF-14 internal field (with the dipole-tilt check).
    kp_table: path of the Kp history file, read with kp_classes; default the
        table shipped with the package (:data:`DEFAULT_KP_FILE`). Records
        dated outside the table's dates are counted (``totals["without_kp"]``)
        and not binned. A table that cannot be opened raises OSError; one
        that cannot serve (a measurement file, a short header, a bad entry,
        no Kp value) raises ValueError saying why.
    workers: threads that evaluate records (0: one per core); at most 8
        per core, with their buffers (1.7 MB each) within 1/16 of the
        machine's memory: more raise ValueError.

    The grid and the classes, as the command line's options of the same
    names (None: the grid builder's own):

    cell_size: cell edge, Earth radii (``--cell-size``).
    half_width: the cube spans -half_width..+half_width on each axis, Earth
        radii, a whole number of cells (``--half-width``).
    radial_range: (min, max), distances of the binned records, Earth radii
        (``--radial-range``; default 1.1 to 25).
    tilt_edges: dipole-tilt class edges, degrees, increasing: class i holds
        [edges[i], edges[i + 1]) (``--tilt-edges``).
    kp_edges: Kp class edges, Kp units with thirds as decimals (1- = 0.667),
        with kp_classes (``--kp-edges``).
    drivers: driver class axes after kp and tilt (``--class-by``), each a
        dict: ``name`` (the axis and dimension name), ``edges`` (class edges
        in the driver's unit), and either ``file`` (a driver file, as the
        command line reads it) with ``column`` (from 1, default 1), or
        ``times`` (datetime64, ISO strings, UT) with ``values`` (float) and
        optionally ``source`` (what they are, for the Dataset's attributes);
        ``max_age_s`` (how old a sample may be, s, default 3600) and ``fill``
        (the value meaning no data, default none). A record without a usable
        sample is counted (``totals["without_driver"]``) and not binned.
    classes: the same from arrays, shorter: ``{"imf_bz": (times, values,
        edges)}``, one axis per item in order, after those of ``drivers``,
        with ``driver_max_age`` (s) and ``driver_fill`` for all of them.

    A driver file that cannot be opened raises OSError, one with a line a
    run cannot use ValueError naming the file and line.
    A configuration the grid builder refuses (a cell size that does not
    divide the cube, edges not increasing, Kp edges without Kp classes...)
    raises ValueError saying why. A Binner holds the cells that records
    reach, not the whole cube. Its calls may come from several threads: they
    take their turns.
    """

    def __init__(self, kp_classes: bool = False, igrf: bool = False, kp_table: str | os.PathLike | None = None,
                 workers: int = 0, cell_size: float | None = None, half_width: float | None = None,
                 radial_range: tuple[float, float] | None = None, tilt_edges: ArrayLike | None = None,
                 kp_edges: ArrayLike | None = None, drivers: list[dict] | None = None, classes: dict | None = None,
                 driver_max_age: float | None = None, driver_fill: float | None = None) -> None:
        if not isinstance(kp_classes, bool) or not isinstance(igrf, bool):
            raise TypeError("kp_classes and igrf must be bool")
        if drivers is not None and not isinstance(drivers, (list, tuple)):
            raise TypeError(f"drivers must be a list of dicts, not {type(drivers).__name__}")
        drivers = list(drivers or ()) + _class_drivers(classes, driver_max_age, driver_fill)
        self.kp_classes, self.igrf = kp_classes, igrf
        self.kp_table = os.fspath(kp_table) if kp_table is not None else DEFAULT_KP_FILE
        if kp_classes:
            _check_input_file(self.kp_table)
            problem = _core.kp_file_problem(self.kp_table)
            if problem:
                raise ValueError(problem)
        self.workers = _workers(workers)
        # The options as given, by name: what a pickle carries and what a
        # copy is made from.
        self._options = {"kp_classes": kp_classes, "igrf": igrf,
                         "kp_table": None if kp_table is None else self.kp_table, "workers": self.workers,
                         "cell_size": _positive(cell_size, "cell_size"),
                         "half_width": _positive(half_width, "half_width"),
                         "radial_range": _radial_range(radial_range),
                         "tilt_edges": _edges(tilt_edges, "tilt_edges"), "kp_edges": _edges(kp_edges, "kp_edges"),
                         "drivers": [dict(d) for d in drivers or ()]}
        core = {k: v for k, v in self._options.items() if k not in ("kp_table", "drivers")}
        core["kp_file"] = self.kp_table if kp_classes else ""
        core["drivers"] = [_driver(d, i) for i, d in enumerate(drivers or ())]
        self._b = _core._Binner(core)

    @property
    def options(self) -> dict:
        """The keywords this Binner was made with (a copy): ``Binner(**b.options)``
        makes an empty Binner of the same configuration."""
        return {k: (list(v) if isinstance(v, list) else v) for k, v in self._options.items()}

    @property
    def class_axes(self) -> list[dict]:
        """The class axes, slowest first (kp, tilt, then each driver): a
        list of dicts with name, centres (float64), bounds ((n, 2) float64,
        each class's lower and upper edge), units, long_name and
        own_classes (the grid builder's own classes: no edges given)."""
        return self._b.class_axes()

    def add(self, times: ArrayLike, b_gse: ArrayLike, pos_gse: ArrayLike) -> Binner:
        """Bins N records, taken in order after those of earlier calls.

        Parameters
        ----------
        times : array_like
            (N,) datetime64, ISO strings or datetime objects, or (N, 6)
            integer fields, UT (fractions of a second are dropped).
        b_gse : array_like, (N, 3)
            Field, GSE, nT.
        pos_gse : array_like, (N, 3)
            Position, GSE, km.

        Returns
        -------
        Binner
            This Binner.

        Raises
        ------
        ValueError
            Arrays of other shapes or row counts, NaT, times beyond the
            libraries' 32-bit fields.

        Notes
        -----
        A row whose date is not a calendar date of 1901-2099, or holding a
        non-finite value, or a value masked in a ``numpy.ma`` array (a
        reader's fill value), counts as a read error
        (``totals["read_errors"]``) and is skipped. Times beyond the
        libraries' 32-bit fields (a year of 10 digits) raise ValueError. When most of a call's records lie outside the radial
        range (1.1 to 25 Earth radii unless radial_range says otherwise), a
        :class:`voxfill.LibraryWarning` says so: positions in Earth radii or
        metres bin nothing.
        """
        before = self._b.totals()
        self._add(times, b_gse, pos_gse)
        self._check_units(before, self._b.totals())
        return self

    def _check_units(self, before, after):
        read = after["records_read"] - before["records_read"]
        counted = after["records_counted"] - before["records_counted"]
        if read > 0 and 2 * counted < read:
            low, high = self._options["radial_range"] or RADIAL_RANGE_RE
            warnings.warn(f"{read - counted} of {read} records lie outside {low:g} to {high:g} Earth radii and are "
                          "not binned: pos_gse must be in km (GSE), not Earth radii or metres",
                          _core.LibraryWarning, stacklevel=3)

    def _add(self, times, b_gse, pos_gse):
        b = _vectors(b_gse, "b_gse")
        p = _vectors(pos_gse, "pos_gse")
        masked = _masked_rows(times)
        if masked is not None:
            times, b = _unreadable_where_masked(times, masked, b)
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
    def totals(self) -> dict:
        """Counters as the program counts them: files, records_read (handed
        to processing), records_counted (within the radial range),
        read_errors, tilt_errors (tilt beyond 45 degrees, or beyond the tilt
        edges), tilt_rejected (the two tilts differ, IGRF only), without_kp
        (dated outside the Kp table or beyond the Kp edges, Kp classes only),
        without_driver (no usable driver sample, drivers only),
        outside_cube, binned; first_time and last_time (ISO, the earliest and
        latest record). Every counted record is in exactly one of
        tilt_errors, tilt_rejected, without_kp, without_driver, outside_cube
        and binned. The Binner of :func:`voxfill.bin_distributed` adds
        files_skipped (files that could not be opened)."""
        return dict(self._b.totals(), **getattr(self, "_extra_totals", {}))

    def merge(self, other: Binner) -> Binner:
        """Adds another Binner's records.

        Parameters
        ----------
        other : Binner
            A Binner of the same options, grid and classes.

        Returns
        -------
        Binner
            This Binner. Counts add exactly; each double-precision sum is
            this sum plus the other's, so a merged result equals one Binner
            over all records to double rounding (its float32 means and
            spreads, nT, almost always bit for bit). Merge in a fixed order
            for a bit-reproducible result.

        Raises
        ------
        TypeError
            ``other`` not a Binner.
        ValueError
            Options, grid or classes that differ (the first is named), or
            ``other`` this Binner itself.
        """
        if not isinstance(other, Binner):
            raise TypeError(f"can only merge a Binner, not {type(other).__name__}")
        self._b.merge(other._b)
        return self

    def arrays(self) -> tuple[np.ndarray, np.ndarray]:
        """The grids, computed now, in memory (see :meth:`to_dataset` for a
        lazy view).

        Returns
        -------
        mean : numpy.ndarray
            (classes..., nx, ny, nz, 4) float32: Bx, By, Bz, mean |B|; GSM,
            nT; NaN where empty. The classes are the class axes (kp, tilt,
            drivers...); x slowest, as in the grid files.
        count : numpy.ndarray
            (classes..., nx, ny, nz) int32, samples per cell.
        """
        mean, count, _ = self._b.means()
        return mean, count

    def to_dataset(self, history: str = "voxfill.Binner") -> xarray.Dataset:
        """The grids as the xarray Dataset of :func:`voxfill.grid.open_dataset`
        of the program's netCDF file of the same configuration (dimensions
        kp, tilt, each driver, x, y, z; the same coordinates, variables and
        global attributes, with this Binner's totals): means bx, by, bz,
        b_abs and their sample standard deviations bx_std, ... (nT, GSM),
        samples per cell n_samples (uint32).

        Lazy: the variables are dask arrays of one chunk per class, each
        computed when asked for (``ds.bx.sel(kp=1, tilt=10).compute()``
        computes one class of one variable), so that a Dataset of 600^3
        cells and hundreds of classes opens at once; ``ds.load()`` gives
        numpy arrays. The Dataset holds a snapshot of the cells with samples
        (about 100 bytes each) taken now: records added afterwards are not
        in it, and its totals are those of now.
        Parameters
        ----------
        history : str
            The Dataset's history attribute.

        Returns
        -------
        xarray.Dataset
            As described above: means and spreads in nT (GSM), coordinates
            in Earth radii (GSM), tilt in degrees.
        """
        from . import __version__, grid

        axes = self._b.class_axes()
        attrs = self._b.attributes(history, f"voxfill {__version__} (Python Binner)")
        cells = self._b.snapshot()
        shape = self._b.shape()
        variables = _lazy_variables(cells, axes, (shape["nx"], shape["ny"], shape["nz"]))
        return grid.dataset_of_axes(axes, -shape["x1"], variables, self.igrf, attrs)

    # Pickling (Dask ships partial results between processes): the options
    # by name and the cells with samples only.
    def __getstate__(self):
        return {"options": self._options, "state": self._b.get_state()}

    def __setstate__(self, d):
        options = d["options"]
        if not isinstance(options, dict):
            raise ValueError("not the pickle of a Binner of this version of voxfill")
        # The shipped table travels as "the default" (None): another machine
        # has its own copy at its own path; and its own cores and memory,
        # which bound its threads.
        workers = options.get("workers")
        if isinstance(workers, int) and not isinstance(workers, bool) and workers > _core.max_workers():
            options = dict(options, workers=_core.max_workers())
        self.__init__(**options)
        self._b.merge_state(d["state"])


def _lazy_variables(cells, axes, cube):
    """{name: dask array (classes..., nx, ny, nz)} of the Dataset's
    variables, one chunk per class, each read from the snapshot `cells`
    (an extension-module _ClassCells) when computed."""
    import uuid

    import dask.array as da
    from dask.highlevelgraph import HighLevelGraph

    from .grid import COUNT_VARIABLE, MEAN_VARIABLES, STD_VARIABLES

    sizes = tuple(len(a["centres"]) for a in axes)
    chunks = tuple((1,) * n for n in sizes) + tuple((n,) for n in cube)
    lead = (1,) * len(sizes)
    token = uuid.uuid4().hex
    wanted = [(name, "mean", k, np.float32) for k, name in enumerate(MEAN_VARIABLES)]
    wanted += [(name, "std", k, np.float32) for k, name in enumerate(STD_VARIABLES)]
    wanted.append((COUNT_VARIABLE, "count", 0, np.uint32))
    # The snapshot is a key of its own: a distributed scheduler ships it to
    # a worker once, not with every chunk.
    cells_key = f"voxfill-cells-{token}"
    out = {}
    for name, what, k, dtype in wanted:
        key = f"voxfill-{name}-{token}"
        layer = {(key,) + index + (0, 0, 0): (_class_block, cells_key, cls, what, k, lead)
                 for cls, index in enumerate(np.ndindex(*sizes))}
        graph = HighLevelGraph({cells_key: {cells_key: cells}, key: layer}, {cells_key: set(), key: {cells_key}})
        out[name] = da.Array(graph, key, chunks, dtype=dtype, meta=np.empty((0,) * (len(sizes) + 3), dtype))
    return out


def _class_block(cells, cls, what, k, lead):
    """One variable of one class as a chunk of shape lead + (nx, ny, nz)."""
    block = cells.counts(cls) if what == "count" else cells.values(cls, what, k)
    return block.reshape(lead + block.shape)
