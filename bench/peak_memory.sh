#!/usr/bin/env bash
# Peak memory and time of whole runs of the command line (netCDF output) on
# the same records: the default cube without and with Kp classes, and a
# large configuration (0.1 Earth-radius cells over +-30, 9 tilt x 5 Kp x 6
# driver classes: 5.8e10 cells if it were dense).
#
#   bench/peak_memory.sh VOXFILL LIST DRIVER_FILE [KP_FILE]
#
# LIST: measurement file names, one a line (make_sample's daily files, in
# time order); DRIVER_FILE: a driver file for their days (make_sample
# --driver). A VOXFILL without the grid options (an older build) is run on
# the two default cubes only. Prints one line per run: wall seconds, peak
# resident set (MB), records binned.
set -euo pipefail
voxfill=$1 list=$2 driver=$3
kp_file=${4:-$(dirname "$0")/../data/Kp_2000-10-01_2025-08-31_D.dat}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$out/time" "$voxfill" --igrf -q --format netcdf -o "$out" --files-from "$list" "$@" \
    > "$out/log" 2> "$out/err" || { echo "$name: failed: $(tail -1 "$out/err")"; return; }
  read -r wall kb < "$out/time"
  printf '%-12s %8.2f s %8d MB\n' "$name" "$wall" $((kb / 1024))
}
run kp-off --no-kp
run kp-on --kp --kp-file "$kp_file"
if "$voxfill" --help | grep -q -- --cell-size; then
  run large --kp --kp-file "$kp_file" --cell-size 0.1 --half-width 30 \
    --class-by "imf_bz=$driver:1:-20,-5,-2,0,2,5,20" --driver-fill 9999.99
fi
