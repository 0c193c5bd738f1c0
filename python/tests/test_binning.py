"""The Binner against the program: the same records binned from arrays and
from record files give the same counts and the same float32 means, bit for
bit; several adds equal one; merges and a Dask cluster count exactly."""

import os
import pickle
import subprocess
import threading
import warnings

import numpy as np
import pytest
import xarray as xr

import voxfill
from voxfill import _core, records

from conftest import program

KP_FILE = "Kp_2000-10-01_2025-08-31_D.dat"


@pytest.fixture(scope="module")
def sample_files(tmp_path_factory):
    """One day of synthetic records of four spacecraft, one file each."""
    d = tmp_path_factory.mktemp("binning")
    out = subprocess.run([program("VOXFILL_MAKE_SAMPLE"), "--start", "2004-09-01", "--days", "1", "--out", "data"],
                         cwd=d, check=True, capture_output=True, text=True).stdout
    return d, [d / name for name in out.split()]


def kp_file():
    return os.path.join(os.environ["VOXFILL_DATA_DIR"], KP_FILE)


def program_run(cwd, files, kp_classes, igrf):
    """The program's netCDF result over the files, in order."""
    args = [program("VOXFILL_EXE"), "--format", "netcdf", "-q", "--kp-file", kp_file(),
            "--kp" if kp_classes else "--no-kp", "--igrf" if igrf else "--no-igrf", "-o", str(cwd)]
    subprocess.run(args + [str(f) for f in files], cwd=cwd, check=True, capture_output=True)
    name = "grid_B" + ("_Kp" if kp_classes else "") + ("_mIGRF" if igrf else "") + ".nc"
    return xr.load_dataset(cwd / name)


def binner_of(files, kp_classes, igrf, workers=0):
    b = voxfill.Binner(kp_classes, igrf, kp_table=kp_file(), workers=workers)
    for f in files:
        t, bg, p = records.read(f)[:3]
        b.add(t, bg, p)
    return b


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(np.asarray(a).view(np.uint32), np.asarray(b).view(np.uint32))


@pytest.mark.parametrize("kp_classes,igrf,nfiles", [(False, False, 1), (True, True, 4), (False, True, 4)])
def test_binner_is_bit_identical_to_the_program(sample_files, tmp_path, kp_classes, igrf, nfiles):
    d, files = sample_files
    files = files[:nfiles]
    nc = program_run(tmp_path, files, kp_classes, igrf)
    ds = binner_of(files, kp_classes, igrf).to_dataset()
    assert np.array_equal(ds.n_samples.values, nc.n_samples.values)
    for name in voxfill.grid.MEAN_VARIABLES + voxfill.grid.STD_VARIABLES:
        assert same_bits(ds[name].values, nc[name].values), name
        assert ds[name].attrs == nc[name].attrs, name
    for key in ("records_read", "records_in_radial_range", "records_unreadable", "records_rejected_by_tilt_check",
                "records_without_kp", "records_outside_cube", "records_binned", "first_record_time",
                "last_record_time"):
        assert ds.attrs[key] == nc.attrs[key], key
    # Every record of the radial range is binned or has one reason not to be.
    parts = ("records_tilt_beyond_45_degrees", "records_rejected_by_tilt_check", "records_without_kp",
             "records_outside_cube", "records_binned")
    assert ds.attrs["records_in_radial_range"] == sum(ds.attrs[p] for p in parts)
    assert dict(ds.sizes) == dict(nc.sizes)
    assert set(ds.attrs) == set(nc.attrs) and set(ds.variables) == set(nc.variables)


def test_spread_is_the_sample_standard_deviation_of_the_cell():
    # Records at one instant and one place fall in one cell and are turned
    # by one rotation: the cell's spread is numpy's (ddof=1) of the rotated
    # fields. One more record elsewhere is a cell of one sample: no spread.
    rng = np.random.default_rng(7)
    n = 50
    t = np.full(n + 1, np.datetime64("2004-09-01T03:00:00"))
    b = np.concatenate([1.0e4 + rng.normal(0, 3, (n, 3)), [[5.0, 6.0, 7.0]]]).astype(np.float32)  # nT, GSE
    pos = np.tile(np.float32([8.0, 2.0, -1.0]) * voxfill.EARTH_RADIUS_KM, (n + 1, 1))  # km, GSE
    pos[n] = np.float32([-12.0, 5.0, 3.0]) * voxfill.EARTH_RADIUS_KM
    binner = voxfill.Binner(workers=1)
    binner.add(t, b, pos)
    ds = binner.to_dataset()
    count = ds.n_samples.values
    assert sorted(count[count > 0].tolist()) == [1, n]
    b_gsm = voxfill.transform(b[:n], t[:n], "GSE", "GSM").astype(np.float64)
    want = np.append(b_gsm.std(axis=0, ddof=1), np.linalg.norm(b_gsm, axis=1).std(ddof=1))
    for k, name in enumerate(voxfill.grid.STD_VARIABLES):
        spread = ds[name].values
        assert ds[name].dtype == np.float32 and ds[name].attrs["units"] == "nT"
        assert np.isclose(spread[count == n][0], want[k], rtol=1e-4), (name, spread[count == n], want[k])
        assert np.isnan(spread[count != n]).all(), name


def test_several_adds_equal_one_and_rows_are_checked(sample_files):
    _, files = sample_files
    t, bg, p = records.read(files[0])[:3]
    one = voxfill.Binner(igrf=True)
    one.add(t, bg, p)
    parts = voxfill.Binner(igrf=True)
    for s in np.array_split(np.arange(t.size), 5):
        parts.add(t[s], bg[s], p[s])
    (m1, c1), (m2, c2) = one.arrays(), parts.arrays()
    assert np.array_equal(c1, c2) and same_bits(m1, m2)
    # Times as (N, 6) fields or ISO strings bin as datetime64 times do.
    for other_times in (voxfill.utc_fields(t), np.datetime_as_string(t)):
        other = voxfill.Binner(igrf=True)
        other.add(other_times, bg, p)
        m3, c3 = other.arrays()
        assert np.array_equal(c1, c3) and same_bits(m1, m3)
    assert one.totals == parts.totals and one.totals["records_read"] == t.size

    # Rows a record file could not hold are read errors, the others binned.
    bad = voxfill.Binner()
    bg2 = bg[:4].copy()
    bg2[1, 2] = np.nan
    times = np.array(["2004-09-01T00:00:00", "2004-09-01T00:00:04", "1850-01-01T00:00:00", "2004-09-01T00:00:08"],
                     "datetime64[s]")
    bad.add(times, bg2, p[:4])
    assert bad.totals["read_errors"] == 2 and bad.totals["records_read"] == 2
    with pytest.raises(ValueError, match=r"\(4, 3\).*\(3, 3\)|rows"):
        bad.add(times, bg[:4], p[:3])


@pytest.mark.parametrize("workers", [1, 2])
def test_an_add_leaves_the_callers_library_states_alone(sample_files, workers):
    _, files = sample_files
    t, bg, p = records.read(files[0])[:3]
    _core.cp_time_param(1999, 3, 4, 5, 6, 7)
    _core.recalc_08(1999, 63, 5, 6, 7, -400.0, 0.0, 0.0)
    tilt, field = _core.g_gsm_dipole_tilt_angle(), _core.igrf_gsw_08(3.0, 1.0, 2.0)
    b = voxfill.Binner(igrf=True, workers=workers)
    b.add(t, bg, p)
    assert b.totals["binned"] > 0
    assert _core.g_gsm_dipole_tilt_angle() == tilt and _core.igrf_gsw_08(3.0, 1.0, 2.0) == field


def test_merge_counts_exactly_and_pickles(sample_files):
    _, files = sample_files
    single = binner_of(files, False, True)
    first, second = binner_of(files[:2], False, True), binner_of(files[2:], False, True)
    merged = first.merge(second)
    (ms, cs), (mm, cm) = single.arrays(), merged.arrays()
    assert np.array_equal(cs, cm)
    # Double sums: the merge order no longer shows in the float32 means.
    assert same_bits(ms, mm)
    assert merged.totals == single.totals
    copy = pickle.loads(pickle.dumps(single))
    mc, cc = copy.arrays()
    assert np.array_equal(cc, cs) and same_bits(mc, ms) and copy.totals == single.totals
    with pytest.raises(ValueError, match="kp_classes"):
        single.merge(voxfill.Binner(kp_classes=True, kp_table=kp_file()))


def test_a_dask_cluster_of_two_workers_bins_like_one_binner(sample_files):
    distributed = pytest.importorskip("distributed")
    _, files = sample_files
    single = binner_of(files, False, True)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c, \
            distributed.Client(c) as client:
        merged = voxfill.bin_distributed(client, [str(f) for f in files], igrf=True)
        again = voxfill.bin_distributed(client, [str(f) for f in files], igrf=True)
    (ms, cs), (md, cd), (ma, ca) = single.arrays(), merged.arrays(), again.arrays()
    assert np.array_equal(cs, cd) and merged.totals == single.totals
    assert np.allclose(ms, md, rtol=2e-6, atol=1e-4, equal_nan=True)
    # A fixed partitioning and merge order: the same result, bit for bit.
    assert np.array_equal(cd, ca) and same_bits(md, ma)


def one_cell_records(n, b_gse, at="2004-09-01T12:00:00", pos=(60000.0, 10000.0, 5000.0)):
    """n records of one field at one instant and place: one cell."""
    t = np.full(n, np.datetime64(at, "s"))
    return t, np.tile(np.float32(b_gse), (n, 1)), np.tile(np.float32(pos), (n, 1))


def filled(binner):
    mean, count = binner.arrays()
    i = np.argwhere(count > 0)
    assert len(i) == 1
    return mean[tuple(i[0])], int(count[tuple(i[0])])


def test_a_constant_field_keeps_its_mean_at_a_million_samples():
    # float32 sums were 8e-3 off at 1e6 samples of |B| = 13.122 nT, in one
    # Binner and in merged ones alike.
    t, b, p = one_cell_records(400_000, (13.122, 0.0, 0.0))
    one = voxfill.Binner()
    for _ in range(3):
        one.add(t, b, p)
    parts = [voxfill.Binner().add(t, b, p) for _ in range(3)]
    merged = parts[0].merge(parts[1]).merge(parts[2])
    for binner in (one, merged):
        mean, n = filled(binner)
        assert n == 1_200_000
        assert mean[3] == np.float32(13.122)


def test_means_and_spreads_match_numpy_per_cell():
    # Three places, one instant per place and minute: every record of a place
    # lands in one cell of one tilt class; numpy gives the reference.
    rng = np.random.default_rng(5)
    n = 3000
    t = np.datetime64("2004-09-01T12:00:00") + (np.arange(n) % 60).astype("timedelta64[s]")
    places = np.float32([[60000, 10000, 5000], [-30000, 40000, -10000], [20000, -20000, 30000]])
    which = rng.integers(0, 3, n)
    p = places[which]
    b = (rng.normal(0, 5, (n, 3)) + [20, -8, 3] * (1 + which[:, None])).astype(np.float32)
    binner = voxfill.Binner()
    binner.add(t, b, p)
    mean, count, std = binner._b.means()
    b_gsm = voxfill.transform(b, t, "GSE", "GSM").astype(np.float64)
    values = np.column_stack([b_gsm, np.linalg.norm(b_gsm, axis=1)])
    found = 0
    for place in range(3):
        tilts = voxfill.dipole_tilt(t[which == place], degrees=True)
        assert np.ptp(tilts) < 1.0
        cell = np.argwhere(count == np.count_nonzero(which == place))
        assert len(cell) == 1
        cell = tuple(cell[0])
        ref = values[which == place]
        assert np.allclose(mean[cell], ref.mean(axis=0), rtol=2e-6)
        assert np.allclose(std[cell], ref.std(axis=0, ddof=1), rtol=1e-4)
        found += count[cell]
    assert found == n == binner.totals["binned"]
    # Below two samples the spread is NaN.
    assert np.isnan(std[count == 0]).all()


@pytest.mark.parametrize("kp_classes", [False, True])
def test_records_outside_the_kp_table_are_counted_not_binned(tmp_path, monkeypatch, kp_classes):
    # In a working directory without any Kp file, as in a notebook: the
    # shipped table serves.
    monkeypatch.chdir(tmp_path)
    dates = ["2000-09-30T12:00:00", "2004-09-01T12:00:00", "2025-09-01T12:00:00", "2026-06-01T12:00:00"]
    t = np.array(dates, "datetime64[s]")
    b = np.tile(np.float32([10, -5, 3]), (4, 1))
    p = np.tile(np.float32([60000, 10000, 5000]), (4, 1))
    binner = voxfill.Binner(kp_classes=kp_classes)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        binner.add(t, b, p)
    said = [str(w.message) for w in caught if "no Kp" in str(w.message)]
    totals = binner.totals
    if kp_classes:
        assert (totals["without_kp"], totals["binned"]) == (3, 1)
        assert len(said) == 1 and "no Kp for 2000-09-30" in said[0] and "2000-10-01 to 2025-08-31" in said[0]
    else:
        assert (totals["without_kp"], totals["binned"], said) == (0, 4, [])
    assert totals["records_counted"] == 4


def test_every_counted_record_is_in_one_counter():
    # Inside the cube, beyond it (24 Earth radii on an axis: the Kp cube ends
    # at 18), and dated after the Kp table.
    n = 300
    t = np.datetime64("2004-09-01T00:00:00") + np.arange(n).astype("timedelta64[m]")
    t[::7] = np.datetime64("2026-01-01T00:00:00")
    x = np.where(np.arange(n) % 3 == 0, 24.0, 8.0) * voxfill.EARTH_RADIUS_KM
    p = np.column_stack([x, np.zeros(n), np.zeros(n)]).astype(np.float32)
    b = np.tile(np.float32([10, -5, 3]), (n, 1))
    binner = voxfill.Binner(kp_classes=True, igrf=True)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", voxfill.LibraryWarning)
        binner.add(t, b, p)
    tot = binner.totals
    parts = ("tilt_errors", "tilt_rejected", "without_kp", "outside_cube", "binned")
    assert tot["records_counted"] == n == sum(tot[k] for k in parts)
    assert tot["without_kp"] > 0 and tot["outside_cube"] > 0 and tot["binned"] > 0
    ds = binner.to_dataset()
    assert ds.attrs["records_in_radial_range"] == sum(
        ds.attrs[k] for k in ("records_tilt_beyond_45_degrees", "records_rejected_by_tilt_check",
                              "records_without_kp", "records_outside_cube", "records_binned"))


def test_positions_in_another_unit_than_km_are_named():
    t, b, p = one_cell_records(100, (10.0, -5.0, 3.0))
    binner = voxfill.Binner()
    with pytest.warns(voxfill.LibraryWarning, match="100 of 100 records .* must be in km"):
        binner.add(t, b, p / voxfill.EARTH_RADIUS_KM)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        binner.add(t, b, p)
    assert binner.totals["binned"] == 100


def test_threads_sharing_a_binner_take_turns():
    # Two threads adding, a third reading totals, arrays and the pickled
    # state, and merging: every record binned once, nothing torn.
    n, rounds = 20_000, 6
    t = np.datetime64("2004-09-01") + np.arange(n) * np.timedelta64(4, "s")
    phase = np.linspace(0, 8 * np.pi, n)
    p = np.column_stack([60000 * np.cos(phase), 60000 * np.sin(phase), 20000 * np.sin(phase / 3)]).astype(np.float32)
    b = np.tile(np.float32([10, -5, 3]), (n, 1))
    shared = voxfill.Binner(workers=2)
    errors = []

    def adder():
        try:
            for _ in range(rounds):
                shared.add(t, b, p)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    def reader():
        try:
            for _ in range(rounds):
                shared.totals
                pickle.loads(pickle.dumps(shared))
                shared.merge(voxfill.Binner().add(t[:10], b[:10], p[:10]))
                shared.arrays()
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=adder), threading.Thread(target=adder), threading.Thread(target=reader)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []
    serial = voxfill.Binner(workers=1)
    for _ in range(2 * rounds):
        serial.add(t, b, p)
    for _ in range(rounds):
        serial.add(t[:10], b[:10], p[:10])
    assert shared.totals["records_read"] == serial.totals["records_read"] == (2 * n + 10) * rounds
    assert shared.totals["binned"] == serial.totals["binned"]
    assert np.array_equal(shared.arrays()[1], serial.arrays()[1])
