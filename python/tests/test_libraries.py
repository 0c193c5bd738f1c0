"""Bindings of the tracer, the magnetopause models, the ISO time library,
minimum variance and the tetrahedron toolkit: vectorised equal to the scalar
routines bit for bit, and the defining identities of each."""

import datetime as dt
import re
import warnings

import numpy as np
import pytest

import voxfill
from voxfill import _core


def same_bits(a, b):
    a = np.atleast_1d(np.asarray(a))
    b = np.atleast_1d(np.asarray(b, dtype=a.dtype))
    return a.shape == b.shape and a.tobytes() == b.tobytes()


# --- tracing ----------------------------------------------------------------

STARTS = np.array([[3.0, 0.0, 1.0], [5.0, 1.0, 0.5], [-6.0, 0.5, 0.0], [2.0, -1.0, -1.5]], np.float32)


@pytest.mark.parametrize("model", ["igrf", "dipole"])
def test_trace_rows_equal_scalar_traces(model):
    t = "2004-09-01T12:00:00"
    ends, points, counts = voxfill.trace(STARTS, t, direction=1, model=model, lmax=400)
    _core.recalc_08(2004, 245, 12, 0, 0, -400.0, 0.0, 0.0)
    for i, s in enumerate(STARTS.tolist()):
        end, pts = _core.trace_08(*s, 1.0, 1.0, 1e-4, 60.0, 1.0, model, 400)
        assert same_bits(ends[i], np.array(end, np.float32))
        assert counts[i] == len(pts) and same_bits(points[i, :counts[i]], pts)
        assert np.isnan(points[i, counts[i]:]).all()
        assert np.isclose(np.linalg.norm(ends[i]), 1.0, atol=1e-4)  # ends on the inner sphere


# Solstices at opposite UT hours: lines through one start differ between them.
SOLSTICES = np.array(["2004-06-21T12:00:00", "2004-12-21T00:00:00"], "datetime64[s]")


def scalar_trace(start, d, lmax):
    _core.recalc_08(d.year, d.timetuple().tm_yday, d.hour, d.minute, d.second, -400.0, 0.0, 0.0)
    end, pts = _core.trace_08(*start, 1.0, 1.0, 1e-4, 60.0, 1.0, "igrf", lmax)
    return np.array(end, np.float32), pts


def test_trace_broadcasts_starts_against_times():
    lmax = 300
    cases = [  # (starts, times, shape of the rows)
        (STARTS[0], SOLSTICES, (2,)),                    # one start at each instant
        (STARTS[0], np.array([(2004, 6, 21, 12, 0, 0), (2004, 12, 21, 0, 0, 0)]), (2,)),  # integer fields
        (STARTS[:2], SOLSTICES[0], (2,)),                # one instant for every start
        (STARTS[:2], SOLSTICES, (2,)),                   # one instant per start
        (STARTS[0], SOLSTICES[:1], (1,)),                # arrays of one stay rows
        (STARTS[:1], SOLSTICES[1], (1,)),
        (STARTS[0], SOLSTICES[1], ()),                   # one start at one instant: one line
    ]
    for starts, times, shape in cases:
        case = (np.shape(starts), np.shape(times))
        ends, points, counts = voxfill.trace(starts, times, lmax=lmax)
        rows = np.broadcast_to(starts, shape + (3,)).reshape(-1, 3)
        instants = [dt.datetime(*f) for f in voxfill.utc_fields(times).tolist()]
        instants = instants * (len(rows) // len(instants))
        want = [scalar_trace(r.tolist(), t, lmax) for r, t in zip(rows, instants)]
        if shape == ():
            (end, pts), = want
            assert isinstance(counts, int) and counts == len(pts), case
            assert same_bits(ends, end) and ends.shape == (3,) and same_bits(points, pts), case
            continue
        assert ends.shape == shape + (3,) and points.shape == shape + (lmax, 3) and counts.shape == shape, case
        for i, (end, pts) in enumerate(want):
            assert same_bits(ends[i], end) and counts[i] == len(pts), case
            assert same_bits(points[i, :counts[i]], pts) and np.isnan(points[i, counts[i]:]).all(), case
    # The fixture's instants give different lines through one start.
    assert not same_bits(scalar_trace(STARTS[0].tolist(), dt.datetime(2004, 6, 21, 12), lmax)[0],
                         scalar_trace(STARTS[0].tolist(), dt.datetime(2004, 12, 21, 0), lmax)[0])


def test_trace_shape_error_names_both_shapes():
    with pytest.raises(ValueError, match=r"starts of shape \(5, 3\).*\(4,\)"):
        voxfill.trace(np.full((5, 3), 3.0, np.float32), np.array(["2004-09-01"] * 4, "datetime64[s]"))


def test_dipole_lines_keep_their_shell():
    # Along a dipole line r / cos^2(latitude) is constant (latitude in SM).
    t = "2004-06-21T12:00:00"
    ends, points, counts = voxfill.trace(STARTS[:2], t, model="dipole", dsmax=0.2, err=1e-5, lmax=2000)
    psi = voxfill.field_tilt(t)
    for i in range(2):
        p = points[i, :counts[i]].astype(np.float64)
        zsm = p[:, 0] * np.sin(psi) + p[:, 2] * np.cos(psi)
        r = np.linalg.norm(p, axis=1)
        shell = r / (1 - (zsm / r) ** 2)
        assert np.ptp(shell) < 2e-3 * shell[0]


@pytest.mark.parametrize("model", ["shue", "t96"])
def test_magnetopause_rows_equal_scalar_calls(model):
    rng = np.random.default_rng(7)
    pos = rng.uniform(-20, 15, (50, 3)).astype(np.float32)
    pd = rng.uniform(0.5, 8, 50).astype(np.float32)
    bz = rng.uniform(-10, 10, 50).astype(np.float32)
    boundary, dist, inside = voxfill.magnetopause(pos, pressure=pd, bz_imf=bz, model=model)
    for i, p in enumerate(pos.tolist()):
        if model == "shue":
            want = _core.shuetal_mgnp_08(float(pd[i]), -1.0, float(bz[i]), *p)
        else:
            want = _core.t96_mgnp_08(float(pd[i]), -1.0, *p)
        assert same_bits(boundary[i], np.array(want[:3], np.float32)) and same_bits(dist[i], np.float32(want[3]))
        assert inside[i] == (want[4] == 1)
    # Density and speed give the pressure 1.94e-6 n v^2.
    b2, _, _ = voxfill.magnetopause(pos, density=5.0, speed=400.0, model=model)
    b3, _, _ = voxfill.magnetopause(pos, pressure=np.float32(1.94e-6) * 5 * 400 ** 2, model=model)
    assert np.allclose(b2, b3, rtol=1e-5)


def test_shue_nose_from_the_published_formula():
    # Shue et al. (1998): r0 = (10.22 + 1.29 tanh(0.184 (Bz + 8.14))) Dp^(-1/6.6).
    for pd, bz in ((2.0, 0.0), (10.0, -5.0), (1.0, 5.0)):
        r0 = (10.22 + 1.29 * np.tanh(0.184 * (bz + 8.14))) * pd ** (-1 / 6.6)
        boundary, dist, inside = voxfill.magnetopause([r0 * 0.9, 0, 0], pressure=pd, bz_imf=bz)
        assert np.isclose(boundary[0], r0, rtol=1e-4) and inside
        assert not voxfill.magnetopause([r0 * 1.1, 0, 0], pressure=pd, bz_imf=bz)[2]


@pytest.mark.parametrize("model", ["shue", "t96"])
def test_magnetopause_keeps_leading_axes_and_says_inside_as_bool(model):
    pos = np.array([[[8, 0, 0], [14, 0, 0]], [[-5, 3, 2], [5, 25, 0]]], np.float32)
    pd = np.array([1.0, 9.0], np.float32)  # one per point of the last leading axis, broadcast
    boundary, dist, inside = voxfill.magnetopause(pos, pressure=pd, model=model)
    assert boundary.shape == (2, 2, 3) and dist.shape == (2, 2) and inside.shape == (2, 2)
    assert inside.dtype == bool
    for index in np.ndindex(2, 2):
        b, d, i = voxfill.magnetopause(pos[index], pressure=pd[index[1]], model=model)
        assert same_bits(boundary[index], b) and same_bits(dist[index], d)
        assert isinstance(i, np.bool_) and inside[index] == i
    assert inside.any() and not inside.all()  # points on both sides
    # inside is the library's own +1, not merely a non-zero id.
    want = _core.t96_mgnp_08 if model == "t96" else lambda p, v, *x: _core.shuetal_mgnp_08(p, v, 0.0, *x)
    ids = np.array([want(float(pd[j]), -1.0, *map(float, pos[i, j]))[4] for i, j in np.ndindex(2, 2)])
    np.testing.assert_array_equal(inside.ravel(), ids == 1)


# A solar wind without a positive dynamic pressure: (keywords, what the error names).
NO_PRESSURE = {
    "zero pressure": ({"pressure": [2.0, 0.0]}, "pressure must be positive, not 0.0 at point (1,)"),
    "NaN pressure": ({"pressure": np.nan}, "pressure must be positive, not nan at point (0,)"),
    "negative speed": ({"density": 5.0, "speed": -400.0}, "speed must be positive"),
    "zero density": ({"density": [5.0, 0.0], "speed": 400.0}, "density must be positive, not 0.0 at point (1,)"),
}


@pytest.mark.parametrize("case", NO_PRESSURE)
def test_magnetopause_without_a_pressure_raises(case):
    keywords, message = NO_PRESSURE[case]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # refused before the library is called: no library message
        with pytest.raises(ValueError, match=re.escape(message)):
            voxfill.magnetopause([[10.0, 0, 0], [-5.0, 3, 1]], **keywords)


# --- ISO dates --------------------------------------------------------------

ISO = ["2004-09-01T12:34:56.789Z", "1999-12-31T23:59:59.999Z", "2024-02-29T00:00:00.000Z",
       "2004-09-01T12:34:56.789123Z", "2004-09-01T12:34:56Z", "2004-09-01Z"]


def test_iso_rows_equal_scalar_calls_and_round_trip():
    fields = voxfill.parse_iso(ISO)
    for s, f in zip(ISO, fields.tolist()):
        assert tuple(f) == _core.decode_datiso(s)
    assert fields[3].tolist() == [2004, 9, 1, 12, 34, 56, 789, 123]
    assert fields[5].tolist() == [2004, 9, 1, 0, 0, 0, 0, 0]
    assert list(voxfill.format_iso(fields[:3])) == ISO[:3]
    assert voxfill.format_iso(fields[3:4], microseconds=True)[0] == ISO[3]
    assert voxfill.format_iso([[2004, 9, 1, 12, 0, 0, 5]])[0] == _core.encode_datiso(2004, 9, 1, 12, 0, 0, 5)


def test_iso_arithmetic_against_pythons_calendar():
    rng = np.random.default_rng(8)
    base = dt.datetime(1960, 1, 1)
    starts = [base + dt.timedelta(milliseconds=int(v)) for v in rng.integers(0, 80 * 365 * 86400 * 1000, 300)]
    iso = [d.strftime("%Y-%m-%dT%H:%M:%S.") + f"{d.microsecond // 1000:03d}Z" for d in starts]
    secs = rng.integers(-10**8, 10**8, 300) / 1000.0
    got = voxfill.add_seconds(iso, secs)
    want = [(d + dt.timedelta(milliseconds=int(round(s * 1000)))) for d, s in zip(starts, secs)]
    assert list(got) == [w.strftime("%Y-%m-%dT%H:%M:%S.") + f"{w.microsecond // 1000:03d}Z" for w in want]
    assert list(got[:20]) == [_core.addsecdbl_datiso(a, float(s)) for a, s in zip(iso[:20], secs[:20])]
    diff = voxfill.diff_seconds(iso[:-1], iso[1:])
    assert np.allclose(diff, [(b - a).total_seconds() for a, b in zip(starts[:-1], starts[1:])], atol=1e-6)
    assert voxfill.to_datetime64(iso[:5]).tolist() == [d.replace(microsecond=d.microsecond // 1000 * 1000)
                                                       for d in starts[:5]]


def test_iso_out_of_bounds_raises_library_stop():
    with pytest.raises(voxfill.LibraryStop) as err:
        voxfill.parse_iso(["2004-09-01T12:00:00.000Z", "2004-13-01T00:00:00.000Z"])
    assert err.value.lines  # the string with its X marks
    assert voxfill.parse_iso(["2004-13-01T00:00:00.000Z"], check=False)[0, 1] == 13


# --- minimum variance -------------------------------------------------------

def test_minimum_variance_identities_and_scalar_equality():
    rng = np.random.default_rng(9)
    rot = np.linalg.qr(rng.normal(size=(3, 3)))[0]
    series = (rng.normal(size=(5, 400, 3)) * [20.0, 5.0, 0.5]) @ rot.T + [30.0, -10.0, 5.0]
    lam, vec, cov = voxfill.minimum_variance(series)
    for k in range(5):
        s = series[k].astype(np.float32)
        c64 = np.cov(s.astype(np.float64).T, bias=True)
        assert np.allclose(cov[k], c64, rtol=1e-4, atol=1e-4)
        assert lam[k, 0] >= lam[k, 1] >= lam[k, 2]
        # C V = V diag(lambda), V orthonormal and right-handed, V3 with z >= 0.
        v = vec[k].astype(np.float64)
        assert np.allclose(c64 @ v, v * lam[k], rtol=1e-3, atol=1e-3 * lam[k, 0])
        assert np.allclose(v.T @ v, np.eye(3), atol=1e-5)
        assert np.isclose(np.linalg.det(v), 1.0, atol=1e-5) and v[2, 2] >= 0
        # The scalar routine (its print-out comes as warnings) gives the same bits.
        with pytest.warns(voxfill.LibraryWarning, match="Lambda"):
            _, lam1, vec1, *_ = _core.mat_cp_varmin(*s.T.tolist())
        assert same_bits(lam[k], np.array(lam1, np.float32))
        assert same_bits(vec[k], np.array(vec1, np.float32).reshape(3, 3).T)  # columns stored first
    one = voxfill.minimum_variance(series[2])
    assert same_bits(one[0], lam[2]) and same_bits(one[1], vec[2])


@pytest.mark.parametrize(
    "row, sample, component, value, cause",
    [
        (0, 0, 0, np.nan, "is not finite"),
        (2, 399, 2, np.inf, "is not finite"),
        (1, 17, 1, -np.inf, "is not finite"),
        (1, 5, 1, 1e31, "is 2^64 or more in magnitude"),  # the Cluster fill value
        (0, 3, 2, -(2.0 ** 64), "is 2^64 or more in magnitude"),
    ],
)
def test_minimum_variance_refuses_unusable_samples_naming_the_first(row, sample, component, value, cause):
    rng = np.random.default_rng(12)
    series = rng.normal(size=(3, 400, 3)).astype(np.float32)
    if (row, sample) != (2, 399):
        series[2, 399, :] = 1e31  # a later bad sample is not the one named
    series[row, sample, component] = value
    where = f"series[{row}, {sample}, {component}] = {str(np.float32(value))}"
    with pytest.raises(ValueError, match=re.escape(where + " " + cause)):
        voxfill.minimum_variance(series)
    # The scalar routine names the component and index, before its print-out.
    s = series[row].T.tolist()
    name = "vx vy vz".split()[component]
    with pytest.raises(ValueError, match=re.escape(f"{name}[{sample}] = {str(np.float32(value))} {cause}")):
        _core.mat_cp_varmin(*s)
    # One series alone: the row is 0.
    with pytest.raises(ValueError, match=re.escape(f"series[0, {sample}, {component}]")):
        voxfill.minimum_variance(series[row])


def test_minimum_variance_takes_samples_just_below_two_to_the_64():
    t = np.nextafter(np.float32(2.0 ** 64), np.float32(0))
    series = np.array([[t, t, 0], [-t, -t, 0], [t, -t, 0], [-t, t, 0]], np.float32)
    lam, vec, cov = voxfill.minimum_variance(series)
    assert np.all(np.isfinite(cov)) and np.all(np.isfinite(lam))
    assert cov[0, 0] == np.float32(t) * np.float32(t)


# --- tetrahedron ------------------------------------------------------------

def test_tetrahedron_linear_field_and_scalar_equality():
    rng = np.random.default_rng(10)
    regular = np.array([[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]], np.float64) * 500.0
    pos = (regular[None] + rng.normal(scale=60.0, size=(20, 4, 3)) + [[[20000.0, -3000.0, 8000.0]]]).astype(
        np.float32)
    grad = np.array([[0.01, 0.02, -0.005], [-0.015, 0.003, 0.01], [0.002, -0.008, -0.013]])  # nT/km, dB_i/dx_j
    b0 = np.array([15.0, -20.0, 40.0])
    fields = (b0 + (pos.astype(np.float64) - pos.mean(axis=1, keepdims=True)) @ grad.T).astype(np.float32)
    out = voxfill.tetrahedron(pos, fields)
    curl = np.array([grad[2, 1] - grad[1, 2], grad[0, 2] - grad[2, 0], grad[1, 0] - grad[0, 1]])
    for m in range(20):
        # Reciprocal vectors: sum k_a = 0 and sum k_a r_a^T = I.
        k = out["reciprocal"][m].astype(np.float64)
        r = pos[m].astype(np.float64)
        assert np.allclose(k.sum(0), 0, atol=1e-6) and np.allclose(k.T @ (r - r.mean(0)), np.eye(3), atol=2e-3)
        # Exact for a linear field (up to float32 positions and fields).
        assert np.allclose(out["gradient"][m], grad, atol=2e-4)
        assert np.isclose(out["divergence"][m], np.trace(grad), atol=3e-4)
        assert np.allclose(out["curl"][m], curl, atol=3e-4)
        # Curlometer: J = curl / mu0; nT/km -> nA/m2 is 1e-12 / 4 pi 1e-7 * 1e9.
        assert np.allclose(out["j"][m], curl / (4e-7 * np.pi) * 1e-3, rtol=0.05, atol=0.05)
        want = _core.cocurldiv(pos[m].ravel().tolist(), fields[m].ravel().tolist())
        got = [*out["j"][m], out["mu0_j"][m], out["flux_divergence"][m], out["angle_j_b"][m],
               out["elongation"][m], out["planarity"][m]]
        assert same_bits(np.array(got, np.float32), np.array(want, np.float32))
    assert out["criteria"].shape == (20, 25) and len(out["criteria_labels"]) == 25
    assert all(out["criteria_labels"])
    assert (out["quality"] > 0.3).all()
    single = voxfill.tetrahedron(pos[3], fields[3])
    assert same_bits(single["curl"], out["curl"][3]) and same_bits(single["criteria"], out["criteria"][3])


def test_public_functions_are_typed_and_documented():
    # Every public function and method of each module: every parameter and
    # the return annotated, and a numpydoc Parameters section where it takes
    # any, a Returns section where it gives something.
    import importlib
    import inspect

    missing = []
    for name in ("analysis", "binning", "distributed", "field", "frames", "grid", "isodate", "plot", "records",
                 "times", "tracing"):
        module = importlib.import_module(f"voxfill.{name}")
        for public in module.__all__:
            obj = getattr(module, public)
            found = [(public, obj)] if inspect.isfunction(obj) else []
            if inspect.isclass(obj) and obj.__module__ == module.__name__:
                found += [(f"{public}.{n}", f) for n, f in vars(obj).items()
                          if inspect.isfunction(f) and (not n.startswith("_") or n == "__init__")]
            for where, f in found:
                sig = inspect.signature(f)
                params = [p for p in sig.parameters.values() if p.name not in ("self", "cls")]
                if sig.return_annotation is inspect.Signature.empty:
                    missing.append(f"{name}.{where}: return")
                missing += [f"{name}.{where}: {p.name}" for p in params if p.annotation is inspect.Parameter.empty]
                if where.endswith("__init__"):
                    continue
                doc = inspect.getdoc(f) or ""
                if params and "Parameters\n----------" not in doc:
                    missing.append(f"{name}.{where}: Parameters section")
                if sig.return_annotation not in ("None", None) and "Returns\n-------" not in doc:
                    missing.append(f"{name}.{where}: Returns section")
    assert missing == []
