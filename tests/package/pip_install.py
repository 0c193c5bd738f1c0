"""Installs the Python package from the source tree with pip into a scratch
prefix (no package index, the build tools of the machine), then imports it
from there in a fresh interpreter, away from the build tree.

    pip_install.py SOURCE_DIR WORK_DIR   (CMAKE_ARGS and CMAKE_GENERATOR, if
                                          set, reach the package's CMake build)
"""
import glob
import os
import shutil
import subprocess
import sys

source, work = (os.path.abspath(a) for a in sys.argv[1:3])
shutil.rmtree(work, ignore_errors=True)
prefix = os.path.join(work, "prefix")
env = dict(os.environ, VOXFILL_PYTHON_BUILD_DIR=os.path.join(work, "build"))
# Nothing of the build tree or of the data folder may help the installed package.
for var in ("PYTHONPATH", "VOXFILL_DATA_DIR"):
    env.pop(var, None)


def run(args, **kw):
    out = subprocess.run(args, env=env, capture_output=True, text=True, **kw)
    if out.returncode != 0:
        sys.exit(f"failed ({out.returncode}): {' '.join(args)}\n{out.stdout}\n{out.stderr}")
    return out.stdout


run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
     "--disable-pip-version-check", "--prefix", prefix, source])
# The site directory under the prefix is the interpreter's scheme's (Debian's
# puts it under local/lib/pythonX.Y/dist-packages).
found = glob.glob(os.path.join(prefix, "**", "voxfill", "__init__.py"), recursive=True)
if len(found) != 1:
    sys.exit(f"expected one installed package under {prefix}, found {found}")
env["PYTHONPATH"] = os.path.dirname(os.path.dirname(found[0]))

check = r'''
import importlib.metadata, os, sys
import numpy as np
import voxfill
from voxfill.binning import DEFAULT_KP_FILE

prefix = os.path.realpath(sys.argv[1]) + os.sep
for path in (voxfill.__file__, voxfill._core.__file__, DEFAULT_KP_FILE):
    assert os.path.realpath(path).startswith(prefix), path
assert importlib.metadata.version("voxfill") == voxfill.__version__, importlib.metadata.version("voxfill")
assert os.path.isfile(DEFAULT_KP_FILE), DEFAULT_KP_FILE
# Kp classes read the shipped table: a record of 2004 is binned in a class.
b = voxfill.Binner(kp_classes=True)
b.add(np.array(["2004-09-01T12:00:00"], dtype="datetime64[s]"), np.array([[10.0, 20.0, 30.0]]),
      np.array([[30000.0, 10000.0, 5000.0]]))
mean, count = b.arrays()
assert b.totals["binned"] == 1 and b.totals["without_kp"] == 0, b.totals
assert count.sum() == 1 and np.isfinite(mean[count == 1]).all(), (count.sum(), mean[count == 1])
print(voxfill.__file__, voxfill.__version__)
'''
print(run([sys.executable, "-c", check, prefix], cwd=work), end="")
shutil.rmtree(work)
