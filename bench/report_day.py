#!/usr/bin/env python3
"""Writes the section on `dravink report` of a day of one line (the last of
docs/performance.md) from the "name value" lines of dravink_report_bench, and
prints it. The rest of the file stays as it is; report.py keeps this section.

Usage: report_day.py FIGURES.txt OUTPUT.md LOAD_BEFORE LOAD_AFTER
"""
import datetime
import os
import platform
import sys

from report import REPORT_DAY, table, verdict, write_kept
from wine_pauses import cpu_model

SECONDS, PAGE_BYTES = 30, 10 * 1000 * 1000  # the targets


def section(figures, load_before, load_after):
    machine = table(["", ""], [
        ("Date", datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")),
        ("CPU", cpu_model()),
        ("Cores", os.cpu_count()),
        ("Kernel", f"{platform.system()} {platform.release()} {platform.machine()}"),
        ("Load average (1, 5, 15 min) at the start", ", ".join(load_before.split())),
        ("Load average at the end", ", ".join(load_after.split())),
    ])
    seconds, page = float(figures["seconds"]), int(figures["page_bytes"])
    rows = [
        ("Exchanges", f"{int(figures['exchanges']):,}", ""),
        ("Trace file", f"{int(figures['trace_bytes']) / 1e6:,.0f} MB", ""),
        ("Time, the page written", f"{seconds:.2f} s",
         f"≤ {SECONDS} s: {verdict(seconds <= SECONDS)}"),
        ("Page", f"{page / 1e6:.2f} MB", f"≤ 10 MB: {verdict(page <= PAGE_BYTES)}"),
        ("Peak memory (resident)", f"{int(figures['peak_kib']) / 1024:.1f} MiB",
         "bounded: the file is read line by line"),
        ("Exit status", figures["status"], ""),
    ]
    return f"""{REPORT_DAY}

`build/bench/bench/dravink_report_bench` writes a day of one line as the tools' `--trace-file`
writes it (four addresses polled in turn, a fuelling every fourth minute with its running
figures, one exchange in about 500 without a reply or with a rejected one), then times
`dravink report` on it, a Release build, as a program of its own (its peak resident memory
from the kernel). `scripts/bench_report.sh` runs it and writes this section.

{machine}

{table(["", "Figure", "Target"], rows)}

Beyond {20000:,} exchanges the page draws bins (counts per outcome for each stretch of the
axis, at most 1600 a row) in place of marks, and lists the first 1000 faults; the book it is
drawn from has a fixed size whatever the length of the recording.
"""


def main():
    figures = {}
    with open(sys.argv[1]) as f:
        for line in f:
            name, _, value = line.strip().partition(" ")
            if name:
                figures[name] = value
    text = section(figures, sys.argv[3], sys.argv[4])
    write_kept(sys.argv[2], REPORT_DAY, text)
    print(text)


if __name__ == "__main__":
    main()
