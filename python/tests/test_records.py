"""Measurement files in and out (voxfill.records): what is written is what the
grid builder reads, byte for byte the layout of the project's sample writer,
and what is read is what the grid builder takes from the file."""

import datetime as dt
import os
import re
import subprocess
import warnings

import numpy as np
import pytest

import voxfill
from voxfill import records

from conftest import program


def six_digits(v):
    """The float32 values rounded to 6 significant digits, as E14.6 keeps
    them: Python's correctly rounded decimal, read back as float32."""
    return np.array([np.float32(format(float(x), ".5e")) for x in np.ravel(v)], np.float32).reshape(np.shape(v))


# Times across a year boundary, a leap day and a year before 1970, each with
# a fraction that the file drops (toward the earlier second).
TIMES_IN = np.array(["2004-02-29T23:59:59.999", "2004-12-31T23:59:58.250", "2004-12-31T23:59:59.500",
                     "2005-01-01T00:00:00.000", "2005-01-01T00:00:01.750", "1965-06-01T12:00:00.900"],
                    "datetime64[ms]")
TIMES_OUT = np.array(["2004-02-29T23:59:59", "2004-12-31T23:59:58", "2004-12-31T23:59:59",
                      "2005-01-01T00:00:00", "2005-01-01T00:00:01", "1965-06-01T12:00:00"], "datetime64[s]")
# Negative values, both zeros, large and small magnitudes, values that round
# up a decade (9.999995) and down, far-out positions.
B = np.array([[1.5, -2.25, 0.0], [-0.0, 1e-30, -3.0e38], [12345.678, -0.000123456789, 9.999995],
              [-7.77777e-20, 6.5e15, 1.0], [-1.2345675, 0.1, -100000.0], [42.0, -42.0, 3.4e38]], np.float32)
POS = np.array([[60000.0, -1.0e5, 3.0], [7009.42, 0.0, -0.0], [-159305.0, 1e-10, 1e10],
                [6372.2, -6372.2, 6372.2], [123.456789, -98765.4321, 5.5e-5], [-1.0, 1.0, 0.5]], np.float32)


def test_round_trip_keeps_values_to_six_digits_and_times_to_the_second(tmp_path):
    path = tmp_path / "records.txt"
    assert records.write(path, TIMES_IN, B, POS, tag="C3") == path
    t, b, pos = records.read(path)
    assert t.dtype == np.dtype("datetime64[s]") and b.dtype == np.float32 and pos.dtype == np.float32
    np.testing.assert_array_equal(t, TIMES_OUT)
    for got, given in ((b, B), (pos, POS)):
        np.testing.assert_array_equal(got, six_digits(given))
        np.testing.assert_array_equal(np.signbit(got), np.signbit(given))
    tagged = records.read(path, tags=True)
    assert tagged.tags.tolist() == ["C3"] * len(B)
    # Read again and written again, the file is the same: the six digits are a fixed point.
    again = tmp_path / "again.txt"
    records.write(again, tagged.times, tagged.b_gse, tagged.pos_gse, tag=tagged.tags)
    assert again.read_bytes() == path.read_bytes()


@pytest.mark.parametrize("form", ["iso", "fields", "datetime", "datetime64_ns"])
def test_every_time_form_writes_the_same_file(tmp_path, form):
    as_seconds = TIMES_IN.astype("datetime64[s]")
    given = {
        "iso": [str(s) + "Z" for s in TIMES_IN],
        "fields": np.array([[int(x) for x in str(s).replace("T", "-").replace(":", "-").split("-")]
                            for s in as_seconds]),
        "datetime": [dt.datetime.fromisoformat(str(s)) for s in TIMES_IN],
        "datetime64_ns": TIMES_IN.astype("datetime64[ns]"),
    }[form]
    reference, other = tmp_path / "reference.txt", tmp_path / "other.txt"
    records.write(reference, TIMES_IN, B, POS)
    records.write(other, given, B, POS)
    assert other.read_bytes() == reference.read_bytes()


def test_line_layout(tmp_path):
    path = tmp_path / "one.txt"
    records.write(path, ["2004-09-01T00:00:04"], [[1.0, -2.5, 0.0]], [[6372.2, -1e5, 3e-3]], tag="C")
    line = path.read_bytes()
    assert line == (b"2004-09-01T00:00:04.000Z   0.100000E+01 -0.250000E+01  0.000000E+00"
                    b"  0.637220E+04 -0.100000E+06  0.300000E-02  C\n")
    assert len(line) == 113  # 112 columns and the line feed


@pytest.mark.parametrize("scatter", [False, True])
def test_written_bytes_equal_the_sample_writer(tmp_path, scatter):
    """make_sample writes its files through fortio: reading one and writing
    it back gives the same bytes, tags included."""
    make_sample = program("VOXFILL_MAKE_SAMPLE")
    args = [make_sample, "--start", "2004-12-31", "--records", "60", "--noise", "3", "--out", str(tmp_path / "in")]
    if scatter:
        args.append("--scatter")
    files = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
    assert len(files) == 4
    for name in files:
        r = records.read(name, tags=True)
        assert len(r.times) == 15 and (r.tags == os.path.basename(name)[:2]).all()
        out = tmp_path / os.path.basename(name)
        records.write(out, r.times, r.b_gse, r.pos_gse, tag=r.tags)
        assert out.read_bytes() == open(name, "rb").read(), name


def voxfill_run(tmp_path, *files):
    out = tmp_path / "run"
    out.mkdir(exist_ok=True)
    log = subprocess.run([program("VOXFILL_EXE"), "--format", "netcdf", "-o", str(out), *map(str, files)],
                         cwd=out, capture_output=True, text=True)
    assert "NORMAL TERMINATION" in log.stdout, log.stdout[-2000:] + log.stderr

    def total(label):
        return int(re.search(re.escape(label) + r"\s*(-?\d+)", log.stdout).group(1))

    return log.stdout, total


def test_the_grid_builder_reads_every_written_record(tmp_path):
    """Records just inside and just outside 1.1 and 25 Earth radii (of
    EARTH_RADIUS_KM, relative margin 5e-5: a radius 1 km different would
    move them) in several directions and on both sides of a year boundary:
    the program reads them all and counts those inside."""
    re_km = float(voxfill.EARTH_RADIUS_KM)
    radii = np.array([0.5, 1.1 * (1 - 5e-5), 1.1 * (1 + 5e-5), 8.0, 25 * (1 - 5e-5), 25 * (1 + 5e-5), 40.0])
    directions = np.array([[1, 0, 0], [0, -1, 0], [0, 0, 1], [1, 1, 1], [-3, 2, -1]], np.float64)
    directions /= np.linalg.norm(directions, axis=1)[:, None]
    pos = (radii[:, None, None] * re_km * directions[None]).reshape(-1, 3)
    n = len(pos)
    t = np.datetime64("2004-12-31T23:58:00") + np.arange(n) * np.timedelta64(4, "s")
    b = np.column_stack([np.linspace(-50, 50, n), np.full(n, 3.25), np.linspace(20, -20, n)])
    path = tmp_path / "C1_records.txt"
    records.write(path, t, b, pos)
    inside = ((radii > 1.1) & (radii < 25)).sum() * len(directions)

    _, total = voxfill_run(tmp_path, path)
    assert total("nb read files =") == 1
    assert total("nb errors Read=") == 0
    assert total("nb all records=") == inside


# A written line of five, made unreadable: (edit of line 3, what the error names).
BAD_LINES = {
    "letter in a real": (lambda s: s[:40] + "x" + s[41:], "columns 40-53 (By)"),
    "year 1900": (lambda s: "1900" + s[4:], "year 1900"),
    "month 13": (lambda s: s[:5] + "13" + s[7:], "month 13"),
    "31 April": (lambda s: "2004-04-31" + s[10:], "day 31"),
    "day 0": (lambda s: s[:8] + "00" + s[10:], "day 0"),
    "letter in the time": (lambda s: s[:14] + "x" + s[15:], "columns 1-19"),
    "blank line": (lambda s: "", "ends at column 0"),
    "line cut in Z": (lambda s: s[:100], "ends at column 100, before column 109"),
}


@pytest.fixture
def bad_files(tmp_path):
    good = tmp_path / "good.txt"
    n = 5
    records.write(good, np.datetime64("2004-09-01T10:00:00") + np.arange(n) * np.timedelta64(1, "s"),
                  np.tile([1.0, 2.0, 3.0], (n, 1)), np.tile([8 * 6372.2, 0.0, 0.0], (n, 1)))
    lines = good.read_text().splitlines()
    files = {}
    for name, (edit, _) in BAD_LINES.items():
        path = tmp_path / (name.replace(" ", "_") + ".txt")
        path.write_text("\n".join(lines[:2] + [edit(lines[2])] + lines[3:]) + "\n")
        files[name] = path
    return files


@pytest.mark.parametrize("case", BAD_LINES)
def test_unreadable_line_raises_naming_file_and_line(bad_files, case):
    path = bad_files[case]
    with pytest.raises(ValueError, match=re.escape(f"{path}: line 3 cannot be read as a record: ") + ".*" +
                       re.escape(BAD_LINES[case][1])):
        records.read(path)
    with pytest.warns(voxfill.LibraryWarning, match=re.escape(f"{path}: line 3")):
        t, b, pos = records.read(path, errors="stop")
    np.testing.assert_array_equal(t, np.array(["2004-09-01T10:00:00", "2004-09-01T10:00:01"], "datetime64[s]"))
    np.testing.assert_array_equal(b, [[1, 2, 3]] * 2)


def test_the_grid_builder_stops_where_the_reader_stops(tmp_path, bad_files):
    """Every bad line ends the program's reading of its file after the same
    two records as errors="stop" returns."""
    log, total = voxfill_run(tmp_path, *bad_files.values())
    assert total("nb read files =") == len(bad_files)
    assert total("nb errors Read=") == len(bad_files)
    for path in bad_files.values():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", voxfill.LibraryWarning)
            kept = len(records.read(path, errors="stop").times)
        per_file = re.search(re.escape(str(path)) + r" nf, nt=\s*\d+\s+(\d+)", log)
        assert per_file and int(per_file.group(1)) == kept == 2, path


def test_read_missing_file_or_directory_is_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        records.read(tmp_path / "missing.txt")
    with pytest.raises(OSError):
        records.read(tmp_path)


T3 = np.array(["2004-09-01T00:00:00", "2004-09-01T00:00:04", "2004-09-01T00:00:08"], "datetime64[s]")
V3 = np.arange(9, dtype=np.float32).reshape(3, 3) + 1


def with_row(a, row, values):
    a = np.array(a)
    a[row] = values
    return a


# Rows the grid builder could not use: (times, b_gse, pos_gse, tag, message).
BAD_ROWS = {
    "NaN field": (T3, with_row(V3, 2, [1, np.nan, 3]), V3, "C1", "row 2: b_gse"),
    "infinite position": (T3, V3, with_row(V3, 0, [np.inf, 0, 0]), "C1", "row 0: pos_gse"),
    "float32 overflow": (T3, with_row(V3.astype(float), 1, [1e39, 0, 0]), V3, "C1", "row 1: b_gse"),
    "year 1900": (with_row(T3, 1, np.datetime64("1900-12-31T23:59:59")), V3, V3, "C1", "row 1: year 1900"),
    "year 2100": (with_row(T3, 2, np.datetime64("2100-01-01T00:00:00")), V3, V3, "C1", "row 2: year 2100"),
    "month 13": ([[2004, 9, 1, 0, 0, 0], [2004, 13, 1, 0, 0, 0], [2004, 9, 1, 0, 0, 8]], V3, V3, "C1",
                 "row 1: month 13"),
    "29 February 2003": ([[2004, 9, 1, 0, 0, 0], [2004, 9, 1, 0, 0, 4], [2003, 2, 29, 0, 0, 0]], V3, V3, "C1",
                         "row 2: day 29"),
    "hour 24": ([[2004, 9, 1, 0, 0, 0], [2004, 9, 1, 24, 0, 0], [2004, 9, 1, 0, 0, 8]], V3, V3, "C1",
                "row 1 .*hour"),
    "long tag": (T3, V3, V3, ["C1", "C1", "C12"], "row 2: tag 'C12'"),
    "control character in tag": (T3, V3, V3, "C\n", "row 0: tag"),
    "non-ASCII tag": (T3, V3, V3, "Cé", "ASCII"),
    "masked field": (T3, np.ma.masked_array(V3, [[0, 0, 0], [0, 1, 0], [0, 0, 0]]), V3, "C1",
                     "row 1: masked in b_gse"),
    "masked position": (T3, V3, np.ma.masked_array(V3, [[0, 0, 0]] * 2 + [[1, 0, 0]]), "C1",
                        "row 2: masked in pos_gse"),
    "masked time": (np.ma.masked_array(T3, [1, 0, 0]), V3, V3, "C1", "row 0: masked in times"),
    "year beyond 32 bits": ([[2004, 9, 1, 0, 0, 0], [2**32 + 2004, 9, 1, 0, 0, 4], [2004, 9, 1, 0, 0, 8]], V3, V3,
                            "C1", r"times row 1 \(4294969300, .*32-bit"),
    "datetime64 year beyond 32 bits": (with_row(T3, 2, np.datetime64("4294969300-09-01T00:00:00")), V3, V3, "C1",
                                       "times row 2 4294969300-09-01T00:00:00: beyond the libraries' 32-bit"),
    "fields shape": (np.zeros((3, 5), int), V3, V3, "C1", r"\(N, 6\)"),
    "times length": (T3[:2], V3, V3, "C1", "times has 2 rows"),
    "b_gse shape": (T3, V3[:, :2], V3, "C1", r"b_gse must be an \(N, 3\)"),
    "pos_gse rows": (T3, V3, V3[:2], "C1", "pos_gse 2"),
    "tag count": (T3, V3, V3, ["C1", "C2"], "tag must be"),
}


@pytest.mark.parametrize("case", BAD_ROWS)
def test_unusable_rows_raise_and_leave_the_path_untouched(tmp_path, case):
    times, b, pos, tag, message = BAD_ROWS[case]
    fresh, existing = tmp_path / "fresh.txt", tmp_path / "existing.txt"
    existing.write_bytes(b"kept\n")
    for path in (fresh, existing):
        with pytest.raises(ValueError, match=message):
            records.write(path, times, b, pos, tag=tag)
    assert not fresh.exists()
    assert existing.read_bytes() == b"kept\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["existing.txt"]  # no temporary left


def test_no_records_make_an_empty_file(tmp_path):
    path = tmp_path / "empty.txt"
    records.write(path, np.array([], "datetime64[s]"), np.zeros((0, 3)), np.zeros((0, 3)))
    assert path.read_bytes() == b""
    r = records.read(path, tags=True)
    assert r.times.shape == (0,) and r.b_gse.shape == r.pos_gse.shape == (0, 3)
    assert r.tags.shape == (0,) and r.tags.dtype.kind == "U"


def test_write_replaces_an_existing_file_whole(tmp_path):
    path = tmp_path / "records.txt"
    path.write_bytes(b"x" * 10000)
    records.write(path, T3, V3, V3)
    assert records.read(path).times.tolist() == T3.tolist()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["records.txt"]


def test_earth_radius_is_the_grid_builders():
    # 6372.2 km, held in float32 as the grid builder holds it.
    assert isinstance(voxfill.EARTH_RADIUS_KM, np.float32)
    assert voxfill.EARTH_RADIUS_KM == np.float32(6372.2)
    assert voxfill.grid.EARTH_RADIUS_KM is voxfill.EARTH_RADIUS_KM
