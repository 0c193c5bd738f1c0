"""The Binner against the program: the same records binned from arrays and
from record files give the same counts and the same float32 means, bit for
bit; several adds equal one; merges and a Dask cluster count exactly."""

import os
import pickle
import subprocess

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
    assert np.allclose(ms, mm, rtol=2e-6, atol=1e-4, equal_nan=True)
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
