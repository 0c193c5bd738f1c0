#!/usr/bin/env python3
"""Whole runs of voxfill, split at the "grid creation" line.

    bench/whole_run.py VOXFILL LIST LABEL [OPTION...]       # REPS=3 by default

Runs `VOXFILL -q OPTION... --files-from LIST` REPS times in a fresh directory
(the repository's Kp table linked in), its log on a pseudo-terminal so that
each line arrives when written, and prints the best of the repeats: the whole
run, the time to the "grid creation" line (set-up and records), the output
stage after it (means, writing, exit) and the CPU seconds of the run.
"""

import os
import pty
import resource
import subprocess
import sys
import tempfile
import time

KP_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data",
                        "Kp_2000-10-01_2025-08-31_D.dat")


def once(exe, args, files):
    with tempfile.TemporaryDirectory() as d:
        os.symlink(os.path.abspath(KP_TABLE), os.path.join(d, os.path.basename(KP_TABLE)))
        master, slave = pty.openpty()
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        p = subprocess.Popen([os.path.abspath(exe), "-q", *args, "--files-from", os.path.abspath(files)], cwd=d, stdout=slave,
                             stderr=subprocess.DEVNULL)
        os.close(slave)
        to_grids, log = None, b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            log += chunk
            if to_grids is None and b"grid creation" in log:
                to_grids = time.perf_counter() - t0
        p.wait()
        whole = time.perf_counter() - t0
        os.close(master)
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        if to_grids is None:
            sys.exit("no grid creation line: " + log.decode(errors="replace")[-300:])
        cpu = r1.ru_utime - r0.ru_utime + r1.ru_stime - r0.ru_stime
        return whole, to_grids, whole - to_grids, cpu


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    exe, files, label, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    runs = [once(exe, args, files) for _ in range(int(os.environ.get("REPS", "3")))]
    whole, to_grids, output, cpu = (min(r[i] for r in runs) for i in range(4))
    print(f"{label:28s} whole {whole:5.2f} s  to grids {to_grids:5.2f} s  output {output:5.2f} s  cpu {cpu:5.2f} s")


if __name__ == "__main__":
    main()
