"""Shared fixtures: the helper programs CTest names in the environment, and one
small run of the real grid builder shared by the tests that need real grids."""

import os
import shutil
import subprocess

import pytest


def program(var):
    path = os.environ.get(var)
    if not path or not os.path.exists(path):
        pytest.fail(f"{var} is not set to a built program: run these tests through ctest")
    return path


@pytest.fixture(scope="session")
def reference_exe():
    return program("VOXFILL_PY_REFERENCE")


@pytest.fixture(scope="session")
def small_grid_exe():
    return program("VOXFILL_PY_SMALL_GRID")


@pytest.fixture(scope="session")
def sample_run(tmp_path_factory):
    """Grid directory and netCDF file of a one-day run of voxfill on synthetic
    measurements of four spacecraft, without Kp classes and with IGRF
    subtraction (9 text files, 2.25 GB: the smaller of the two geometries on
    disk), made by the command line with --format both. Removed at the end."""
    voxfill, make_sample = program("VOXFILL_EXE"), program("VOXFILL_MAKE_SAMPLE")
    run = tmp_path_factory.mktemp("sample_run")
    try:
        files = subprocess.run([make_sample, "--start", "2004-09-01", "--days", "1", "--out", "data"],
                               cwd=run, check=True, capture_output=True, text=True).stdout
        log = subprocess.run([voxfill, "--igrf", "--format", "both", "--files-from", "-"], input=files, cwd=run,
                             check=True, capture_output=True, text=True).stdout
        assert "NORMAL TERMINATION" in log, log[-2000:]
        yield {"dir": run / "grid_B_mIGRF", "nc": run / "grid_B_mIGRF.nc", "log": log,
               "files": files.split()}
    finally:
        shutil.rmtree(run, ignore_errors=True)
