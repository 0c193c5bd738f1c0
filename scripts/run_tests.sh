#!/usr/bin/env bash
# Builds everything in Release and runs every test: unit and end-to-end tests,
# the Python package's tests (pytest, label python) and the consumer project
# built against the installed CMake package (label package).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
