"""The program with N threads against voxfill.bin_distributed with N worker
processes on the same daily files: wall time, peak resident set of the
workers, CPU time of the client, bytes the client receives, and the client's
cost per task partial.

    PYTHONPATH=build/python python3 bench/distributed.py build/src/voxfill/voxfill LIST [N]

LIST: measurement file names, one a line (make_sample --days 60: 240 files).
The scheduler and the workers (behind their nannies, as `dask worker`
starts them) run as processes of their own, as on a cluster, so that the
client's CPU time is the client's alone. Writes one line per figure.
"""

import os
import pickle
import resource
import socket
import subprocess
import sys
import tempfile
import time

# This file's own name would shadow the distributed package.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]


def worker_peak_mb():
    # ru_maxrss of the worker process, KB on Linux.
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
    address = f"tcp://127.0.0.1:{free_port()}"
    py = sys.executable
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    scheduler = subprocess.Popen([py, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
                                  address.rsplit(":", 1)[1], "--no-dashboard"], **quiet)
    workers = subprocess.Popen([py, "-m", "distributed.cli.dask_worker", address, "--nworkers", str(n),
                                "--nthreads", "1", "--no-dashboard"], env=dict(os.environ), **quiet)
    try:
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(n, timeout=60)
            client.run(lambda: __import__("voxfill"))  # workers up and the module loaded before the clock starts
            voxfill.Binner(igrf=True)  # the client's own first load of the tables, likewise
            cpu0, t0 = time.process_time(), time.perf_counter()
            b = vd.bin_distributed(client, files, igrf=True, progress=False)
            wall = time.perf_counter() - t0
            client_cpu = time.process_time() - cpu0
            peaks = client.run(worker_peak_mb)
    finally:
        workers.terminate()
        scheduler.terminate()
        workers.wait()
        scheduler.wait()
    state = b._b.get_state()
    received = len(pickle.dumps({"state": state}, protocol=pickle.HIGHEST_PROTOCOL))
    merges = []
    for _ in range(5):
        target = voxfill.Binner(igrf=True)
        cpu0 = time.process_time()
        target._b.merge_state(state)
        merges.append(time.process_time() - cpu0)
    merge_s = min(merges)
    tasks = len(vd.tasks_of(files))
    print(f"files {len(files)}, tasks {tasks}, records binned {b.totals['binned']}, cells {len(state['cells'])}")
    print(f"program -j {n}: {program_s:.2f} s")
    print(f"distributed, {n} workers: {wall:.2f} s ({wall / program_s:.2f}x); client CPU {client_cpu:.2f} s "
          f"({client_cpu / tasks * 1000:.1f} ms per task partial)")
    print(f"worker peak RSS: {', '.join(f'{v:.0f} MB' for v in peaks.values())}")
    print(f"bytes to the client: one partial, {received / 1e6:.2f} MB")
    print(f"client merge of the one partial it receives: {merge_s * 1000:.1f} ms "
          f"({merge_s / tasks * 1000:.2f} ms per task partial)")


if __name__ == "__main__":
    main(sys.argv)
