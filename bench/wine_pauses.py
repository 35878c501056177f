#!/usr/bin/env python3
"""Writes the section on the module's pauses under Wine (the first of the Wine
sections at the end of docs/performance.md) from the JSON of
dravink_pause_lateness, and prints it. The rest of the file stays as it is;
report.py keeps this section in turn.

Usage: wine_pauses.py RESULTS.json OUTPUT.md WINE_VERSION LOAD_BEFORE LOAD_AFTER
"""
import datetime
import json
import os
import platform
import sys

from report import WINE_PAUSES, table, write_kept

WAYS = {"module": "the module's pause service: high-resolution timer",
        "sleep": "the same without a timer: `Sleep`"}


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "?"


def machine_table(wine, load_before, load_after, extra=()):
    """The machine and the load around a run under Wine, with extra rows after Wine's."""
    return table(["", ""], [
        ("Date", datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")),
        ("CPU", cpu_model()),
        ("Cores", os.cpu_count()),
        ("Kernel", f"{platform.system()} {platform.release()} {platform.machine()}"),
        ("Wine", wine),
        *extra,
        ("Load average (1, 5, 15 min) at the start", ", ".join(load_before.split())),
        ("Load average at the end", ", ".join(load_after.split())),
    ])


def section(results, wine, load_before, load_after):
    made = ("made (the call succeeds)" if results["timer_made"] else
            f"not made (error {results['error']})" if results["maker_found"] else
            "not looked up: kernel32 has no CreateWaitableTimerExW")
    machine = machine_table(wine, load_before, load_after, [
        ("High-resolution timer (`CREATE_WAITABLE_TIMER_HIGH_RESOLUTION`)", made),
        ("Performance counter", f"{results['counter_hz'] / 1e6:g} MHz"),
    ])
    rows = [(WAYS[w["way"]], w["pauses"], f"{w['late_mean_us']:.0f} µs",
             f"{w['late_max_us']:.0f} µs", f"{w['late_min_us']:.0f} µs")
            for w in results["ways"]]
    ways = table(["Way", "10 ms pauses", "Late, mean", "Late, max", "Late, min"], rows)
    late = {w["way"]: w["late_mean_us"] for w in results["ways"]}
    wine_note = " ".join([
        "Wine has no timer tick: its `Sleep` and its timers both wait on the host's clock, so the "
        "15.6 ms tick of Windows (a 10 ms `Sleep` lasting about 16 ms) does not show here, and "
        "these figures say nothing of it.",
        "Wine makes the timer and ignores the high-resolution flag (its timers have no coarser "
        "kind); a wait on a timer goes through the Wine server, another process, while a `Sleep` "
        "waits in the calling thread" +
        (": that is why the timer ends the later of the two here." if late["module"] > late["sleep"]
         else "."),
        "Other load on the machine makes both later (the load averages above)."])
    return f"""{WINE_PAUSES}

Written by `bash scripts/wine_pauses.sh`, not by `scripts/bench.sh`, which keeps it as it stands:
`dravink_pause_lateness` (`bench/win32/`, the MinGW build) run under Wine in the build's own
prefix. It alternates 10 ms pauses of the module's pause service (`platform::SleepingPause()`,
the code of Dravink.dll: a high-resolution waitable timer per thread where the system makes
one) with pauses of the same service given no timer (`Sleep`, as on systems before Windows 10
1803). "Late" is a pause's time beyond 10 ms by the performance counter; the service never ends
a pause before its time (the last column).

{machine}

{ways}

{wine_note}
"""


def main():
    with open(sys.argv[1]) as f:
        results = json.load(f)
    text = section(results, *sys.argv[3:6])
    write_kept(sys.argv[2], WINE_PAUSES, text)
    print(text)


if __name__ == "__main__":
    main()
