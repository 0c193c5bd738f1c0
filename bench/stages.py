#!/usr/bin/env python3
"""Instructions per record of the file stage, by stage, under callgrind.

    bench/stages.py                      # build/ of this tree
    BUILD_DIR=/other/build bench/stages.py
    RECORDS=86400 KEEP=/tmp/cg bench/stages.py

Runs build/bench/record_loop_bench (serial path: one worker; IGRF on, Kp
classes off) under callgrind on two kinds of data:
  one      spacecraft C1 alone, every record a new second (data 4);
  four     the four spacecraft's aligned daily files (data 0);
counting only inside the file stage (the benchmark's data generation uses
the same libraries), and prints, per record, the inclusive instructions of
each stage below: the calls made into a stage's functions from outside the
stage, less the calls those make into another stage's. A function called
only from inside one stage counts as part of it. So nested names are not
counted twice, which summing callgrind_annotate --inclusive=yes lines would
do; callgrind's file is read here for its call edges. The rest of the total
(binning, the record loop, what no pattern names) is "binning/rest". A
function a tree does not have counts 0, so an older tree (BUILD_DIR) gives
its column the same way.

One spacecraft's data is at least 86,400 records (the benchmark's smallest
day count); RECORDS sets the four spacecraft's (default 86,400). Each run
takes about a minute under callgrind. KEEP=DIR keeps the callgrind files.
"""

import json
import os
import re
import subprocess
import sys
import tempfile

# Stage -> regular expressions searched in callgrind's function names.
# Adjust here when routines are renamed or added.
STAGES = [
    ("parse", [
        r"^voxfill::read_record\(",
        r"^voxfill::(\(anonymous namespace\)::)?decode_time\(",
        r"^voxfill::fast_read_[fi]\(",
        r"^fortio::line_reader::next\(",
    ]),
    ("coordinate set-up", [
        r"^vuraruro::ctimpar\(",
        r"^vuraruro::cp_time_param\(",
        r"^vuraruro::cdoyear\(",
    ]),
    ("field set-up", [
        r"^magfield::recalc_08(_same_day)?\(",
        r"^magfield::sun_08\(",
    ]),
    ("IGRF synthesis", [
        r"^magfield::igrf_gsw_08\(",
        r"^magfield::igrf_geo_08\(",
        r"^magfield::igrf_gsw\(",
        r"^magfield::igrf_batch::compute\(",
        r"^magfield::detail::igrf_lanes_avx(2|512)\(",
    ]),
    ("shared set-up table", [
        r"^voxfill::setup_table::",
        r"^voxfill::(\(anonymous namespace\)::)?(save|load)_(frame|field)\(",
        r"for_each_frame_record<",
        r"for_each_field_record<",
    ]),
]
# The whole file stage, what a record costs: callgrind counts only inside
# this function (the benchmark's data generation uses the same libraries).
FILE_STAGE = "voxfill::run_file_stage(voxfill::run_state&, *input_lines&)"

CASES = [
    ("one spacecraft", "BM_file_stage/workers:1/kp:0/igrf:1/data:4/files:0(/|$)"),
    ("four spacecraft", "BM_file_stage/workers:1/kp:0/igrf:1/data:0/files:0(/|$)"),
]


def read_callgrind(path):
    """Call edges (caller, callee) -> inclusive Ir, and the total Ir, of a
    callgrind file (one event, Ir)."""
    names = {}
    edges = {}
    total = 0

    def name_of(spec):
        m = re.match(r"\((\d+)\)(?: (.*))?$", spec)
        if not m:
            return spec
        if m.group(2) is not None:
            names[m.group(1)] = m.group(2)
        return names.get(m.group(1), "?")

    fn = callee = None
    pending_call = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            c = line[0]
            if c.isdigit() or c in "+-*":
                if pending_call:
                    parts = line.split()
                    cost = int(parts[1]) if len(parts) > 1 else 0
                    key = (fn, callee)
                    edges[key] = edges.get(key, 0) + cost
                    pending_call = False
                continue
            if line.startswith(("summary:", "totals:")):
                total = int(line.split(":")[1].split()[0])
                continue
            key, _, value = line.partition("=")
            if key == "fn":
                fn = name_of(value)
            elif key == "cfn":
                callee = name_of(value)
            elif key == "calls":
                pending_call = True
    return edges, total


def stage_costs(edges):
    """Inclusive Ir of each stage."""
    def matcher(patterns):
        rx = [re.compile(p) for p in patterns]
        return lambda name: any(r.search(name) for r in rx)

    stage_of = {}
    members = [matcher(p) for _, p in STAGES]
    for caller, callee in edges:
        for name in (caller, callee):
            if name not in stage_of:
                stage_of[name] = next((i for i, m in enumerate(members) if m(name)), None)
    # A function called only from inside one stage (a helper of its
    # routines, such as magfield's set_instant) belongs to it, so that a
    # stage routine it calls in turn is not counted again.
    callers = {}
    for caller, callee in edges:
        if caller != callee:
            callers.setdefault(callee, set()).add(caller)
    changed = True
    while changed:
        changed = False
        for name, of in callers.items():
            if stage_of[name] is None:
                stages = {stage_of[c] for c in of}
                if len(stages) == 1 and None not in stages:
                    stage_of[name] = stages.pop()
                    changed = True
    costs = [0] * len(STAGES)
    for (caller, callee), ir in edges.items():
        s_caller, s_callee = stage_of[caller], stage_of[callee]
        if s_callee is not None and s_callee != s_caller:
            costs[s_callee] += ir
            if s_caller is not None:
                costs[s_caller] -= ir
    return costs


def run_case(bench, build_dir, filt, records, out_dir, tag):
    cg = os.path.join(out_dir, f"callgrind.{tag}.out")
    js = os.path.join(out_dir, f"bench.{tag}.json")
    env = dict(os.environ, BENCH_RECORDS=str(records))
    # The benchmark finds the shipped Kp table from its source path, which a
    # ccache build records relative to the build folder.
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={cg}", "--collect-atstart=no",
                    f"--toggle-collect={FILE_STAGE}", bench,
                    f"--benchmark_filter={filt}", "--benchmark_format=json", f"--benchmark_out={js}"],
                   cwd=build_dir, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(js) as f:
        text = f.read()
    runs = [b for b in json.loads(text)["benchmarks"] if b.get("run_type", "iteration") == "iteration"] if text else []
    if len(runs) != 1:
        sys.exit(f"stages.py: {filt}: {len(runs)} benchmark runs, expected one")
    b = runs[0]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    per_iteration = round(b["items_per_second"] * b["real_time"] * scale)
    return read_callgrind(cg), per_iteration * int(b["iterations"])


def main():
    build_dir = os.path.abspath(os.environ.get("BUILD_DIR", "build"))
    records = int(os.environ.get("RECORDS", "86400"))
    bench = os.path.join(build_dir, "bench", "record_loop_bench")
    if not os.access(bench, os.X_OK):
        sys.exit(f"stages.py: {bench}: not built (cmake --build {build_dir} --target record_loop_bench)")
    keep = os.environ.get("KEEP")
    with tempfile.TemporaryDirectory() as tmp:
        out_dir = keep or tmp
        os.makedirs(out_dir, exist_ok=True)
        columns = []
        for i, (label, filt) in enumerate(CASES):
            (edges, total), n = run_case(bench, build_dir, filt, records, out_dir, str(i))
            if total == 0:
                sys.exit(f"stages.py: nothing counted: no {FILE_STAGE} in {bench}? (FILE_STAGE)")
            costs = stage_costs(edges)
            rows = [c / n for c in costs]
            rows.append((total - sum(costs)) / n)
            rows.append(total / n)
            columns.append((label, n, rows))
    labels = [s for s, _ in STAGES] + ["binning/rest", "total"]
    print(f"instructions per record, {build_dir}")
    print(f"{'stage':<22}" + "".join(f"{label:>17}" for label, _, _ in columns))
    print(f"{'(records)':<22}" + "".join(f"{n:>17,}" for _, n, _ in columns))
    for k, name in enumerate(labels):
        print(f"{name:<22}" + "".join(f"{rows[k]:>17,.0f}" for _, _, rows in columns))
    return 0


if __name__ == "__main__":
    sys.exit(main())
