#!/usr/bin/python3
"""Prints the in-process lines of bench/run from kavel_bench's JSON output.

  report_in_process.py RESULTS.json

Each figure is the median of the repetitions (wall time per call).
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from growth import growth_line  # noqa: E402

# (label, benchmark, reference label, reference benchmark, goal on the ratio)
COMPARED = [
    ("list_remote_json, fresh cache", "BM_list_remote_json_fresh_cache",
     "reading the file", "BM_read_cache_file", 2.0),
]
# (label, benchmark, goal in milliseconds or None)
ALONE = [
    ("list_installed_json, 256 versions", "BM_list_installed_json_256", None),
    ("refresh of a 700-release index", "BM_refresh_release_index/700", 5.0),
    ("list_remote_json, stale cache, index from 127.0.0.1", "BM_list_remote_json_stale_cache", None),
    ("detect_version_from_dir, .python-version", "BM_detect_version_from_dir/python_version", None),
    ("detect_version_from_dir, pyproject.toml", "BM_detect_version_from_dir/pyproject", None),
    ("detect_version_from_dir, Pipfile only", "BM_detect_version_from_dir/pipfile_only", None),
    ("Sigstore bundle verified, trust root read", "BM_verify_sigstore_bundle", None),
]
# (name, unit, benchmark family, sizes): the argument of each run is its size.
GROWTH = [
    ("refresh per release", "release", "BM_refresh_release_index", (700, 7000, 70000)),
]
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    with open(path, encoding="utf-8") as f:
        results = json.load(f)
    out = {}
    for b in results["benchmarks"]:
        if b.get("aggregate_name") == "median":
            out[b["run_name"]] = b["real_time"] * UNIT_NS[b["time_unit"]]
    return out


def show(ns):
    return f"{ns / 1e6:.2f} ms" if ns >= 1e6 else f"{ns / 1e3:.1f} us"


def main():
    m = medians(sys.argv[1])
    for label, name, ref_label, ref, goal in COMPARED:
        if name in m and ref in m:
            ratio = m[name] / m[ref]
            verdict = "met" if ratio <= goal else "MISSED"
            print(f"{label}: kavel {show(m[name])} vs {ref_label} {show(m[ref])};"
                  f" ratio {ratio:.2f}, goal <= {goal:g}: {verdict}")
    for label, name, goal in ALONE:
        if name not in m:
            continue
        line = f"{label}: kavel {show(m[name])}"
        if goal is not None:
            line += f", goal < {goal:g} ms: {'met' if m[name] < goal * 1e6 else 'MISSED'}"
        print(line)
    for name, unit, family, sizes in GROWTH:
        runs = [f"{family}/{size}" for size in sizes]
        if all(run in m for run in runs):
            print(growth_line(name, unit, [(size, m[run]) for size, run in zip(sizes, runs)]))


if __name__ == "__main__":
    main()
