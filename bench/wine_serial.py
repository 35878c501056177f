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

SIDES = {"termios": "termios (`ports::SerialPortManager`), native",
         "com": "COM port (`ports::win32::ComPortManager`), under Wine",
         "win32-calls": "no port manager, straight on the port: purge, write timeouts, write, "
                        "read timeouts, read (the port manager's calls while it set the timeouts "
                        "of every exchange), under Wine",
         "win32-bare": "no port manager: the fewest calls (timeouts set once; purge, write, read), "
                       "under Wine"}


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
    sides = {k: summary([r for r in runs if r["port_manager"] == k]) for k in SIDES
             if any(r["port_manager"] == k for r in runs)}
    rows = [(SIDES[k], s["rounds"], s["exchanges"], s["bad"], f"{s['median']:.0f} µs",
             f"{s['mean']:.0f} µs", f"{s['min']:.0f} µs", f"{s['p90']:.0f} µs",
             f"{s['max']:.0f} µs") for k, s in sides.items()]
    rows.append(("ratio, Windows / termios", "", "", "",
                 f"{sides['com']['median'] / sides['termios']['median']:.2f}",
                 f"{sides['com']['mean'] / sides['termios']['mean']:.2f}", "", "", ""))
    figures = table(["Port manager", "Rounds", "Exchanges", "Failed", "Median", "Mean", "Min",
                     "p90 (median of rounds)", "Max"], rows)
    shares = ""
    if "win32-calls" in sides and "win32-bare" in sides:
        com, calls, bare = (sides[k]["median"] for k in ("com", "win32-calls", "win32-bare"))
        shares = (
            f"Straight on the port, the fewest Win32 calls an exchange needs take {bare:.0f} µs "
            f"(median): that is Wine's own serial layer and server, and the pseudo-terminal. The "
            f"COM-port manager takes {com:.0f} µs, {com - bare:+.0f} µs beside them: its own "
            f"share (the book, its locks, the driver's `Exchange` around it) is within the "
            f"rounds' spread. Setting the timeouts for the write and again for the read of every "
            f"exchange costs {calls - bare:.0f} µs more: each `SetCommTimeouts` is a request to "
            f"the Wine server. The port manager therefore keeps the timeouts it last set on a "
            f"port and sets them only when they change; a state exchange's deadlines come out "
            f"the same to the millisecond from one exchange to the next, so it sets none.")
    return f"""{WINE_SERIAL}

Written by `bash scripts/wine_serial.sh`, not by `scripts/bench.sh`, which keeps it as it stands.
One state exchange (`01S`, a 7-byte reply) made by the core's `link::Exchange` through a port
manager, timed exchange by exchange: `bench/round_trip.cpp`, built natively with the termios
port manager (`dravink_termios_round_trip`, the native preset) and with MinGW with the COM-port
one (`bench/win32/` `dravink_com_round_trip.exe`, the mingw preset, run under Wine on `COM5`, a
link in the prefix's `dosdevices`). Both open the same pseudo-terminal, joined by
`tests/win32/tools/pty_lines.py` (a Python relay) to the one the native `dravink-sim` serves,
and take turns, round by round; the driver's pauses are not slept. Under Wine the same program
also makes the exchange straight on the port with the Win32 calls alone, without the port
manager (its `win32-calls` and `win32-bare` modes). Each round starts with 20
untimed exchanges. Times: `steady_clock` natively, `QueryPerformanceCounter` under Wine.

{machine_table(wine, load_before, load_after)}

{figures}

{shares}

The COM-port side pays for Wine: its `PurgeComm`, `WriteFile` and `ReadFile` calls (and a
`SetCommTimeouts` when a deadline changes) go through Wine's serial layer and its server
(another process) before they reach the pseudo-terminal. These are figures of Wine on Linux, not of Windows; on a real line at 9600 bit/s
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
