"""The program with N threads against voxfill.bin_distributed with N worker
processes on the same daily files: wall time, peak resident set of the
workers, CPU time of the client, and the client's time per merged partial.

    PYTHONPATH=build/python python3 bench/distributed.py build/src/voxfill/voxfill LIST [N]

LIST: measurement file names, one a line (make_sample --days 60: 240 files).
Writes one line per figure on standard output.
"""

import os
import resource
import subprocess
import sys
import tempfile
import time

# This file's own name would shadow the distributed package.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]


def worker_peak_mb():
    # ru_maxrss of the worker process, KB on Linux.
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def main(argv):
    exe, listing = argv[1], argv[2]
    n = int(argv[3]) if len(argv) > 3 else 2
    files = open(listing).read().split()
    import distributed

    import voxfill
    from voxfill import distributed as vd

    with tempfile.TemporaryDirectory() as out:
        t0 = time.perf_counter()
        subprocess.run([exe, "--igrf", "-q", "--format", "netcdf", "-j", str(n), "-o", out] + files, check=True,
                       capture_output=True)
        program_s = time.perf_counter() - t0
    with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, dashboard_address=None) as c, \
            distributed.Client(c) as client:
        client.run(lambda: None)  # workers up before the clock starts
        cpu0, t0 = time.process_time(), time.perf_counter()
        b = vd.bin_distributed(client, files, igrf=True, progress=False)
        wall = time.perf_counter() - t0
        client_cpu = time.process_time() - cpu0
        peaks = client.run(worker_peak_mb)
        state = b._b.get_state()
        cpu0 = time.process_time()
        voxfill.Binner(igrf=True)._b.merge_state(state)
        merge_s = time.process_time() - cpu0
    tasks = len(vd.tasks_of(files))
    print(f"files {len(files)}, tasks {tasks}, records binned {b.totals['binned']}, cells {len(state['cells'])}")
    print(f"program -j {n}: {program_s:.2f} s")
    print(f"distributed, {n} workers: {wall:.2f} s; client CPU {client_cpu:.2f} s")
    print(f"worker peak RSS: {', '.join(f'{v:.0f} MB' for v in peaks.values())}")
    print(f"client time per merged partial (the one state it receives): {merge_s * 1000:.1f} ms")


if __name__ == "__main__":
    main(sys.argv)
