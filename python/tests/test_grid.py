"""Grid reader, netCDF export and plots, on grids written by the grid
builder's own output stage (a small geometry) and on a real run."""

import os
import re
import struct
import subprocess
import sys

import numpy as np
import pytest

from voxfill import grid, plot

SMALL_BOUNDS = ((-2.0, 2.0), (-1.5, 1.5), (-1.0, 1.0))


def plain_read(path):
    """The plain reading of a grid file, line by line, as the oracle of the
    fast reader: (nx, ny, nz), means (NaN when empty) and counts."""
    with open(path) as f:
        head = f.readline()
        nx, ny, nz, nv = int(head[0:8]), int(head[9:17]), int(head[18:26]), int(head[27:28])
        assert nv == 4
        mean = np.full((nx, ny, nz, 4), np.nan, np.float32)
        count = np.zeros((nx, ny, nz), np.int32)
        for i in range(nx):
            for j in range(ny):
                for k in range(nz):
                    line = f.readline()
                    n = int(line[52:60])
                    if n:
                        mean[i, j, k] = [np.float32(float(line[13 * c:13 * c + 13])) for c in range(4)]
                        count[i, j, k] = n
        assert f.read() == ""
    return mean, count


def rounded(v):
    """A mean as the file shows it: five significant digits."""
    return np.float32(float(f"{np.float32(v):.4e}"))


@pytest.fixture(scope="module", params=[False, True], ids=["no_kp", "kp"])
def small(request, small_grid_exe, tmp_path_factory):
    work = tmp_path_factory.mktemp("small")
    subprocess.run([small_grid_exe, str(work), "1" if request.param else "0"], check=True, capture_output=True)
    return {"kp": request.param, "dir": work / ("grid_B_Kp" if request.param else "grid_B")}


def test_small_geometry_values_cells_and_coordinates(small):
    g = grid.read_grid_dir(small["dir"], bounds=SMALL_BOUNDS)
    nkp = 5 if small["kp"] else 1
    assert g.mean.shape == (nkp, 9, 4, 3, 2, 4) and g.count.shape == (nkp, 9, 4, 3, 2)
    assert list(g.tilt) == [-40, -30, -20, -10, 0, 10, 20, 30, 40]
    assert list(g.kp) == ([1, 2, 3, 4, 5] if small["kp"] else [0])
    assert np.allclose(g.x, [-1.5, -0.5, 0.5, 1.5]) and np.allclose(g.y, [-1, 0, 1]) and np.allclose(g.z, [-0.5, 0.5])
    assert g.units == "Earth radii"
    # The three cells of the writer (cells counted from 1 there), nothing else.
    expected = {
        (0, 4, 1, 2, 0): ((3.0, 4.0, 0.0, 5.0), 1),
        (nkp - 1, 0, 3, 0, 1): ((0.0, 0.0, 0.0, 10.0), 2),
        (0, 8, 0, 1, 1): (tuple(rounded(np.float32(v) / np.float32(3)) for v in (1.0, -2.0, 1e-3, 7.0)), 3),
    }
    assert {tuple(i) for i in np.argwhere(g.count > 0)} == set(expected)
    for cell, (means, n) in expected.items():
        assert g.count[cell] == n
        assert np.array_equal(g.mean[cell], np.array(means, np.float32)), cell
    assert np.isnan(g.mean[g.count == 0]).all()
    # One class as a 3-D grid.
    one = g.select(tilt=0, kp=1)
    assert one.count.shape == (4, 3, 2) and one.count[1, 2, 0] == 1 and one.count.sum() == 1


def test_chosen_classes_only(small):
    full = grid.read_grid_dir(small["dir"])
    part = grid.read_grid_dir(small["dir"], tilts=[40, 0], kps=[5, 1])
    if small["kp"]:
        assert list(part.kp) == [5, 1] and part.count.shape[:2] == (2, 2)
        assert np.array_equal(part.count, full.count[[4, 0]][:, [8, 4]])
        assert np.array_equal(part.mean, full.mean[[4, 0]][:, [8, 4]], equal_nan=True)
    else:
        assert list(part.kp) == [0] and np.array_equal(part.count[0], full.count[0, [8, 4]])
    assert list(part.tilt) == [40, 0]
    with pytest.raises(ValueError, match="tilt class"):
        grid.read_grid_dir(small["dir"], tilts=[5])
    if small["kp"]:
        with pytest.raises(ValueError, match="Kp class"):
            grid.read_grid_dir(small["dir"], kps=[6])


def test_fast_reader_equals_the_plain_reading(small):
    for path in sorted(small["dir"].iterdir())[:12]:
        g = grid.read_grid_file(path)
        mean, count = plain_read(path)
        assert np.array_equal(g.count, count)
        assert np.array_equal(g.mean, mean, equal_nan=True)
        assert g.units == "cell number" and list(g.x) == [1, 2, 3, 4]


def test_broken_files_are_refused_with_their_name(small, tmp_path):
    src = sorted(small["dir"].iterdir())[0]
    text = src.read_bytes()
    header = len(text.split(b"\n", 1)[0]) + 1
    cases = {
        "truncated": text[:-61],
        "longer": text + b"x",
        "bad_header": b"       4        3        2 5" + text[header - 1:],
        "short_line": text[:header] + text[header + 1:] + b" ",
        "bad_number": text[:header] + b"  0.1x000E+01" + text[header + 13:],
        "count_zero_with_values": text[:header] + b"  0.10000E+01" + text[header + 13:],
    }
    for name, data in cases.items():
        bad = tmp_path / f"grid_Bxyz_004003002_p00_AKp_{name}.dat"
        bad.write_bytes(data)
        with pytest.raises(ValueError, match=str(bad.name)):
            grid.read_grid_file(bad)


def test_missing_class_files_are_left_empty_with_a_warning(small, tmp_path):
    kept = sorted(small["dir"].iterdir())[1:]
    copy = tmp_path / "copy"
    copy.mkdir()
    for f in kept:
        (copy / f.name).write_bytes(f.read_bytes())
    with pytest.warns(UserWarning, match="left empty"):
        g = grid.read_grid_dir(copy)
    assert g.count.sum() == sum(plain_read(f)[1].sum() for f in kept)
    (tmp_path / "empty").mkdir()
    with pytest.raises(FileNotFoundError):
        grid.read_grid_dir(tmp_path / "empty")


def test_netcdf_export_round_trip(small, tmp_path):
    g = grid.read_grid_dir(small["dir"], bounds=SMALL_BOUNDS)
    out = grid.to_netcdf(g, tmp_path / "grids.nc")
    import xarray as xr
    with xr.open_dataset(out) as ds:
        assert ds["b"].attrs["units"] == "nT" and ds["x"].attrs["units"] == "Earth radii"
        assert ds["count"].dims[-3:] == ("x", "y", "z")
        assert np.array_equal(ds["count"].values, g.count)
        for c, name in enumerate(("bx", "by", "bz", "b")):
            assert np.array_equal(ds[name].values, g.mean[..., c], equal_nan=True)
        assert ds["bx"].encoding.get("zlib")


def test_sample_run_read_exported_and_plotted(sample_run, tmp_path):
    d = sample_run["dir"]
    files = sorted(d.iterdir())
    assert len(files) == 9 and all(f.stat().st_size == 249856029 for f in files)
    g = grid.read_grid_dir(d)
    assert g.mean.shape == (1, 9, 160, 160, 160, 4)
    assert np.isclose(g.x[0], -19.875) and np.isclose(g.x[-1], 19.875)
    # The grids hold some of the records the run read, never more; the plain
    # reading agrees on a busy class.
    records = int(re.search(r"nb all records=\s*(\d+)", sample_run["log"]).group(1))
    assert 0 < g.count.sum() <= records
    busy = int(np.argmax(g.count.sum(axis=(0, 2, 3, 4))))
    mean, count = plain_read(files[[f.name for f in files].index(
        f"grid_Bxyz_160160160_{'m' if g.tilt[busy] < 0 else 'p'}{abs(int(g.tilt[busy])):02d}_AKp.dat")])
    assert np.array_equal(g.count[0, busy], count)
    assert np.array_equal(g.mean[0, busy], mean, equal_nan=True)
    # Filled cells lie where the spacecraft flew: between 1.1 and 25 Earth radii.
    i, j, k = np.nonzero(g.count[0, busy])
    r = np.sqrt(g.x[i] ** 2 + g.y[j] ** 2 + g.z[k] ** 2)
    assert r.min() > 1.1 - 0.25 and r.max() < 25 + 0.25

    # netCDF: a small fraction of the text.
    nc = grid.to_netcdf(g, tmp_path / "run.nc")
    text_bytes = sum(f.stat().st_size for f in files)
    assert os.path.getsize(nc) < text_bytes / 50

    # The plot command on the run: a PNG of the figure's size.
    png = tmp_path / "slices.png"
    tilt = int(g.tilt[busy])
    out = subprocess.run([sys.executable, "-m", "voxfill.plot", str(d), "--tilt", str(tilt), "--out", str(png)],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert png_size(png) == (1200, 560) and png.stat().st_size > 10000
    # The function on an in-memory grid, a component.
    png2 = tmp_path / "bz.png"
    plot.plot(g, tilt=tilt, quantity="Bz", out=png2, dpi=50)
    assert png_size(png2) == (600, 280)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return struct.unpack(">II", head[16:24])


def test_plot_refuses_what_is_not_there(small, tmp_path):
    with pytest.raises(FileNotFoundError):
        plot.plot(small["dir"], tilt=5, out=tmp_path / "x.png")
    with pytest.raises(ValueError):
        plot.plot(grid.read_grid_dir(small["dir"], bounds=SMALL_BOUNDS), quantity="Q")


def test_reader_comes_with_the_package():
    # The README's `voxfill.grid.read_grid_dir(...)` after a plain `import voxfill`.
    out = subprocess.run(
        [sys.executable, "-c", "import voxfill; print(voxfill.grid.read_grid_dir.__name__)"],
        capture_output=True, text=True, env=os.environ.copy(), check=True)
    assert out.stdout.strip() == "read_grid_dir"
