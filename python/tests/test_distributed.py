"""The grid builder over a Dask cluster against the program over the same
files: the same counts and counters, the same float32 means to rounding;
a fixed partitioning gives the same result bit for bit; the program's
policy for unreadable lines and files."""

import os
import pickle
import signal
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest
import xarray as xr

import dask

import voxfill
from voxfill import distributed as vd

from conftest import program

distributed = pytest.importorskip("distributed")

KP_FILE = "Kp_2000-10-01_2025-08-31_D.dat"
COUNTERS = ("files_read", "records_read", "records_in_radial_range", "records_unreadable",
            "records_tilt_beyond_45_degrees", "records_rejected_by_tilt_check", "records_outside_cube",
            "records_binned", "first_record_time", "last_record_time")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c, \
            distributed.Client(c) as cl:
        yield cl


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """A day of four spacecraft, a copy of one file with a letter in a number
    on line 5 (dated the next day), and a file that does not exist; and the
    program's netCDF result over them with --keep-going and --igrf."""
    d = tmp_path_factory.mktemp("distributed")
    out = subprocess.run([program("VOXFILL_MAKE_SAMPLE"), "--start", "2004-09-01", "--days", "1", "--out", "data"],
                         cwd=d, check=True, capture_output=True, text=True).stdout
    files = [str(d / name) for name in out.split()]
    lines = open(files[0]).read().splitlines(keepends=True)[:40]
    lines[4] = lines[4][:30] + "x" + lines[4][31:]
    corrupt = str(d / "data" / "C9_FGM_SPIN_20040902.txt")
    with open(corrupt, "w") as f:
        f.writelines(lines)
    missing = str(d / "data" / "C5_FGM_SPIN_20040903.txt")
    files += [corrupt, missing]
    run = subprocess.run([program("VOXFILL_EXE"), "--format", "netcdf", "-q", "--keep-going", "--no-kp", "--igrf",
                          "-o", str(d)] + files, cwd=d, capture_output=True, text=True)
    assert run.returncode == 1, run.stderr
    return files, xr.load_dataset(d / "grid_B_mIGRF.nc")


def assert_like_program(ds, nc):
    # A Binner's lazy Dataset computes in this process, not on the cluster.
    with dask.config.set(scheduler="threads"):
        ds = ds.load()
    assert np.array_equal(ds.n_samples.values, nc.n_samples.values)
    for key in COUNTERS:
        assert ds.attrs[key] == nc.attrs[key], key
    for name in voxfill.grid.MEAN_VARIABLES:
        a, b = ds[name].values, nc[name].values
        assert np.array_equal(np.isnan(a), np.isnan(b)), name
        # Double sums added in another order: float32 means equal to rounding.
        assert np.allclose(a, b, rtol=2e-7, atol=1e-5, equal_nan=True), name


@pytest.mark.parametrize("files_per_task,fan_in", [(None, 16), (1, 2), (4, 3)])
def test_a_cluster_bins_like_the_program_and_skips_as_it_does(client, inputs, files_per_task, fan_in):
    files, nc = inputs
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        b = vd.bin_distributed(client, files, igrf=True, files_per_task=files_per_task, fan_in=fan_in,
                               progress=False)
    assert_like_program(b.to_dataset(), nc)
    assert b.totals["files"] == 5 and b.totals["files_skipped"] == 1 and b.totals["read_errors"] == 1
    said = [str(w.message) for w in caught if issubclass(w.category, voxfill.LibraryWarning)]
    assert any("C9_FGM_SPIN_20040902.txt: line 5" in s for s in said), said
    assert any("cannot open" in s and "C5_FGM_SPIN_20040903.txt" in s for s in said), said


def test_a_partitioning_gives_the_same_bits_whatever_the_finishing_order(client, inputs):
    files = inputs[0][:4]
    states = []
    for _ in range(2):
        # files_per_task=1 over the same list: the same tree however the two
        # workers share and finish the tasks.
        b = vd.bin_distributed(client, files, igrf=True, files_per_task=1, fan_in=3, progress=False)
        states.append(b._b.get_state())
    sums = [dict(zip(s["cells"].tolist(), s["sums"].tolist())) for s in states]
    assert sums[0] == sums[1] and states[0]["counters"] == states[1]["counters"]


def test_a_worker_killed_mid_run_is_recomputed_without_double_counting(client, inputs):
    files = inputs[0][:4] * 6  # 24 one-file tasks: long enough to kill a worker during them
    whole = vd.bin_distributed(client, files, igrf=True, files_per_task=1, fan_in=4, progress=False)
    import threading

    pids = client.run(os.getpid)
    result = {}
    run = threading.Thread(target=lambda: result.update(b=vd.bin_distributed(
        client, files, igrf=True, files_per_task=1, fan_in=4, progress=False)))
    run.start()
    busy = {}
    for _ in range(400):
        busy = {w: keys for w, keys in client.processing().items() if keys}
        if busy:
            break
        time.sleep(0.01)
    assert busy, "no task ever ran"
    victim = next(iter(busy))
    # The worker process dies at once (its nanny starts another); the
    # scheduler gives its tasks to the living.
    os.kill(pids[victim], signal.SIGKILL)
    run.join(120)
    assert not run.is_alive() and "b" in result
    got, want = result["b"]._b.get_state(), whole._b.get_state()
    assert got["counters"] == want["counters"] and got["counters"]["files"] == 24
    assert np.array_equal(got["cells"], want["cells"]) and np.array_equal(got["sums"], want["sums"])
    client.wait_for_workers(2, timeout=60)
    assert victim not in client.scheduler_info()["workers"]  # it did die: its nanny's new one has another address


def scheduler_tasks(client):
    return client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))


def test_a_file_that_cannot_be_opened_stops_the_run_naming_it(client, inputs):
    files = inputs[0]
    with pytest.raises(OSError, match="C5_FGM_SPIN_20040903.txt"):
        vd.bin_distributed(client, files, errors="stop", files_per_task=1, progress=False)
    # Nothing left running or held on the workers.
    assert scheduler_tasks(client) == 0


def test_a_finished_run_leaves_nothing_on_the_cluster_and_its_dataset_computes_there(client, inputs):
    b = vd.bin_distributed(client, inputs[0][:4], igrf=True, progress=False)
    for _ in range(100):
        if scheduler_tasks(client) == 0:
            break
        time.sleep(0.05)
    assert scheduler_tasks(client) == 0
    # The open client is Dask's default scheduler: the lazy Dataset's chunks
    # are computed on its workers, from the snapshot shipped there.
    ds = b.to_dataset()
    on_cluster = ds.bx.sel(tilt=10).compute().values
    counts = ds.n_samples.sum().compute()
    with dask.config.set(scheduler="threads"):
        here = ds.bx.sel(tilt=10).values
    assert np.nansum(np.isfinite(here)) > 0
    assert np.array_equal(on_cluster, here, equal_nan=True)
    assert int(counts) == b.totals["binned"]


def test_a_run_beyond_its_timeout_raises(client, inputs):
    with pytest.raises(TimeoutError, match="0.001 s"):
        vd.bin_distributed(client, inputs[0][:4], igrf=True, files_per_task=1, timeout=0.001, progress=False)
    # Its tasks were cancelled: the next run on the same cluster is whole.
    b = vd.bin_distributed(client, inputs[0][:1], igrf=True, progress=False)
    assert b.totals["files"] == 1 and b.totals["binned"] > 0


def test_bytes_that_are_not_text_are_named_with_file_and_line(tmp_path, inputs):
    lines = open(inputs[0][0], "rb").read().splitlines(keepends=True)[:10]
    good = lines[2]
    lines[2] = good[:40] + b"\xff" + good[41:]
    bad = tmp_path / "C1_FGM_SPIN_20040901.txt"
    bad.write_bytes(b"".join(lines))
    part = vd.bin_task([str(bad)], voxfill.Binner(igrf=True).options)
    assert part["notes"] and f"{bad}: line 3" in part["notes"][0]
    b = voxfill.Binner(igrf=True)
    b._b.merge_state(part["state"])
    assert b.totals["records_read"] == 2 and b.totals["read_errors"] == 1 and b.totals["files"] == 1
    assert len(pickle.dumps(part)) < 20000  # cells with samples only, not a cube
    with pytest.raises(ValueError, match=f"{bad}: line 3 cannot be read"):
        voxfill.records.read(bad)
    lines[2] = good[:110] + b"\xff1\n"
    bad.write_bytes(b"".join(lines))
    with pytest.raises(ValueError, match=f"{bad}: line 3: the spacecraft tag"):
        voxfill.records.read(bad, tags=True)


@pytest.mark.parametrize("names,files_per_task,tasks", [
    (["C2_X_20040902.txt", "C1_X_20040901.txt", "C2_X_20040901.txt", "C1_X_20040902.txt"], None,
     [["C1_X_20040902.txt", "C2_X_20040902.txt"], ["C1_X_20040901.txt", "C2_X_20040901.txt"]]),
    (["a.txt", "C1_X_20040901.txt", "b.txt", "C2_X_20040901.txt"], None,
     [["a.txt"], ["C1_X_20040901.txt", "C2_X_20040901.txt"], ["b.txt"]]),
    (["run_120040901.txt", "C1_20041399.txt"], None, [["run_120040901.txt"], ["C1_20041399.txt"]]),
    (["c", "a", "b", "d", "e"], 2, [["c", "a"], ["b", "d"], ["e"]]),
])
def test_tasks_are_days_or_runs_of_files(names, files_per_task, tasks):
    assert vd.tasks_of(names, files_per_task) == tasks


@pytest.mark.parametrize("keywords,error", [({"files_per_task": 0}, "files_per_task"), ({"fan_in": 1}, "fan_in"),
                                            ({"errors": "raise"}, "errors"), ({"timeout": 0}, "timeout")])
def test_bad_keywords_are_named(keywords, error):
    with pytest.raises(ValueError, match=error):
        vd.bin_distributed(None, ["a.txt"], **keywords)


def test_the_command_line_writes_the_programs_file(client, inputs, tmp_path):
    files, nc = inputs
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    cmd = [sys.executable, "-m", "voxfill.distributed", "--scheduler", client.scheduler.address, "--igrf", "-o",
           str(tmp_path)]
    stopped = subprocess.run(cmd + files, capture_output=True, text=True, env=env)
    assert stopped.returncode == 2 and "C5_FGM_SPIN_20040903.txt" in stopped.stderr
    assert not (tmp_path / "grid_B_mIGRF.nc").exists()
    run = subprocess.run(cmd + ["--keep-going"] + files, capture_output=True, text=True, env=env)
    assert run.returncode == 1, run.stderr
    with xr.open_dataset(tmp_path / "grid_B_mIGRF.nc") as ds:
        assert_like_program(ds, nc)
    usage = subprocess.run([sys.executable, "-m", "voxfill.distributed", "--igrf"], capture_output=True, env=env)
    assert usage.returncode == 2
