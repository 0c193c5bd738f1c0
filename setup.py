"""Builds the Python package with the project's own CMake build: the
extension module voxfill._core and the package directory beside it (the
pure-Python modules and the Kp table), copied whole into the wheel, so that
an installed package holds what the build tree's python/voxfill holds.

Environment: CMAKE_ARGS, extra arguments of the CMake configure step (e.g.
"-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"); CMAKE_GENERATOR and
CMAKE_BUILD_PARALLEL_LEVEL as CMake reads them; VOXFILL_PYTHON_BUILD_DIR,
where setuptools and CMake build (default build-python in the clone, apart
from a developer's build/).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    # The one version of the project: its CMake project() call.
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*voxfill\s+VERSION\s+([0-9][0-9.]*)", f.read())
    if not found:
        raise RuntimeError("CMakeLists.txt: no project(voxfill VERSION ...)")
    return found.group(1)


class cmake_build(build_ext):
    """Configures and builds the voxfill_python target, then copies the
    package directory it fills into the wheel's tree."""

    def build_extensions(self):
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("cmake not found: the extension module is built with CMake (Debian: apt-get install cmake)")
        tree = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = [cmake, "-S", ROOT, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DVOXFILL_PYTHON=ON",
                     "-DVOXFILL_TESTS=OFF", "-DVOXFILL_BENCH=OFF", "-DVOXFILL_EXAMPLES=OFF", "-DVOXFILL_TOOLS=OFF",
                     # The module is built for the interpreter that installs it.
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        build = [cmake, "--build", tree, "--target", "voxfill_python"]
        if self.parallel:
            build += ["--parallel", str(self.parallel)]
        elif "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.run(configure, check=True)
        subprocess.run(build, check=True)

        package = os.path.join(tree, "python", "voxfill")
        target = os.path.join(os.path.abspath(self.build_lib), "voxfill")
        if os.path.isdir(target):
            shutil.rmtree(target)
        shutil.copytree(package, target, ignore=shutil.ignore_patterns("__pycache__"))


build_base = os.environ.get("VOXFILL_PYTHON_BUILD_DIR", os.path.join(ROOT, "build-python"))
os.makedirs(build_base, exist_ok=True)

setup(
    version=project_version(),
    # The package is the CMake build's output, not a source folder to find.
    packages=[],
    ext_modules=[Extension("voxfill._core", sources=[])],
    cmdclass={"build_ext": cmake_build},
    options={"build": {"build_base": build_base}, "egg_info": {"egg_base": build_base}},
)
