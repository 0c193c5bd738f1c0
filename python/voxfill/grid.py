"""Reader of the grid builder's grid files, and their export to netCDF.

A grid file holds a header line "nx ny nz 4" and one 60-column line per cell,
x index outermost, z innermost: four means (Bx, By, Bz in GSM and the mean of
|B|, nT, written 0.ddddd E+xx in 13 columns) and the number of samples
(8 columns). Empty cells carry 1.0E30 and a count of 0; the reader gives NaN
for their means.

The files are scanned in C++ without the GIL (several files at once on
several threads): every line is checked, an empty cell is recognised by its
whole line, and only the cells with samples are decoded.

    >>> g = read_grid_dir("grid_B_Kp_mIGRF")
    >>> g.mean.shape            # (kp, tilt, x, y, z, component)
    (5, 9, 120, 120, 120, 4)
    >>> g.select(tilt=0, kp=1).count.sum()   # samples of tilt class p00, Kp class 1

Command line: ``python3 -m voxfill.grid GRID_DIR [--netcdf OUT.nc]`` prints
a summary of the directory and optionally writes the netCDF file.
"""

from __future__ import annotations

import argparse
import os
import re
import stat
import sys
import time
import warnings
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

import numpy as np
from numpy.typing import ArrayLike

from . import _core
# Earth radius the grid builder divides positions by, km (float32, the engine's own value).
from .records import EARTH_RADIUS_KM

if TYPE_CHECKING:
    import xarray

__all__ = [
    "Grid", "read_grid_file", "read_grid_dir", "grid_files", "open_dataset", "to_netcdf", "grid_from_dataset",
    "make_dataset", "dataset_of_axes", "kp_attributes", "run_attributes", "HEADER_BYTES", "LINE_BYTES",
    "KNOWN_HALF_WIDTHS", "TILT_CLASSES", "KP_CLASS_NOTATIONS", "KP_CLASS_FLAG_MEANINGS", "EARTH_RADIUS_UNIT",
    "COMPONENTS", "MEAN_VARIABLES", "STD_VARIABLES", "COUNT_VARIABLE", "RADIAL_RANGE_RE",
]

#: Bytes of the header line and of a cell line, line feeds included (the
#: grid builder's own, from the extension module).
HEADER_BYTES = _core.GRID_HEADER_BYTES
LINE_BYTES = _core.GRID_LINE_BYTES
#: Cells per axis -> half width of the cube, Earth radii: the grid builder's
#: two geometries (0.25 Re cells over +-20 Re; with Kp classes 0.3 Re over +-18 Re).
KNOWN_HALF_WIDTHS = {cube["nx"]: -float(cube["x1"]) for cube in map(_core.default_cube, (False, True))}
#: Centre of each dipole-tilt class, degrees (class 1 .. 9); a class holds the
#: tilts within 5 degrees of it.
TILT_CLASSES = np.asarray(_core.DEFAULT_TILT_CENTRES_DEG, dtype=np.int32)
#: The Kp notations of each Kp class 1 .. 5, and the names of the classes in
#: the kp coordinate's CF flag_meanings (the grid builder's own tables).
KP_CLASS_NOTATIONS = _core.kp_class_notations
KP_CLASS_FLAG_MEANINGS = _core.kp_class_flag_meanings
#: Unit of the cell coordinates of the Datasets and netCDF files: the grid
#: builder's Earth radius, written as UDUNITS-2 reads it ("6372.2 km").
EARTH_RADIUS_UNIT = _core.earth_radius_unit
COMPONENTS = ("Bx", "By", "Bz", "B")

_NAME = re.compile(r"^grid_Bxyz_(\d{3})(\d{3})(\d{3})_([mp])(\d\d)_(AKp|Kp[1-5])\.dat$")


@dataclass
class Grid:
    """Means and counts of one grid file or of a grid directory.

    mean: float32, (..., nx, ny, nz, 4): Bx, By, Bz (GSM, nT) and mean |B|;
        NaN in empty cells. For a directory the leading axes are (kp, tilt).
    count: int32, (..., nx, ny, nz): samples per cell.
    x, y, z: cell centres, Earth radii (GSM), or cell numbers from 1 when the
        geometry is not the grid builder's and no bounds were given.
    tilt: tilt-class centres, degrees; kp: Kp classes (1..5), or [0] for a run
        without Kp classes ("AKp": all Kp values). A grid read from one file
        holds the class its file name tells, or none (empty arrays) when the
        name is not the grid builder's.
    igrf_subtracted: True when the run subtracted the IGRF field (its
        directory name ends in _mIGRF), so that the means are of B - B_IGRF;
        False for grid_B and grid_B_Kp; None when the directory name does not
        tell.
    class_label: the class of a grid of one class of other classes than the
        grid builder's own (configured edges, drivers), in words.
    """

    mean: np.ndarray
    count: np.ndarray
    x: np.ndarray
    y: np.ndarray
    z: np.ndarray
    tilt: np.ndarray = field(default_factory=lambda: TILT_CLASSES.copy())
    kp: np.ndarray = field(default_factory=lambda: np.array([0], np.int32))
    units: str = "Earth radii"
    source: str = ""
    igrf_subtracted: bool = None
    #: The class of a one-class grid in words, when its classes are not the
    #: grid builder's own tilt and Kp classes (plot titles); "" otherwise.
    class_label: str = ""

    def select(self, tilt: float | None = None, kp: float | None = None) -> Grid:
        """The 3-D grid of one tilt class and one Kp class.

        Parameters
        ----------
        tilt : float, optional
            Tilt-class centre, degrees: -40, -30, ..., 40; default 0.
        kp : float, optional
            Kp class 1..5, default 1; ignored for a run without Kp classes.

        Returns
        -------
        Grid
            Means (nT) and counts of the class; a grid of one class is
            itself.

        Raises
        ------
        ValueError
            A class the grid does not have.
        """
        if self.mean.ndim == 4:
            for name, want, have in (("tilt", tilt, self.tilt), ("Kp", kp, self.kp)):
                if want is not None and (have.size != 1 or want != have[0]):
                    raise ValueError(f"no {name} class {want} in a grid of one class; its {name} class: "
                                     f"{[int(v) for v in have]}")
            return self
        tilt = 0 if tilt is None else tilt
        kp = 1 if kp is None else kp
        if tilt not in self.tilt:
            raise ValueError(f"no tilt class {tilt}; classes: {[int(t) for t in self.tilt]}")
        it = int(np.flatnonzero(self.tilt == tilt)[0])
        if self.kp.size == 1:
            ik = 0
        elif kp in self.kp:
            ik = int(np.flatnonzero(self.kp == kp)[0])
        else:
            raise ValueError(f"no Kp class {kp}; classes: {[int(k) for k in self.kp]}")
        return Grid(self.mean[ik, it], self.count[ik, it], self.x, self.y, self.z,
                    self.tilt[it:it + 1], self.kp[ik:ik + 1], self.units, self.source,
                    self.igrf_subtracted)

    def builder_geometry(self) -> bool:
        """Whether this is a whole run on the grid builder's cube.

        Returns
        -------
        bool
            (kp, tilt, x, y, z) with all tilt classes and the Kp classes of
            one option, on the cube of that option (Earth radii).
        """
        if self.count.ndim != 5 or self.tilt.tolist() != TILT_CLASSES.tolist():
            return False
        n = self.count.shape[-1]
        kp_classes = self.kp.tolist() == [1, 2, 3, 4, 5]
        return (kp_classes or self.kp.tolist() == [0]) and self.count.shape[-3:] == (n, n, n) and \
            n == _cube(kp_classes)[2] and self.units == "Earth radii"

    def to_xarray(self) -> xarray.Dataset:
        """An xarray Dataset with variables bx, by, bz, b_abs (float32, nT)
        and n_samples, coordinates in Earth radii of 6372.2 km (or cell
        numbers), tilt in degrees: for a whole run, :func:`make_dataset`'s
        layout (that of the program's netCDF file); otherwise the grid's own
        axes. A Grid holds no spread: the Dataset has no ``*_std``.

        Returns
        -------
        xarray.Dataset
            The Dataset described above.
        """
        import xarray as xr

        if self.builder_geometry():
            kp_classes = self.kp.tolist() == [1, 2, 3, 4, 5]
            return make_dataset(self.mean, self.count, kp_classes, bool(self.igrf_subtracted))

        dims = ("x", "y", "z")
        if self.mean.ndim == 6:
            dims = ("kp", "tilt") + dims
        re_axes = self.units == "Earth radii"
        texts = _core.netcdf_variable_attributes(bool(self.igrf_subtracted))
        coords = {}
        for name, centres in (("x", self.x), ("y", self.y), ("z", self.z)):
            coords[name] = (name, centres, {
                "units": texts[name]["units"] if re_axes else "1",
                "long_name": (texts[name]["long_name"] if re_axes
                              else f"cell number along {name.upper()} GSM, from 1")})
        if self.mean.ndim == 6:
            coords["tilt"] = ("tilt", self.tilt, {
                "units": "degree", "long_name": "dipole tilt class centre (class: within 5 degrees)"})
            coords["kp"] = ("kp", self.kp, kp_attributes(self.kp))
        data = {}
        for c, name in enumerate(MEAN_VARIABLES):
            long = "mean of the magnitude |B|" if c == 3 else f"mean {COMPONENTS[c]}, GSM"
            data[name] = (dims, self.mean[..., c], {"units": texts[name]["units"], "long_name": long})
        data[COUNT_VARIABLE] = (dims, self.count, texts[COUNT_VARIABLE])
        return xr.Dataset(data, coords, attrs={"source": self.source,
                                               "title": "voxfill mean magnetic field grids"})


def _axis(n, bounds):
    if bounds is not None:
        lo, hi = bounds
        d = (hi - lo) / n
        return (lo + (np.arange(n) + 0.5) * d).astype(np.float64), True
    if n in KNOWN_HALF_WIDTHS:
        return _axis_and_bounds(KNOWN_HALF_WIDTHS[n], n)[0], True
    return np.arange(1, n + 1, dtype=np.float64), False


def _read_into(path, mean_out, count_out):
    """Reads one grid file into the (nx, ny, nz, 4) and (nx, ny, nz) arrays
    given (mean_out NaN, count_out 0), or into new ones when they are None.
    Returns the two arrays."""
    nx, ny, nz = _peek_header(path)
    if mean_out is None:
        mean_out = np.full((nx, ny, nz, 4), np.nan, np.float32)
        count_out = np.zeros((nx, ny, nz), np.int32)
    elif count_out.shape != (nx, ny, nz):
        raise ValueError(f"{path}: {nx} x {ny} x {nz} cells, the other files of the directory "
                         f"{count_out.shape}")
    _core.read_grid_cells(path, mean_out, count_out)
    return mean_out, count_out


def read_grid_file(path: str | os.PathLike, bounds: ArrayLike | None = None) -> Grid:
    """One grid file as a :class:`Grid` of shape (nx, ny, nz).

    Parameters
    ----------
    path : str or os.PathLike
        The grid file.
    bounds : array_like, optional
        ((x1, x2), (y1, y2), (z1, z2)), GSM, Earth radii, for a geometry
        other than the grid builder's two; cell numbers are given otherwise.

    Returns
    -------
    Grid
        Means (nT, NaN where empty) and counts of the file's class.

    Raises
    ------
    OSError
        A file that cannot be opened.
    ValueError
        Not a regular file, a header that is not a grid file's, a size that
        is not its cells', a bad cell line (naming the file and line).
    """
    path = os.fspath(path)
    mean, count = _read_into(path, None, None)
    m = _NAME.match(os.path.basename(path))
    if m:
        tilt, kp = _class_of(m)
        tilt, kp = np.array([tilt], np.int32), np.array([kp], np.int32)
    else:
        tilt, kp = np.zeros(0, np.int32), np.zeros(0, np.int32)
    return _grid(mean, count, bounds, path, tilt, kp, _igrf_subtracted(os.path.dirname(os.path.abspath(path))))


def _grid(mean, count, bounds, source, tilt=None, kp=None, igrf_subtracted=None):
    nx, ny, nz = count.shape[-3:]
    axes = [_axis(n, None if bounds is None else bounds[i]) for i, n in enumerate((nx, ny, nz))]
    units = "Earth radii" if all(a[1] for a in axes) else "cell number"
    g = Grid(mean, count, axes[0][0], axes[1][0], axes[2][0], units=units, source=source,
             igrf_subtracted=igrf_subtracted)
    if tilt is not None:
        g.tilt, g.kp = tilt, kp
    return g


def _class_of(match):
    """(tilt-class centre in degrees, Kp class or 0) of a matched file name."""
    tilt = int(match.group(5)) * (-1 if match.group(4) == "m" else 1)
    kp = 0 if match.group(6) == "AKp" else int(match.group(6)[2])
    return tilt, kp


def _igrf_subtracted(directory):
    """Whether the grid builder's directory name says the IGRF field was
    subtracted: True (..._mIGRF), False (grid_B, grid_B_Kp) or None."""
    name = os.path.basename(os.path.normpath(directory))
    if name.endswith("_mIGRF"):
        return True
    return False if name in ("grid_B", "grid_B_Kp") else None


def grid_files(directory: str | os.PathLike) -> dict[tuple[int, int], str]:
    """The grid files of a directory, by class.

    Parameters
    ----------
    directory : str or os.PathLike
        A grid directory.

    Returns
    -------
    dict
        {(kp class or 0, tilt-class centre in degrees): path} (0: a run
        without Kp classes).

    Raises
    ------
    OSError
        A directory that cannot be listed.
    """
    found = {}
    for name in sorted(os.listdir(directory)):
        m = _NAME.match(name)
        if m:
            tilt, kp = _class_of(m)
            found[(kp, tilt)] = os.path.join(directory, name)
    return found


def read_grid_dir(directory: str | os.PathLike, bounds: ArrayLike | None = None, workers: int = 2,
                  tilts: ArrayLike | None = None, kps: ArrayLike | None = None) -> Grid:
    """Every grid file of a directory (grid_B, grid_B_Kp_mIGRF, ...) as one
    :class:`Grid`.

    Parameters
    ----------
    directory : str or os.PathLike
        The grid directory.
    bounds : array_like, optional
        As :func:`read_grid_file`.
    workers : int
        Threads reading the files.
    tilts, kps : array_like, optional
        Only these tilt classes (centres, degrees) and Kp classes (1..5), in
        the order given; a full Kp run takes 1.6 GB in memory.

    Returns
    -------
    Grid
        mean (kp, tilt, nx, ny, nz, 4), nT, and count (kp, tilt, nx, ny,
        nz). A class whose file is missing stays empty (NaN, 0) with a
        warning.

    Raises
    ------
    FileNotFoundError
        No grid files in the directory.
    ValueError
        Files of runs with and without Kp classes, classes the run does not
        have, files of different cubes, or a file :func:`read_grid_file`
        refuses.
    """
    directory = os.fspath(directory)
    files = grid_files(directory)
    if not files:
        raise FileNotFoundError(f"{directory}: no grid files (grid_Bxyz_*.dat)")
    kps_present = sorted({k for k, _ in files})
    if 0 in kps_present and len(kps_present) > 1:
        raise ValueError(f"{directory}: grid files of runs with and without Kp classes")
    nx, ny, nz = _peek_header(next(iter(files.values())))
    in_run = [0] if kps_present == [0] else [1, 2, 3, 4, 5]
    kps = in_run if kps is None or in_run == [0] else [int(k) for k in np.atleast_1d(kps)]
    tilt_list = TILT_CLASSES if tilts is None else np.atleast_1d(np.asarray(tilts, np.int32))
    for value, known, what in ((kps, in_run, "Kp class"), (tilt_list, TILT_CLASSES, "tilt class")):
        unknown = [int(v) for v in value if v not in known]
        if unknown:
            raise ValueError(f"no {what} {unknown}; classes: {[int(k) for k in known]}")
    mean = np.full((len(kps), tilt_list.size, nx, ny, nz, 4), np.nan, np.float32)
    count = np.zeros((len(kps), tilt_list.size, nx, ny, nz), np.int32)
    jobs, missing = [], []
    for ik, kp in enumerate(kps):
        for it, tilt in enumerate(tilt_list):
            path = files.get((kp, int(tilt)))
            if path is None:
                missing.append(f"tilt {int(tilt)} Kp class {kp}")
            else:
                jobs.append((path, mean[ik, it], count[ik, it]))
    if missing:
        warnings.warn(f"{directory}: no grid file for {', '.join(missing)}: left empty")
    with ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        for _ in pool.map(lambda j: _read_into(*j), jobs):
            pass
    return _grid(mean, count, bounds, directory, tilt_list.astype(np.int32), np.array(kps, np.int32),
                 _igrf_subtracted(directory))


def _peek_header(path):
    # Opened without blocking and checked before reading: a FIFO (or a
    # device) named like a grid file would otherwise wait for a writer forever.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise ValueError(f"{path}: not a regular file but {_file_kind(info.st_mode)}")
        size = info.st_size
        raw = os.read(fd, HEADER_BYTES)
    finally:
        os.close(fd)
    nx, ny, nz = _header_numbers(path, raw)
    expected = HEADER_BYTES + LINE_BYTES * nx * ny * nz
    if size != expected:
        raise ValueError(f"{path}: {size} bytes, a grid of {nx} x {ny} x {nz} cells has {expected}")
    return nx, ny, nz


def _file_kind(mode):
    for test, kind in ((stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device")):
        if test(mode):
            return kind
    return "a special file"


def _header_numbers(path, raw):
    try:
        if len(raw) != HEADER_BYTES or raw[-1:] != b"\n":
            raise ValueError
        nx, ny, nz, nv = int(raw[0:8]), int(raw[9:17]), int(raw[18:26]), int(raw[27:28])
    except ValueError:
        raise ValueError(f"{path}: not a grid file (header line {raw!r})") from None
    if nv != 4 or min(nx, ny, nz) < 1:
        raise ValueError(f"{path}: not a grid file (header line {raw!r})")
    return nx, ny, nz


#: Names of the four mean variables of a Dataset, in component order, of
#: their sample standard deviations, and of the samples per cell (not
#: "count": xarray's Dataset.count method would hide it from ``ds.count``):
#: the netCDF writer's own.
MEAN_VARIABLES = tuple(_core.MEAN_VARIABLES)
STD_VARIABLES = tuple(name + _core.STD_SUFFIX for name in MEAN_VARIABLES)
COUNT_VARIABLE = _core.COUNT_VARIABLE
#: Bounds of the radial range of the binned records, Earth radii (float32
#: values, as the grid builder compares distances with them).
RADIAL_RANGE_RE = _core.RADIAL_RANGE_RE


def _cube(kp_classes):
    """(half width, cell edge in Earth radii, cells per axis) of the grid
    builder's cube with or without Kp classes."""
    cube = _core.default_cube(bool(kp_classes))
    return -float(cube["x1"]), float(cube["dx"]), cube["nx"]


def _axis_and_bounds(a, n):
    """Cell centres and bounds of an axis of n cells over [-a, a], Earth radii,
    computed as the program's netCDF writer computes them."""
    d = 2.0 * a / n
    i = np.arange(n, dtype=np.float64)
    return -a + (i + 0.5) * d, np.stack([-a + i * d, -a + (i + 1) * d], axis=1)


def kp_attributes(kp: ArrayLike) -> dict:
    """Attributes of a kp coordinate of these values.

    Parameters
    ----------
    kp : array_like of int
        Kp classes (1..5), or the single class 0 of a run without Kp
        classes.

    Returns
    -------
    dict
        long_name, the classes as CF flags (flag_values, flag_meanings) and
        their Kp notations, as the program's writer names them.
    """
    kp = np.asarray(kp, np.int32)
    # One value as a scalar: as xarray reads a one-value attribute of a file.
    flags = kp if kp.size > 1 else kp[0]
    if kp.tolist() == [0]:
        return {"long_name": "Kp class (0: all Kp values)", "flag_values": flags,
                "flag_meanings": _core.all_kp_flag_meaning, "notations": "0: all Kp values"}
    return {"long_name": "Kp class", "flag_values": flags,
            "flag_meanings": " ".join(KP_CLASS_FLAG_MEANINGS[k - 1] for k in kp),
            "notations": "; ".join(f"{k}: {KP_CLASS_NOTATIONS[k - 1]}" for k in kp)}


def run_attributes(kp_classes: bool, igrf_subtracted: bool, history: str = "", source: str = "",
                   totals: dict | None = None) -> dict:
    """The global attributes of a run's Dataset and netCDF file, as the
    program's writer makes them (taken from the extension).

    Parameters
    ----------
    kp_classes, igrf_subtracted : bool
        The run's options (the grid builder's own grid and classes).
    history, source : str
        How and by what the grids were made.
    totals : dict, optional
        The totals known: files_read, records_read, records_in_radial_range,
        records_unreadable, records_tilt_beyond_45_degrees,
        records_rejected_by_tilt_check, records_without_kp,
        records_outside_cube, records_binned (numbers of records; the five
        before records_binned and it add up to records_in_radial_range),
        first_record_time, last_record_time (ISO, UT).

    Returns
    -------
    dict
        Name: value (str, or numpy int64 and float32 scalars), in the
        file's order.
    """
    attrs = _core.config_attributes(bool(kp_classes), bool(igrf_subtracted), history, source)
    for key, value in (totals or {}).items():
        attrs[key] = value if isinstance(value, str) else np.int64(value)
    return attrs


def make_dataset(mean: ArrayLike, count: ArrayLike, kp_classes: bool, igrf_subtracted: bool, attrs: dict | None = None,
                 std: ArrayLike | None = None) -> xarray.Dataset:
    """The xarray Dataset of a run, laid out as the program's netCDF file:
    dimensions (kp, tilt, x, y, z); bx, by, bz, b_abs float32 (nT, NaN where
    empty), with std their sample standard deviations bx_std, by_std,
    bz_std, b_abs_std (float32, nT, n - 1 in the denominator, NaN below 2
    samples), and n_samples uint32; coordinates in Earth radii of 6372.2 km
    (GSM) with bounds, tilt classes in degrees with bounds, Kp classes as CF
    flags (0: all Kp values).

    A run of another grid or other classes: :func:`dataset_of_axes`.

    Parameters
    ----------
    mean : array_like
        (kp, tilt, nx, ny, nz, 4) float32, nT, on the grid builder's cube
        (120 cells with Kp classes, else 160).
    count : array_like
        (kp, tilt, nx, ny, nz), samples per cell.
    kp_classes, igrf_subtracted : bool
        The run's options.
    attrs : dict, optional
        The global attributes (default: :func:`run_attributes` of the
        options).
    std : array_like, optional
        Shaped like mean, nT, or None for no spread variables.

    Returns
    -------
    xarray.Dataset
        The Dataset described above.

    Raises
    ------
    ValueError
        Arrays not of the grid builder's cube and classes, or of shapes that
        do not match, naming them.
    """
    mean = np.asarray(mean, np.float32)
    count = np.asarray(count)
    nkp, ntilt, nx, ny, nz = count.shape
    a, _, n = _cube(kp_classes)
    if (nx, ny, nz) != (n, n, n) or ntilt != TILT_CLASSES.size or nkp != (5 if kp_classes else 1):
        raise ValueError(f"count of shape {count.shape} is not the grid builder's "
                         f"({5 if kp_classes else 1}, 9, {n}, {n}, {n}) for kp_classes={bool(kp_classes)}")
    if mean.shape != count.shape + (4,):
        raise ValueError(f"mean of shape {mean.shape} does not match count of shape {count.shape} + (4,)")
    if std is not None:
        std = np.asarray(std, np.float32)
        if std.shape != mean.shape:
            raise ValueError(f"std of shape {std.shape} does not match mean of shape {mean.shape}")
    kp = np.arange(1, 6) if kp_classes else np.zeros(1)
    axes = [{"name": "kp", "centres": kp, "bounds": np.stack([kp, kp], axis=1), "units": "1",
             "long_name": "Kp class" if kp_classes else "Kp class (0: all Kp values)", "own_classes": True},
            {"name": "tilt", "centres": TILT_CLASSES, "bounds": np.stack([TILT_CLASSES - 5, TILT_CLASSES + 5], axis=1),
             "units": "degree", "long_name": "dipole tilt class centre", "own_classes": True}]
    variables = {name: mean[..., k] for k, name in enumerate(MEAN_VARIABLES)}
    if std is not None:
        variables.update({name: std[..., k] for k, name in enumerate(STD_VARIABLES)})
    variables[COUNT_VARIABLE] = count.astype(np.uint32, copy=False)
    return dataset_of_axes(axes, a, variables, igrf_subtracted,
                           run_attributes(kp_classes, igrf_subtracted) if attrs is None else attrs)


def _class_coordinates(axes):
    """Coordinates and bounds of class axes (dicts as
    :attr:`voxfill.Binner.class_axes` gives them), as the program's netCDF
    writer makes them: the grid builder's own Kp classes as CF flags, its
    own tilt classes as whole degrees with whole bounds, any other axis as
    float64 centres and bounds in its units."""
    coords, bounds = {}, {}
    for axis in axes:
        name = axis["name"]
        if axis["own_classes"] and name == "kp":
            kp = np.asarray(axis["centres"]).astype(np.int32)
            coords[name] = (name, kp, kp_attributes(kp))
            continue
        dtype = np.int32 if axis["own_classes"] else np.float64
        units = {"units": axis["units"]} if axis["units"] else {}
        coords[name] = (name, np.asarray(axis["centres"]).astype(dtype),
                        {**units, "long_name": axis["long_name"], "bounds": f"{name}_bnds"})
        bounds[f"{name}_bnds"] = ((name, "nv"), np.asarray(axis["bounds"]).reshape(-1, 2).astype(dtype), units)
    return coords, bounds


def dataset_of_axes(axes: list[dict], half_width: float, variables: dict, igrf_subtracted: bool,
                    attrs: dict) -> xarray.Dataset:
    """The Dataset of a run of any grid and classes, laid out as the
    program's netCDF file: dimensions (class axes..., x, y, z).

    Parameters
    ----------
    axes : list of dict
        The class axes, slowest first (dicts of name, centres, bounds,
        units, long_name, own_classes: :attr:`voxfill.Binner.class_axes`).
    half_width : float
        Of the cube, Earth radii (cells of 2 half_width / n).
    variables : dict
        {name: array (classes..., nx, ny, nz)}, numpy or dask, of the names
        in MEAN_VARIABLES, STD_VARIABLES (optional) and COUNT_VARIABLE;
        means and spreads in nT.
    igrf_subtracted : bool
        Whether the means are of B - B_IGRF (the long names say so).
    attrs : dict
        The global attributes.

    Returns
    -------
    xarray.Dataset
        The Dataset, coordinates GSM in Earth radii.
    """
    import xarray as xr

    count = variables[COUNT_VARIABLE]
    cube = count.shape[-3:]
    dims = tuple(a["name"] for a in axes) + ("x", "y", "z")
    coords, data = _class_coordinates(axes)
    # The writer's own attributes of the cube's coordinates and variables.
    texts = _core.netcdf_variable_attributes(bool(igrf_subtracted))
    for name, cells in zip(("x", "y", "z"), cube):
        centres, bounds = _axis_and_bounds(half_width, cells)
        coords[name] = (name, centres, texts[name])
        data[f"{name}_bnds"] = ((name, "nv"), bounds, texts[f"{name}_bnds"])
    filled = []
    for k, name in enumerate(MEAN_VARIABLES):
        data[name] = (dims, variables[name], texts[name])
        filled.append(name)
        if STD_VARIABLES[k] in variables:
            data[STD_VARIABLES[k]] = (dims, variables[STD_VARIABLES[k]], texts[STD_VARIABLES[k]])
            filled.append(STD_VARIABLES[k])
    data[COUNT_VARIABLE] = (dims, count, texts[COUNT_VARIABLE])
    ds = xr.Dataset(data, coords, attrs=dict(attrs))
    for name in filled:
        ds[name].encoding["_FillValue"] = np.float32(np.nan)
    return ds


def _options_of_directory(directory):
    """(kp_classes, igrf_subtracted) from a grid directory's name."""
    name = os.path.basename(os.path.normpath(directory))
    m = re.fullmatch(r"grid_B(_Kp)?(_mIGRF)?", name)
    if not m:
        raise ValueError(f"{directory}: not a grid directory of the grid builder "
                         "(grid_B, grid_B_mIGRF, grid_B_Kp or grid_B_Kp_mIGRF)")
    return m.group(1) is not None, m.group(2) is not None


def _dataset_of_directory(directory, workers=2):
    # Text grid files hold no spread. The Dataset then has no *_std variables
    # rather than all-NaN ones: NaN there says "fewer than 2 samples", which
    # would be false, and `"bx_std" in ds` tells a reader what it has.
    kp_classes, igrf = _options_of_directory(directory)
    g = read_grid_dir(directory, workers=workers)
    if g.kp.tolist() != ([1, 2, 3, 4, 5] if kp_classes else [0]):
        raise ValueError(f"{directory}: its grid files do not match its name's Kp option")
    attrs = run_attributes(kp_classes, igrf, history=f"read from the text grid directory {directory}",
                           source="voxfill text grid files",
                           totals={"records_binned": int(g.count.sum(dtype=np.int64))})
    return make_dataset(g.mean, g.count, kp_classes, igrf, attrs)


def open_dataset(path: str | os.PathLike, workers: int = 2) -> xarray.Dataset:
    """A run's grids as an xarray Dataset.

    Parameters
    ----------
    path : str or os.PathLike
        Its text grid directory (grid_B, grid_B_mIGRF, grid_B_Kp,
        grid_B_Kp_mIGRF; the options are taken from its name) or its netCDF
        file.
    workers : int
        Threads reading text grid files.

    Returns
    -------
    xarray.Dataset
        The same dimensions, coordinates (GSM, Earth radii; tilt, degrees)
        and attributes either way (a text directory does not record the
        run's totals other than the binned samples, its first and last
        times, nor its history; nor the spread of the cells: no ``*_std``
        variables); means in nT. The samples per cell are ``n_samples``,
        also in a file of an earlier version that called them ``count``. A
        netCDF file opens lazily: its variables are dask arrays of one chunk
        per class (kp, tilt, drivers...), read when computed; ``.load()``
        reads them all.

    Raises
    ------
    OSError
        A path that cannot be read.
    ValueError
        Not a regular file nor a grid directory, or files that do not match
        the directory's name.
    """
    import xarray as xr

    path = os.fspath(path)
    if os.path.isdir(path):
        return _dataset_of_directory(path, workers)
    # The netCDF library opens what it is given: a FIFO would wait for a
    # writer forever, a device be read as a file.
    mode = os.stat(path).st_mode
    if not stat.S_ISREG(mode):
        raise ValueError(f"{path}: not a regular file but {_file_kind(mode)}")
    # Lazily, one dask chunk per class (the file's own chunks of 16 cells
    # per axis would make hundreds of thousands of tasks for a fine grid).
    with xr.open_dataset(path) as probe:
        counts = [probe[n] for n in (COUNT_VARIABLE, "count") if n in probe.variables]
        chunks = ({d: (-1 if d in ("x", "y", "z") else 1) for d in counts[0].dims} if counts else {})
    return _renamed_count(xr.open_dataset(path, chunks=chunks))


def _renamed_count(ds):
    """The Dataset with an earlier version's ``count`` variable as n_samples
    (closing the renamed one closes the file of ``ds``)."""
    if "count" in ds.variables and COUNT_VARIABLE not in ds.variables:
        renamed = ds.rename_vars({"count": COUNT_VARIABLE})
        renamed.set_close(ds.close)
        return renamed
    return ds


def grid_from_dataset(ds: xarray.Dataset | str | os.PathLike, source: str | None = None) -> Grid:
    """A :class:`Grid` (kp, tilt, x, y, z) of a run's Dataset.

    Parameters
    ----------
    ds : xarray.Dataset or str or os.PathLike
        The Dataset (:func:`open_dataset`, :meth:`voxfill.Binner.to_dataset`)
        or the path of a run's netCDF file.
    source : str, optional
        What the Grid says it comes from (default: the file, or the
        Dataset's history).

    Returns
    -------
    Grid
        Means (nT), counts and coordinates (GSM, Earth radii; tilt,
        degrees).

    Raises
    ------
    ValueError
        A Dataset with other class axes than kp and tilt.
    """
    if isinstance(ds, (str, os.PathLike)):
        import xarray as xr

        with xr.open_dataset(ds) as opened:
            return grid_from_dataset(opened.load(), os.fspath(ds))
    ds = _renamed_count(ds)
    others = [d for d in ds[COUNT_VARIABLE].dims if d not in ("kp", "tilt", "x", "y", "z")]
    if others:
        raise ValueError(f"a Grid holds Kp and tilt classes only: select one class of {', '.join(others)} first "
                         f"(ds.isel({others[0]}=0))")
    mean = np.stack([ds[name].values for name in MEAN_VARIABLES], axis=-1).astype(np.float32, copy=False)
    igrf = ds.attrs.get("igrf_subtracted")
    return Grid(mean, ds[COUNT_VARIABLE].values.astype(np.int32), ds["x"].values, ds["y"].values, ds["z"].values,
                ds["tilt"].values.astype(np.int32), ds["kp"].values.astype(np.int32), units="Earth radii",
                source=source or ds.attrs.get("history", ""),
                igrf_subtracted=None if igrf is None else igrf == "yes")


def to_netcdf(grid: Grid | xarray.Dataset | str | os.PathLike, out_path: str | os.PathLike,
              complevel: int = _core.NETCDF_DEFLATE_LEVEL) -> str | os.PathLike:
    """Writes a run's grids to one netCDF-4 file by the program's own writer.

    Parameters
    ----------
    grid : Grid or xarray.Dataset or str or os.PathLike
        Its text grid directory, a Dataset of
        :func:`make_dataset`/:func:`open_dataset`/:meth:`voxfill.Binner.to_dataset`
        (of any class axes), or a 6-D :class:`Grid` of a directory; a Grid
        of another geometry is written with its own axes by xarray.
    out_path : str or os.PathLike
        The file, written to a temporary beside it and renamed.
    complevel : int
        Deflate level, 0 to 9 (default the program's).

    Returns
    -------
    str or os.PathLike
        ``out_path``.

    Raises
    ------
    OSError
        A file that cannot be written (no temporary is left).
    ValueError
        A Dataset not laid out as the program's netCDF file.
    TypeError
        A global attribute of a type the file cannot hold, named.

    Notes
    -----
    The layout is the program's: chunks of one class and
    ``_core.NETCDF_CHUNK_CELLS`` cells per axis, deflate with shuffle;
    chunks without samples are not written and read back as NaN means and
    zero counts. The spreads (``*_std``) are written when the Dataset has
    them (a Binner's, a netCDF file's), not for text grids, which hold none.
    """
    if isinstance(grid, Grid) and not grid.builder_geometry():
        # Another geometry (a test cube, a single class): the grid's own
        # axes, which the program's layout cannot hold.
        cube = tuple(grid.count.shape[-3:])
        lead = (1,) * (grid.count.ndim - 3)
        encoding = {v: {"zlib": True, "complevel": complevel, "chunksizes": lead + cube, "shuffle": True}
                    for v in MEAN_VARIABLES + (COUNT_VARIABLE,)}
        grid.to_xarray().to_netcdf(out_path, engine="netcdf4", encoding=encoding)
        return out_path
    if isinstance(grid, Grid):
        ds = grid.to_xarray()
    elif isinstance(grid, (str, os.PathLike)):
        ds = _dataset_of_directory(os.fspath(grid))
    else:
        ds = _renamed_count(grid)
    out_path = os.fspath(out_path)
    lead = ds[COUNT_VARIABLE].dims[:-3]
    spreads = all(name in ds.variables for name in STD_VARIABLES)
    cube = ("x", "y", "z")
    if "x_bnds" not in ds.variables:
        raise ValueError("the Dataset is not laid out as the program's netCDF file (no x_bnds)")
    half_width = [float(-ds[f"{name}_bnds"].values[0, 0]) for name in cube]
    writer = _core._NetcdfWriter(out_path, _class_axes_of(ds, lead), [ds.sizes[name] for name in cube], half_width,
                                 ds.attrs.get("igrf_subtracted") == "yes", spreads, complevel,
                                 _attribute_rows(ds.attrs))
    # A class at a time (a lazy Dataset computes one class per variable); a
    # class without samples is not read further.
    for cls, index in enumerate(np.ndindex(*(ds.sizes[d] for d in lead))):
        at = dict(zip(lead, index))

        def values(name):
            return ds[name].isel(at).transpose(*cube).values

        counts = values(COUNT_VARIABLE)
        if not counts.any():
            continue
        writer.write_class(cls, [values(name) for name in MEAN_VARIABLES],
                           [values(name) for name in STD_VARIABLES] if spreads else None, counts)
    writer.finish()
    return out_path


def _class_axes_of(ds, lead):
    """The class axes of a Dataset laid out as the program's netCDF file, as
    the extension module takes them (:attr:`voxfill.Binner.class_axes`): the
    grid builder's own classes are whole numbers (tilt) or CF flags (kp)."""
    axes = []
    for name in lead:
        coord = ds[name]
        centres = coord.values.astype(np.float64)
        bounds_name = f"{name}_bnds"
        bounds = (ds[bounds_name].values.astype(np.float64) if bounds_name in ds.variables
                  else np.stack([centres, centres], axis=1))
        axes.append({"name": name, "centres": centres, "bounds": bounds,
                     "units": str(coord.attrs.get("units", "")), "long_name": str(coord.attrs.get("long_name", name)),
                     "own_classes": "flag_values" in coord.attrs or coord.dtype.kind in "iu"})
    return axes


#: netCDF types of the global attributes the program's writer takes.
_ATTRIBUTE_TYPES = ("int32", "int64", "float32", "float64")


def _attribute_rows(attrs):
    """Global attributes as the extension module takes them: (name, kind,
    value), kind "text" or a netCDF type of :data:`_ATTRIBUTE_TYPES`."""
    rows = []
    for name, value in attrs.items():
        if isinstance(value, str):
            rows.append((name, "text", value))
            continue
        values = np.asarray(value)
        if isinstance(value, (bool, np.bool_)) or values.dtype.name not in _ATTRIBUTE_TYPES:
            raise TypeError(f"attribute {name!r}: {values.dtype} {value!r} is not text nor one of "
                            f"{', '.join(_ATTRIBUTE_TYPES)}")
        rows.append((name, values.dtype.name, [float(v) for v in values.ravel()]))
    return rows


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(prog="python3 -m voxfill.grid",
                                 description="Summary of a grid directory; optional netCDF export laid out as "
                                             "the program's own netCDF file (options taken from the directory "
                                             "name).")
    ap.add_argument("grid_dir")
    ap.add_argument("--netcdf", metavar="OUT.nc", help="write the grids to this compressed netCDF file")
    args = ap.parse_args(argv)
    start = time.perf_counter()
    g = read_grid_dir(args.grid_dir)
    took = time.perf_counter() - start
    files = len(grid_files(args.grid_dir))
    print(f"{args.grid_dir}: {files} files, {g.count.shape[-3:]} cells per class, "
          f"{int((g.count > 0).sum())} filled cells, {int(g.count.sum())} samples; read in {took:.2f} s")
    if args.netcdf:
        start = time.perf_counter()
        kp_classes, igrf = _options_of_directory(args.grid_dir)
        attrs = run_attributes(kp_classes, igrf,
                               history=f"python3 -m voxfill.grid {args.grid_dir} --netcdf {args.netcdf}",
                               source="voxfill text grid files",
                               totals={"records_binned": int(g.count.sum(dtype=np.int64))})
        to_netcdf(make_dataset(g.mean, g.count, kp_classes, igrf, attrs), args.netcdf)
        print(f"{args.netcdf}: {os.path.getsize(args.netcdf)} bytes, written in "
              f"{time.perf_counter() - start:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
