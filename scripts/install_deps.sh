#!/usr/bin/env bash
# Installs what the build needs on a Debian machine, only what is missing:
# the C++ toolchain, GoogleTest, Google Benchmark, and for the Python package
# pybind11, numpy, pytest, matplotlib, xarray and netCDF4 (Debian's packages,
# for Debian's /usr/bin/python3).
set -euo pipefail
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v ninja >/dev/null 2>&1 || need+=(ninja-build)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/netcdf.h ] || need+=(libnetcdf-dev)
for pkg in pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib python3-xarray \
           python3-netcdf4; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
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
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
