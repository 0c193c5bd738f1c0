"""The grid builder over a Dask cluster: measurement files binned in tasks of
one day each, partial results merged on the workers in a fixed tree, one
result for the client.

    >>> from dask.distributed import Client
    >>> with Client("scheduler:8786") as client:
    ...     ds = voxfill.bin_distributed(client, paths, igrf=True).to_dataset()

A task returns the cells with samples and the counters of its files (a
plain dict, a few MB for a day of four spacecraft), never a Binner: a
Binner is made once, on the client, from the one merged state.

Command line (writes the program's netCDF file):

    python3 -m voxfill.distributed --local 2 --igrf -o out C1_*.txt
"""

from __future__ import annotations

import argparse
import contextlib
import os
import re
import sys
import time
import uuid
import warnings
from typing import TYPE_CHECKING, Iterable

from . import _core
from ._core import LibraryWarning
from .binning import Binner

if TYPE_CHECKING:
    import distributed

__all__ = ["bin_distributed", "bin_task", "merge_partials", "tasks_of", "file_date", "DEFAULT_FAN_IN", "ERRORS"]

#: Partial results merged by one merge task.
DEFAULT_FAN_IN = 16

ERRORS = ("skip", "stop")

# A date YYYYMMDD in a file name, not part of a longer number.
_DATE = re.compile(r"(?<!\d)((?:19|20)\d\d(?:0[1-9]|1[0-2])(?:0[1-9]|[12]\d|3[01]))(?!\d)")


def file_date(path: str | os.PathLike) -> str | None:
    """The date in a file's name.

    Parameters
    ----------
    path : str or os.PathLike
        A record file.

    Returns
    -------
    str or None
        The date YYYYMMDD in its name (the last one if several), or None.
    """
    found = _DATE.findall(os.path.basename(os.fspath(path)))
    return found[-1] if found else None


def tasks_of(chunks: Iterable, files_per_task: int | None = None) -> list[list]:
    """The partitioning of ``chunks`` into tasks, a list of lists.

    files_per_task=None: the files of one date (the date in their names, all
    spacecraft) per task, tasks in the order their dates first appear, files
    sorted by name inside a task (the names differ by spacecraft, so that
    the order does not depend on how they were listed); a file without a
    date, or an array chunk (a (times, b_gse, pos_gse) tuple), is a task of
    its own. files_per_task=N: N consecutive chunks per task, in the order
    given.

    Parameters
    ----------
    chunks : iterable
        Record file paths or (times, b_gse, pos_gse) tuples.
    files_per_task : int, optional
        Chunks per task.

    Returns
    -------
    list of list
        The tasks, each a list of chunks.

    Raises
    ------
    ValueError
        ``files_per_task`` not a positive int.
    """
    chunks = list(chunks)
    if files_per_task is not None:
        if isinstance(files_per_task, bool) or not isinstance(files_per_task, int) or files_per_task < 1:
            raise ValueError(f"files_per_task must be a positive int, not {files_per_task!r}")
        return [chunks[i:i + files_per_task] for i in range(0, len(chunks), files_per_task)]
    tasks, by_date = [], {}
    for chunk in chunks:
        date = file_date(chunk) if isinstance(chunk, (str, os.PathLike)) else None
        if date is None:
            tasks.append([chunk])
        elif date in by_date:
            by_date[date].append(chunk)
        else:
            by_date[date] = [chunk]
            tasks.append(by_date[date])
    for task in tasks:
        if len(task) > 1:
            task.sort(key=lambda p: (os.path.basename(os.fspath(p)), os.fspath(p)))
    return tasks


def _empty_partial(options):
    return {"options": options, "state": None, "skipped": [], "notes": []}


def _counters_only(empty_state, **counters):
    """The state of an empty Binner holding only the given counters: how a
    task adds the files it read and the lines it could not read, as the
    program counts them, to its Binner."""
    state = dict(empty_state, counters={name: 0 for name in empty_state["counters"]})
    state["counters"].update(counters)
    return state


def _read_file(path):
    """(times, b_gse, pos_gse, note): the records before the first line the
    grid builder cannot read, and the message naming that line (or None).
    OSError when the file cannot be opened."""
    from . import records

    name = os.fsdecode(os.fspath(path))
    with open(name, "rb"):  # the OSError of a file that cannot be opened, naming it
        pass
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", LibraryWarning)
        t, b, p = records.read(name, errors="stop")[:3]
    notes = [str(w.message) for w in caught if issubclass(w.category, LibraryWarning)]
    return t, b, p, (notes[0] if notes else None)


_heap_kept = False


def _keep_heap():
    """Once per worker process: freed memory stays in its heap for the next
    task (a worker runs task after task of the same sizes)."""
    global _heap_kept
    if not _heap_kept:
        _core._keep_freed_memory()
        _heap_kept = True


def bin_task(chunks: Iterable, options: dict, errors: str = "skip") -> dict:
    """One task: the chunks (record file paths, read in order by the grid
    builder's reader, or (times, b_gse, pos_gse) tuples) added in order to
    one Binner of one thread.

    Parameters
    ----------
    chunks : iterable
        The task's chunks.
    options : dict
        The Binner's keywords (:attr:`voxfill.Binner.options`).
    errors : str
        "skip" or "stop", for a file that cannot be opened.

    Returns
    -------
    dict
        Its partial result: options, state, the files skipped and the
        messages of unreadable lines.

    Raises
    ------
    OSError
        With ``errors="stop"``, a file that cannot be opened.
    """
    _keep_heap()
    b = Binner(**dict(options, workers=1))
    empty = b._b.get_state()
    out = _empty_partial(options)
    files = read_errors = 0
    for chunk in chunks:
        if not isinstance(chunk, (str, os.PathLike)):
            b._add(*chunk)
            continue
        try:
            t, bg, p, note = _read_file(chunk)
        except OSError as e:
            if errors == "stop":
                raise
            out["skipped"].append(f"{os.fsdecode(os.fspath(chunk))}: {e.strerror or e}")
            continue
        files += 1
        b._add(t, bg, p)
        if note is not None:
            # The program's policy: a bad line ends its file and is counted.
            read_errors += 1
            out["notes"].append(note)
    if files or read_errors:
        b._b.merge_state(_counters_only(empty, files=files, read_errors=read_errors))
    out["state"] = b._b.get_state()
    return out


def merge_partials(*partials: dict) -> dict:
    """Partial results merged in the order given, into one.

    Parameters
    ----------
    *partials : dict
        Results of :func:`bin_task` or of this function, of one
        configuration.

    Returns
    -------
    dict
        The merged partial result.

    Raises
    ------
    ValueError
        Partial results of different configurations.
    """
    out = _empty_partial(partials[0]["options"])
    if len(partials) == 1:
        return partials[0]
    b = Binner(**dict(out["options"], workers=1))
    for part in partials:
        b._b.merge_state(part["state"])
        out["skipped"] += part["skipped"]
        out["notes"] += part["notes"]
    out["state"] = b._b.get_state()
    return out


def _merge_group(partials):
    return merge_partials(*partials)


def _in_notebook():
    try:
        from IPython import get_ipython
    except ImportError:
        return False
    shell = get_ipython()
    return shell is not None and "IPKernelApp" in getattr(shell, "config", {})


def bin_distributed(client: distributed.Client, chunks: Iterable, kp_classes: bool = False, igrf: bool = False,
                    kp_table: str | os.PathLike | None = None, files_per_task: int | None = None,
                    fan_in: int = DEFAULT_FAN_IN, errors: str = "skip", progress: bool | None = None,
                    timeout: float | None = None, **config: object) -> Binner:
    """Bins chunks (record file paths or (times, b_gse, pos_gse) tuples) on a
    ``dask.distributed`` cluster and returns one :class:`voxfill.Binner`.

    Tasks: the files of one date per task by default, or ``files_per_task``
    chunks in the order given (see :func:`tasks_of`); inside a task the files
    are read in order into one Binner, as the program reads them. The
    tasks' partial results (cells with samples and counters) are merged on
    the workers, ``fan_in`` consecutive ones per merge, level by level, and
    the client receives one. The tree depends on the partitioning only, so
    the result is bit for bit the same for a given list of chunks and
    files_per_task whatever the number of workers and the order tasks
    finish in. Against the program over the same files: the same counts and
    counters, double sums equal to rounding, float32 means almost always bit
    for bit.

    A line the grid builder cannot read ends its file: the records before it
    are binned, ``totals["read_errors"]`` grows by one and a
    :class:`voxfill.LibraryWarning` names the line. A file that cannot be
    opened: ``errors="skip"`` (default) warns naming it and skips it, as the
    program's ``--keep-going`` does (``totals["files"]`` counts the files
    read, as the program's; ``totals["files_skipped"]`` those skipped);
    ``errors="stop"`` raises its OSError and cancels the other tasks.

    progress: show ``distributed.progress`` (None: when standard error is
    a terminal or in a notebook). timeout: seconds for the whole run, then
    TimeoutError and the tasks cancelled (None: no limit).

    Files, the Kp table (kp_table) and driver files are read by the workers:
    give paths every worker can read. config: the grid and class keywords
    of :class:`voxfill.Binner`.

    Parameters
    ----------
    client : distributed.Client
        The cluster's client.
    chunks : iterable
        Record file paths, or (times, b_gse (nT, GSE), pos_gse (km, GSE))
        tuples.
    kp_classes, igrf, kp_table
        As :class:`voxfill.Binner`.
    files_per_task : int, optional
        Chunks per task (default: the files of one date).
    fan_in : int
        Partial results merged by one merge task.
    errors : str
        "skip" or "stop", for files that cannot be opened.
    progress : bool, optional
        Show ``distributed.progress``.
    timeout : float, optional
        Seconds for the whole run.

    Returns
    -------
    Binner
        One Binner holding every chunk's records.

    Raises
    ------
    OSError
        With ``errors="stop"``, a file that cannot be opened.
    TimeoutError
        The run took longer than ``timeout``.
    ValueError
        Options a Binner refuses.
    """
    import distributed

    if errors not in ERRORS:
        raise ValueError(f"errors must be one of {', '.join(ERRORS)}, not {errors!r}")
    if isinstance(fan_in, bool) or not isinstance(fan_in, int) or fan_in < 2:
        raise ValueError(f"fan_in must be an int of at least 2, not {fan_in!r}")
    if timeout is not None and not timeout > 0:
        raise ValueError(f"timeout must be a positive number of seconds, not {timeout!r}")
    start = time.monotonic()
    # Made here so that a refused configuration is named before any task runs.
    result = Binner(kp_classes, igrf, kp_table, **config)
    options = result.options
    tasks = tasks_of(chunks, files_per_task)
    if not tasks:
        result._extra_totals = {"files_skipped": 0}
        return result
    # One graph, one future: the client holds (and hears about) the result
    # only, and the scheduler drops each partial once it is merged.
    token = uuid.uuid4().hex
    graph = {}
    level = []
    for i, task in enumerate(tasks):
        level.append(("voxfill-bin-" + token, i))
        graph[level[-1]] = (bin_task, task, options, errors)
    depth = 0
    while len(level) > 1:
        # Consecutive task indices, fan_in at a time: the tree's shape is
        # the partitioning's, not the cluster's.
        depth += 1
        groups = [level[i:i + fan_in] for i in range(0, len(level), fan_in)]
        level = []
        for j, group in enumerate(groups):
            if len(group) == 1:
                level.append(group[0])
            else:
                level.append((f"voxfill-merge{depth}-{token}", j))
                graph[level[-1]] = (_merge_group, list(group))
    final = client.get(graph, level[0], sync=False)
    futures = [final]
    try:
        if progress is None:
            progress = _in_notebook() or sys.stderr.isatty()
        if progress and _in_notebook():
            distributed.progress(futures, notebook=True, multi=False)
        elif progress:
            # The text bar waits for the futures: beside the timed wait below.
            import threading

            threading.Thread(target=distributed.progress, args=(futures,), kwargs={"notebook": False, "multi": False},
                             daemon=True).start()
        left = None if timeout is None else max(0.0, timeout - (time.monotonic() - start))
        try:
            part = final.result(timeout=left)
        except distributed.TimeoutError:
            raise TimeoutError(f"the distributed run did not finish in {timeout:g} s; its tasks are cancelled") \
                from None
    except BaseException:
        client.cancel(futures)
        raise
    # Done: dropping the future releases the result on its worker
    # (cancelling it would wait on the scheduler for a second or so).
    del futures, final
    result._b.merge_state(part["state"])
    for note in part["notes"]:
        warnings.warn(note, LibraryWarning, stacklevel=2)
    for skipped in part["skipped"]:
        warnings.warn(f"cannot open {skipped}: skipped", LibraryWarning, stacklevel=2)
    result._extra_totals = {"files_skipped": len(part["skipped"])}
    return result


def _parser():
    p = argparse.ArgumentParser(
        prog="python3 -m voxfill.distributed",
        description="Bins measurement files as the voxfill program does, on a Dask cluster, and writes the "
                    "program's netCDF file grid_B[_Kp][_mIGRF].nc. Exit status 0 done, 1 done with skipped "
                    "inputs, 2 nothing useful done.")
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS", help="address of a running scheduler (host:8786)")
    where.add_argument("--local", metavar="N", type=int, help="start a local cluster of N worker processes")
    p.add_argument("--kp", action="store_true", help="one grid per Kp class; default: not")
    p.add_argument("--igrf", action="store_true", help="subtract the IGRF-14 internal field; default: not")
    p.add_argument("--kp-file", metavar="F", help="Kp history file (read by the workers); default: the "
                   "package's table")
    p.add_argument("-o", "--output-dir", metavar="DIR", default=".", help="existing directory for the file")
    p.add_argument("--files-per-task", metavar="N", type=int, help="N files per task in the order given; "
                   "default: the files of one date per task")
    p.add_argument("--keep-going", action="store_true", help="report and skip files that cannot be opened, "
                   "exit status 1; default: stop (status 2, nothing written)")
    p.add_argument("--timeout", metavar="S", type=float, help="seconds for the whole run")
    p.add_argument("files", nargs="+", metavar="FILE", help="measurement files")
    return p


def main(argv: list[str] | None = None) -> int:
    args = _parser().parse_args(argv)

    def fail(message):
        sys.stderr.write(f"voxfill.distributed: {message}\n")
        return 2

    if not os.path.isdir(args.output_dir) or not os.access(args.output_dir, os.W_OK | os.X_OK):
        return fail(f"cannot write in output directory {args.output_dir}")
    if args.local is not None and args.local < 1:
        return fail(f"--local needs a positive number of workers, not {args.local}")
    import dask
    import distributed

    from . import grid

    name = "grid_B" + ("_Kp" if args.kp else "") + ("_mIGRF" if args.igrf else "") + ".nc"
    try:
        with contextlib.ExitStack() as stack:
            if args.local is not None:
                address = stack.enter_context(distributed.LocalCluster(
                    n_workers=args.local, threads_per_worker=1, processes=True, dashboard_address=None))
            else:
                address = args.scheduler
            client = stack.enter_context(distributed.Client(address))
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always", LibraryWarning)
                b = bin_distributed(client, args.files, kp_classes=args.kp, igrf=args.igrf, kp_table=args.kp_file,
                                    files_per_task=args.files_per_task,
                                    errors="skip" if args.keep_going else "stop", timeout=args.timeout)
            for w in caught:
                sys.stderr.write(f"voxfill.distributed: {w.message}\n")
            totals = b.totals
            if totals["records_read"] == 0:
                return fail(f"no record could be read from the {len(args.files)} files given: nothing written")
            # The Dataset's arrays are computed here, from the client's
            # snapshot, not by the cluster the client makes the default.
            with dask.config.set(scheduler="threads"):
                grid.to_netcdf(b.to_dataset(history="python3 -m voxfill.distributed " + " ".join(sys.argv[1:])),
                               os.path.join(args.output_dir, name))
    except (OSError, ValueError, TimeoutError) as e:
        return fail(str(e))
    return 1 if totals["files_skipped"] else 0


if __name__ == "__main__":
    sys.exit(main())
