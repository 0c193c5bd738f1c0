"""Grid reader, netCDF export and plots, on grids written by the grid
builder's own output stage (a small geometry) and on a real run."""

import os
import re
import struct
import subprocess
import sys
import threading

import numpy as np
import pytest

from voxfill import grid, plot

from conftest import program

SMALL_BOUNDS = ((-2.0, 2.0), (-1.5, 1.5), (-1.0, 1.0))


def grid_paths(directory):
    """The grid files of a directory, by name: the run's summary file
    (run_complete.txt) beside them is not one."""
    return sorted(p for p in directory.iterdir() if p.suffix == ".dat")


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
    # A grid of one class is itself, and refuses another class.
    assert one.select() is one and one.select(tilt=0) is one
    for bad, says in (({"tilt": 10}, "no tilt class 10"), ({"kp": 3}, "no Kp class 3")):
        with pytest.raises(ValueError, match=says):
            one.select(**bad)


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
    for path in grid_paths(small["dir"])[:12]:
        g = grid.read_grid_file(path)
        mean, count = plain_read(path)
        assert np.array_equal(g.count, count)
        assert np.array_equal(g.mean, mean, equal_nan=True)
        assert g.units == "cell number" and list(g.x) == [1, 2, 3, 4]


def test_broken_files_are_refused_with_their_name(small, tmp_path):
    src = grid_paths(small["dir"])[0]
    text = src.read_bytes()
    header = len(text.split(b"\n", 1)[0]) + 1
    # name: (content, what the message says besides the file name)
    cases = {
        "truncated": (text[:-61], ""),
        "longer": (text + b"x", ""),
        "bad_header": (b"       4        3        2 5" + text[header - 1:], ""),
        "short_line": (text[:header] + text[header + 1:] + b" ", ""),
        "bad_number": (text[:header] + b"  0.1x000E+01" + text[header + 13:], "line 2: bad cell line '  0.1x000E+01"),
        "count_zero_with_values": (text[:header] + b"  0.10000E+01" + text[header + 13:], "line 2"),
        # A count beside the values of an empty cell (1.0E30), all four or one.
        "count_with_empty_values": (text[:header] + b"  0.10000E+31" * 4 + b"       5\n" + text[header + 61:],
                                    "line 2: bad cell line '  0.10000E+31"),
        "count_with_one_empty_value": (text[:header] + b"  0.10000E+01" * 3 + b"  0.10000E+31       5\n" +
                                       text[header + 61:], "line 2: bad cell line '  0.10000E+01"),
        # A byte that is not UTF-8 is shown escaped, not lost with the whole message.
        "not_utf8": (text[:header] + b"  0.1\xff000E+01" + text[header + 13:],
                     "line 2: bad cell line '  0.1\\xff000E+01"),
    }
    for name, (data, says) in cases.items():
        bad = tmp_path / f"grid_Bxyz_004003002_p00_AKp_{name}.dat"
        bad.write_bytes(data)
        with pytest.raises(ValueError, match=re.escape(bad.name)) as err:
            grid.read_grid_file(bad)
        assert says in str(err.value), (name, str(err.value))


def raised_within(call, seconds, fifo=None):
    """The exception that call() raises, or None; fails the test when call()
    is still running after `seconds` (it is then left behind in its thread,
    unblocked by opening the FIFO for writing when one is given)."""
    outcome = {}

    def run():
        try:
            call()
        except Exception as e:  # noqa: BLE001 - handed to the test
            outcome["error"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(seconds)
    if t.is_alive():
        if fifo is not None:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        pytest.fail(f"still reading {fifo} after {seconds} s")
    return outcome.get("error")


def test_what_is_not_a_regular_file_is_refused_with_its_name(small, tmp_path):
    files = grid_paths(small["dir"])
    for kind, make in (("a FIFO", os.mkfifo), ("a directory", os.mkdir)):
        copy = tmp_path / kind.split()[1]
        copy.mkdir()
        for f in files[1:]:
            (copy / f.name).write_bytes(f.read_bytes())
        odd = copy / files[0].name
        make(odd)
        for call in (lambda: grid.read_grid_dir(copy), lambda: grid.read_grid_file(odd)):
            error = raised_within(call, 20, odd if kind == "a FIFO" else None)
            assert isinstance(error, ValueError), (kind, error)
            assert str(error) == f"{odd}: not a regular file but {kind}"


def test_open_dataset_refuses_what_is_not_a_regular_file(tmp_path):
    fifo, device = tmp_path / "grid_B.nc", tmp_path / "device.nc"
    os.mkfifo(fifo)
    device.symlink_to(os.devnull)
    for path, kind in ((fifo, "a FIFO"), (device, "a character device")):
        error = raised_within(lambda: grid.open_dataset(path), 20, path if kind == "a FIFO" else None)
        assert isinstance(error, ValueError), (kind, error)
        assert str(error) == f"{path}: not a regular file but {kind}"
    with pytest.raises(FileNotFoundError):
        grid.open_dataset(tmp_path / "missing.nc")


# Opens a damaged netCDF file as a user would; prints the error's type.
_OPEN_DAMAGED = """
import sys
import voxfill.grid
try:
    with voxfill.grid.open_dataset(sys.argv[1]) as ds:
        ds.load()
except Exception as e:
    print(type(e).__name__, e)
else:
    print("loaded")
"""


def test_a_damaged_netcdf_file_is_an_error_or_a_reported_crash(tmp_path):
    """Bytes flipped in the HDF5 metadata of the program's own file. The
    netCDF library hands the file to HDF5, which can crash on a damaged file
    (the campaign of issue 30 met a SIGSEGV inside it): each file is opened in
    a child process, so that this process survives; a crash is reported as
    the library's fault, anything else must be OSError or ValueError."""
    make_sample, exe = program("VOXFILL_MAKE_SAMPLE"), program("VOXFILL_EXE")
    files = subprocess.run([make_sample, "--records", "2000", "--scatter", "--out", "d"], cwd=tmp_path, check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run([exe, "-q", "--format", "netcdf", "--cell-size", "5", "--half-width", "20", "-j", "1", *files],
                   cwd=tmp_path, check=True, capture_output=True)
    whole = (tmp_path / "grid_B.nc").read_bytes()
    crashes = []
    for offset in (0, 7, 42, 98, 301, 700, 1141):  # the signature, superblock, root group header
        damaged = bytearray(whole)
        damaged[offset] ^= 0xFF
        path = tmp_path / f"damaged_{offset}.nc"
        path.write_bytes(damaged)
        child = subprocess.run([sys.executable, "-c", _OPEN_DAMAGED, str(path)], capture_output=True, text=True,
                               timeout=120)
        if child.returncode < 0:
            crashes.append(f"byte {offset}: signal {-child.returncode}")
            continue
        assert child.returncode == 0, (offset, child.stderr[-2000:])
        assert child.stdout.split(" ", 1)[0] in ("OSError", "ValueError", "FileNotFoundError"), (offset, child.stdout)
    if crashes:
        pytest.xfail("the HDF5 library crashed on a damaged file: " + "; ".join(crashes))


def test_missing_class_files_are_left_empty_with_a_warning(small, tmp_path):
    kept = grid_paths(small["dir"])[1:]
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
    with grid.open_dataset(out) as ds:
        # UDUNITS-2 reads "6372.2 km" (checked with udunits2 -H "6372.2 km" -W km); it does not know "R_E".
        assert ds["b_abs"].attrs["units"] == "nT" and ds["x"].attrs["units"] == "6372.2 km"
        # Text grids hold no spread; the samples are n_samples, which ds.n_samples reaches.
        assert not set(grid.STD_VARIABLES) & set(ds.variables) and "count" not in ds.variables
        assert ds.n_samples.dtype == np.int32 and ds.n_samples.dims[-3:] == ("x", "y", "z")
        assert np.array_equal(ds.n_samples.values, g.count)
        for c, name in enumerate(("bx", "by", "bz", "b_abs")):
            assert np.array_equal(ds[name].values, g.mean[..., c], equal_nan=True)
        assert ds["bx"].encoding.get("zlib")
        expect_kp_flags(ds["kp"])


def expect_kp_flags(kp):
    """The kp coordinate's CF flags: one value per class, each meaning a word of
    letters, digits and underscores, the grid builder's names of its Kp classes."""
    meanings = kp.attrs["flag_meanings"].split(" ")
    assert np.array_equal(np.atleast_1d(kp.attrs["flag_values"]), kp.values)
    assert all(re.fullmatch(r"[A-Za-z0-9_]+", m) for m in meanings) and len(meanings) == kp.size
    names = {0: "all_kp", 1: "kp_0o_to_1m", 2: "kp_1o_to_2o", 3: "kp_2p_to_3p", 4: "kp_4m_to_5m", 5: "kp_5o_to_9o"}
    assert meanings == [names[int(k)] for k in kp.values]


def same_attrs(a, b):
    """Attribute dicts equal, array values (flag_values) compared as arrays."""
    return a.keys() == b.keys() and all(np.array_equal(a[k], b[k]) for k in a)


def test_a_file_of_an_earlier_version_opens_with_n_samples(small, tmp_path, close_figures):
    g = grid.read_grid_dir(small["dir"], bounds=SMALL_BOUNDS)
    old = tmp_path / "old.nc"
    g.to_xarray().rename_vars({"n_samples": "count"}).to_netcdf(old)
    new = grid.to_netcdf(g, tmp_path / "new.nc")
    with grid.open_dataset(old) as ds:
        assert "count" not in ds.variables and np.array_equal(ds.n_samples.values, g.count)
        # Read through either way, the grid and its plot are the same.
        assert np.array_equal(grid.grid_from_dataset(ds).count, g.count)
        panels = [value_axes(plot.plot(source, tilt=0, kp=1, half_thickness=5))[0].images[0].get_array()
                  for source in (ds, new)]
        assert np.ma.allequal(panels[0], panels[1]) and panels[0].count() > 0


def test_sample_run_read_exported_and_plotted(sample_run, tmp_path):
    d = sample_run["dir"]
    files = grid_paths(d)
    assert len(files) == 9 and all(f.stat().st_size == 249856029 for f in files)
    # The summary says the directory and the netCDF file are of one whole run.
    summary = (d / "run_complete.txt").read_text()
    assert "\ngrid_files = 9\n" in summary and "\nnetcdf_file = grid_B_mIGRF.nc\n" in summary, summary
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
    g = grid.read_grid_dir(small["dir"], bounds=SMALL_BOUNDS)
    # (arguments, what the message says): a directory and a grid read alike.
    cases = [({"quantity": "Q"}, "quantity"), ({"scale": "cubic"}, "scale"), ({"min_count": 0}, "min_count"),
             ({"half_thickness": -1.0}, "half_thickness"),
             ({"tilt": 5}, "tilt 5: not a tilt class centre of the run; the centres are -40, -30, -20, -10, 0, "
                           "10, 20, 30, 40 (degrees)"),
             ({"at": 30.0}, "at = 30 Earth radii: the slab holds no cell of the grid (-1.5 to +1.5)")]
    if small["kp"]:
        cases.append(({"kp": 7}, "kp 7: not a Kp class of the run; its classes are 1, 2, 3, 4, 5"))
    for bad, says in cases:
        for source in ((g, small["dir"]) if "at" not in bad else (g,)):
            with pytest.raises(ValueError) as err:
                plot.plot(source, out=tmp_path / "x.png", **bad)
            assert says in str(err.value), (bad, str(err.value))


def test_plot_to_a_file_leaves_the_callers_backend_and_figures_alone(small, tmp_path):
    # In a fresh interpreter without MPLBACKEND, as a user's session is.
    code = (
        "import sys, matplotlib\n"
        "matplotlib.use('svg')\n"
        "import matplotlib.pyplot as plt\n"
        "mine = plt.figure()\n"
        "from voxfill import plot\n"
        "fig = plot.plot(sys.argv[1], out=sys.argv[2], at=2.0)\n"
        "assert matplotlib.get_backend() == 'svg', matplotlib.get_backend()\n"
        "assert plt.get_fignums() == [mine.number], plt.get_fignums()\n")
    env = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}
    png = tmp_path / "slices.png"
    run = subprocess.run([sys.executable, "-c", code, str(small["dir"]), str(png)], env=env, capture_output=True,
                         text=True)
    assert run.returncode == 0, run.stderr
    assert png_size(png) == (1200, 560)


def figure_texts(fig):
    import matplotlib.text
    return [t.get_text() for t in fig.findobj(matplotlib.text.Text) if t.get_text()]


def value_axes(fig):
    """The two slice panels of the values (first row), left to right."""
    return [ax for ax in fig.axes if ax.get_label() != "<colorbar>"][:2]


@pytest.fixture
def close_figures():
    yield
    import matplotlib.pyplot as plt
    plt.close("all")


def test_plot_of_one_file_names_its_class_and_the_run_options(small, close_figures):
    # file of the fixture: (class words the title must hold, patterns it must not)
    if small["kp"]:
        cases = {"grid_Bxyz_004003002_p00_Kp1.dat": (("tilt class 0°", "Kp class 1 (Kp 0o to 1-)", "Kp classes on"),
                                                     ("all Kp",)),
                 "grid_Bxyz_004003002_m40_Kp5.dat": (("tilt class -40° (dipole tilt -45 to -35°)", "Kp class 5"),
                                                     ("all Kp", "Kp class 1"))}
    else:
        cases = {"grid_Bxyz_004003002_p40_AKp.dat": (("tilt class +40°", "all Kp", "no Kp classes"),
                                                     (r"Kp class \d",))}
    for name, (says, never) in cases.items():
        g = grid.read_grid_file(small["dir"] / name, bounds=SMALL_BOUNDS)
        fig = plot.plot(g, half_thickness=5)
        title = [t for t in figure_texts(fig) if "tilt class" in t]
        assert len(title) == 1, figure_texts(fig)
        for word in says + ("IGRF not subtracted",):
            assert word in title[0], (name, title[0])
        for pattern in never:
            assert not re.search(pattern, title[0]), (name, title[0])
        # The file's class wins over the (default) class arguments, and the
        # same plot drawn from the directory says the same.
        from_dir = plot.plot(small["dir"], tilt=int(g.tilt[0]), kp=max(int(g.kp[0]), 1), at=1.0, half_thickness=5)
        assert [t for t in figure_texts(from_dir) if "tilt class" in t][0].split(": ", 1)[1] == \
            title[0].split(": ", 1)[1]


def test_empty_panels_say_why(small, close_figures):
    g = grid.read_grid_dir(small["dir"], bounds=SMALL_BOUNDS)
    # (tilt, Kp class, half thickness, minimum count): note on each panel.
    # Tilt 0, Kp 1 holds one sample, at x -1..0, y 0.5..1.5, z -1..0.
    cases = [
        ((10, 1, 0.0, 1), ["no data in this class"] * 2),
        ((10, 1, 0.0, 1, True), ["no data in this class"] * 4),
        ((0, 1, 0.0, 1), ["no data in this slice"] * 2),
        ((0, 1, 5.0, 1), [None, None]),
        ((0, 1, 5.0, 2), ["no cell with 2 or more samples in this slice"] * 2),
    ]
    for (tilt, kp, half, least, *counts), notes in cases:
        fig = plot.plot(g, tilt=tilt, kp=kp, half_thickness=half, min_count=least, counts=bool(counts))
        panels = [ax for ax in fig.axes if ax.get_label() != "<colorbar>"]
        assert len(panels) == len(notes)
        for ax, note in zip(panels, notes):
            # (the other texts of a panel are the labels of the count contours)
            texts = [t.get_text() for t in ax.texts if t.get_text().startswith("no ")]
            assert texts == ([note] if note else []), (tilt, kp, half, least, texts)


@pytest.fixture(scope="module")
def small_igrf(small_grid_exe, tmp_path_factory):
    work = tmp_path_factory.mktemp("small_igrf")
    subprocess.run([small_grid_exe, str(work), "0", "1"], check=True, capture_output=True)
    return work / "grid_B_mIGRF"


def test_colour_bar_says_what_is_coloured(small, small_igrf, close_figures):
    # (directory, quantity): colour-bar label; a run named otherwise says both.
    odd = small_igrf.parent / "renamed"
    if not odd.exists():
        odd.symlink_to(small_igrf, target_is_directory=True)
    cases = {
        (small_igrf, "B"): "mean |B - B_IGRF| (nT)",
        (small_igrf, "Bz"): "mean Bz - Bz_IGRF, GSM (nT)",
        (small["dir"], "B"): "mean |B| (nT)",
        (small["dir"], "Bx"): "mean Bx, GSM (nT)",
        (odd, "B"): "mean |B| or |B - B_IGRF| (nT)",
    }
    expected_flag = {small_igrf: True, small["dir"]: False, odd: None}
    for (directory, quantity), label in cases.items():
        g = grid.read_grid_dir(directory, bounds=SMALL_BOUNDS)
        assert g.igrf_subtracted is expected_flag[directory]
        assert grid.read_grid_file(grid_paths(directory)[0]).igrf_subtracted is expected_flag[directory]
        fig = plot.plot(g, tilt=0, kp=1, quantity=quantity, half_thickness=5)
        bars = [ax.get_ylabel() for ax in fig.axes if ax.get_label() == "<colorbar>"]
        assert bars == [label], (directory.name, quantity, bars)
        title = [t for t in figure_texts(fig) if "tilt class" in t][0]
        assert {True: "IGRF subtracted", False: "IGRF not subtracted",
                None: "IGRF subtraction: unknown"}[expected_flag[directory]] in title


def test_colour_limits_mask_and_count_panels(close_figures):
    # A 10 x 10 x 3 grid of 1 Re cells: values 1..100 in the middle z layer,
    # counts 1..100, and two hot cells that robust limits must ignore.
    rng = np.random.default_rng(3)
    mean = np.full((10, 10, 3, 4), np.nan, np.float32)
    count = np.zeros((10, 10, 3), np.int32)
    values = rng.permutation(np.arange(1, 101)).reshape(10, 10).astype(np.float32)
    values[0, 0], values[9, 9] = 1e5, -1e5
    mean[:, :, 1, 3] = np.abs(values)
    mean[:, :, 1, 0] = values
    count[:, :, 1] = rng.permutation(np.arange(1, 101)).reshape(10, 10)
    axis = np.arange(-4.5, 5, 1.0)
    g = grid.Grid(mean, count, axis, axis, np.array([-1.0, 0.0, 1.0]), np.array([0], np.int32),
                  np.array([1], np.int32), igrf_subtracted=False)
    # (quantity, scale, minimum count, count panels): expected colour limits
    for (quantity, scale, least, counts) in [("B", "linear", 1, False), ("B", "log", 1, False),
                                             ("Bx", "linear", 30, True), ("Bx", "log", 1, True)]:
        fig = plot.plot(g, quantity=quantity, scale=scale, min_count=least, counts=counts, half_thickness=2)
        xz, xy = (ax.images[0] for ax in value_axes(fig))
        # The X-Y slab holds the one filled z layer: its cells as they are.
        shown = np.where(count[:, :, 1] >= least, mean[:, :, 1, plot.QUANTITIES[quantity]], np.nan)
        assert np.array_equal(np.ma.filled(xy.get_array(), np.nan).T, shown, equal_nan=True)
        # Limits from the cells of both panels.
        both = np.concatenate([np.ma.filled(im.get_array(), np.nan).ravel() for im in (xz, xy)])
        finite = both[np.isfinite(both)]
        if quantity == "B" and scale == "log":
            finite = finite[finite > 0]
        if quantity == "B":
            lo, hi = np.percentile(finite, [2, 98])
            assert np.isclose(xy.norm.vmin, lo) and np.isclose(xy.norm.vmax, hi)
        else:
            m = np.abs(np.percentile(finite, [2, 98])).max()
            assert np.isclose(xy.norm.vmin, -m) and np.isclose(xy.norm.vmax, m)
        assert hi < 1000 if quantity == "B" else m < 1000  # the hot cells do not set the scale
        assert type(xy.norm).__name__ == {("B", "linear"): "Normalize", ("B", "log"): "LogNorm",
                                          ("Bx", "linear"): "Normalize", ("Bx", "log"): "SymLogNorm"}[
            (quantity, scale)]
        panels = [ax for ax in fig.axes if ax.get_label() != "<colorbar>"]
        assert len(panels) == (4 if counts else 2)
        if counts:
            samples = np.ma.filled(panels[3].images[0].get_array(), 0).T
            assert np.array_equal(samples, count[:, :, 1])
            assert type(panels[3].images[0].norm).__name__ == "LogNorm"
        # The planes and their viewing side are stated, the axes carry frame and unit.
        assert "X-Z plane" in panels[0].get_title() and "seen from +Y" in panels[0].get_title()
        assert "X-Y plane" in panels[1].get_title() and "seen from -Z" in panels[1].get_title()
        assert panels[1].get_xlabel() == "X GSM ($R_E$)" and panels[1].get_ylabel() == "Y GSM ($R_E$)"
        assert panels[1].xaxis_inverted() and not panels[1].yaxis_inverted()


def test_plot_command_line_refuses_bad_values_in_one_line(small, tmp_path):
    env = dict(os.environ, MPLBACKEND="Agg")
    # (options, what the error line says)
    cases = [(["--tilt", "45"], "--tilt 45: not a tilt class centre of the run; the centres are -40, -30, -20, "
                                "-10, 0, 10, 20, 30, 40 (degrees)"),
             (["--quantity", "Q"], "argument --quantity: invalid choice: 'Q'"),
             (["--at", "30"], "at = 30 Earth radii: the slab holds no cell of the grid"),
             (["--half-thickness", "-1"], "--half-thickness must be at least 0"),
             (["--dpi", "0"], "--dpi must be at least 1")]
    if small["kp"]:
        cases.append((["--kp", "7"], "--kp 7: not a Kp class of the run; its classes are 1, 2, 3, 4, 5"))
    cases.append(([], "cannot read"))  # with a directory that is not there
    for options, says in cases:
        where = str(small["dir"]) if options else str(tmp_path / "missing")
        out = subprocess.run([sys.executable, "-m", "voxfill.plot", where, "--out", str(tmp_path / "x.png")]
                             + options, capture_output=True, text=True, env=env)
        lines = out.stderr.strip().splitlines()
        assert out.returncode == 2 and lines[-1].startswith("python3 -m voxfill.plot: error: "), (options, out.stderr)
        assert says in lines[-1] and "Traceback" not in out.stderr, (options, out.stderr)
        assert not (tmp_path / "x.png").exists()


def test_slab_is_the_cells_whose_centres_lie_within_it(close_figures):
    # 16 cells of 0.25 Re over -2..2 on each axis, each Y layer and each Z
    # layer of its own value: a panel's cells show which layers it combined.
    n = 16
    centres = -2 + (np.arange(n) + 0.5) * 0.25
    layer = np.arange(n, dtype=np.float32)
    mean = np.full((n, n, n, 4), np.nan, np.float32)
    mean[..., 3] = 100 * layer[None, :, None] + layer[None, None, :]
    count = np.ones((n, n, n), np.int32)
    g = grid.Grid(mean, count, centres, centres, centres, np.array([0], np.int32), np.array([1], np.int32),
                  igrf_subtracted=False)
    # (at, half thickness): first and last layer (from 0), the slab's edges in the title
    cases = [((0.0, 1.0), (4, 11, "-1", "+1")),      # centres -0.875 .. 0.875
             ((0.0, 0.0), (8, 8, "+0", "+0.25")),     # on a boundary: the cell above
             ((0.3, 0.25), (8, 9, "+0", "+0.5")),     # centres 0.125, 0.375
             ((0.5, 0.25), (9, 10, "+0.25", "+0.75")),
             ((0.55, 0.05), (10, 10, "+0.5", "+0.75")),  # no centre within: the cell that holds 0.55
             ((-2.0, 0.5), (0, 1, "-2", "-1.5")),
             ((0.0, 5.0), (0, 15, "-2", "+2"))]
    for (at, half), (first, last, low, high) in cases:
        fig = plot.plot(g, at=at, half_thickness=half)
        xz, xy = value_axes(fig)
        taken = layer[first:last + 1]
        # Every cell counts once: the X-Z panel is the mean over the taken Y layers.
        want_xz = np.broadcast_to(100 * taken.mean() + layer, (n, n))
        assert np.allclose(np.ma.filled(xz.images[0].get_array(), np.nan).T, want_xz), (at, half)
        want_xy = np.broadcast_to(100 * layer[None, :] + taken.mean(), (n, n))
        assert np.allclose(np.ma.filled(xy.images[0].get_array(), np.nan).T, want_xy), (at, half)
        assert f"Y from {low} to {high} $R_E$" in xz.get_title(), (at, half, xz.get_title())
        assert f"Z from {low} to {high} $R_E$" in xy.get_title(), (at, half, xy.get_title())


def test_plot_command_line(small, tmp_path):
    env = dict(os.environ, MPLBACKEND="Agg")
    out = subprocess.run([sys.executable, "-m", "voxfill.plot", "--help"], capture_output=True, text=True, env=env)
    assert out.returncode == 0
    for flag in ("--tilt", "--kp", "--half-thickness", "--scale", "--min-count", "--counts", "--out"):
        assert flag in out.stdout
    png = tmp_path / "slices.png"
    out = subprocess.run([sys.executable, "-m", "voxfill.plot", str(small["dir"]), "--tilt", "0", "--kp", "1",
                          "--at", "2", "--half-thickness", "18", "--counts", "--min-count", "1", "--scale", "log",
                          "--out", str(png)], capture_output=True, text=True, env=env)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == str(png) and png_size(png) == (1200, 1060)


def test_reader_comes_with_the_package():
    # The README's `voxfill.grid.read_grid_dir(...)` after a plain `import voxfill`.
    out = subprocess.run(
        [sys.executable, "-c", "import voxfill; print(voxfill.grid.read_grid_dir.__name__)"],
        capture_output=True, text=True, env=os.environ.copy(), check=True)
    assert out.stdout.strip() == "read_grid_dir"


def test_sample_run_netcdf_agrees_with_its_text_grids(sample_run, tmp_path):
    """The program's netCDF file and its text grids: the same Dataset layout,
    equal counts, and every text mean the E13.5 rounding of the netCDF
    float32 mean; the Python export of the text grids has the program's
    layout and attributes."""
    import xarray as xr

    text = grid.open_dataset(sample_run["dir"])
    with grid.open_dataset(sample_run["nc"]) as nc:
        assert dict(nc.sizes) == dict(text.sizes) == {"kp": 1, "tilt": 9, "x": 160, "y": 160, "z": 160, "nv": 2}
        # The text grids hold no spread: the file's *_std only.
        assert set(nc.variables) - set(text.variables) == set(grid.STD_VARIABLES)
        assert set(text.variables) <= set(nc.variables)
        for name in text.variables:
            assert nc[name].dims == text[name].dims, name
            assert nc[name].dtype == text[name].dtype, name
            assert same_attrs(nc[name].attrs, text[name].attrs), name
        for name in ("kp", "tilt", "tilt_bnds", "x", "x_bnds", "y", "y_bnds", "z", "z_bnds"):
            assert np.array_equal(nc[name].values, text[name].values), name
        assert nc["x_bnds"].attrs["units"] == "6372.2 km"
        expect_kp_flags(nc["kp"])
        run_only = {"first_record_time", "last_record_time", "files_read", "records_read",
                    "records_in_radial_range", "records_unreadable", "records_tilt_beyond_45_degrees",
                    "records_rejected_by_tilt_check", "records_without_kp", "records_outside_cube"}
        assert set(nc.attrs) - set(text.attrs) == run_only
        for key in set(text.attrs) - {"history", "source"}:  # how each was made
            assert np.all(nc.attrs[key] == text.attrs[key]), key
        assert nc.attrs["igrf_subtracted"] == "yes" and nc["b_abs"].attrs["long_name"] == "mean of |B - B_IGRF|"
        assert nc.attrs["records_read"] == 86400 and nc.attrs["first_record_time"] == "2004-09-01T00:00:00Z"
        parts = ("records_tilt_beyond_45_degrees", "records_rejected_by_tilt_check", "records_without_kp",
                 "records_outside_cube", "records_binned")
        assert nc.attrs["records_in_radial_range"] == sum(nc.attrs[p] for p in parts)

        count = nc.n_samples.values
        assert count.dtype == np.uint32 and np.array_equal(count, text.n_samples.values)
        assert nc.attrs["records_binned"] == count.sum()
        # A spread where a cell has two samples or more, never negative.
        for name in grid.STD_VARIABLES:
            spread = nc[name].values
            assert np.isnan(spread[count < 2]).all() and (spread[count >= 2] >= 0).all(), name
        filled = count > 0
        for name in grid.MEAN_VARIABLES:
            exact, rounded = nc[name].values, text[name].values
            assert np.isnan(exact[~filled]).all() and np.isnan(rounded[~filled]).all()
            # E13.5: five significant digits, as '%.4e' writes them.
            again = np.array([float(f"{v:.4e}") for v in exact[filled]], np.float32)
            assert np.array_equal(again, rounded[filled]), name

    # The Python export of the text grids: the program's layout and options.
    out = tmp_path / "export.nc"
    subprocess.run([sys.executable, "-m", "voxfill.grid", str(sample_run["dir"]), "--netcdf", str(out)],
                   check=True, capture_output=True)
    with xr.open_dataset(out) as exported, xr.open_dataset(sample_run["nc"]) as nc:
        assert set(nc.variables) - set(exported.variables) == set(grid.STD_VARIABLES)
        for name in exported.variables:
            assert exported[name].dims == nc[name].dims and exported[name].dtype == nc[name].dtype, name
            assert same_attrs(exported[name].attrs, nc[name].attrs), name
            assert exported[name].encoding.get("chunksizes") == nc[name].encoding.get("chunksizes"), name
        assert np.array_equal(exported.n_samples.values, nc.n_samples.values)
        assert np.array_equal(exported["b_abs"].values, text["b_abs"].values, equal_nan=True)
    # Unwritten chunks (classes without samples) read as the storage's fill:
    # zero counts and NaN means, not whatever the reader's buffer held.
    for name in grid.MEAN_VARIABLES + (grid.COUNT_VARIABLE,):
        assert storage_fill(out, name) == storage_fill(sample_run["nc"], name), name
    assert storage_fill(out, grid.COUNT_VARIABLE) == (0, bytes(4))
    # A file that has the spreads keeps them through the export.
    again = grid.to_netcdf(grid.open_dataset(sample_run["nc"]), tmp_path / "again.nc")
    with xr.open_dataset(again) as copied, xr.open_dataset(sample_run["nc"]) as nc:
        for name in grid.STD_VARIABLES:
            assert np.array_equal(copied[name].values, nc[name].values, equal_nan=True), name
            assert same_attrs(copied[name].attrs, nc[name].attrs), name


def netcdf_header(path):
    """ncdump's header of a netCDF file with its storage (chunks, deflate,
    shuffle, fill), without the lines that name the file or say when and
    how it was made."""
    out = subprocess.run(["ncdump", "-h", "-s", str(path)], check=True, capture_output=True, text=True).stdout
    return [line for line in out.splitlines()[1:]
            if not re.search(r":(history|_NCProperties|source) = ", line)]


def test_python_export_is_the_program_file(sample_run, tmp_path):
    import xarray as xr

    # Python writes through the program's own writer: re-exporting the
    # program's file gives its header line for line, in the same order of
    # dimensions, variables and attributes, with the same chunks and fill
    # values, and the same values.
    again = grid.to_netcdf(grid.open_dataset(sample_run["nc"]), tmp_path / "again.nc")
    assert netcdf_header(again) == netcdf_header(sample_run["nc"])
    with xr.open_dataset(again) as copied, xr.open_dataset(sample_run["nc"]) as nc:
        for name in grid.MEAN_VARIABLES + grid.STD_VARIABLES + (grid.COUNT_VARIABLE,):
            assert np.array_equal(copied[name].values, nc[name].values, equal_nan=True), name


def test_python_export_to_a_path_it_cannot_write_raises_oserror(configured_run, tmp_path):
    ds, _ = configured_run
    missing = tmp_path / "no such directory" / "out.nc"
    with pytest.raises(OSError, match="no such directory"):
        grid.to_netcdf(ds, missing)
    assert list(tmp_path.iterdir()) == []
    # An attribute the file cannot hold is named, before any file is made.
    with pytest.raises(TypeError, match="'odd'"):
        grid.to_netcdf(ds.assign_attrs(odd=np.int16(3)), tmp_path / "odd.nc")
    assert list(tmp_path.iterdir()) == []


def storage_fill(path, name):
    """(no_fill, fill value's bytes) of variable `name` of a netCDF file, as
    the library keeps them (not the _FillValue attribute)."""
    import ctypes
    import ctypes.util

    lib = ctypes.CDLL(ctypes.util.find_library("netcdf"))
    ncid, varid, no_fill = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    fill = ctypes.create_string_buffer(8)
    assert lib.nc_open(os.fsencode(path), 0, ctypes.byref(ncid)) == 0
    try:
        assert lib.nc_inq_varid(ncid, name.encode(), ctypes.byref(varid)) == 0
        assert lib.nc_inq_var_fill(ncid, varid, ctypes.byref(no_fill), fill) == 0
    finally:
        lib.nc_close(ncid)
    return no_fill.value, fill.raw[:4]


@pytest.fixture(scope="module")
def configured_run(tmp_path_factory):
    """A Binner's lazy Dataset of half-Earth-radius cells over +-6, four
    tilt classes not centred on tens of degrees and a driver axis of three
    classes, and the same written to netCDF."""
    import voxfill

    rng = np.random.default_rng(2)
    n = 20_000
    t = np.datetime64("2004-09-01T00:00:00") + np.sort(rng.integers(0, 2 * 86400, n)).astype("timedelta64[s]")
    pos = (rng.uniform(-5.5, 5.5, (n, 3)) * voxfill.EARTH_RADIUS_KM).astype(np.float32)
    b = np.column_stack([np.linalg.norm(pos, axis=1) / 1000, np.zeros(n), np.ones(n)]).astype(np.float32)
    driver = {"name": "pdyn", "times": t[::50], "values": 2.0 + 1.9 * np.sin(np.arange(t[::50].size) / 3.0),
              "edges": [0.0, 1.0, 2.0, 4.0]}
    binner = voxfill.Binner(cell_size=0.5, half_width=6, radial_range=(2, 9), tilt_edges=[-20, 0, 5, 7.5, 30],
                            drivers=[driver])
    binner.add(t, b, pos)
    ds = binner.to_dataset()
    path = grid.to_netcdf(ds, tmp_path_factory.mktemp("configured") / "configured.nc")
    return ds, path


def test_plot_of_a_configured_run_selects_any_class_axis(configured_run, tmp_path, close_figures):
    ds, path = configured_run
    want = ds.isel(kp=0, tilt=1, pdyn=1)
    png = tmp_path / "configured.png"
    fig = plot.plot(ds, classes={"tilt": 2.5, "pdyn": 1.5}, half_thickness=0.25, out=png)
    title = [t for t in figure_texts(fig) if "tilt class" in t][0]
    for words in ("tilt class +2.5° (dipole tilt +0 to +5°)", "pdyn 1 to 2",
                  f"{int(want.n_samples.sum())} samples", "no Kp classes"):
        assert words in title, title
    # The X-Y panel is the class's layers at z from -0.5 to 0.5 (two cells).
    xy = np.ma.filled(value_axes(fig)[1].images[0].get_array(), np.nan).T
    expected, _ = plot._combine(want.b_abs.values, want.n_samples.values, 2, 11, 13)
    assert np.array_equal(xy, expected, equal_nan=True) and np.isfinite(xy).sum() > 20
    assert value_axes(fig)[1].get_xlabel() == "X GSM ($R_E$)"
    assert png_size(png) == (1200, 560)
    # The same class drawn from the file says the same.
    again = plot.plot(path, tilt=2.5, classes={"pdyn": 1.5}, half_thickness=0.25)
    assert [t for t in figure_texts(again) if "tilt class" in t][0].split(": ", 1)[1] == title.split(": ", 1)[1]


@pytest.mark.parametrize("arguments,says", [
    ({"classes": {"tilt": 2.5}}, "pdyn: the run has 3 classes of pdyn (centres 0.5, 1.5, 3): choose one with "
                                 "classes pdyn=VALUE"),
    ({"classes": {"tilt": 2.5, "pdyn": 9.0}}, "classes pdyn=9: not a pdyn class centre of the run; the centres are 0.5, 1.5, 3"),
    ({"classes": {"pdyn": 0.5}}, "tilt 0: not a tilt class centre of the run; the centres are -10, 2.5, 6.25, "
                                 "18.75 (degrees)"),
    ({"classes": {"ae": 1.0, "pdyn": 0.5}}, "classes ae=...: the run has no class axis ae; its class axes are kp, "
                                            "tilt, pdyn"),
])
def test_plot_names_a_class_a_configured_run_does_not_have(configured_run, arguments, says):
    ds, _ = configured_run
    with pytest.raises(ValueError) as caught:
        plot.plot(ds, **arguments)
    assert str(caught.value) == says


def test_plot_command_line_takes_any_class_axis(configured_run, tmp_path):
    _, path = configured_run
    env = dict(os.environ, MPLBACKEND="Agg")
    png = tmp_path / "pdyn.png"
    run = [sys.executable, "-m", "voxfill.plot", str(path), "--out", str(png)]
    out = subprocess.run(run + ["--class", "tilt=6.25", "--class", "pdyn=3", "--half-thickness", "1"],
                         capture_output=True, text=True, env=env)
    assert out.returncode == 0 and png_size(png) == (1200, 560), out.stderr
    png.unlink()
    # (options, the error line)
    for options, says in [(["--class", "tilt=6.25", "--class", "pdyn=2"],
                           "--class pdyn=2: not a pdyn class centre of the run; the centres are 0.5, 1.5, 3"),
                          (["--class", "pdyn=3"], "--tilt 0: not a tilt class centre of the run"),
                          (["--class", "pdyn=x"], "--class pdyn=x: NAME=VALUE with VALUE a class centre")]:
        out = subprocess.run(run + options, capture_output=True, text=True, env=env)
        lines = out.stderr.strip().splitlines()
        assert out.returncode == 2 and says in lines[-1] and "Traceback" not in out.stderr, (options, out.stderr)
        assert not png.exists()


def test_grid_file_constants_are_the_writers(small):
    # The reader's line sizes and empty value are the grid builder's, taken
    # from the extension module: a file the program wrote has exactly them.
    from voxfill import _core

    path = grid_paths(small["dir"])[0]
    lines = path.read_bytes().splitlines(keepends=True)
    assert len(lines[0]) == grid.HEADER_BYTES and {len(line) for line in lines[1:]} == {grid.LINE_BYTES}
    empty = [line for line in lines[1:] if line.endswith(b" 0\n")][0]
    assert np.float32(float(empty[:13])) == _core.GRID_EMPTY_VALUE


def test_the_package_restates_no_constant_of_the_grid_builder():
    # Line sizes, the empty value, the Earth radius, the radial range, the
    # tilt-check tolerance, the variable names and their attributes: written
    # once, in C++.
    import ast
    import voxfill

    repeated = {29, 61, 1e30, 6372.2, 1.1, 25.0, 0.3, "n_samples", "bx", "b_abs", "CF-1.10", "6372.2 km",
                "number of samples in the cell", "B minus IGRF"}
    package = os.path.dirname(voxfill.__file__)
    found = []
    for name in sorted(os.listdir(package)):
        if name.endswith(".py"):
            tree = ast.parse(open(os.path.join(package, name)).read())
            found += [(name, node.lineno, node.value) for node in ast.walk(tree)
                      if isinstance(node, ast.Constant) and not isinstance(node.value, bool)
                      and node.value in repeated]
    assert found == []
