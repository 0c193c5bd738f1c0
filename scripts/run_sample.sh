#!/usr/bin/env bash
# First run of the grid builder on synthetic data: installs what is missing
# (the C++ toolchain and the netCDF library only), builds voxfill and
# make_sample in Release, makes a few days of measurements of four
# spacecraft, runs voxfill with Kp classes and IGRF subtraction on, writing
# one netCDF file, and prints a short summary of it.
#
# Settings (environment): BUILD_DIR (default build), RUN_DIR (default
# sample_run), SAMPLE_DAYS (default 3), JOBS (default: number of cores),
# FORMAT (netcdf, or both for the text grids too: 45 files, 4.74 GB).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

abs() { case "$1" in /*) echo "$1" ;; *) echo "$root/$1" ;; esac; }
build=$(abs "${BUILD_DIR:-build}")
run=$(abs "${RUN_DIR:-sample_run}")
days=${SAMPLE_DAYS:-3}
jobs=${JOBS:-$(nproc)}
format=${FORMAT:-netcdf}
kp_file=Kp_2000-10-01_2025-08-31_D.dat
name=grid_B_Kp_mIGRF
# Kp classes + IGRF subtraction as text: 45 grid files of 105,408,029 bytes.
text_bytes=4743361305

echo "== installing what is missing"
scripts/install_deps.sh sample

echo "== building voxfill and make_sample (Release) in $build"
# The tests, benchmarks and Python module need more than this command
# installs: left out here (scripts/run_tests.sh turns them on again).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOXFILL_TESTS=OFF -DVOXFILL_BENCH=OFF \
  -DVOXFILL_PYTHON=OFF >/dev/null
cmake --build "$build" --target voxfill make_sample -j "$jobs"
voxfill=$build/src/voxfill/voxfill
make_sample=$build/tools/make_sample

mkdir -p "$run/data"
cd "$run"
if [ "$format" = both ]; then
  free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
  if [ "$free_kb" -lt $((text_bytes / 1024 + 262144)) ]; then
    echo "*** $run has $((free_kb / 1024)) MB free; the text grids take $((text_bytes / 1000000)) MB." >&2
    exit 1
  fi
fi

echo "== generating $days days of measurements of C1..C4 in $run/data"
"$make_sample" --start 2004-09-01 --days "$days" --out data > files.txt
sed 's/^/   /' files.txt

echo "== running voxfill --kp --igrf --format $format in $run (log: $run/voxfill.log)"
start=$(date +%s%N)
if ! "$voxfill" --kp --igrf --kp-file "$root/data/$kp_file" --format "$format" --files-from files.txt \
    > voxfill.log 2>&1; then
  echo "*** voxfill failed; end of $run/voxfill.log:" >&2
  tail -n 20 voxfill.log >&2
  exit 1
fi
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
echo "   done in $((elapsed_ms / 1000)).$(printf %03d $((elapsed_ms % 1000))) s; totals and end of the run:"
grep -E '^ (nb (read files|all records|errors)|voxfill.exe)' voxfill.log | sed 's/^/   /'

echo "== $run/$name.nc: $(stat -c %s "$name.nc") bytes"
# Dimensions and what the file says about the run.
ncdump -h "$name.nc" | sed -n '/^dimensions:/,/^variables:/p' | grep -v variables: | sed 's/^/   /'
ncdump -h "$name.nc" | grep -E '^\s+:(title|kp_classes|igrf_subtracted|first_record_time|last_record_time|records_read|records_binned|files_read) ' \
  | sed 's/^\s*/   /'
echo "   mean fields: bx, by, bz, b_abs (nT, GSM; B minus IGRF), their spreads bx_std, ..., n_samples; open it with"
echo "   xarray.open_dataset(\"$run/$name.nc\") or voxfill.grid.open_dataset."
if [ -d "$name" ]; then
  echo "== text grids in $run/$name: $(ls "$name" | wc -l) files, $(du -sh "$name" | cut -f1)"
fi
