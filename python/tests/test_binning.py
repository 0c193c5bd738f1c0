"""The Binner against the program: the same records binned from arrays and
from record files give the same counts and the same float32 means, bit for
bit; several adds equal one; merges count exactly (a Dask cluster:
test_distributed.py)."""

import os
import pickle
import re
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


def test_workers_are_bound_by_the_machine():
    most = _core.max_workers()
    assert 1 <= most <= min(1024, 8 * len(os.sched_getaffinity(0)))
    # most + 1 first: without a bound it is taken (and a million would take 1.7 TB up front).
    for workers in (most + 1, -1, 10**6, 2**40):
        with pytest.raises(ValueError, match=f"workers must be 0 .*or 1 to {most} on this machine.*not {workers}"):
            voxfill.Binner(workers=workers)
    with pytest.raises(TypeError, match="workers must be an int"):
        voxfill.Binner(workers=2.5)
    assert voxfill.Binner(workers=most).totals["records_read"] == 0
    # The pickle of a Binner of a bigger machine loads here with this one's bound.
    state = voxfill.Binner(workers=1).__getstate__()
    state["options"]["workers"] = most + 1
    loaded = pickle.loads(pickle.dumps(voxfill.Binner(workers=1)))
    loaded.__setstate__(state)
    assert loaded.options["workers"] == most


T4 = np.datetime64("2004-09-01T00:00:00") + np.arange(4) * np.timedelta64(4, "s")
B4 = np.float32([[10, 20, 30], [11, 21, 31], [12, 22, 32], [13, 23, 33]])  # nT, GSE
P4 = np.float32([[8, 0, 0], [8, 0.1, 0], [-9, 3, 1], [8, 0, 0.2]]) * voxfill.EARTH_RADIUS_KM  # km, GSE


def masked_row_1(a, component=None):
    """a as a numpy.ma array with row 1 masked (one component of it), its
    data left as a value that would otherwise be binned."""
    mask = np.zeros(np.shape(a), bool)
    mask[(1,) if component is None else (1, component)] = True
    return np.ma.masked_array(a, mask)


# What readers of netCDF and CDF files hand over: row 1 masked in one array.
MASKED = {
    "field component": (T4, masked_row_1(B4, 2), P4),
    "position component": (T4, B4, masked_row_1(P4, 0)),
    "datetime64 time": (masked_row_1(T4), B4, P4),
    "time fields": (masked_row_1(voxfill.utc_fields(T4)), B4, P4),
    "ISO time": (masked_row_1(np.datetime_as_string(T4)), B4, P4),
}


@pytest.mark.parametrize("case", MASKED)
def test_masked_rows_are_read_errors(case):
    got = voxfill.Binner(workers=1)
    got.add(*MASKED[case])
    want = voxfill.Binner(workers=1)
    keep = [0, 2, 3]
    want.add(T4[keep], B4[keep], P4[keep])
    (m1, c1), (m2, c2) = got.arrays(), want.arrays()
    assert np.array_equal(c1, c2) and same_bits(m1, m2)
    assert got.totals == dict(want.totals, read_errors=1)


# Times whose year does not fit the libraries' 32-bit fields: row 1 would
# wrap to 2004.
BEYOND_32_BITS = {
    "int64 fields": np.array([[2004, 9, 1, 0, 0, 0], [2**32 + 2004, 9, 1, 0, 0, 4]], np.int64),
    "datetime64": np.array(["2004-09-01T00:00:00", "4294969300-09-01T00:00:04"], "datetime64[s]"),
    "datetime64 (N, 1), by numpy": np.array(["2004-09-01T00:00:00", "4294969300-09-01T00:00:04"], "datetime64[s]")[:, None],
}


@pytest.mark.parametrize("case", BEYOND_32_BITS)
def test_years_beyond_32_bits_raise_and_bin_nothing(case):
    b = voxfill.Binner(workers=1)
    with pytest.raises(ValueError, match="times row 1.*beyond the libraries' 32-bit fields"):
        b.add(BEYOND_32_BITS[case], B4[:2], P4[:2])
    assert b.totals["records_read"] == 0 and b.totals["read_errors"] == 0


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


def test_a_lazy_dataset_pickles_and_refuses_a_damaged_snapshot(sample_files):
    # A distributed scheduler ships the snapshot behind a lazy Dataset.
    single = binner_of(sample_files[1][:2], False, True)
    ds = single.to_dataset()
    copy = pickle.loads(pickle.dumps(ds))
    for name in ("bx", "b_abs_std", "n_samples"):
        assert np.array_equal(copy[name].values, ds[name].values, equal_nan=True), name
    cells = single._b.snapshot()
    state = cells.__getstate__()
    beyond = list(state)
    beyond[0] = np.array([2**40] + [0] * (len(state[0]) // 8 - 1), np.uint64).tobytes()
    short = list(state)
    short[1] = state[1][:-8]
    for bad, why in ((beyond, "beyond its grids"), (short, "differ in length")):
        with pytest.raises(ValueError, match=why):
            type(cells).__new__(type(cells)).__setstate__(tuple(bad))
    # The same cells in another order read the same.
    reversed_cells = list(state)
    for i, (dtype, width) in enumerate(((np.uint64, 1), (np.float64, 4), (np.float32, 4), (np.float64, 4),
                                        (np.int64, 1))):
        reversed_cells[i] = np.frombuffer(state[i], dtype).reshape(-1, width)[::-1].copy().tobytes()
    shuffled = type(cells).__new__(type(cells))
    shuffled.__setstate__(tuple(reversed_cells))
    for cls in range(int(ds.n_samples.shape[0]) * int(ds.n_samples.shape[1])):
        assert np.array_equal(shuffled.counts(cls), cells.counts(cls)), cls
        assert np.array_equal(shuffled.values(cls, "mean", 3), cells.values(cls, "mean", 3), equal_nan=True), cls


def with_item(state, key, index, value, add=False):
    """A copy of a Binner's state with state[key][index] set to value (or
    value added to it)."""
    state = dict(state, counters=dict(state["counters"]))
    item = state[key].copy() if isinstance(state[key], np.ndarray) else state[key]
    item[index] = item[index] + value if add else value
    state[key] = item
    return state


# A Binner's state damaged in one place: (change, what the refusal names).
DAMAGED_STATES = {
    "negative count": (lambda s: with_item(s, "counts", 0, -1), "count -1, not positive"),
    "NaN sum": (lambda s: with_item(s, "sums", (1, 2), np.nan), "not finite"),
    "infinite square": (lambda s: with_item(s, "squares", (0, 3), np.inf), "not finite"),
    "infinite shift": (lambda s: with_item(s, "shifts", (0, 0), -np.inf), "not finite"),
    "negative square": (lambda s: with_item(s, "squares", (1, 0), -1.0), "negative sum of squares"),
    "cell twice": (lambda s: with_item(s, "cells", 1, s["cells"][0]), "given twice"),
    "cell beyond the grids": (lambda s: with_item(s, "cells", 0, 2**40), "beyond its grids"),
    "a count more than binned": (lambda s: with_item(s, "counts", 0, 1, add=True), "samples, its counters"),
    "binned without its cells": (lambda s: with_item(s, "counters", "binned", 1, add=True), "samples, its counters"),
    "an outcome too many": (lambda s: with_item(s, "counters", "outside_cube", 1, add=True), "in its outcomes"),
    "a negative counter": (lambda s: with_item(s, "counters", "read_errors", -5), "read_errors -5 < 0"),
    "more counted than read": (lambda s: with_item(s, "counters", "records_read", 0), "more records counted"),
    "lengths differ": (lambda s: dict(s, counts=s["counts"][:-1]), "differ in length"),
}


@pytest.mark.parametrize("case", DAMAGED_STATES)
def test_a_damaged_state_is_refused_and_merges_nothing(case):
    source = voxfill.Binner(workers=1).add(T4, B4, P4)
    state = source._b.get_state()
    assert len(state["cells"]) >= 2
    change, why = DAMAGED_STATES[case]
    target = voxfill.Binner(workers=1).add(T4[:1], B4[:1], P4[:1])
    before, (mean, count) = target.totals, target.arrays()
    with pytest.raises(ValueError, match="not the state of a Binner: .*" + re.escape(why)):
        target._b.merge_state(change(state))
    assert target.totals == before
    m2, c2 = target.arrays()
    assert np.array_equal(c2, count) and same_bits(m2, mean)
    # The same refusal through a pickle.
    pickled = pickle.dumps(source)
    loaded = pickle.loads(pickled)
    with pytest.raises(ValueError, match=re.escape(why)):
        loaded.__setstate__({"options": source.options, "state": change(state)})
    # The undamaged state merges.
    target._b.merge_state(state)
    assert target.totals["binned"] == before["binned"] + source.totals["binned"]


def test_every_counter_travels_by_its_name_through_a_state():
    # Values of their own that agree with each other (no cells, none
    # binned), merged twice: a counter read or written in another's place
    # shows in the state and in the totals.
    binner = voxfill.Binner(workers=1)
    state = binner._b.get_state()
    counters = {"files": 1, "records_read": 100, "records_counted": 90, "read_errors": 6, "tilt_errors": 2,
                "tilt_rejected": 3, "binned": 0, "without_kp": 4, "outside_cube": 5, "without_driver": 76}
    assert list(state["counters"]) == list(counters)  # the pickled order
    for _ in range(2):
        binner._b.merge_state(dict(state, counters=counters))
    doubled = {name: 2 * n for name, n in counters.items()}
    assert binner._b.get_state()["counters"] == doubled
    assert {name: binner.totals[name] for name in counters} == doubled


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


# A configuration unlike the defaults on every count: half cells over +-6
# Earth radii, records from 2 to 9 Earth radii, four uneven tilt classes
# (September 2004: tilts of about -5 to 20 degrees)
# and a driver of three classes sampled every 5 minutes, with a gap.
CELL, HALF = 0.5, 6.0
RADIAL = (2.0, 9.0)
TILT_EDGES = [-20.0, 0.0, 5.0, 7.5, 30.0]
PDYN_EDGES = [0.0, 1.0, 2.0, 4.0]
PDYN_MAX_AGE_S = 600.0


def pdyn_driver():
    """Times and values of the driver (nPa): three days from 2004-09-01,
    a sample every 5 minutes, none for 3 hours of the second day, a fill
    value (-1) now and then; as the dict of Binner(drivers=...)."""
    t = np.datetime64("2004-09-01T00:00:00", "ms") + np.arange(0, 3 * 86400, 300) * np.timedelta64(1000, "ms")
    keep = (t < np.datetime64("2004-09-02T05:00")) | (t >= np.datetime64("2004-09-02T08:00"))
    t = t[keep]
    v = 2.2 + 2.0 * np.sin(np.arange(t.size) / 17.0)
    v[::23] = -1.0
    return {"name": "pdyn", "times": t, "values": v, "edges": PDYN_EDGES, "max_age_s": PDYN_MAX_AGE_S, "fill": -1.0}


def configured(**more):
    return voxfill.Binner(cell_size=CELL, half_width=HALF, radial_range=RADIAL, tilt_edges=TILT_EDGES,
                          drivers=[pdyn_driver()], workers=1, **more)


def scattered(n, seed=3):
    """n records of three days at random places up to 11 Earth radii."""
    rng = np.random.default_rng(seed)
    t = np.datetime64("2004-09-01T00:00:00") + np.sort(rng.integers(0, 3 * 86400, n)).astype("timedelta64[s]")
    d = rng.normal(size=(n, 3))
    pos = (d / np.linalg.norm(d, axis=1)[:, None] * rng.uniform(1.0, 11.0, (n, 1)) * voxfill.EARTH_RADIUS_KM)
    b = rng.normal(0, 50, (n, 3))
    return t, b.astype(np.float32), pos.astype(np.float32)


def reference_classes(t, pos):
    """The cell and classes of each record, from their definitions: (ix, iy,
    iz, tilt class, driver class), -1 where the record is not binned."""
    p = voxfill.transform(pos, t, "GSE", "GSM").astype(np.float32) / np.float32(voxfill.EARTH_RADIUS_KM)
    r = np.sqrt((p * p).sum(axis=1, dtype=np.float32))
    n = int(round(2 * HALF / CELL))
    cell = np.floor((p + np.float32(HALF)) / np.float32(CELL)).astype(np.int64)
    tilt = voxfill.dipole_tilt(t, degrees=True).astype(np.float32)
    ti = np.searchsorted(np.float32(TILT_EDGES), tilt, side="right") - 1
    d = pdyn_driver()
    ms = t.astype("datetime64[ms]").view(np.int64)
    times = d["times"].view(np.int64)
    last = np.searchsorted(times, ms, side="right") - 1
    value = np.where(last >= 0, d["values"][np.maximum(last, 0)], np.nan)
    fresh = (last >= 0) & (ms - times[np.maximum(last, 0)] <= 1000 * PDYN_MAX_AGE_S) & (value != d["fill"])
    di = np.where(fresh, np.searchsorted(PDYN_EDGES, value, side="right") - 1, -1)
    di[di >= len(PDYN_EDGES) - 1] = -1
    ok = ((r >= RADIAL[0]) & (r <= RADIAL[1]) & (ti >= 0) & (ti < len(TILT_EDGES) - 1) & (di >= 0)
          & ((cell >= 0) & (cell < n)).all(axis=1))
    return np.where(ok[:, None], np.column_stack([cell, ti, di]), -1), n


def test_a_configured_binner_counts_each_record_in_its_cell_and_classes():
    t, b, pos = scattered(40_000)
    binner = configured()
    binner.add(t, b, pos)
    ds = binner.to_dataset()
    # Lazy: one dask chunk per class, nothing computed yet.
    assert ds.n_samples.chunks == ((1,), (1,) * 4, (1,) * 3, (24,), (24,), (24,))
    assert dict(ds.sizes) == {"kp": 1, "tilt": 4, "pdyn": 3, "x": 24, "y": 24, "z": 24, "nv": 2}
    assert np.array_equal(ds.tilt.values, [-10.0, 2.5, 6.25, 18.75])
    assert np.array_equal(ds.tilt_bnds.values, np.column_stack([TILT_EDGES[:-1], TILT_EDGES[1:]]))
    assert np.array_equal(ds.pdyn_bnds.values, np.column_stack([PDYN_EDGES[:-1], PDYN_EDGES[1:]]))
    assert np.isclose(ds.x.values[0], -HALF + CELL / 2) and ds.x.attrs["units"] == "6372.2 km"

    where, n = reference_classes(t, pos)
    binned = where[:, 0] >= 0
    want = np.zeros((4, 3, n, n, n), np.int64)
    np.add.at(want, (where[binned, 3], where[binned, 4], where[binned, 0], where[binned, 1], where[binned, 2]), 1)
    count = ds.n_samples.values[0]
    assert count.dtype == np.uint32 and np.array_equal(count, want)
    # Every class holds records; the totals and attributes account for all.
    assert (want.sum(axis=(2, 3, 4)) > 0).all()
    tot = binner.totals
    assert tot["binned"] == binned.sum() and tot["without_driver"] > 0 and tot["outside_cube"] > 0
    assert ds.attrs["records_without_driver"] == tot["without_driver"]
    assert ds.attrs["records_in_radial_range"] == sum(
        ds.attrs[k] for k in ("records_tilt_beyond_45_degrees", "records_rejected_by_tilt_check",
                              "records_without_kp", "records_without_driver", "records_outside_cube",
                              "records_binned"))
    # The means of a busy cell, from the rotated fields.
    busy = np.unravel_index(np.argmax(want), want.shape)
    mine = binned & (where[:, 3] == busy[0]) & (where[:, 4] == busy[1]) & (where[:, :3] == busy[2:]).all(axis=1)
    b_gsm = voxfill.transform(b[mine], t[mine], "GSE", "GSM").astype(np.float64)
    got = [float(ds[name].values[(0,) + busy]) for name in ("bx", "by", "bz")]
    assert np.allclose(got, b_gsm.mean(axis=0), rtol=1e-5, atol=1e-4)


def test_a_configured_binner_has_the_programs_file_and_attributes(tmp_path):
    """The program run with the same options over the same records (as
    record and driver files): the same Dataset, bit for bit, and the same
    attributes but for how each was made and the driver's source."""
    t, b, pos = scattered(6_000, seed=8)
    records.write(tmp_path / "rec.txt", t, b, pos)
    t, b, pos = records.read(tmp_path / "rec.txt")[:3]  # the values a record file holds
    d = pdyn_driver()
    lines = [f"{np.datetime_as_string(s, 'ms')}Z {v!r}" for s, v in zip(d["times"], d["values"])]
    (tmp_path / "pdyn.txt").write_text("\n".join(lines) + "\n")
    subprocess.run([program("VOXFILL_EXE"), "-q", "--format", "netcdf", "-j", "1", "--cell-size", str(CELL),
                    "--half-width", str(HALF), "--radial-range", "2,9", "--tilt-edges",
                    ",".join(map(str, TILT_EDGES)), "--class-by", "pdyn=pdyn.txt:1:" + ",".join(map(str, PDYN_EDGES)),
                    "--driver-max-age", str(PDYN_MAX_AGE_S), "--driver-fill", "-1", "rec.txt"],
                   cwd=tmp_path, check=True, capture_output=True)
    binner = configured()
    binner.add(t, b, pos)
    mine = binner.to_dataset()
    with voxfill.grid.open_dataset(tmp_path / "grid_B.nc") as nc:
        assert nc.n_samples.chunks == mine.n_samples.chunks  # the file opens lazily, a class a chunk
        assert set(nc.variables) == set(mine.variables) and dict(nc.sizes) == dict(mine.sizes)
        for name in mine.variables:
            assert nc[name].dims == mine[name].dims and nc[name].dtype == mine[name].dtype, name
            assert nc[name].attrs.keys() == mine[name].attrs.keys(), name
            if name != "pdyn":  # its long_name names the file
                assert nc[name].attrs == mine[name].attrs, name
            assert same_bits(nc[name].values, mine[name].values) if nc[name].dtype == np.float32 else \
                np.array_equal(nc[name].values, mine[name].values), name
        assert nc.attrs.keys() == mine.attrs.keys()
        differ = {k for k in nc.attrs if not np.array_equal(nc.attrs[k], mine.attrs[k])}
        assert differ == {"history", "source", "pdyn_file", "files_read"}, differ
        assert nc.attrs["pdyn_column"] == 1 and nc.attrs["pdyn_file"] == "pdyn.txt"
        assert nc.attrs["tilt_edges_degree"].dtype == np.float32 and nc.attrs["pdyn_edges"].dtype == np.float64
    assert int(mine.n_samples.sum()) == binner.totals["binned"] > 1000


def test_selecting_a_class_computes_that_class_only(monkeypatch):
    from voxfill import binning

    calls = []

    def spy(cells, cls, what, k, lead):
        calls.append((cls, what, k))
        return block(cells, cls, what, k, lead)

    block = binning._class_block
    monkeypatch.setattr(binning, "_class_block", spy)
    t, b, pos = scattered(3_000)
    binner = configured()
    binner.add(t, b, pos)
    ds = binner.to_dataset()
    assert calls == []
    ds.b_abs.sel(tilt=2.5, pdyn=1.5).compute()
    assert calls == [(1 * 3 + 1, "mean", 3)]
    # A snapshot: records added afterwards are in the next Dataset only.
    before = int(ds.n_samples.sum())
    binner.add(t, b, pos)
    assert int(ds.n_samples.sum()) == before and int(binner.to_dataset().n_samples.sum()) == 2 * before
    loaded = ds.load()
    assert isinstance(loaded.bx.data, np.ndarray)


def test_a_fine_grid_of_many_classes_opens_at_once():
    # 600^3 cells of 0.1 Earth radii in each of 9 tilt x 5 driver classes:
    # 8.6 GB per variable were it dense. A few records at one instant
    # with a tilt in the middle class and the driver in class 2.
    import time

    import dask.array  # noqa: F401 (imported before the clock starts: a Dataset's opening is timed, not dask's)

    t0 = np.datetime64("2004-09-01T00:00:00") + np.arange(0, 86400, 600).astype("timedelta64[s]")
    at = t0[np.argmin(np.abs(voxfill.dipole_tilt(t0, degrees=True)))]
    t = np.full(20, at)
    pos = np.tile(np.float32([5.0, 1.0, -2.0]) * voxfill.EARTH_RADIUS_KM, (20, 1))
    pos[::2, 1] += 3000.0
    b = np.tile(np.float32([10, -5, 3]), (20, 1))
    driver = {"name": "ae", "times": [at - np.timedelta64(60, "s")], "values": [250.0],
              "edges": [0, 100, 200, 400, 800, 2000]}
    binner = voxfill.Binner(cell_size=0.1, half_width=30, tilt_edges=np.arange(-45, 46, 10), drivers=[driver])
    binner.add(t, b, pos)
    start = time.perf_counter()
    ds = binner.to_dataset()
    took = time.perf_counter() - start
    assert took < 1.0, took
    assert dict(ds.sizes) == {"kp": 1, "tilt": 9, "ae": 5, "x": 600, "y": 600, "z": 600, "nv": 2}
    assert int(ds.n_samples.isel(kp=0, tilt=4, ae=2).sum().compute()) == 20
    assert int(ds.n_samples.isel(kp=0, tilt=4, ae=1).sum().compute()) == 0


@pytest.mark.parametrize("keywords,error,says", [
    ({"cell_size": 0.3, "half_width": 5}, ValueError, "cell size 0.300000 does not divide the cube"),
    ({"cell_size": -1.0}, ValueError, "cell_size must be a positive number of Earth radii"),
    ({"half_width": "20"}, TypeError, "half_width must be a number"),
    ({"radial_range": (5,)}, ValueError, "radial_range must be (min, max)"),
    ({"radial_range": (9, 2)}, ValueError, "radial range: MIN must be at least 0 and below MAX"),
    ({"tilt_edges": [10, 0, 20]}, ValueError, "tilt edges: not increasing"),
    ({"tilt_edges": [5]}, ValueError, "tilt_edges must be a sequence of at least two edges"),
    ({"kp_edges": [0, 3, 9]}, ValueError, "Kp edges given without Kp classes"),
    ({"drivers": [{"name": "kp", "times": ["2004-09-01T00:00"], "values": [1.0], "edges": [0, 1]}]}, ValueError,
     "driver name kp is taken by another axis"),
    ({"drivers": [{"name": "ae", "edges": [0, 1]}]}, ValueError, "give either 'file'"),
    ({"drivers": [{"name": "ae", "file": "/nonexistent/ae.txt", "edges": [0, 1]}]}, FileNotFoundError,
     "/nonexistent/ae.txt"),
    ({"drivers": [{"name": "ae", "times": ["2004-09-01T00:00"], "values": [1.0], "edges": [0, 1], "colour": 1}]},
     ValueError, "unknown keys ['colour']"),
])
def test_configurations_the_grid_builder_refuses_are_named(keywords, error, says):
    with pytest.raises(error) as caught:
        voxfill.Binner(**keywords)
    assert says in str(caught.value)


def test_kp_table_and_driver_files_raise_os_or_value_errors(tmp_path):
    # A file that cannot be opened is an OSError naming it; one that a run
    # cannot use, a ValueError naming it (and its line); never LibraryStop.
    header = "".join(f"# header line {i}\n" for i in range(37))
    (tmp_path / "short.dat").write_text("# one header line\n2004-09-01T01:30:00.000Z    3+   18\n")
    (tmp_path / "entry.dat").write_text(header + "2004-09-01T01:30:00.000Z    3+   18\n2004-09-01Tx4:30:00.000Z"
                                                 "    4o   27\n")
    t = np.array(["2004-09-01T00:00:00"] * 40, "datetime64[s]")
    records.write(tmp_path / "rec.txt", t, np.ones((40, 3), np.float32), np.full((40, 3), 30000.0, np.float32))
    os.mkfifo(tmp_path / "fifo.dat")
    for table, error, says in [
        ("none.dat", FileNotFoundError, "none.dat"),
        (".", IsADirectoryError, str(tmp_path)),
        ("fifo.dat", OSError, "not a regular file"),
        ("short.dat", ValueError, "Kp file {}/short.dat: end of file within its 37 header lines"),
        ("entry.dat", ValueError, "Kp file {}/entry.dat: entry 2 \"2004-09-01Tx4\": the hour in columns 12-13 is not "
                                  "an integer"),
        ("rec.txt", ValueError, "Kp file {}/rec.txt: a measurement file (line 1 is a measurement record), not a Kp "
                                "history"),
    ]:
        with pytest.raises(error) as caught:
            voxfill.Binner(kp_classes=True, kp_table=os.path.normpath(tmp_path / table))
        assert not isinstance(caught.value, voxfill.LibraryStop)
        assert says.format(tmp_path) in str(caught.value), table
    # Without Kp classes the table is not read.
    voxfill.Binner(kp_table=tmp_path / "rec.txt")

    (tmp_path / "ae.txt").write_text("2004-09-01T00:00Z 10\n2004-09-01T00:01Z ten\n")
    for name, error, says in [("ae.txt", ValueError, "driver file {}/ae.txt, line 2: column 1 holds 'ten', not a number"),
                              ("fifo.dat", OSError, "not a regular file")]:
        with pytest.raises(error) as caught:
            voxfill.Binner(drivers=[{"name": "ae", "file": tmp_path / name, "edges": [0, 100]}])
        assert not isinstance(caught.value, voxfill.LibraryStop)
        assert says.format(tmp_path) in str(caught.value), name


@pytest.mark.parametrize("other,says", [
    ({"cell_size": 1.0}, "cell_size=1.0 into one with cell_size=0.5"),
    ({"tilt_edges": TILT_EDGES[:-1]}, "tilt_bounds"),
    ({"radial_range": (2.0, 10.0)}, "radial_range=(2.0, 10.0)"),
    ({"drivers": []}, "class_axes=('kp', 'tilt') into one with class_axes=('kp', 'tilt', 'pdyn')"),
])
def test_binners_of_other_configurations_do_not_merge(other, says):
    mine = configured()
    keywords = {**mine.options, **other}
    with pytest.raises(ValueError) as caught:
        mine.merge(voxfill.Binner(**keywords))
    assert says in str(caught.value)
    # Nor does the pickled state of one.
    with pytest.raises(ValueError, match="cannot merge the state"):
        mine._b.merge_state(voxfill.Binner(**keywords)._b.get_state())


def test_a_pickled_configured_binner_keeps_its_configuration():
    t, b, pos = scattered(5_000)
    binner = configured()
    binner.add(t, b, pos)
    copy = pickle.loads(pickle.dumps(binner))
    assert copy.totals == binner.totals
    assert copy._b.layout() == binner._b.layout()
    assert copy.options["tilt_edges"] == TILT_EDGES and copy.options["cell_size"] == CELL
    mc, cc = copy.arrays()
    mb, cb = binner.arrays()
    assert cc.shape == (1, 4, 3, 24, 24, 24) and np.array_equal(cc, cb) and same_bits(mc, mb)
    # And it merges with its original, counting every record twice.
    assert int(copy.merge(binner).arrays()[1].sum()) == 2 * int(cb.sum())


def test_classes_keyword_is_the_drivers_of_arrays():
    d = pdyn_driver()
    t, b, pos = scattered(3000)
    by_classes = voxfill.Binner(cell_size=CELL, half_width=HALF, radial_range=RADIAL, tilt_edges=TILT_EDGES, workers=1,
                                classes={"pdyn": (d["times"], d["values"], d["edges"])},
                                driver_max_age=d["max_age_s"], driver_fill=d["fill"])
    by_classes.add(t, b, pos)
    by_drivers = configured().add(t, b, pos)
    assert by_classes.totals == by_drivers.totals and by_classes.totals["without_driver"] > 0
    assert np.array_equal(by_classes.to_dataset().n_samples.values, by_drivers.to_dataset().n_samples.values)
    with pytest.raises(ValueError, match=r"classes\['pdyn'\] must be \(times, values, edges\)"):
        voxfill.Binner(classes={"pdyn": (d["times"], d["values"])})
