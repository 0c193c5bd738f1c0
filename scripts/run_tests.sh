#!/usr/bin/env bash
# Builds everything in Release and runs every test: unit and end-to-end tests,
# the Python package's tests (pytest, label python) and the consumer project
# built against the installed CMake package (label package).
# VOXFILL_WERROR=ON (as CI sets it) makes every compiler warning an error.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh tests
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOXFILL_TESTS=ON -DVOXFILL_BENCH=ON \
  -DVOXFILL_EXAMPLES=ON -DVOXFILL_TOOLS=ON -DVOXFILL_PYTHON=ON -DVOXFILL_WERROR="${VOXFILL_WERROR:-OFF}"
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
