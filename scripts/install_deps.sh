#!/usr/bin/env bash
# Installs what a command needs on a Debian machine, only what is missing,
# without recommended packages (they would bring database servers and
# compilers the project does not use).
#
#   scripts/install_deps.sh sample   the grid builder and the sample generator:
#                                    cmake, g++, ninja, the netCDF C library and
#                                    its ncdump
#   scripts/install_deps.sh tests    all of the above, GoogleTest, Google
#                                    Benchmark, and for the Python package
#                                    pybind11, numpy, pytest, matplotlib,
#                                    xarray, netCDF4, dask (lazy Datasets),
#                                    distributed (Debian's, for
#                                    /usr/bin/python3), and pip, setuptools
#                                    and wheel for the test that installs the
#                                    package with pip
# Further arguments name extra commands (e.g. time).
set -euo pipefail
what=${1:-tests}
shift || true
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
dpkg -s libnetcdf-dev >/dev/null 2>&1 || need+=(libnetcdf-dev)
command -v ncdump >/dev/null 2>&1 || need+=(netcdf-bin)
if [ "$what" = tests ]; then
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  for pkg in pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib python3-xarray \
             python3-netcdf4 python3-dask python3-distributed python3-pip python3-setuptools python3-wheel; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
  done
elif [ "$what" != sample ]; then
  echo "usage: $0 sample|tests [command...]" >&2
  exit 2
fi
for extra in "$@"; do
  case "$extra" in
    time) [ -x /usr/bin/time ] || need+=(time) ;;
    *) command -v "$extra" >/dev/null 2>&1 || need+=("$extra") ;;
  esac
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  echo "installing: ${need[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
