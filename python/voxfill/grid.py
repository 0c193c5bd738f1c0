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

import argparse
import os
import re
import stat
import sys
import time
import warnings
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

import numpy as np

from . import _core

#: Bytes of the header line and of a cell line, line feeds included.
HEADER_BYTES = 29
LINE_BYTES = 61
#: Cells per axis -> half width of the cube, Earth radii: the grid builder's
#: two geometries (0.25 Re cells over +-20 Re; with Kp classes 0.3 Re over +-18 Re).
KNOWN_HALF_WIDTHS = {160: 20.0, 120: 18.0}
#: Centre of each dipole-tilt class, degrees (class 1 .. 9); a class holds the
#: tilts within 5 degrees of it.
TILT_CLASSES = np.arange(-40, 41, 10, dtype=np.int32)
#: The Kp notations of each Kp class 1 .. 5.
KP_CLASS_NOTATIONS = ("0o to 1-", "1o to 2o", "2+ to 3+", "4- to 5-", "5o to 9o")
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

    def select(self, tilt=0, kp=1):
        """The 3-D grid of one tilt class (its centre, degrees: -40, -30, ...,
        40) and one Kp class (1..5; ignored for a run without Kp classes)."""
        if self.mean.ndim == 4:
            return self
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

    def to_xarray(self):
        """An xarray Dataset with variables bx, by, bz, b (float32, nT) and
        count (int32), coordinates in Earth radii, tilt in degrees."""
        import xarray as xr

        dims = ("x", "y", "z")
        if self.mean.ndim == 6:
            dims = ("kp", "tilt") + dims
        coords = {"x": ("x", self.x, {"units": self.units, "long_name": "cell centre, X GSM"}),
                  "y": ("y", self.y, {"units": self.units, "long_name": "cell centre, Y GSM"}),
                  "z": ("z", self.z, {"units": self.units, "long_name": "cell centre, Z GSM"})}
        if self.mean.ndim == 6:
            coords["tilt"] = ("tilt", self.tilt, {
                "units": "degree", "long_name": "dipole tilt class centre (class: within 5 degrees)"})
            coords["kp"] = ("kp", self.kp, {
                "long_name": "Kp class (0: all Kp values)",
                "notations": "; ".join(f"{i + 1}: {n}" for i, n in enumerate(KP_CLASS_NOTATIONS))})
        data = {}
        for c, name in enumerate(("bx", "by", "bz", "b")):
            long = ("mean of the magnitude |B|" if name == "b"
                    else f"mean {COMPONENTS[c]}, GSM")
            data[name] = (dims, self.mean[..., c], {"units": "nT", "long_name": long})
        data["count"] = (dims, self.count, {"long_name": "number of samples in the cell"})
        return xr.Dataset(data, coords, attrs={"source": self.source,
                                               "title": "voxfill mean magnetic field grids"})


def _axis(n, bounds):
    if bounds is not None:
        lo, hi = bounds
        d = (hi - lo) / n
        return (lo + (np.arange(n) + 0.5) * d).astype(np.float64), True
    if n in KNOWN_HALF_WIDTHS:
        a = KNOWN_HALF_WIDTHS[n]
        return -a + (np.arange(n) + 0.5) * (2 * a / n), True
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


def read_grid_file(path, bounds=None):
    """One grid file as a :class:`Grid` of shape (nx, ny, nz).

    bounds: ((x1, x2), (y1, y2), (z1, z2)) in Earth radii for a geometry other
    than the grid builder's two; cell numbers are given otherwise.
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


def grid_files(directory):
    """{(kp class or 0, tilt-class centre in degrees): path} of a directory's
    grid files (0: a run without Kp classes)."""
    found = {}
    for name in sorted(os.listdir(directory)):
        m = _NAME.match(name)
        if m:
            tilt, kp = _class_of(m)
            found[(kp, tilt)] = os.path.join(directory, name)
    return found


def read_grid_dir(directory, bounds=None, workers=2, tilts=None, kps=None):
    """Every grid file of a directory (grid_B, grid_B_Kp_mIGRF, ...) as one
    :class:`Grid` with mean (kp, tilt, nx, ny, nz, 4) and count (kp, tilt, nx,
    ny, nz). A class whose file is missing stays empty (NaN, 0) with a
    warning. Files are read by ``workers`` threads.

    tilts, kps: only these tilt classes (centres, degrees) and Kp classes
    (1..5), in the order given; a full Kp run takes 1.6 GB in memory.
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


def to_netcdf(grid, out_path, complevel=4):
    """Writes a :class:`Grid` (or the grid directory named) to one
    compressed netCDF-4 file (zlib, one chunk per x-y-z cube); returns the
    path. Empty cells are NaN in the means and 0 in the counts."""
    if not isinstance(grid, Grid):
        grid = read_grid_dir(grid)
    ds = grid.to_xarray()
    cube = tuple(grid.count.shape[-3:])
    lead = (1,) * (grid.count.ndim - 3)
    encoding = {v: {"zlib": True, "complevel": complevel, "chunksizes": lead + cube, "shuffle": True}
                for v in ("bx", "by", "bz", "b", "count")}
    ds.to_netcdf(out_path, engine="netcdf4", encoding=encoding)
    return out_path


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m voxfill.grid",
                                 description="Summary of a grid directory; optional netCDF export.")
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
        to_netcdf(g, args.netcdf)
        print(f"{args.netcdf}: {os.path.getsize(args.netcdf)} bytes, written in "
              f"{time.perf_counter() - start:.2f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
