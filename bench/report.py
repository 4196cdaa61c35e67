#!/usr/bin/env python3
"""Prints the figures of the benchmark programs as one table, a section per
group, each figure against its goal.

Each benchmark labels itself "group|case|goals" (bench_support.h, Describe);
its counters are the figures. A goal is "counter <= number", "counter ==
number" or "counter == other_counter", several separated by ';'.
"""
import json
import operator
import sys

# Sections in this order; a group not listed here follows them.
GROUPS = [
    "host cost per call, waits removed",
    "per-channel vs batch",
    "bring-up against its floor",
    "waits: overshoot against sleep_for",
    "trace: off against on",
    "slud: a call through the station against its floor",
]

# Rows that stand in for benchmarks not written yet, by group.
PLACEHOLDERS = {}

OPS = {"<=": operator.le, ">=": operator.ge, "==": operator.eq, "<": operator.lt, ">": operator.gt}


def number(text):
    value = float(text)
    if value != value:
        return "n/a"
    if value != 0 and (abs(value) >= 1e5 or abs(value) < 1e-3):
        return "%.3g" % value
    if value == int(value):
        return "%d" % value
    return "%.4g" % value if abs(value) < 10 else "%.1f" % value


def check(goal, counters):
    """(met, text) for one goal."""
    for symbol in ("<=", ">=", "==", "<", ">"):
        if symbol in goal:
            left, right = (part.strip() for part in goal.split(symbol, 1))
            break
    else:
        return False, "bad goal: " + goal
    if left not in counters:
        return False, "%s: no figure" % left
    limit = counters[right] if right in counters else float(right)
    met = OPS[symbol](counters[left], limit)
    return met, "%s %s %s" % (left, symbol, right)


def rows_of(paths):
    rows = {}
    for path in paths:
        with open(path) as file:
            report = json.load(file)
        for bench in report.get("benchmarks", []):
            label = bench.get("label", "")
            parts = label.split("|")
            if len(parts) != 3:
                continue
            group, case, goals = parts
            counters = {}
            for key, value in bench.items():
                if key in ("real_time", "cpu_time", "iterations", "repetitions", "repetition_index",
                           "threads", "family_index", "per_family_instance_index"):
                    continue
                if isinstance(value, (int, float)) and not isinstance(value, bool):
                    counters[key] = float(value)
            time = "%s %s" % (number(bench["real_time"]), bench.get("time_unit", ""))
            error = bench.get("error_message") if bench.get("error_occurred") else None
            rows.setdefault(group, []).append((case, time, counters, goals, error))
    return rows


def table(lines):
    widths = [max(len(line[i]) for line in lines) for i in range(len(lines[0]))]
    for line in lines:
        cells = [line[0].ljust(widths[0])]
        cells += [cell.rjust(width) for cell, width in zip(line[1:-1], widths[1:-1])]
        cells.append(line[-1])
        print("  " + "  ".join(cells).rstrip())


def main(paths):
    rows = rows_of(paths)
    missed = 0
    for group in GROUPS + sorted(set(rows) - set(GROUPS)):
        cases = rows.get(group)
        if not cases and group not in PLACEHOLDERS:
            continue
        print("\n" + group)
        if not cases:
            table([["case", "figures"]] + [[case, "not built yet"] for case in PLACEHOLDERS[group]])
            continue
        names = []
        for _, _, counters, _, _ in cases:
            names += [name for name in counters if name not in names]
        lines = [["case", "time/iter"] + names + ["goals"]]
        for case, time, counters, goals, error in cases:
            if error:
                lines.append([case, "-"] + ["" for _ in names] + ["ERROR " + error])
                missed += 1
                continue
            verdicts = [check(goal.strip(), counters) for goal in goals.split(";") if goal.strip()]
            failed = [text for met, text in verdicts if not met]
            missed += len(failed)
            verdict = "MISSED " + "; ".join(failed) if failed else ("met" if verdicts else "")
            lines.append([case, time] + [number(counters[n]) if n in counters else "" for n in names] + [verdict])
        table(lines)
    print("\n%s" % ("every goal met" if missed == 0 else "%d goal(s) missed" % missed))


if __name__ == "__main__":
    main(sys.argv[1:])
