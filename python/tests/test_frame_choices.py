"""The two frame choices beyond the coordinate library's own: J2000 (mean
equator and equinox of J2000.0) against the IAU 1976 precession of SOFA/ERFA,
and the field library's IGRF-14 frames against its scalar routines."""

import itertools
import subprocess
import warnings

import numpy as np
import pytest

import voxfill
from voxfill import _core


def same_bits(a, b):
    a, b = np.asarray(a, np.float32), np.asarray(b, np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def angle_deg(a, b):
    a, b = np.asarray(a, np.float64), np.asarray(b, np.float64)
    c = np.einsum("...i,...i", a, b) / (np.linalg.norm(a, axis=-1) * np.linalg.norm(b, axis=-1))
    return np.degrees(np.arccos(np.clip(c, -1.0, 1.0)))


# --- J2000 <-> GEI of date ----------------------------------------------------

# Instants from 1950 to 2050, whole seconds (UT; the library takes UT as TT).
rng = np.random.default_rng(11)
J2000_TIMES = (np.datetime64("1950-01-01T00:00:00")
               + rng.integers(0, 100 * 365 * 86400, 200).astype("timedelta64[s]"))
J2000_VECTORS = rng.normal(size=(200, 3)).astype(np.float32) * 7000.0


def erfa_pmat76(times):
    """IAU 1976 precession matrices (Lieske et al. 1977) from J2000.0 to each
    instant, from ERFA (astropy's binding of the IAU's SOFA routines)."""
    erfa = pytest.importorskip("erfa")
    jd = (times - np.datetime64("2000-01-01T12:00:00")).astype(np.float64) / 86400.0
    return erfa.pmat76(2451545.0, jd)


def test_j2000_to_gei_of_date_is_the_iau_1976_precession():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", voxfill.LibraryWarning)  # the years past the pole table
        got = voxfill.transform(J2000_VECTORS, J2000_TIMES, "J2000", "GEI")
        back = voxfill.transform(got, J2000_TIMES, "GEI", "J2000")
    want = np.einsum("nij,nj->ni", erfa_pmat76(J2000_TIMES), J2000_VECTORS.astype(np.float64))
    # The same model: equal to single precision (well inside 0.0005 deg).
    scale = np.linalg.norm(want, axis=1)
    assert (np.abs(got - want).max(axis=1) / scale).max() < 5e-7
    assert angle_deg(got, want).max() < 5e-4
    assert np.allclose(back, J2000_VECTORS, atol=1e-6 * scale.max())
    # Precession is no identity: the vectors move by up to 0.7 deg in 50 years.
    assert angle_deg(J2000_VECTORS, got).max() > 0.5


def test_j2000_within_0005_degree_of_astropys_iau2006_precession():
    # Astropy's own precession matrix is IAU 2006 (Capitaine et al. 2003); the
    # two models agree within 0.0005 deg over 1950-2050.
    time = pytest.importorskip("astropy.time")
    orientation = pytest.importorskip("astropy.coordinates.earth_orientation")
    times = J2000_TIMES[:20]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", voxfill.LibraryWarning)
        got = voxfill.transform(J2000_VECTORS[:20], times, "J2000", "GEI")
    j2000 = time.Time("J2000", scale="tt")
    for t, v, g in zip(times, J2000_VECTORS[:20], got):
        m = orientation.precession_matrix_Capitaine(j2000, time.Time(t, scale="tt"))
        assert angle_deg(g, m @ v.astype(np.float64)) < 5e-4


def test_j2000_pairs_go_through_gei_of_date():
    t = np.array(["2015-08-01T03:00:00"] * 3, "datetime64[s]")
    v = J2000_VECTORS[:3]
    for dst in ("GEO", "GSE", "GSM", "SM", "MAG", "GSEQ"):
        want = voxfill.transform(voxfill.transform(v, t, "J2000", "GEI"), t, "GEI", dst)
        assert same_bits(voxfill.transform(v, t, "J2000", dst), want), dst


# --- the field library's IGRF-14 frames ---------------------------------------

# The field library's frame routines: (first frame, second frame, routine).
FIELD_LINKS = [("GEI", "GEO", "geigeo_08"), ("GEO", "MAG", "geomag_08"), ("MAG", "SM", "magsm_08"),
               ("SM", "GSM", "smgsw_08"), ("GEO", "GSM", "geogsw_08"), ("GSM", "GSE", "gswgse_08")]
IGRF_TIMES = [(2004, 9, 1, 12, 0, 0), (1965, 1, 1, 0, 0, 0), (2024, 2, 29, 6, 30, 15), (2030, 7, 4, 18, 1, 2)]


def reference(exe, requests):
    out = subprocess.run([exe], input="\n".join(requests) + "\n", capture_output=True, text=True, check=True)
    return [np.array([float.fromhex(v) for v in line.split()], np.float32) for line in out.stdout.splitlines()]


def hexes(v):
    return " ".join(float(np.float32(c)).hex() for c in v)


@pytest.mark.parametrize("first,second,routine", FIELD_LINKS)
def test_igrf_frames_equal_the_field_librarys_routines(reference_exe, first, second, routine):
    vec = np.array([[1.0, 2.0, 3.0], [-6372.2, 1e-3, 4.5e4], [0.1, -0.2, 0.3], [3.25, 1.5, -2.75]], np.float32)
    for j, src, dst in ((1, first, second), (-1, second, first)):
        want = reference(reference_exe, [f"fieldframe {routine} {j} {' '.join(map(str, t))} {hexes(v)}"
                                          for t, v in zip(IGRF_TIMES, vec)])
        got = voxfill.transform(vec, np.array(IGRF_TIMES), src, dst, dipole="igrf")
        assert same_bits(got, np.array(want)), (src, dst)


def shortest_chains(src, dst):
    """Every shortest chain of field-library routines from src to dst, as
    lists of (routine, j)."""
    for n in range(1, len(FIELD_LINKS) + 1):
        found = []
        for links in itertools.permutations(FIELD_LINKS, n):
            at, chain = src, []
            for a, b, name in links:
                if at == a:
                    at, step = b, (name, 1)
                elif at == b:
                    at, step = a, (name, -1)
                else:
                    break
                chain.append(step)
            if len(chain) == n and at == dst:
                found.append(chain)
        if found:
            return found
    return []


def test_every_igrf_frame_pair_equals_a_chain_of_scalar_routines():
    times = np.array(IGRF_TIMES)
    vec = np.random.default_rng(12).uniform(-30, 30, (len(IGRF_TIMES), 3)).astype(np.float32)
    assert voxfill.IGRF_FRAMES == ("GEI", "GEO", "MAG", "SM", "GSM", "GSE")
    for src, dst in itertools.product(voxfill.IGRF_FRAMES, repeat=2):
        got = voxfill.transform(vec, times, src, dst, dipole="igrf")
        if src == dst:
            assert same_bits(got, vec)
            continue
        candidates = []
        for chain in shortest_chains(src, dst):
            rows = []
            for t, v in zip(times.tolist(), vec.tolist()):
                _core.recalc_08(t[0], _core.cv_date_to_doty(*t[:3]), *t[3:], -400.0, 0.0, 0.0)
                for name, j in chain:
                    v = getattr(_core, name)(*v, j)
                rows.append(v)
            candidates.append(np.array(rows, np.float32))
        assert any(same_bits(got, c) for c in candidates), (src, dst)


def test_igrf_and_table_dipoles_drift_apart_after_2025():
    # The pole table holds its 2025 pole for later years; IGRF-14 moves on.
    pole = np.float32([0.0, 0.0, 1.0])
    drift = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", voxfill.LibraryWarning)
        for year in (2010, 2024, 2030):
            t = f"{year}-07-01T00:00:00"
            table = voxfill.transform(pole, t, "MAG", "GEO")
            igrf = voxfill.transform(pole, t, "MAG", "GEO", dipole="igrf")
            drift[year] = float(angle_deg(table, igrf))
    assert drift[2010] < 0.1 and drift[2024] < 0.1
    assert drift[2030] > 0.15 and drift[2030] > 2 * drift[2024]
    # The tilt of the igrf frames is the field library's own.
    t = "2030-07-01T00:00:00"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", voxfill.LibraryWarning)
        gsm = voxfill.transform(pole, t, "MAG", "GSM", dipole="igrf")
        psi = voxfill.field_tilt(t)
    assert np.allclose(gsm, [np.sin(psi), 0.0, np.cos(psi)], atol=2e-6)


@pytest.mark.parametrize("kwargs", [
    dict(frame_from="GSEQ", frame_to="GSM", dipole="igrf"),
    dict(frame_from="J2000", frame_to="GEO", dipole="igrf"),
    dict(frame_from="GSE", frame_to="GSM", dipole="IGRF-14"),
])
def test_igrf_frames_refuse_what_they_do_not_have(kwargs):
    with pytest.raises(ValueError):
        voxfill.transform([1.0, 0.0, 0.0], "2004-09-01", **kwargs)
