#!/usr/bin/python3
"""Times voxfill's record path as a user sees it: from the start of the run to
its "grid creation" line, wall and CPU seconds (user + system, every thread),
the output stage left out (the run is ended there).

Usage: time_to_grids.py VOXFILL KP IGRF LIST [REPEATS] [TASKSET_CPUS]
  KP, IGRF      the dialogue's answers (Yes/No)
  LIST          file of measurement file names, one a line
  REPEATS       runs (default 3); the shortest is kept
  TASKSET_CPUS  cores to bind the run to (e.g. 0 for one core: the serial path)
Prints: records (nb all records=), best wall s, its CPU s, user s, system s,
records per wall second and per CPU second.
"""
import os
import signal
import subprocess
import sys
import time


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line (1-based).
    return int(fields[11]), int(fields[12])


def run_to_grid_creation(cmd, stdin_text=None):
    """Runs cmd (voxfill, possibly behind taskset) with line-buffered standard
    output up to its "grid creation" line, then kills it. Returns records (nb
    all records=), wall seconds, and user and system seconds of every thread."""
    # Line-buffered: each line reaches this script when it is written, so
    # that the grid creation line marks the end of the file stage.
    proc = subprocess.Popen(["stdbuf", "-oL"] + cmd, stdin=subprocess.PIPE if stdin_text is not None else None,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    t0 = time.monotonic()
    if stdin_text is not None:
        proc.stdin.write(stdin_text)
        proc.stdin.close()
    records = None
    for line in proc.stdout:
        if "nb all records=" in line:
            records = int(line.split("=")[1])
        if "grid creation" in line:
            wall = time.monotonic() - t0
            user, system = ticks(proc.pid)
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
            hz = os.sysconf("SC_CLK_TCK")
            return records, wall, user / hz, system / hz
    proc.wait()
    raise SystemExit(f"voxfill ended before its grid creation line: {' '.join(cmd)}")


def one_run(voxfill, kp, igrf, names, cpus):
    cmd = (["taskset", "-c", cpus] if cpus else []) + [voxfill]
    return run_to_grid_creation(cmd, f"{kp}\n{igrf}\n{names}")


def main():
    voxfill, kp, igrf, listing = sys.argv[1:5]
    repeats = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    cpus = sys.argv[6] if len(sys.argv) > 6 else ""
    with open(listing) as f:
        names = f.read()
    best = None
    for _ in range(repeats):
        r = one_run(voxfill, kp, igrf, names, cpus)
        if best is None or r[1] < best[1]:
            best = r
    records, wall, user, system = best
    cpu = user + system
    print(f"{records} {wall:.2f} {cpu:.2f} {user:.2f} {system:.2f} {records / wall:.0f} {records / cpu:.0f}")


if __name__ == "__main__":
    main()
