#!/usr/bin/env python3
"""Writes the section on a host's long day under Wine (at the end of
docs/performance.md) from what scripts/long_day.sh printed, and prints it.
The rest of the file stays as it is; report.py keeps this section in turn.

Usage: long_day.py RUN.log OUTPUT.md
"""
import re
import sys

from report import LONG_DAY, write_kept
from wine_pauses import machine_table


def parse(log):
    """The run's settings and context, the header and the rows of its table."""
    run = {"rows": []}
    for line in log.splitlines():
        if m := re.match(r"wine (\S.*); (\d+) minutes, a reload every (\d+); (\d+) faults", line):
            run.update(wine=m[1], minutes=int(m[2]), reload=int(m[3]), permille=int(m[4]))
        elif line.startswith("load before: "):
            run["load_before"] = line.split(": ", 1)[1]
        elif line.startswith("load after: "):
            run["load_after"] = line.split(": ", 1)[1]
        elif line.startswith("simulator: "):
            run["simulator"] = line.split(": ", 1)[1]
        elif line.startswith("| minute "):
            run["header"] = line
        elif re.match(r"\| \d+ \|", line):
            run["rows"].append([int(v) for v in line.strip("| ").split(" | ")])
    return run


def spread(rows, column):
    values = [r[column] for r in rows]
    return min(values), max(values)


def section(run):
    rows = run["rows"]
    machine = machine_table(run["wine"], run["load_before"], run["load_after"], [
        ("Run", f"{run['minutes']} minutes, the module reloaded every {run['reload']}"),
        ("Simulator's random faults", f"{run['permille']} in 1000 replies"),
    ])
    table = "\n".join([run["header"], "|" + "---|" * (run["header"].count("|") - 1)] +
                      ["| " + " | ".join(str(v) for v in r) + " |" for r in rows])
    after = [r for r in rows if r[5] >= 1]  # from the first reload on
    last = rows[-1]
    flat = ""
    if after:
        memory, handles, threads, slots = (spread(after, c) for c in (1, 2, 3, 4))
        reloads = after[-1][5] - after[0][5]
        per_reload = (f" ({(after[-1][2] - after[0][2]) / reloads:.1f} a reload: the statically "
                      f"linked runtime's semaphore of each load, docs/host-integration.md)"
                      if reloads else "")
        flat = (f"The first reload adds {after[0][1] - rows[0][1]:,} KiB of committed memory, "
                f"once (what the module itself leaves per load, its driver, is pinned by "
                f"`dravink_unload_memory_test`). "
                f"From the first reload on (minute {after[0][0]}), committed memory stays between "
                f"{memory[0]:,} and {memory[1]:,} KiB, open handles between {handles[0]} and "
                f"{handles[1]}{per_reload}, threads between {threads[0]} and {threads[1]}, free "
                f"TLS slots between {slots[0]} and {slots[1]}. ")
    return f"""{LONG_DAY}

Written by `bash scripts/long_day.sh`, not by `scripts/bench.sh`, which keeps it as it stands.
One process under Wine, `bench/win32/long_day.cpp` (the mingw preset), a host as a station runs
it for a day: `Dravink.dll` loaded through the command-line host's module adapter
(`cli/module/module_host.h`), one driver on 8 lines, each a COM port (`COM21` to `COM28`, links
in the run's own Wine prefix) to a pseudo-terminal that one native `dravink-sim --auto` serves
with 4 dispensers, and `fault random` on every line. Two threads per line: fuellings of 0.20 L
at each address in turn through the locking entries (price, preset, start, `GetState` and
`ReadCurrent` until the dispenser is free again, `ReadResult`, `ReadTotal`, `Stop`), and
`PollStatus` over the 4 addresses in a loop (its own 10 ms pause between calls). The host's port manager raises from `SetStatus`
while the validator reports a rejected reply on lines 9 and 11, and stores status 1 over a
rejected reply after `Transfer` on line 13. Every {run['reload']} minutes the threads end,
the module is unloaded and loaded again, and a new driver and new threads start. Each row:
private memory committed in the process (`VirtualQuery`), open handles (each handle value
tried with `GetHandleInformation`: Wine's `GetProcessHandleCount` counts none), the process's
threads (a Toolhelp snapshot), free TLS slots (all allocated and freed again), reloads so far,
host calls, fuellings whose result was read, `ESerialIO` raised, other errors, calls whose
only exchange the validator rejected, and of those the calls that still gave a figure (a
state code, a volume, a total): a figure decoded from a rejected reply.

{machine}

{table}

{flat}In {last[0]} minutes: {last[6]:,} host calls, {last[7]:,} fuellings, {last[10]:,} calls on a rejected reply, {last[11]} figures decoded from one; the simulator: {run.get('simulator', '')}.
"""


def main():
    with open(sys.argv[1]) as f:
        text = section(parse(f.read()))
    write_kept(sys.argv[2], LONG_DAY, text)
    print(text)


if __name__ == "__main__":
    main()
