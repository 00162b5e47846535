"""Google Benchmark's JSON output as the report writers read it.

A benchmark that stops with SkipWithError leaves runs marked
"error_occurred" and no aggregates, and the program still exits 0; a
benchmark filtered out or renamed leaves nothing at all. Either way a report
would show a gap, a "nan" or a stale figure as a measurement. These
functions refuse both: the run fails, naming the benchmark and its error.
"""
import json
import sys

TO_MILLISECONDS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def medians(path, required=()):
    """The median aggregate of every benchmark in the file (its JSON entry,
    by run name) and the file's context. Exits with a message when a
    benchmark stopped with an error, or when one of the `required` run
    names has no median."""
    with open(path) as f:
        data = json.load(f)
    failed = {}
    out = {}
    for entry in data.get("benchmarks", []):
        if entry.get("error_occurred"):
            failed.setdefault(entry.get("run_name", entry.get("name")),
                              entry.get("error_message", ""))
        elif entry.get("aggregate_name") == "median":
            out[entry["run_name"]] = entry
    if failed:
        sys.exit(f"{path}: " + "; ".join(f"{name} failed: {message or 'no message'}"
                                         for name, message in failed.items()))
    missing = [name for name in required if name not in out]
    if missing:
        sys.exit(f"{path}: no result for {', '.join(missing)}")
    return out, data.get("context", {})


def milliseconds(entry, field):
    """An entry's `field` ("cpu_time", "real_time") in milliseconds."""
    return entry[field] * TO_MILLISECONDS[entry["time_unit"]]
