"""Quick-look plots of the grid builder's grids: X-Z and X-Y slices of |B| or
of one field component for one tilt class and Kp class, with the Earth, the
cell counts as contours and axes in Earth radii, saved as PNG.

    python3 -m voxfill.plot GRID_DIR [--tilt 0] [--kp 1] [--quantity B]
                            [--at 0] [--half-thickness 0] [--out slices.png]

Only the one grid file of the chosen class is read.
"""

import argparse
import os
import sys

import numpy as np

from . import grid as _grid

QUANTITIES = {"B": 3, "Bx": 0, "By": 1, "Bz": 2}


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
    """Cells whose span meets [at - half, at + half] (Earth radii): a slice
    one cell thick when half is 0. Returns (first, last + 1, low, high)."""
    d = centres[1] - centres[0] if centres.size > 1 else 1.0
    lo_edge = centres[0] - d / 2
    # A tiny margin keeps a coordinate on a cell boundary in the cell above it.
    first = int(np.floor((at - half - lo_edge) / d + 1e-6))
    last = int(np.floor((at + half - lo_edge) / d + 1e-6)) if half > 0 else first
    first, last = max(first, 0), min(last, centres.size - 1)
    if first > last:
        raise ValueError(f"{at} Re is outside the grid ({lo_edge} to {centres[-1] + d / 2})")
    return first, last + 1, centres[first] - d / 2, centres[last] + d / 2


def _combine(mean, count, axis, first, stop):
    """Count-weighted mean and total count of the cells first..stop-1 along axis."""
    m = np.take(mean, range(first, stop), axis=axis).astype(np.float64)
    n = np.take(count, range(first, stop), axis=axis).astype(np.float64)
    total = n.sum(axis=axis)
    with np.errstate(invalid="ignore", divide="ignore"):
        combined = np.where(n > 0, m * n, 0.0).sum(axis=axis) / total
    return np.where(total > 0, combined, np.nan).astype(np.float32), total


def plot(grid, tilt=0, kp=1, quantity="B", at=0.0, half_thickness=0.0, out=None, dpi=100, title=None):
    """Draws the X-Z slice (at Y = `at`) and the X-Y slice (at Z = `at`) of one
    class side by side and saves them to `out` (PNG) if given.

    grid: a :class:`voxfill.grid.Grid` or a grid directory (only the file of
        the class is read); tilt: tilt-class centre, degrees; kp: Kp class 1..5
        (ignored for a run without Kp classes); quantity: "B" (mean |B|, log
        colour scale) or "Bx", "By", "Bz" (GSM, symmetric scale), nT; at:
        position of both slices, Earth radii (the cell that holds it);
        half_thickness: Earth radii; a slice then combines every cell within
        that distance of `at` (means weighted by counts, counts summed), which
        shows sparse data (a few orbits) better.
    Returns the matplotlib figure.
    """
    import matplotlib
    if out is not None and not os.environ.get("MPLBACKEND"):
        matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm, Normalize
    from matplotlib.patches import Circle, Wedge

    if quantity not in QUANTITIES:
        raise ValueError(f"quantity must be one of {', '.join(QUANTITIES)}")
    if isinstance(grid, _grid.Grid):
        g = grid.select(tilt=tilt, kp=kp)
        source, kp_used = grid.source, (int(g.kp[0]) if g.kp.size else kp)
    else:
        path, kp_used = _class_file(os.fspath(grid), tilt, kp)
        g = _grid.read_grid_file(path)
        source = path
    values = g.mean[..., QUANTITIES[quantity]]
    y0, y1, ylo, yhi = _slab(g.y, at, half_thickness)
    z0, z1, zlo, zhi = _slab(g.z, at, half_thickness)
    v_xz, n_xz = _combine(values, g.count, 1, y0, y1)
    v_xy, n_xy = _combine(values, g.count, 2, z0, z1)
    slices = [("X-Z", v_xz, n_xz, g.z, "Z", f"Y in [{ylo:.2f}, {yhi:.2f})"),
              ("X-Y", v_xy, n_xy, g.y, "Y", f"Z in [{zlo:.2f}, {zhi:.2f})")]

    finite = np.concatenate([s[1][np.isfinite(s[1])] for s in slices])
    if quantity == "B":
        pos = finite[finite > 0]
        lo, hi = (np.percentile(pos, [1, 99.5]) if pos.size else (1.0, 10.0))
        norm, cmap = LogNorm(vmin=max(lo, 1e-3), vmax=max(hi, lo * 10, 1e-2)), "viridis"
    else:
        m = float(np.percentile(np.abs(finite), 98)) if finite.size else 1.0
        norm, cmap = Normalize(vmin=-max(m, 1e-3), vmax=max(m, 1e-3)), "RdBu_r"

    fig, axes = plt.subplots(1, 2, figsize=(12, 5.6), constrained_layout=True)
    for ax, (name, v, n, vert, vlabel, where) in zip(axes, slices):
        # Rows of the arrays are X; imshow wants the vertical axis first.
        dx = g.x[1] - g.x[0] if g.x.size > 1 else 1.0
        dv = vert[1] - vert[0] if vert.size > 1 else 1.0
        extent = (g.x[0] - dx / 2, g.x[-1] + dx / 2, vert[0] - dv / 2, vert[-1] + dv / 2)
        im = ax.imshow(np.ma.masked_invalid(v.T), origin="lower", extent=extent, norm=norm, cmap=cmap,
                       interpolation="nearest")
        levels = [lv for lv in (1, 10, 100, 1000, 10000, 100000) if lv <= max(int(n.max()), 0)]
        if levels and vert.size > 1 and g.x.size > 1:
            cs = ax.contour(g.x, vert, n.T, levels=levels, colors="k", linewidths=0.6)
            ax.clabel(cs, fmt="%d", fontsize=7)
        ax.add_patch(Circle((0, 0), 1.0, facecolor="white", edgecolor="k", linewidth=0.8, zorder=3))
        ax.add_patch(Wedge((0, 0), 1.0, 90, 270, facecolor="k", zorder=4))  # night side
        ax.set_xlabel(f"X GSM ({g.units})")
        ax.set_ylabel(f"{vlabel} GSM ({g.units})")
        ax.set_title(f"{name} slice, {where} {g.units}")
        ax.set_aspect("equal")
        ax.invert_xaxis()  # the sun on the left, as usual in magnetospheric plots
    label = "mean |B|" if quantity == "B" else f"mean {quantity}"
    fig.colorbar(im, ax=axes, shrink=0.85, label=f"{label} (nT); contours: samples per cell")
    kp_text = "all Kp" if kp_used == 0 else f"Kp class {kp_used} ({_grid.KP_CLASS_NOTATIONS[kp_used - 1]})"
    fig.suptitle(title or f"{os.path.basename(os.path.normpath(source))}: tilt {tilt:+d} deg, {kp_text}")
    if out is not None:
        fig.savefig(out, dpi=dpi)
    return fig


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m voxfill.plot", description=__doc__.split("\n\n")[0])
    ap.add_argument("grid_dir", help="grid directory of a run (grid_B, grid_B_Kp_mIGRF, ...)")
    ap.add_argument("--tilt", type=int, default=0, help="tilt-class centre, degrees (-40 .. 40; default 0)")
    ap.add_argument("--kp", type=int, default=1, help="Kp class 1..5 (default 1)")
    ap.add_argument("--quantity", default="B", choices=sorted(QUANTITIES), help="default B (mean |B|)")
    ap.add_argument("--at", type=float, default=0.0, help="Y of the X-Z slice and Z of the X-Y slice, Re")
    ap.add_argument("--half-thickness", type=float, default=0.0,
                    help="combine the cells within this distance of --at, Re (default 0: one cell)")
    ap.add_argument("--out", default=None, help="PNG file (default: slices_<tilt>_<kp>_<quantity>.png)")
    ap.add_argument("--dpi", type=int, default=100)
    args = ap.parse_args(argv)
    out = args.out or f"slices_{args.tilt:+d}_Kp{args.kp}_{args.quantity}.png"
    plot(args.grid_dir, tilt=args.tilt, kp=args.kp, quantity=args.quantity, at=args.at,
         half_thickness=args.half_thickness, out=out, dpi=args.dpi)
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
