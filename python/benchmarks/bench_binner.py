"""The Binner on arrays against the program on the same records in files.

    PYTHONPATH=build/python python3 python/benchmarks/bench_binner.py BUILD_DIR [DAYS]

Makes DAYS (default 5) days of synthetic records of four spacecraft with the
sample generator, then for each option combination (Kp classes, IGRF) and for
one worker and one per core: the program's time to bin the files (from its
start to its "grid creation" line, less the same for an empty file: the
start-up and the output stage are left out) and the Binner's time for .add
over the same records read with voxfill.records.read. Prints records per
second of each, best of three.
"""

import os
import subprocess
import sys
import tempfile
import time

import voxfill
from voxfill import records

from bench_bindings import best

KP_FILE = "Kp_2000-10-01_2025-08-31_D.dat"



def main(argv):
    build = os.path.abspath(argv[1])
    days = int(argv[2]) if len(argv) > 2 else 5
    exe = os.path.join(build, "src/voxfill/voxfill")
    make_sample = os.path.join(build, "tools/make_sample")
    kp = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../data", KP_FILE)
    with tempfile.TemporaryDirectory() as work:
        names = subprocess.run([make_sample, "--start", "2004-09-01", "--days", str(days), "--out", "data"],
                               cwd=work, check=True, capture_output=True, text=True).stdout.split()
        paths = [os.path.join(work, n) for n in names]
        empty = os.path.join(work, "empty.txt")
        open(empty, "w").close()
        data = [records.read(p)[:3] for p in paths]
        n = sum(len(d[0]) for d in data)
        cores = len(os.sched_getaffinity(0))
        print(f"{n} records in {len(paths)} files, {cores} cores")
        print(f"{'kp':>3} {'igrf':>5} {'w':>2} {'program rec/s':>14} {'Binner rec/s':>13} {'ratio':>6}")
        for kp_classes in (False, True):
            for igrf in (False, True):
                for workers in sorted({1, cores}):
                    opts = ["--kp" if kp_classes else "--no-kp", "--igrf" if igrf else "--no-igrf",
                            "--kp-file", kp, "--format", "netcdf", "-q", "-j", str(workers), "-o", work]

                    def run(files):
                        # Line-buffered: the grid creation line arrives when it is written.
                        proc = subprocess.Popen(["stdbuf", "-oL", exe] + opts + files, cwd=work,
                                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
                        for line in proc.stdout:
                            if "grid creation" in line:
                                break
                        proc.kill()
                        proc.wait()

                    program_s = best(lambda: run(paths)) - best(lambda: run([empty]))

                    def binner():
                        b = voxfill.Binner(kp_classes, igrf, kp_table=kp, workers=workers)
                        start = time.perf_counter()
                        for t, bg, p in data:
                            b.add(t, bg, p)
                        return time.perf_counter() - start

                    binner_s = min(binner() for _ in range(3))
                    print(f"{int(kp_classes):>3} {int(igrf):>5} {workers:>2} {n / program_s:>14,.0f} "
                          f"{n / binner_s:>13,.0f} {program_s / binner_s:>6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
