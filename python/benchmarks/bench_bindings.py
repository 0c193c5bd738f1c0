"""Speed of the vectorised bindings against a pure-Python loop over the
scalar bindings of the same routines, and the time to load a grid directory.

    PYTHONPATH=build/python python3 python/benchmarks/bench_bindings.py [GRID_DIR]

Each figure is the best of several runs. Two cases: every row at its own
instant (1 s apart: a set-up per row, the worst case) and all rows at one
instant (the set-up once).
"""

import sys
import time

import numpy as np

import voxfill
from voxfill import _core, grid


def best(f, repeat=3):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def rows(n, step_s):
    t = np.datetime64("2004-09-01T00:00:00") + (np.arange(n) * step_s).astype("timedelta64[s]")
    rng = np.random.default_rng(1)
    return t, rng.uniform(-15, 15, (n, 3)).astype(np.float32), voxfill.utc_fields(t)


# The Python loops set up a new instant only when it changes, as the
# vectorised calls do.
def python_transform(fields, vec):
    out = np.empty_like(vec)
    last = None
    for i, (t, v) in enumerate(zip(fields.tolist(), vec.tolist())):
        if t != last:
            _core.cp_time_param(*t)
            last = t
        out[i] = _core.t_gse_to_gsm(*v)
    return out


def python_igrf(fields, vec):
    out = np.empty_like(vec)
    last = None
    for i, (t, v) in enumerate(zip(fields.tolist(), vec.tolist())):
        if t != last:
            _core.recalc_08(t[0], _core.cv_date_to_doty(*t[:3]), *t[3:], -400.0, 0.0, 0.0)
            last = t
        out[i] = _core.igrf_gsw_08(*v)
    return out


def report(name, n, vectorised, loop):
    print(f"{name:44s} {n / vectorised:12.0f} /s vectorised  {n / loop:10.0f} /s Python loop"
          f"  x{loop / vectorised:.0f}")


def main():
    n = 200_000
    for step, label in ((1, "a set-up per row"), (0, "one instant for all rows")):
        t, vec, fields = rows(n, step)
        vt = best(lambda: voxfill.transform(vec, fields, "GSE", "GSM"))
        lt = best(lambda: python_transform(fields[:20000], vec[:20000]), 1) * n / 20000
        report(f"GSE->GSM transform, {label}", n, vt, lt)
        vi = best(lambda: voxfill.igrf_gsw(vec, fields))
        li = best(lambda: python_igrf(fields[:5000], vec[:5000]), 1) * n / 5000
        report(f"IGRF in GSW (|r| <= 26 Re), {label}", n, vi, li)
    # Two threads at once: the GIL is released in the loops.
    import threading
    t, vec, fields = rows(n, 1)
    one = best(lambda: voxfill.igrf_gsw(vec, fields))
    th = [threading.Thread(target=voxfill.igrf_gsw, args=(vec, fields)) for _ in range(2)]
    start = time.perf_counter()
    [x.start() for x in th]
    [x.join() for x in th]
    print(f"two IGRF calls on two threads: {time.perf_counter() - start:.3f} s, one call {one:.3f} s")
    if len(sys.argv) > 1:
        for workers in (1, 2):
            start = time.perf_counter()
            g = grid.read_grid_dir(sys.argv[1], workers=workers)
            took = time.perf_counter() - start
            print(f"read_grid_dir {sys.argv[1]}: {took:.2f} s with {workers} thread(s), "
                  f"{g.count.shape[0] * g.count.shape[1]} files, {int(g.count.sum())} samples")
            del g


if __name__ == "__main__":
    main()
