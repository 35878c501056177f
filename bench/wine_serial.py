#!/usr/bin/env python3
"""Writes the section on the COM-port manager under Wine (after the one on
the pauses, at the end of docs/performance.md) from the JSON lines of the
round-trip programs, and prints it. The rest of the file stays as it is;
report.py keeps this section in turn.

Usage: wine_serial.py RESULTS.jsonl OUTPUT.md WINE_VERSION LOAD_BEFORE LOAD_AFTER
"""
import json
import statistics
import sys

from report import WINE_SERIAL, table, write_kept
from wine_pauses import machine_table

SIDES = {"termios": "termios (`cli::SerialPortManager`), native",
         "com": "COM port (`cli::win32::ComPortManager`), under Wine"}


def summary(runs):
    """The rounds of one side: the median of their medians, and the rest over all of them."""
    return {
        "rounds": len(runs),
        "exchanges": sum(r["exchanges"] for r in runs),
        "bad": sum(r["bad"] for r in runs),
        "median": statistics.median(r["median_us"] for r in runs),
        "mean": sum(r["mean_us"] * r["exchanges"] for r in runs) / sum(r["exchanges"] for r in runs),
        "min": min(r["min_us"] for r in runs),
        "p90": statistics.median(r["p90_us"] for r in runs),
        "max": max(r["max_us"] for r in runs),
    }


def section(runs, wine, load_before, load_after):
    sides = {k: summary([r for r in runs if r["port_manager"] == k]) for k in SIDES}
    rows = [(SIDES[k], s["rounds"], s["exchanges"], s["bad"], f"{s['median']:.0f} µs",
             f"{s['mean']:.0f} µs", f"{s['min']:.0f} µs", f"{s['p90']:.0f} µs",
             f"{s['max']:.0f} µs") for k, s in sides.items()]
    rows.append(("ratio, Windows / termios", "", "", "",
                 f"{sides['com']['median'] / sides['termios']['median']:.2f}",
                 f"{sides['com']['mean'] / sides['termios']['mean']:.2f}", "", "", ""))
    figures = table(["Port manager", "Rounds", "Exchanges", "Failed", "Median", "Mean", "Min",
                     "p90 (median of rounds)", "Max"], rows)
    return f"""{WINE_SERIAL}

Written by `bash scripts/wine_serial.sh`, not by `scripts/bench.sh`, which keeps it as it stands.
One state exchange (`01S`, a 7-byte reply) made by the core's `link::Exchange` through a port
manager, timed exchange by exchange: `bench/round_trip.cpp`, built natively with the termios
port manager (`dravink_termios_round_trip`, the native preset) and with MinGW with the COM-port
one (`bench/win32/` `dravink_com_round_trip.exe`, the mingw preset, run under Wine on `COM5`, a
link in the prefix's `dosdevices`). Both open the same pseudo-terminal, joined by
`tests/win32/tools/pty_lines.py` (a Python relay) to the one the native `dravink-sim` serves,
and take turns, round by round; the driver's pauses are not slept. Each round starts with 20
untimed exchanges. Times: `steady_clock` natively, `QueryPerformanceCounter` under Wine.

{machine_table(wine, load_before, load_after)}

{figures}

The COM-port side pays for Wine: its `PurgeComm`, `SetCommTimeouts`, `WriteFile` and `ReadFile`
calls go through Wine's serial layer and its server (another process) before they reach the
pseudo-terminal. These are figures of Wine on Linux, not of Windows; on a real line at 9600 bit/s
the wire's 12.5 ms per exchange (section 3) rules both.
"""


def main():
    with open(sys.argv[1]) as f:
        runs = [json.loads(line) for line in f if line.strip()]
    text = section(runs, *sys.argv[3:6])
    write_kept(sys.argv[2], WINE_SERIAL, text)
    print(text)


if __name__ == "__main__":
    main()
