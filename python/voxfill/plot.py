"""Quick-look plots of the grid builder's grids: X-Z and X-Y slices of |B| or
of one field component for one tilt class and Kp class, with the Earth, the
sample counts on request and axes in Earth radii, saved as PNG.

    python3 -m voxfill.plot GRID_DIR [--tilt 0] [--kp 1] [--quantity B]
                            [--at 0] [--half-thickness 0] [--scale linear]
                            [--min-count 1] [--counts] [--out slices.png]

Only the one grid file of the chosen class is read. The title names the run's
options (Kp classes, IGRF subtraction: from the directory name) and the class;
after IGRF subtraction the colours are of B - B_IGRF.
"""

from __future__ import annotations

import argparse
import errno
import os
import sys
import textwrap
from typing import TYPE_CHECKING

import numpy as np

from . import grid as _grid

if TYPE_CHECKING:
    import matplotlib.figure
    import xarray

__all__ = [
    "plot", "quantity_label", "run_text", "class_text", "QUANTITIES", "SCALES", "ROBUST_PERCENTILES",
    "SYMLOG_LINEAR_NT",
]

QUANTITIES = {"B": 3, "Bx": 0, "By": 1, "Bz": 2}
SCALES = ("linear", "log")
#: Percentiles of the shown cells that bound the colour scale: the few cells
#: near the Earth hold fields a thousand times those of the tail and would
#: leave every other cell one colour.
ROBUST_PERCENTILES = (2.0, 98.0)
#: Half-width of the linear part of the symmetric log scale of a component,
#: nT: about the noise of a magnetometer.
SYMLOG_LINEAR_NT = 1.0


def _class_file(grid_dir, tilt, kp):
    files = _grid.grid_files(grid_dir)
    if not files:
        raise FileNotFoundError(f"{grid_dir}: no grid files (grid_Bxyz_*.dat)")
    key = (0, tilt) if (0, tilt) in files else (kp, tilt)
    if key not in files:
        have = sorted(files)
        raise FileNotFoundError(f"{grid_dir}: no grid file of tilt class {tilt}, Kp class {kp} "
                                f"(have {len(have)} files, e.g. {have[0]})")
    return files[key], key[0]


def _slab(centres, at, half):
    """The cells whose centres lie within [at - half, at + half] (Earth
    radii), a slab symmetric about `at`; when no centre does (half below half
    a cell edge, 0 included), the one cell that holds `at`. Returns (first,
    last + 1, low edge, high edge)."""
    d = centres[1] - centres[0] if centres.size > 1 else 1.0
    lo_edge, hi_edge = centres[0] - d / 2, centres[-1] + d / 2
    # A margin far below a cell edge absorbs the rounding of the centres.
    margin = 1e-6 * d
    inside = np.flatnonzero(np.abs(centres - at) <= half + margin)
    if inside.size:
        first, last = int(inside[0]), int(inside[-1])
    elif lo_edge - margin <= at <= hi_edge + margin:
        # A coordinate on a cell boundary goes to the cell above it.
        first = last = min(max(int(np.floor((at - lo_edge) / d + 1e-6)), 0), centres.size - 1)
    else:
        raise ValueError(f"at = {at:g} Earth radii: the slab holds no cell of the grid "
                         f"({_edge(lo_edge)} to {_edge(hi_edge)})")
    return first, last + 1, centres[first] - d / 2, centres[last] + d / 2


def _class_problem(tilt, kp, tilts, kps, names=("tilt", "kp")):
    """Why (tilt, kp) is not a class of a run with these tilt classes and Kp
    classes ([0]: none, kp unused), the argument named as in `names`; None
    when it is one."""
    tilts, kps = [int(t) for t in tilts], [int(k) for k in kps]
    if tilt not in tilts:
        return (f"{names[0]} {tilt}: not a tilt class centre of the run; the centres are "
                f"{', '.join(map(str, tilts))} (degrees)")
    if kps != [0] and kp not in kps:
        return f"{names[1]} {kp}: not a Kp class of the run; its classes are {', '.join(map(str, kps))}"
    return None


def _run_kps(directory):
    """The Kp classes of a grid directory ([0]: none)."""
    return sorted({k for k, _ in _grid.grid_files(directory)})


def _number(v):
    """A class centre or edge for a message or a title: 2.5, -40, 1e+03."""
    return f"{float(v):g}"


def _axis_words(ds, name, i):
    """Class i of class axis `name` of a Dataset, in words for a title."""
    centre = ds[name].values[i]
    bounds = ds[f"{name}_bnds"].values[i] if f"{name}_bnds" in ds.variables else None
    lo, hi = (_number(bounds[0]), _number(bounds[1])) if bounds is not None else (None, None)
    if name == "kp" and "flag_values" in ds[name].attrs:
        k = int(centre)
        return "all Kp" if k == 0 else f"Kp class {k} (Kp {_grid.KP_CLASS_NOTATIONS[k - 1]})"
    if name == "tilt":
        c = f"{float(centre):+g}" if centre else "0"
        span = f"{float(bounds[0]):+g} to {float(bounds[1]):+g}"
        return f"tilt class {c}\N{DEGREE SIGN} (dipole tilt {span}\N{DEGREE SIGN})"
    if name == "kp":
        return f"Kp {lo} to {hi}"
    units = ds[name].attrs.get("units", "")
    return f"{name} {lo} to {hi}" + (f" {units}" if units else "")


def _class_of_dataset(ds, tilt, kp, classes, names=("tilt", "kp", "classes")):
    """{class dimension: index} of the class of a run's Dataset to plot:
    each axis from `classes` ({name: centre}), else tilt from `tilt` and kp
    from `kp` (ignored with a single Kp class), else an axis of one class;
    the arguments named as in `names` in a ValueError when the run has no
    such class."""
    dims = [d for d in ds[_grid.COUNT_VARIABLE].dims if d not in ("x", "y", "z")]
    classes = dict(classes or {})
    unknown = sorted(set(classes) - set(dims))
    if unknown:
        raise ValueError(f"{names[2]} {unknown[0]}=...: the run has no class axis {unknown[0]}; "
                         f"its class axes are {', '.join(dims)}")
    index = {}
    for d in dims:
        centres = ds[d].values
        own_kp = d == "kp" and "flag_values" in ds[d].attrs
        if d in classes:
            value, arg = classes[d], f"{names[2]} {d}={_number(classes[d])}"
        elif d == "tilt":
            value, arg = tilt, f"{names[0]} {tilt}"
        elif d == "kp" and centres.size > 1:
            value, arg = kp, f"{names[1]} {kp}"
        elif centres.size == 1:
            index[d] = 0
            continue
        else:
            raise ValueError(f"{d}: the run has {centres.size} classes of {d} (centres "
                             f"{', '.join(map(_number, centres))}): choose one with {names[2]} {d}=VALUE")
        if own_kp and centres.tolist() == [0]:
            index[d] = 0  # a run without Kp classes: any kp
            continue
        # A centre as the coordinate holds it, or within a thousandth of
        # its class's width (a Kp third typed 0.333).
        bounds = ds[f"{d}_bnds"].values if f"{d}_bnds" in ds.variables else np.stack([centres, centres], 1)
        near = int(np.argmin(np.abs(centres - value)))
        if abs(float(centres[near]) - value) <= 1e-3 * max(float(np.diff(bounds[near])[0]), 1.0):
            index[d] = near
            continue
        listed = ", ".join(map(_number, centres))
        if own_kp:
            raise ValueError(f"{arg}: not a Kp class of the run; its classes are {listed}")
        what = "tilt class centre" if d == "tilt" else "Kp class centre" if d == "kp" else f"{d} class centre"
        units = " (degrees)" if d == "tilt" else ""
        raise ValueError(f"{arg}: not a {what} of the run; the centres are {listed}{units}")
    return index


def _grid_of_class(ds, index, source):
    """The one-class :class:`voxfill.grid.Grid` of class `index` of a Dataset
    (only that class is read from a lazy one)."""
    ds = _grid._renamed_count(ds)
    one = ds.isel(index)
    mean = np.stack([one[name].values for name in _grid.MEAN_VARIABLES], axis=-1).astype(np.float32, copy=False)
    own = set(index) <= {"kp", "tilt"} and all(ds[d].dtype.kind in "iu" for d in index)
    tilt = np.atleast_1d(ds["tilt"].values[index["tilt"]]).astype(np.int32 if own else np.float64)
    kp = np.atleast_1d(ds["kp"].values[index["kp"]]).astype(np.int32 if own else np.float64)
    label = "" if own else ", ".join(_axis_words(ds, d, i) for d, i in index.items())
    igrf = ds.attrs.get("igrf_subtracted")
    return _grid.Grid(mean, one[_grid.COUNT_VARIABLE].values.astype(np.int32), ds["x"].values, ds["y"].values,
                      ds["z"].values, tilt, kp, units="Earth radii", source=source or ds.attrs.get("history", ""),
                      igrf_subtracted=None if igrf is None else igrf == "yes", class_label=label)


def _combine(mean, count, axis, first, stop):
    """Count-weighted mean and total count of the cells first..stop-1 along axis."""
    m = np.take(mean, range(first, stop), axis=axis).astype(np.float64)
    n = np.take(count, range(first, stop), axis=axis).astype(np.float64)
    total = n.sum(axis=axis)
    with np.errstate(invalid="ignore", divide="ignore"):
        combined = np.where(n > 0, m * n, 0.0).sum(axis=axis) / total
    return np.where(total > 0, combined, np.nan).astype(np.float32), total


def quantity_label(quantity: str, igrf_subtracted: bool | None) -> str:
    """What the colours show, without unit.

    Parameters
    ----------
    quantity : str
        "B", "Bx", "By" or "Bz".
    igrf_subtracted : bool or None
        Whether the run subtracted the IGRF field; None: it does not tell.

    Returns
    -------
    str
        "mean |B - B_IGRF|" after IGRF subtraction, "mean |B|" without, both
        names when the run does not tell (components: ", GSM" after).
    """
    if quantity == "B":
        plain, residual = "|B|", "|B - B_IGRF|"
    else:
        c = quantity[1:]
        plain, residual = f"B{c}", f"B{c} - B{c}_IGRF"
    text = {True: residual, False: plain, None: f"{plain} or {residual}"}[igrf_subtracted]
    return f"mean {text}" + ("" if quantity == "B" else ", GSM")


def run_text(grid: _grid.Grid) -> str:
    """The run's options as its directory name tells them.

    Parameters
    ----------
    grid : Grid
        A grid read from the run's files or Dataset.

    Returns
    -------
    str
        Its Kp-class and IGRF options, in words.
    """
    kp = ("Kp classes: unknown" if grid.kp.size == 0
          else "no Kp classes" if grid.kp[0] == 0 else "Kp classes on")
    igrf = {True: "IGRF subtracted", False: "IGRF not subtracted",
            None: "IGRF subtraction: unknown (directory not named grid_B...)"}[grid.igrf_subtracted]
    return f"{kp}, {igrf}"


def class_text(grid: _grid.Grid) -> str:
    """The class of a one-class grid in words.

    Parameters
    ----------
    grid : Grid
        A grid of one class.

    Returns
    -------
    str
        Tilt class (centre and span, degrees) and Kp class, or its
        class_label for classes other than the grid builder's own.
    """
    if grid.class_label:
        return grid.class_label
    if grid.tilt.size != 1 or grid.kp.size != 1:
        return "class unknown (not a grid builder's file name)"
    t, k = int(grid.tilt[0]), int(grid.kp[0])
    # A class holds the tilts that round to its centre, to the nearest 10 degrees.
    centre = f"{t:+d}" if t else "0"
    tilt = f"tilt class {centre}\N{DEGREE SIGN} (dipole tilt {t - 5:+d} to {t + 5:+d}\N{DEGREE SIGN})"
    kp = "all Kp" if k == 0 else f"Kp class {k} (Kp {_grid.KP_CLASS_NOTATIONS[k - 1]})"
    return f"{tilt}, {kp}"


def _norm(values, quantity, scale):
    """Colour normalisation and map from the finite shown values."""
    from matplotlib.colors import LogNorm, Normalize, SymLogNorm

    if quantity == "B":
        pos = values[values > 0] if scale == "log" else values
        lo, hi = np.percentile(pos, ROBUST_PERCENTILES) if pos.size else (1.0, 10.0)
        if scale == "log":
            lo = max(lo, 1e-3)
            return LogNorm(vmin=lo, vmax=max(hi, lo * 10)), "viridis"
        return Normalize(vmin=lo, vmax=hi if hi > lo else lo + 1.0), "viridis"
    # A component: diverging colours, white at zero.
    m = float(np.max(np.abs(np.percentile(values, ROBUST_PERCENTILES)))) if values.size else 1.0
    m = max(m, 1e-3)
    if scale == "log":
        return SymLogNorm(linthresh=SYMLOG_LINEAR_NT, vmin=-m, vmax=m, base=10), "RdBu_r"
    return Normalize(vmin=-m, vmax=m), "RdBu_r"


def _source_name(source):
    """The directory name (it tells the run's options), and the file name
    for a grid read from one file."""
    head, tail = os.path.split(os.path.normpath(source))
    return f"{os.path.basename(head)}/{tail}" if _grid._NAME.match(tail) else tail


def _edge(v):
    """A cell edge for a title: the rounding noise of the cell arithmetic
    (-1.8e-15 for 0) dropped."""
    return f"{round(float(v), 6) + 0.0:+.6g}"


def _extent(x, vert):
    dx = x[1] - x[0] if x.size > 1 else 1.0
    dv = vert[1] - vert[0] if vert.size > 1 else 1.0
    return (x[0] - dx / 2, x[-1] + dx / 2, vert[0] - dv / 2, vert[-1] + dv / 2)


def plot(grid: _grid.Grid | xarray.Dataset | str | os.PathLike, tilt: float = 0, kp: float = 1, quantity: str = "B",
         at: float = 0.0, half_thickness: float = 0.0, out: str | os.PathLike | None = None, dpi: int = 100,
         title: str | None = None, scale: str = "linear", min_count: int = 1, counts: bool = False,
         classes: dict | None = None) -> matplotlib.figure.Figure:
    """Draws the X-Z slice (at Y = `at`) and the X-Y slice (at Z = `at`) of one
    class side by side and saves them to `out` (PNG) if given.

    Parameters
    ----------
    grid : Grid or xarray.Dataset or str or os.PathLike
        A :class:`voxfill.grid.Grid`, a grid directory (only the file of the
        class is read), a run's netCDF file or its xarray Dataset
        (:func:`voxfill.grid.open_dataset`, :meth:`voxfill.Binner.to_dataset`;
        its n_samples weigh the slabs); a grid of one class keeps its own
        class and `tilt`, `kp` are not used.
    tilt : float
        Tilt-class centre, degrees.
    kp : float
        Kp class 1..5, or with Kp edges the class centre, Kp units (ignored
        for a run without Kp classes).
    quantity : str
        "B" (mean |B|) or "Bx", "By", "Bz" (GSM), nT, of B - B_IGRF after
        IGRF subtraction.
    at : float
        Position of both slices, Earth radii (the cell that holds it).
    half_thickness : float
        Earth radii; a slice then combines the cells whose centres lie within
        that distance of `at`, a slab symmetric about it (means weighted by
        counts, counts summed), which shows sparse data (a few orbits)
        better.
    out : str or os.PathLike, optional
        PNG file to save the figure to (the figure is then made outside
        pyplot).
    dpi : int
        Dots per inch of the PNG.
    title : str, optional
        The figure's title instead of the source, run and class.
    scale : str
        "linear" (limits: the 2nd and 98th percentiles of the shown cells;
        components symmetric about 0) or "log" (components: symmetric log,
        linear within +-1 nT).
    min_count : int
        Cells of the slice with fewer samples are left blank.
    counts : bool
        A second row of panels with the samples per cell (log scale).
    classes : dict, optional
        {axis name: class centre} of any class axis of a Dataset or netCDF
        file (its coordinate's value: a driver's class centre in its unit, or
        "tilt" and "kp" instead of the two arguments); an axis of one class
        needs none.

    Returns
    -------
    matplotlib.figure.Figure
        The figure.

    Raises
    ------
    ValueError
        An option out of its range, a tilt or Kp class the run does not have,
        or a slab outside the grid, naming the argument.
    """
    _check_options(quantity, scale, min_count, half_thickness)
    g, source = _grid_of(grid, tilt, kp, classes)
    unit = "$R_E$" if g.units == "Earth radii" else g.units
    slices = _slices(g, QUANTITIES[quantity], at, half_thickness, unit)
    shown = [np.where(n >= min_count, v, np.nan) for v, n, *_ in slices]
    finite = np.concatenate([s[np.isfinite(s)] for s in shown])
    norm, cmap = _norm(finite, quantity, scale)
    class_samples = int(g.count.sum())

    fig, axes = _figure(2 if counts else 1, out)
    images, count_images = _draw_slices(axes, g, slices, shown, (norm, cmap), counts, min_count, unit)
    if finite.size:
        _value_colour_bar(fig, axes, images[0], finite, norm, quantity, g.igrf_subtracted)
        fig.supxlabel(_notes(quantity, scale, min_count, half_thickness), fontsize=9)
    if counts and class_samples:
        fig.colorbar(count_images[0], ax=axes[1, :], shrink=0.85, format="%g",
                     label="samples per cell (summed over the slab)")
    fig.suptitle(title or f"{_source_name(source)}: {run_text(g)}\n{class_text(g)}, {class_samples} samples")
    if out is not None:
        fig.savefig(out, dpi=dpi)
    return fig


def _check_options(quantity, scale, min_count, half_thickness):
    """ValueError naming the first of plot()'s options out of its range."""
    if quantity not in QUANTITIES:
        raise ValueError(f"quantity must be one of {', '.join(QUANTITIES)}, not {quantity!r}")
    if scale not in SCALES:
        raise ValueError(f"scale must be one of {', '.join(SCALES)}, not {scale!r}")
    if min_count < 1:
        raise ValueError(f"min_count must be at least 1, not {min_count}")
    if not half_thickness >= 0:
        raise ValueError(f"half_thickness must be at least 0 Earth radii, not {half_thickness}")


def _grid_of(grid, tilt, kp, classes):
    """(the 3-D Grid of the class plot() shows, where it comes from) of
    plot()'s grid, tilt, kp and classes arguments."""
    if isinstance(grid, (str, os.PathLike)) and os.path.isfile(grid):
        with _grid.open_dataset(grid) as ds:
            g = _grid_of_class(ds, _class_of_dataset(ds, tilt, kp, classes), os.fspath(grid))
        grid = g
    elif not isinstance(grid, (_grid.Grid, str, os.PathLike)):
        grid = _grid_of_class(grid, _class_of_dataset(grid, tilt, kp, classes), None)
    elif set(classes or {}) - {"tilt", "kp"}:
        raise ValueError(f"classes {sorted(classes)}: text grids have tilt and Kp classes only")
    else:
        tilt, kp = (classes or {}).get("tilt", tilt), (classes or {}).get("kp", kp)
    if isinstance(grid, _grid.Grid):
        problem = None if grid.mean.ndim == 4 else _class_problem(tilt, kp, grid.tilt, grid.kp)
        if problem:
            raise ValueError(problem)
        return (grid if grid.mean.ndim == 4 else grid.select(tilt=tilt, kp=kp)), grid.source
    problem = _class_problem(tilt, kp, _grid.TILT_CLASSES, _run_kps(os.fspath(grid)) or [0])
    if problem:
        raise ValueError(problem)
    path, _ = _class_file(os.fspath(grid), tilt, kp)
    return _grid.read_grid_file(path), path


def _slices(g, component, at, half_thickness, unit):
    """The X-Z and X-Y slices of component `component` of Grid g: per slice
    (values, counts, vertical centres, vertical axis, plane, where, view)."""
    values = g.mean[..., component]
    y0, y1, ylo, yhi = _slab(g.y, at, half_thickness)
    z0, z1, zlo, zhi = _slab(g.z, at, half_thickness)
    v_xz, n_xz = _combine(values, g.count, 1, y0, y1)
    v_xy, n_xy = _combine(values, g.count, 2, z0, z1)
    # The X axis runs sunward to the left (as usual in magnetospheric plots),
    # so the X-Z plane is seen from +Y (dusk) and the X-Y plane from -Z (south).
    return [(v_xz, n_xz, g.z, "Z", "X-Z plane", f"Y from {_edge(ylo)} to {_edge(yhi)} {unit}",
             "seen from +Y (dusk)"),
            (v_xy, n_xy, g.y, "Y", "X-Y plane", f"Z from {_edge(zlo)} to {_edge(zhi)} {unit}",
             "seen from -Z (south)")]


def _figure(rows, out):
    """(figure, axes (rows, 2)): with `out`, a figure of its own outside
    pyplot, so that the caller's backend and figures stay as they were."""
    size = (12, 5.6 * rows - 0.6 * (rows - 1))
    if out is not None:
        from matplotlib.figure import Figure

        fig = Figure(figsize=size, constrained_layout=True)
        return fig, fig.subplots(rows, 2, squeeze=False)
    import matplotlib.pyplot as plt

    return plt.subplots(rows, 2, figsize=size, constrained_layout=True, squeeze=False)


def _draw_slices(axes, g, slices, shown, colours, counts, min_count, unit):
    """Draws each slice in its column (values, and with `counts` the samples
    below); returns the value images and the count images."""
    from matplotlib.colors import LogNorm

    norm, cmap = colours
    count_norm = LogNorm(vmin=1, vmax=max(2.0, max(float(n.max()) for _, n, *_ in slices)))
    class_samples = int(g.count.sum())
    images, count_images = [], []
    for col, ((v, n, vert, vlabel, plane, where, view), s) in enumerate(zip(slices, shown)):
        extent = _extent(g.x, vert)
        panels = [(axes[0, col], s, norm, cmap, images)]
        if counts:
            panels.append((axes[1, col], np.where(n > 0, n, np.nan), count_norm, "cividis", count_images))
        for ax, data, nm, cm, store in panels:
            # Rows of the arrays are X; imshow wants the vertical axis first.
            store.append(ax.imshow(np.ma.masked_invalid(data.T), origin="lower", extent=extent, norm=nm,
                                   cmap=cm, interpolation="nearest"))
            _frame_panel(ax, g.units == "Earth radii", unit, vlabel)
            note = _empty_note(class_samples, data, n, min_count)
            if note:
                ax.text(0.5, 0.5, note, transform=ax.transAxes, ha="center", va="center", fontsize=13,
                        color="0.25", zorder=5, bbox={"facecolor": "white", "edgecolor": "0.6"})
        axes[0, col].set_title(f"{plane}, {where}, {view}; Sun to the left", fontsize=10)
        if counts:
            axes[1, col].set_title(f"samples per cell, {plane}, {where}", fontsize=10)
    return images, count_images


def _frame_panel(ax, re_axes, unit, vlabel):
    """Axis labels, the Earth (day and night sides) in Earth-radius axes,
    the sun on the left."""
    from matplotlib.patches import Circle, Wedge

    if re_axes:
        ax.add_patch(Circle((0, 0), 1.0, facecolor="white", edgecolor="k", linewidth=0.8, zorder=3))
        ax.add_patch(Wedge((0, 0), 1.0, 90, 270, facecolor="k", zorder=4))  # night side
    ax.set_xlabel(f"X GSM ({unit})")
    ax.set_ylabel(f"{vlabel} GSM ({unit})")
    ax.set_aspect("equal")
    ax.invert_xaxis()  # the sun on the left


def _empty_note(class_samples, data, n, min_count):
    """What an empty panel says, or None for a panel with data."""
    if class_samples == 0:
        return "no data in this class"
    if not np.isfinite(data).any():
        return "no data in this slice" if n.max() == 0 else f"no cell with {min_count} or more samples in this slice"
    return None


def _value_colour_bar(fig, axes, image, finite, norm, quantity, igrf_subtracted):
    """The colour bar of the value row, extended at the ends the shown cells
    pass."""
    low = bool((finite < norm.vmin).any())
    high = bool((finite > norm.vmax).any())
    extend = {(False, False): "neither", (True, False): "min", (False, True): "max", (True, True): "both"}
    fig.colorbar(image, ax=axes[0, :], shrink=0.85, extend=extend[(low, high)], format="%g",
                 label=f"{quantity_label(quantity, igrf_subtracted)} (nT)")


def _notes(quantity, scale, min_count, half_thickness):
    """The figure's footnote: the colour scale and its limits, what a blank
    cell means, how a slab is combined."""
    scale_note = ("log colour scale" if scale == "log" and quantity == "B" else
                  f"symmetric log colour scale, linear within \N{PLUS-MINUS SIGN}{SYMLOG_LINEAR_NT:g} nT"
                  if scale == "log" else "linear colour scale")
    notes = [scale_note + ", limits: percentiles {:g} and {:g} of the shown cells".format(*ROBUST_PERCENTILES)]
    notes.append(f"cells with fewer than {min_count} samples left blank" if min_count > 1 else "blank: no samples")
    if half_thickness > 0:
        notes.append("cells of a slab combined (means weighted by counts)")
    return textwrap.fill("; ".join(notes), 150)


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(
        prog="python3 -m voxfill.plot", description=__doc__.split("\n\n")[0],
        epilog="example: python3 -m voxfill.plot grid_B_Kp_mIGRF --tilt 10 --kp 1 --half-thickness 18")
    ap.add_argument("grid_dir", help="grid directory of a run (grid_B, grid_B_Kp_mIGRF, ...) or its netCDF file "
                                     "(grid_B_Kp_mIGRF.nc, ...)")
    ap.add_argument("--tilt", type=int, default=0, help="tilt-class centre, degrees (-40 to 40 by 10; default 0)")
    ap.add_argument("--kp", type=int, default=1,
                    help="Kp class 1..5 (default 1; not used for a run without Kp classes)")
    ap.add_argument("--class", dest="classes", action="append", default=[], metavar="NAME=VALUE",
                    help="the class of class axis NAME (a netCDF file's kp, tilt or driver axis) whose centre is "
                         "VALUE, as its coordinate holds it (e.g. --class imf_bz=-2.5); repeatable; instead of "
                         "--tilt and --kp for their axes; an axis of one class needs none (default: none)")
    ap.add_argument("--quantity", default="B", choices=sorted(QUANTITIES),
                    help="B (mean |B|) or a GSM component, nT; of B - B_IGRF after IGRF subtraction (default B)")
    ap.add_argument("--at", type=float, default=0.0,
                    help="Y of the X-Z slice and Z of the X-Y slice, Earth radii (default 0)")
    ap.add_argument("--half-thickness", type=float, default=0.0,
                    help="combine the cells whose centres lie within this distance of --at, Earth radii "
                         "(default 0: one cell)")
    ap.add_argument("--scale", default="linear", choices=SCALES,
                    help="colour scale: linear between the 2nd and 98th percentiles of the shown cells, or log "
                         "(default linear)")
    ap.add_argument("--min-count", type=int, default=1,
                    help="leave blank the cells of a slice with fewer samples (default 1: every filled cell)")
    ap.add_argument("--counts", action="store_true",
                    help="add a row of panels with the samples per cell (default: values only)")
    ap.add_argument("--out", default=None,
                    help="PNG file (default: slices_<tilt>_Kp<kp>_<quantity>.png in the current directory)")
    ap.add_argument("--dpi", type=int, default=100, help="resolution of the PNG (default 100)")
    args = ap.parse_args(argv)
    if args.min_count < 1:
        ap.error("--min-count must be at least 1")
    if args.dpi < 1:
        ap.error("--dpi must be at least 1")
    if not args.half_thickness >= 0:
        ap.error("--half-thickness must be at least 0")
    classes = {}
    for item in args.classes:
        name, _, value = item.partition("=")
        try:
            classes[name] = float(value)
        except ValueError:
            ap.error(f"--class {item}: NAME=VALUE with VALUE a class centre (a number)")
    # The classes are checked before the grids are read: one line naming
    # the option and its valid values, not a traceback.
    if os.path.isdir(args.grid_dir):
        if set(classes) - {"tilt", "kp"}:
            ap.error(f"--class {sorted(set(classes) - {'tilt', 'kp'})[0]}=...: a text grid directory has tilt and "
                     "Kp classes only")
        args.tilt, args.kp = int(classes.get("tilt", args.tilt)), int(classes.get("kp", args.kp))
        problem = _class_problem(args.tilt, args.kp, _grid.TILT_CLASSES, _run_kps(args.grid_dir) or [0],
                                 ("--tilt", "--kp"))
        if problem:
            ap.error(problem)
    else:
        try:
            if not os.path.exists(args.grid_dir):
                raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), args.grid_dir)
            ds = _grid.open_dataset(args.grid_dir)
        except OSError as e:
            ap.error(f"cannot read {args.grid_dir}: {e.strerror or e}")
        except ValueError as e:  # not a netCDF file: xarray's message runs over several lines
            ap.error(f"cannot read {args.grid_dir}: {str(e).splitlines()[0]}")
        with ds:
            try:
                _class_of_dataset(ds, args.tilt, args.kp, classes, ("--tilt", "--kp", "--class"))
            except ValueError as e:
                ap.error(str(e))
    out = args.out or f"slices_{args.tilt:+d}_Kp{args.kp}_{args.quantity}.png"
    try:
        plot(args.grid_dir, tilt=args.tilt, kp=args.kp, quantity=args.quantity, at=args.at,
             half_thickness=args.half_thickness, out=out, dpi=args.dpi, scale=args.scale,
             min_count=args.min_count, counts=args.counts, classes=classes)
    except (OSError, ValueError) as e:
        ap.error(str(e))
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
