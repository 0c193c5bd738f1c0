"""Bindings of the coordinate and field libraries: equal to the C++ library's
results bit for bit, vectorised equal to element-by-element, stops raised."""

import datetime as dt
import importlib
import inspect
import pkgutil
import platform
import re
import shutil
import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import voxfill
from voxfill import _core

FRAMES = ("GEI", "GEO", "MAG", "SM", "GSM", "GSE", "GSEQ", "J2000")

# Instants across the field library's coefficient table, sides of a day and
# of a year included.
INSTANTS = [(2004, 9, 1, 12, 0, 0), (1965, 1, 1, 0, 0, 0), (1999, 12, 31, 23, 59, 59),
            (2024, 2, 29, 6, 30, 15), (2030, 7, 4, 18, 1, 2)]


def rng_rows(n, seed):
    """n random instants (runs of equal ones among them) and vectors."""
    rng = np.random.default_rng(seed)
    start = np.datetime64("1966-01-01T00:00:00")
    secs = rng.integers(0, 63 * 365 * 86400, n)
    secs[1::3] = secs[0::3][: secs[1::3].size]  # equal consecutive instants reuse the set-up
    times = start + secs.astype("timedelta64[s]")
    vec = rng.uniform(-30, 30, (n, 3)).astype(np.float32)
    return times, vec


def reference(exe, requests):
    """Answers of the C++ reference program, one float32 array per request."""
    out = subprocess.run([exe], input="\n".join(requests) + "\n", capture_output=True, text=True, check=True)
    return [np.array([float.fromhex(v) for v in line.split()], np.float32) for line in out.stdout.splitlines()]


def hexes(*values):
    return " ".join(float(np.float32(v)).hex() for v in values)


def same_bits(a, b):
    a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


# --- equal to the C++ library ---------------------------------------------

@pytest.mark.parametrize("routine,src,dst", [
    ("t_gse_to_gsm", "GSE", "GSM"), ("t_gsm_to_gse", "GSM", "GSE"), ("t_gei_to_geo", "GEI", "GEO"),
    ("t_geo_to_mag", "GEO", "MAG"), ("t_gsm_to_sm", "GSM", "SM"), ("t_gseq_to_gsm", "GSEQ", "GSM"),
    ("t_j2000_to_gei", "J2000", "GEI"), ("t_gei_to_j2000", "GEI", "J2000")])
def test_frames_equal_the_cpp_library(reference_exe, routine, src, dst):
    vec = np.array([[1.0, 2.0, 3.0], [-6372.2, 1e-3, 4.5e4], [0.1, -0.2, 0.3], [7.0, 0.0, -7.0],
                    [3.25, 1.5, -2.75]], np.float32)
    want = reference(reference_exe, [f"frame {routine} {' '.join(map(str, t))} {hexes(*v)}"
                                     for t, v in zip(INSTANTS, vec)])
    got = voxfill.transform(vec, np.array(INSTANTS), src, dst)
    assert same_bits(got, np.array(want))


def test_gei_route_equals_the_cpp_composition(reference_exe):
    # GSE -> SM has no routine of its own: GSE -> GEI, then GEI -> SM.
    vec = np.array([[1.0, 2.0, 3.0], [-5.0, 0.5, 12.0]], np.float32)
    t = INSTANTS[:2]
    mid = reference(reference_exe, [f"frame t_gse_to_gei {' '.join(map(str, ti))} {hexes(*v)}"
                                    for ti, v in zip(t, vec)])
    want = reference(reference_exe, [f"frame t_gei_to_sm {' '.join(map(str, ti))} {hexes(*m)}"
                                     for ti, m in zip(t, mid)])
    assert same_bits(voxfill.transform(vec, np.array(t), "GSE", "SM"), np.array(want))


def test_tilt_sun_and_igrf_equal_the_cpp_library(reference_exe):
    times = np.array(INSTANTS)
    tilt = reference(reference_exe, [f"tilt {' '.join(map(str, t))}" for t in INSTANTS])
    sun = reference(reference_exe, [f"sun {' '.join(map(str, t))}" for t in INSTANTS])
    pos = np.array([[3.0, 0.0, 0.0], [1.1, -0.5, 0.7], [-10.0, 4.0, 2.0], [0.0, 0.0, 2.0], [24.0, 1.0, -3.0]],
                   np.float32)
    igrf = reference(reference_exe, [f"igrf {' '.join(map(str, t))} {hexes(*p)}" for t, p in zip(INSTANTS, pos)])
    rtp = np.array([[1.0, 0.5, 0.0], [1.5, 2.0, 4.0], [3.0, 1.57, 6.0], [1.02, 0.01, 1.0], [6.6, 1.0, 3.0]],
                   np.float32)
    geo = reference(reference_exe, [f"igrfgeo {' '.join(map(str, t))} {hexes(*p)}" for t, p in zip(INSTANTS, rtp)])
    assert same_bits(voxfill.dipole_tilt(times), np.concatenate(tilt))
    assert same_bits(voxfill.sun_direction(times, "GEI"), np.array(sun)[:, :3])
    assert same_bits(voxfill.sun_direction(times, "GEO"), np.array(sun)[:, 3:])
    assert same_bits(voxfill.igrf_gsw(pos, times), np.array(igrf))
    assert same_bits(voxfill.igrf_geo(rtp[:, 0], rtp[:, 1], rtp[:, 2], times), np.array(geo))


# --- vectorised equal to element-by-element -------------------------------

def scalar_transform(src, dst, t, v):
    _core.cp_time_param(*map(int, t))
    if src == dst:
        return v
    name = f"t_{src.lower()}_to_{dst.lower()}"
    if hasattr(_core, name):
        return getattr(_core, name)(*v)
    return getattr(_core, f"t_gei_to_{dst.lower()}")(*getattr(_core, f"t_{src.lower()}_to_gei")(*v))


def test_every_frame_pair_vectorised_equals_scalar_calls():
    times, vec = rng_rows(60, seed=1)
    fields = voxfill.utc_fields(times)
    for src in FRAMES:
        for dst in FRAMES:
            got = voxfill.transform(vec, times, src, dst)
            want = [scalar_transform(src, dst, t, v) for t, v in zip(fields, vec.tolist())]
            assert same_bits(got, np.array(want)), (src, dst)


def test_tilt_sun_and_fields_vectorised_equal_scalar_calls():
    times, pos = rng_rows(200, seed=2)
    fields = voxfill.utc_fields(times)
    tilt, sun, igrf, dip, psi = [], [], [], [], []
    for t, p in zip(fields.tolist(), pos.tolist()):
        _core.cp_time_param(*t)
        tilt.append(_core.g_gsm_dipole_tilt_angle())
        sun.append(_core.g_gei_geo_sun_dir())
        _core.recalc_08(t[0], _core.cv_date_to_doty(*t[:3]), *t[3:], -400.0, 0.0, 0.0)
        igrf.append(_core.igrf_gsw_08(*p))
        dip.append(_core.dip_08(*p))
        psi.append(_core.psi())
    assert same_bits(voxfill.dipole_tilt(times), tilt)
    assert same_bits(voxfill.sun_direction(times, "GEI"), np.array(sun)[:, :3])
    assert same_bits(voxfill.sun_direction(times, "GEO"), np.array(sun)[:, 3:])
    assert same_bits(voxfill.igrf_gsw(pos, times), igrf)
    assert same_bits(voxfill.dipole_gsw(pos, times), dip)
    assert same_bits(voxfill.field_tilt(times), psi)


def test_solar_wind_direction_reaches_every_row():
    times, pos = rng_rows(20, seed=3)
    vsw = (-400.0, 30.0, -20.0)
    want = []
    for t, p in zip(voxfill.utc_fields(times).tolist(), pos.tolist()):
        _core.recalc_08(t[0], _core.cv_date_to_doty(*t[:3]), *t[3:], *vsw)
        want.append(_core.igrf_gsw_08(*p))
    got = voxfill.igrf_gsw(pos, times, vsw=vsw)
    assert same_bits(got, want)
    assert not same_bits(got, voxfill.igrf_gsw(pos, times))


def test_one_time_serves_every_row_and_shapes_are_kept():
    _, vec = rng_rows(5, seed=4)
    one = voxfill.transform(vec, "2004-09-01T12:00:00Z", "GSE", "GSM")
    each = voxfill.transform(vec, np.array(["2004-09-01T12:00:00"] * 5, "datetime64[s]"), "GSE", "GSM")
    assert same_bits(one, each)
    assert voxfill.transform(vec[0], "2004-09-01T12:00:00", "GSE", "GSM").shape == (3,)
    assert same_bits(voxfill.transform(vec[0], "2004-09-01T12:00:00", "GSE", "GSM"), one[0])


def test_rotation_identities():
    # A rotation keeps lengths, and its reverse brings the vector back.
    times, vec = rng_rows(500, seed=5)
    for a, b in (("GSE", "GSM"), ("GEO", "MAG"), ("GEI", "GSEQ"), ("SM", "GSE")):
        there = voxfill.transform(vec, times, a, b)
        back = voxfill.transform(there, times, b, a)
        scale = np.linalg.norm(vec, axis=1)
        assert np.allclose(np.linalg.norm(there, axis=1), scale, rtol=3e-6)
        assert np.allclose(back, vec, atol=1e-5 * scale.max())


def test_times_as_datetime64_strings_and_fields():
    cases = [
        (np.datetime64("2004-09-01T12:34:56.789", "ms"), (2004, 9, 1, 12, 34, 56)),
        (np.datetime64("1999-12-31T23:59:59.999999999", "ns"), (1999, 12, 31, 23, 59, 59)),
        ("2024-02-29T00:00:00.000Z", (2024, 2, 29, 0, 0, 0)),
        ("1965-01-01", (1965, 1, 1, 0, 0, 0)),
        (np.datetime64("1960-03-01T01:02:03"), (1960, 3, 1, 1, 2, 3)),  # before 1970: still floor
        (np.array([2030, 7, 4, 18, 1, 2]), (2030, 7, 4, 18, 1, 2)),
        ([dt.datetime(2001, 3, 4, 5, 6, 7, 890000)], (2001, 3, 4, 5, 6, 7)),
    ]
    for value, want in cases:
        assert tuple(voxfill.utc_fields(value)[0]) == want, value
    # Against Python's calendar over many instants.
    secs = np.random.default_rng(6).integers(-2 * 10**9, 2 * 10**9, 1000)
    fields = voxfill.utc_fields(np.datetime64("1970-01-01T00:00:00") + secs.astype("timedelta64[s]"))
    epoch = dt.datetime(1970, 1, 1)
    want = [(d.year, d.month, d.day, d.hour, d.minute, d.second)
            for d in (epoch + dt.timedelta(seconds=int(s)) for s in secs)]
    assert [tuple(r) for r in fields.tolist()] == want
    with pytest.raises(ValueError):
        voxfill.utc_fields(np.array(["NaT"], "datetime64[s]"))


def test_utc_fields_over_the_whole_calendar():
    # The extension's calendar (the Binner's own) against Python's over
    # years 1 to 9999: random instants and the days around the century
    # leap rules (1900 and 2100 have no 29 February, 2000 has).
    rng = np.random.default_rng(11)
    first, last = dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59)
    epoch = dt.datetime(1970, 1, 1)
    span = ((first - epoch).total_seconds(), (last - epoch).total_seconds())
    secs = list(rng.integers(int(span[0]), int(span[1]), 5000))
    for year in (1600, 1700, 1900, 2000, 2100, 2400):
        for day in (dt.datetime(year, 2, 28), dt.datetime(year, 3, 1)):
            for shift in (-1, 0, 86399, 86400):
                secs.append(int((day - epoch).total_seconds()) + shift)
    secs = np.array(secs, np.int64)
    fields = voxfill.utc_fields(np.datetime64("1970-01-01T00:00:00") + secs.astype("timedelta64[s]"))
    want = [(d.year, d.month, d.day, d.hour, d.minute, d.second)
            for d in (epoch + dt.timedelta(seconds=int(s)) for s in secs)]
    assert [tuple(r) for r in fields.tolist()] == want


def test_masked_vectors_are_no_data_in_every_vectorised_call():
    # One helper reads vectors for records, Binners and frame calls alike:
    # a masked component (a reader's fill value) is NaN, not its fill value.
    v = np.ma.masked_array([[1.0, 2.0, 3.0], [1e20, 0.0, 0.0]], mask=[[0, 0, 0], [1, 0, 0]])
    out = voxfill.transform(v, "2004-09-01T00:00:00", "GSE", "GSM")
    assert np.isfinite(out[0]).all() and np.isnan(out[1]).any()
    assert np.array_equal(out[0], voxfill.transform(v.data[0], "2004-09-01T00:00:00", "GSE", "GSM"))


@pytest.mark.parametrize("call,error", [
    (lambda: voxfill.transform(np.zeros((3, 2)), "2004-09-01", "GSE", "GSM"), ValueError),
    (lambda: voxfill.transform(np.zeros((3, 3)), np.array(["2004-09-01"] * 2, "datetime64[s]"), "GSE", "GSM"),
     ValueError),
    (lambda: voxfill.transform(np.zeros((1, 3)), "2004-09-01", "GSE", "XYZ"), ValueError),
    (lambda: voxfill.igrf_gsw(np.zeros((1, 3)), "2004-09-01", vsw=(1.0, 2.0)), ValueError),
    (lambda: voxfill.sun_direction("2004-09-01", "GSM"), ValueError),
    (lambda: voxfill.utc_fields(np.zeros((2, 5), int)), ValueError),
])
def test_bad_arguments_raise(call, error):
    with pytest.raises(error):
        call()


# --- stops and printed lines ----------------------------------------------

def test_library_stop_is_raised_and_the_session_goes_on(capfd, reference_exe):
    with pytest.raises(voxfill.LibraryStop) as err:
        _core.cp_time_param(1900, 1, 1, 0, 0, 0)
    assert err.value.kind == "stop"
    assert err.value.text.startswith("*** Vuraruro/")
    assert err.value.text in str(err.value)
    assert err.value.lines and all(isinstance(line, str) for line in err.value.lines)
    # In the middle of a vectorised call: the valid rows before do not matter,
    # the exception carries the stop.
    times = np.array([(2004, 9, 1, 0, 0, 0), (2004, 2, 30, 0, 0, 0), (2004, 9, 2, 0, 0, 0)])
    with pytest.raises(voxfill.LibraryStop) as err2:
        voxfill.transform(np.ones((3, 3)), times, "GSE", "GSM")
    assert err2.value.text
    # Nothing reached the process's own output, and the library still works.
    captured = capfd.readouterr()
    assert "STOP" not in captured.err and "STOP" not in captured.out
    want = reference(reference_exe, ["tilt 2004 9 1 12 0 0"])[0]
    assert same_bits(voxfill.dipole_tilt(["2004-09-01T12:00:00"]), want)


YEAR_CALLS = {
    "dipole_tilt": lambda t: voxfill.dipole_tilt(t),
    "sun_direction": lambda t: voxfill.sun_direction(t, "GEO"),
    "transform": lambda t: voxfill.transform([1.0, 2.0, 3.0], t, "GSE", "GSM"),
    "transform igrf": lambda t: voxfill.transform([1.0, 2.0, 3.0], t, "GEO", "GSM", dipole="igrf"),
    "field_tilt": lambda t: voxfill.field_tilt(t),
    "igrf_gsw": lambda t: voxfill.igrf_gsw([3.0, 0.0, 1.0], t),
    "igrf_geo": lambda t: voxfill.igrf_geo(3.0, 1.0, 0.5, t),
    "trace": lambda t: voxfill.trace([3.0, 0.0, 1.0], t, lmax=20),
}


@pytest.mark.parametrize("name", YEAR_CALLS)
def test_a_year_outside_the_libraries_range_is_a_value_error(name):
    # The coordinate library stops outside 1901-2099 and the field library's
    # sun is not computed there: a bad value of the caller's, named by row.
    call = YEAR_CALLS[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", voxfill.LibraryWarning)
        for times, row, year in [(np.array([(2004, 9, 1, 0, 0, 0), (1900, 12, 31, 23, 0, 0)]), 1, 1900),
                                 (np.array([(2100, 1, 1, 0, 0, 0), (2004, 9, 1, 0, 0, 0)]), 0, 2100),
                                 (np.array(["2004-09-01", "1850-06-01T12:00"], "datetime64[s]"), 1, 1850),
                                 (["2004-09-01T00:00:00", "2150-06-01T00:00:00Z"], 1, 2150)]:
            with pytest.raises(ValueError, match=rf"times row {row} \({year}, .*\): year {year} outside 1901-2099"):
                call(times)
        # The range's ends are taken.
        call(np.array([(1901, 1, 1, 0, 0, 0), (2099, 12, 31, 23, 59, 59)]))


def test_stop_on_another_thread_is_raised_there():
    errors = []

    def work():
        try:
            # A day its month has not: the coordinate library's own stop.
            voxfill.dipole_tilt(np.array([(2004, 2, 30, 0, 0, 0)]))
        except voxfill.LibraryStop as e:
            errors.append(e.text)

    th = threading.Thread(target=work)
    th.start()
    th.join()
    assert len(errors) == 1 and errors[0]


def test_library_warnings_are_python_warnings(capfd):
    # Years before the coefficient table are clamped with a warning line.
    with pytest.warns(voxfill.LibraryWarning) as record:
        voxfill.igrf_gsw([3.0, 0.0, 0.0], "1960-06-01T00:00:00")
    # One warning per line the library printed, in its order.
    assert [str(w.message) for w in record] == [
        "**** RECALC_08 WARNS: YEAR IS OUT OF INTERVAL 1965-2030: IYEAR=1960",
        "CALCULATIONS WILL BE DONE FOR IYEAR=1965"]
    assert record[0].filename == __file__  # points at the caller, not at the package
    assert capfd.readouterr().out == ""


# A day of 2025 minutes: every set-up of 2025 or later prints the pole
# table's warning line.
DAY_2025 = np.datetime64("2025-03-01T00:00") + np.arange(1440).astype("timedelta64[m]")
POLE_LINE = "* VURARURO/cp_geo_dipole_dir: Warning! year=2025 [1900-2025] only, result for 2025"


def test_a_day_of_2025_gives_one_warning_not_1440_lines(capfd):
    vec = np.tile(np.float32([1.0, 2.0, 3.0]), (1440, 1))
    with pytest.warns(voxfill.LibraryWarning) as record:
        voxfill.transform(vec, DAY_2025, "GSE", "GSM")
    assert [str(w.message) for w in record] == [POLE_LINE + " (repeated 1440 times)"]
    assert issubclass(voxfill.LibraryWarning, UserWarning)
    assert record[0].filename == __file__
    assert capfd.readouterr().out == ""
    # Repeats are counted within one call, not across calls.
    with pytest.warns(voxfill.LibraryWarning) as record:
        voxfill.dipole_tilt(DAY_2025[:1])
    assert [str(w.message) for w in record] == [POLE_LINE]


@pytest.mark.parametrize("name,call", [
    ("transform", lambda: voxfill.transform(np.ones((1440, 3)), DAY_2025, "GSE", "SM")),
    ("transform igrf", lambda: voxfill.transform(np.ones(3), "1960-01-01", "GSE", "SM", dipole="igrf")),
    ("dipole_tilt", lambda: voxfill.dipole_tilt(DAY_2025)),
    ("sun_direction", lambda: voxfill.sun_direction(DAY_2025, "GEO")),
    ("igrf_gsw", lambda: voxfill.igrf_gsw([3.0, 0.0, 0.0], ["1960-01-01", "2040-01-01"])),
    ("dipole_gsw", lambda: voxfill.dipole_gsw([3.0, 0.0, 0.0], "1960-01-01")),
    ("igrf_geo", lambda: voxfill.igrf_geo(2.0, 1.0, 0.5, "1960-01-01")),
    ("field_tilt", lambda: voxfill.field_tilt(["1960-01-01", "2040-01-01"])),
    ("trace", lambda: voxfill.trace([3.0, 0.0, 1.0], "1960-01-01", lmax=50)),
    ("tetrahedron", lambda: voxfill.tetrahedron(  # faces below 1 km2
        np.float32([[0, 0, 0], [0.5, 0, 0], [0, 0.5, 0], [0, 0, 0.5]]), np.ones((4, 3), np.float32))),
    ("parse_iso", lambda: voxfill.parse_iso(["2004-09-01T12:00:00", "2025-01-01"])),
])
def test_vectorised_calls_write_nothing_to_standard_output(capfd, name, call):
    with warnings.catch_warnings(record=True) as record:
        warnings.simplefilter("always")
        call()
    assert capfd.readouterr().out == "", name
    if name != "parse_iso":  # the only one with nothing to say
        assert record and all(w.category is voxfill.LibraryWarning for w in record), name


def test_library_warnings_follow_the_warnings_filters():
    with warnings.catch_warnings():
        warnings.simplefilter("error", voxfill.LibraryWarning)
        with pytest.raises(voxfill.LibraryWarning, match="repeated 2 times"):
            voxfill.dipole_tilt(DAY_2025[:2])
        warnings.simplefilter("ignore", voxfill.LibraryWarning)
        with warnings.catch_warnings(record=True) as record:
            voxfill.dipole_tilt(DAY_2025[:2])
        assert not record


def test_library_stop_text_carries_its_message_lines():
    with pytest.raises(voxfill.LibraryStop) as err:
        voxfill.parse_iso("2004-13-01T00:00:00.000Z")
    text = str(err.value)
    assert err.value.text in text and len(err.value.lines) > 1
    assert all(line.strip() in text for line in err.value.lines)
    assert "2004-13-01T00:00:00.000Z" in text and "XX" in text  # the string and its marks
    # Warnings of the rows before the stop come once each, with their count.
    rows = np.array([(2025, 3, 1, 0, 0, s) for s in range(50)] + [(2025, 2, 30, 0, 0, 0)])
    with pytest.raises(voxfill.LibraryStop) as err:
        voxfill.dipole_tilt(rows)
    assert str(err.value).count(POLE_LINE) == 1 and "(repeated 50 times)" in str(err.value)


# --- times and arguments --------------------------------------------------

def test_iso_strings_with_or_without_z_everywhere():
    forms = ["2004-09-01T12:34:56.789", "2004-09-01T12:34:56.789123", "2004-09-01T12:34:56", "2004-09-01"]
    for s in forms:
        assert voxfill.parse_iso(s).tolist() == voxfill.parse_iso(s + "Z").tolist(), s
        assert voxfill.utc_fields(s).tolist() == voxfill.utc_fields(s + "Z").tolist(), s
        assert voxfill.parse_iso(s)[0, :6].tolist() == voxfill.utc_fields(s)[0].tolist(), s
    assert voxfill.add_seconds(forms[0], 1.5)[0] == "2004-09-01T12:34:58.289Z"
    assert voxfill.diff_seconds(forms[2], [forms[2] + "Z", "2004-09-01T12:35:00"]).tolist() == [0.0, 4.0]
    assert voxfill.to_datetime64(forms[3])[0] == np.datetime64("2004-09-01T00:00:00", "us")


def test_timezone_aware_datetimes_are_converted_without_deprecation():
    plus_two = dt.timezone(dt.timedelta(hours=2))
    values = [dt.datetime(2004, 9, 1, 14, 30, 5, tzinfo=plus_two), dt.datetime(2004, 9, 1, 12, 30, 6),
              dt.datetime(2004, 9, 1, 12, 30, 7, tzinfo=dt.timezone.utc)]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = voxfill.utc_fields(values)
        one = voxfill.utc_fields(values[0])
    assert got.tolist() == [[2004, 9, 1, 12, 30, s] for s in (5, 6, 7)]
    assert one.tolist() == got[:1].tolist()


@pytest.mark.parametrize("fields", [
    (2016, 12, 31, 23, 59, 60),  # leap second
    (2004, 9, 1, 24, 0, 0),      # hour 24
    (2004, 9, 1, 12, 60, 0),
    (2004, 9, 1, 12, 0, -1),
])
def test_clock_fields_outside_a_ut_day_are_refused(fields):
    rows = np.array([(2004, 9, 1, 0, 0, 0), fields])
    with pytest.raises(ValueError, match=r"row 1 .*hour must be 0-23, minute 0-59 and second 0-59"):
        voxfill.transform(np.ones((2, 3)), rows, "GSE", "GSM")
    with pytest.raises(ValueError, match="leap second"):
        voxfill.utc_fields(fields)


@pytest.mark.parametrize("call", [
    lambda: voxfill.dipole_tilt("2004-09-01", "GSM"),
    lambda: voxfill.dipole_tilt("2004-09-01", degrees="yes"),
    lambda: voxfill.field_tilt("2004-09-01", degrees=1),
])
def test_degrees_must_be_a_bool(call):
    with pytest.raises(TypeError, match="degrees must be True or False"):
        call()


def test_one_instant_gives_scalar_shaped_results():
    t, ts = "2004-09-01T12:00:00", np.array(["2004-09-01T12:00:00", "2004-09-02T12:00:00"], "datetime64[s]")
    v = np.float32([3.0, 1.0, -2.0])
    cases = [  # (one instant, the same through arrays of one, shape of one)
        (voxfill.transform(v, t, "GSE", "GSM"), voxfill.transform(v[None], [t], "GSE", "GSM")[0], (3,)),
        (voxfill.dipole_tilt(t), voxfill.dipole_tilt([t])[0], ()),
        (voxfill.dipole_tilt(t, degrees=True), voxfill.dipole_tilt([t], degrees=True)[0], ()),
        (voxfill.sun_direction(t), voxfill.sun_direction([t])[0], (3,)),
        (voxfill.igrf_gsw(v, t), voxfill.igrf_gsw(v[None], [t])[0], (3,)),
        (voxfill.dipole_gsw(v, t), voxfill.dipole_gsw(v[None], [t])[0], (3,)),
        (voxfill.igrf_geo(2.0, 1.0, 0.5, t), voxfill.igrf_geo([2.0], [1.0], [0.5], [t])[0], (3,)),
        (voxfill.field_tilt(t), voxfill.field_tilt([t])[0], ()),
    ]
    for one, want, shape in cases:
        assert np.shape(one) == shape and same_bits(one, want)
    assert isinstance(voxfill.dipole_tilt(t), np.float32)
    # One vector at many instants, and many vectors at many instants.
    assert same_bits(voxfill.transform(v, ts, "GSE", "GSM"), voxfill.transform(np.stack([v, v]), ts, "GSE", "GSM"))
    grid = np.ones((4, 2, 3), np.float32)
    assert voxfill.transform(grid, ts, "GSE", "GSM").shape == (4, 2, 3)
    assert voxfill.dipole_tilt(ts.reshape(2, 1)).shape == (2, 1)


def test_shape_error_names_both_shapes():
    with pytest.raises(ValueError, match=r"\(3, 3\).*\(2,\)"):
        voxfill.transform(np.zeros((3, 3)), np.array(["2004-09-01"] * 2, "datetime64[s]"), "GSE", "GSM")
    with pytest.raises(ValueError, match=r"\(5, 3\).*\(4,\)"):
        voxfill.igrf_gsw(np.full((5, 3), 3.0), np.array([(2004, 9, 1, 0, 0, 0)] * 4))


@pytest.mark.parametrize("call,count", [
    (lambda: voxfill.igrf_gsw([6371.2, 0.0, 0.0], "2004-09-01"), 1),             # km, not Earth radii
    (lambda: voxfill.igrf_gsw([[0.5, 0.0, 0.0], [3.0, 0.0, 0.0]], "2004-09-01"), 1),
    (lambda: voxfill.dipole_gsw(np.zeros((3, 3)), "2004-09-01"), 3),
    (lambda: voxfill.igrf_geo([0.99, 1.0, 2e3], 1.0, 0.5, "2004-09-01"), 2),
    (lambda: voxfill.trace([6371.2, 0.0, 0.0], "2004-09-01", lmax=50), 1),
    (lambda: voxfill.trace([[0.5, 0.0, 0.2], [3.0, 0.0, 1.0], [0.0, 0.0, 2e3]], "2004-09-01", lmax=50), 2),
    (lambda: voxfill.trace([0.5, 0.0, 0.2], ["2004-09-01", "2004-12-01"], lmax=50), 2),  # a start per instant
])
def test_field_positions_outside_earth_radii_warn(call, count):
    with pytest.warns(voxfill.LibraryWarning, match=f"^{count} of .* positions are in Earth radii") as record:
        call()
    assert record[0].filename == __file__
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        voxfill.igrf_gsw([[1.0, 0.0, 0.0], [0.0, 0.0, 999.0]], "2004-09-01")
        voxfill.igrf_geo(1.0, 1.0, 0.5, "2004-09-01")
        voxfill.trace([[1.0, 0.0, 0.0], [0.0, 0.0, 999.0]], "2004-09-01", lmax=50)


def test_module_runs_in_a_fresh_interpreter():
    # Import from the build tree without the test session's state, and a stop
    # message that leaves the interpreter's exit status alone.
    code = ("import voxfill\n"
            "try:\n voxfill._core.cp_time_param(2004, 13, 1, 0, 0, 0)\n"
            "except voxfill.LibraryStop as e:\n print('caught', e.kind)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0 and "caught stop" in out.stdout


# Every module of the package, found rather than listed, so that a new one
# without __all__ fails here.
_MODULES = sorted(m.name for m in pkgutil.iter_modules(voxfill.__path__) if not m.name.startswith("_"))


@pytest.mark.parametrize("name", _MODULES)
def test_each_module_lists_its_public_names(name):
    module = importlib.import_module(f"voxfill.{name}")
    public = module.__all__
    assert len(set(public)) == len(public), public
    assert [n for n in public if n.startswith("_") or not hasattr(module, n)] == []
    # The functions and classes a module defines without an underscore are
    # its public ones; main is the command line's entry, not an import.
    defined = {n for n, v in vars(module).items()
               if not n.startswith("_") and n != "main" and (inspect.isfunction(v) or inspect.isclass(v))
               and v.__module__ == module.__name__}
    assert sorted(defined - set(public)) == []
    namespace = {}
    exec(f"from voxfill.{name} import *", namespace)
    assert set(namespace) - {"__builtins__"} == set(public)


def dynamic_tls_relocations(path):
    """Counts of the module's dynamic TLS relocations by type (readelf -r)."""
    out = subprocess.run(["readelf", "-rW", path], check=True, capture_output=True, text=True).stdout
    kinds = re.findall(r"\bR_X86_64_(DTPMOD64|DTPOFF64)\b", out)
    return {k: kinds.count(k) for k in ("DTPMOD64", "DTPOFF64")}


@pytest.mark.skipif(not sys.platform.startswith("linux") or platform.machine() != "x86_64"
                    or shutil.which("readelf") is None, reason="x86-64 ELF and readelf only")
def test_library_thread_states_are_reached_from_the_module_block():
    # A thread state with a module/offset pair of its own is reached by a
    # __tls_get_addr call at every access (about 60 a record of Binner.add);
    # the libraries are built so that one pair, the module's block, serves
    # them all and one call a routine finds it.
    assert dynamic_tls_relocations(_core.__file__) == {"DTPMOD64": 1, "DTPOFF64": 0}
