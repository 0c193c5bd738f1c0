#!/usr/bin/python3
"""Times voxfill's record path from its command line, on one core (the serial
path) and on two, for several lists of measurement files: from the start of
the run to its "grid creation" line (the output stage left out), the runs of
every list and core count interleaved, the shortest of the repeats kept.

Usage: record_path.py VOXFILL REPEATS NAME=LIST [NAME=LIST ...] [-- OPTIONS]
  LIST     file of measurement file names, one a line (--files-from)
  OPTIONS  voxfill's options for every run (default: --igrf --no-kp)
Prints, per list and core count: records, best wall seconds, M records per
wall second, the CPU seconds of that run (user + system, every thread), the
speed-up of two cores over one, and each list's wall time against the first
list's.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from time_to_grids import run_to_grid_creation  # noqa: E402

CORES = [("0", "1"), ("0,1", "2")]


def one_run(voxfill, listing, cpus, workers, options, out_dir):
    cmd = ["taskset", "-c", cpus, voxfill, *options, "--format", "netcdf", "-q", "-o", out_dir, "-j", workers,
           "--files-from", listing]
    records, wall, user, system = run_to_grid_creation(cmd)
    return records, wall, user + system


def main():
    args = sys.argv[1:]
    options = ["--igrf", "--no-kp"]
    if "--" in args:
        options = args[args.index("--") + 1:]
        args = args[:args.index("--")]
    if args[:1] in (["-h"], ["--help"]):
        print(__doc__)
        return
    if len(args) < 3 or any("=" not in a for a in args[2:]) or not args[1].isdigit():
        sys.exit(__doc__)
    voxfill, repeats, lists = args[0], int(args[1]), [a.split("=", 1) for a in args[2:]]
    best = {}
    with tempfile.TemporaryDirectory() as out_dir:
        for _ in range(repeats):
            for name, listing in lists:
                for cpus, workers in CORES:
                    r = one_run(voxfill, listing, cpus, workers, options, out_dir)
                    key = (name, workers)
                    if key not in best or r[1] < best[key][1]:
                        best[key] = r
    print(f"options: {' '.join(options)}; best of {repeats}")
    print("| files | cores | records | wall s | M rec/s | CPU s | 2 cores / 1 | wall / first list's |")
    print("|---|---|---|---|---|---|---|---|")
    first = lists[0][0]
    for name, _ in lists:
        for _, workers in CORES:
            records, wall, cpu = best[(name, workers)]
            speedup = best[(name, "1")][1] / best[(name, "2")][1] if workers == "2" else None
            print(f"| {name} | {workers} | {records} | {wall:.3f} | {records / wall / 1e6:.2f} | {cpu:.2f} | "
                  f"{'' if speedup is None else f'{speedup:.2f}'} | {wall / best[(first, workers)][1]:.2f} |")


if __name__ == "__main__":
    main()
