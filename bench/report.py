#!/usr/bin/env python3
"""Turns the JSON of dravink_bench into docs/performance.md and prints it.

Usage: report.py RESULTS.json OUTPUT.md [LOAD_AVERAGE_AFTER]

The sections under Wine come from other runs: the module's pauses
(scripts/wine_pauses.sh, bench/wine_pauses.py), the COM-port manager's
round trip (scripts/wine_serial.sh, bench/wine_serial.py) and a host's long
day (scripts/long_day.sh, bench/long_day.py); they are kept as OUTPUT.md has
them.
"""
import json
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {b["name"]: b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"}
    return data["context"], runs


def ns(run):
    """CPU time per iteration in nanoseconds."""
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[run["time_unit"]]
    return run["cpu_time"] * scale


def failed(run):
    return run is None or run.get("error_occurred")


def why(run):
    if run is None:
        return "not run"
    return "error: " + run.get("error_message", "?")


def table(head, rows):
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def verdict(ok):
    return "**met**" if ok else "**not met**"


def machine(context, load_after):
    load = ", ".join(f"{x:.2f}" for x in context.get("load_avg", []))
    vm = context.get("virtual_machine", "?")
    if vm == "yes":
        vm += f" (cpuidle driver: {context.get('cpuidle_driver', '?')})"
    rows = [
        ("Date", context.get("date", "?")),
        ("CPU", context.get("cpu_model", "?")),
        ("Cores", context.get("cores", context.get("num_cpus", "?"))),
        ("Virtual machine", vm),
        ("Kernel", context.get("kernel", "?")),
        ("Compiler", context.get("compiler", "?")),
        ("Build", f"{context.get('build_type', '?')}; Google Benchmark library: "
                  f"{context.get('library_build_type', '?')} (Debian's package; it times our code)"),
        ("Default timer slack", f"{context.get('timer_slack_ns', '?')} ns"),
        ("Load average (1, 5, 15 min) at the start", load or "?"),
    ]
    if load_after:
        rows.append(("Load average at the end", ", ".join(load_after.split())))
    return table(["", ""], rows)


def framing(runs):
    rows = []
    for name, what in [
        ("BM_BuildFrame/payload:3", "`BuildFrame`, S request (3-byte payload, 5-byte frame)"),
        ("BM_BuildFrame/payload:16", "`BuildFrame`, longest payload the commands send (16 bytes)"),
        ("BM_CheckReply/reply:7", "`CheckReply`, good S reply (7 bytes)"),
        ("BM_CheckReply/reply:27", "`CheckReply`, good T reply (27 bytes, the longest)"),
    ]:
        run = runs.get(name)
        rows.append((what, why(run) if failed(run) else f"{ns(run):.1f} ns"))
    return table(["Benchmark", "Time per frame"], rows)


CALLS = [("BM_GetState", "`GetState`"), ("BM_SetDoseVolume", "`SetDoseVolume` (preset)"),
         ("BM_ReadCurrent", "`ReadCurrent`")]


def calls(runs):
    rows = []
    for name, what in CALLS:
        run = runs.get(name)
        if failed(run):
            rows.append((what, why(run), "", "", "", ""))
            continue
        per = ns(run) / run["exchanges/call"]
        rows.append((what, f"{ns(run):.0f} ns", f"{run['exchanges/call']:.0f}", f"{per:.0f} ns",
                     f"{run['allocs/call']:g}", f"{run['pause_ms/call']:g} ms"))
    return table(["Call", "CPU per call", "Exchanges per call", "CPU per exchange",
                  "Allocations per call", "Pause recorded per call"], rows)


# (lines, slack 1 ns, exact wire, spread start)
WIRE_RUNS = [(1, 0, 0, 0), (1, 1, 0, 0), (1, 1, 1, 0), (32, 0, 0, 0), (32, 1, 0, 0), (32, 1, 1, 0),
             (32, 1, 0, 1), (32, 1, 1, 1)]
# The run the 32-line target is judged on: the exact wire, so that the figure is the driver's
# and its pauses' and not the emulation's own wake-ups; the lines started together (the worst
# phase: all of them wake at the same moments); 1 ns of slack.
JUDGED = (32, 1, 1, 0)


def wire_name(lines, slack, spin, staggered=0):
    return (f"BM_WireLimit/lines:{lines}/slack_1ns:{slack}/spin_wire:{spin}/staggered:{staggered}"
            f"/iterations:1/real_time")


def wire(runs):
    rows = []
    for key in WIRE_RUNS:
        lines, slack, spin, staggered = key
        run = runs.get(wire_name(*key))
        head = [str(lines), "spread over a poll" if staggered else "together",
                "1 ns" if slack else "default",
                ("exact (spin to deadline)" if spin else "sleep to deadline") +
                (" ← target" if key == JUDGED else "")]
        if failed(run):
            rows.append(head + [why(run)] + [""] * 7)
            continue
        rows.append(head + [
            f"{run['bound/s']:.2f}", f"{run['min/s']:.2f}", f"{run['mean/s']:.2f}",
            f"{100 * run['min_ratio']:.2f} %", f"{100 * run['mean_ratio']:.2f} %",
            f"{run['extra_us/poll']:.0f} µs", f"{run['cpu_us/poll']:.0f} µs",
            f"{run['allocs/poll']:g}"])
    return table(["Lines", "Started", "Timer slack", "Wire emulation",
                  "Bound, polls/s", "Min polls/s", "Mean polls/s", "Min / bound", "Mean / bound",
                  "Extra per poll", "Process CPU per poll", "Allocations per poll"], rows)


def sleep_name(slack, threads):
    return f"BM_PauseSleep/slack_1ns:{slack}/iterations:200/real_time/threads:{threads}"


def sleeps(runs):
    rows = []
    for slack in (0, 1):
        for threads in (1, 32):
            run = runs.get(sleep_name(slack, threads))
            head = [str(threads), "1 ns" if slack else "default"]
            if failed(run):
                rows.append(head + [why(run), ""])
                continue
            rows.append(head + [f"{run['late_us']:.0f} µs", f"{run['cpu_us']:.0f} µs"])
    return table(["Threads sleeping at once", "Timer slack", "Late per 10 ms sleep, mean",
                  "CPU per sleep"], rows)


def wire_analysis(runs, context):
    def get(lines, slack, spin, staggered=0):
        return runs.get(wire_name(lines, slack, spin, staggered))

    parts = []
    default, fine, exact = get(32, 0, 0), get(32, 1, 0), get(32, 1, 1)
    if not (failed(default) or failed(fine)):
        gain = default["extra_us/poll"] - fine["extra_us/poll"]
        parts.append(
            f"With 32 lines busy and the sleeping wire, a poll takes {default['extra_us/poll']:.0f} µs "
            f"more than its 22.5 ms with the default timer slack and {fine['extra_us/poll']:.0f} µs "
            f"with 1 ns" + (
                f": the slack (the kernel may end a sleep that much late, and a poll sleeps "
                f"twice) accounts for {gain:.0f} µs." if gain > 0 else
                ": the slack makes no difference here."))
    if not (failed(fine) or failed(exact)):
        gain = fine["extra_us/poll"] - exact["extra_us/poll"]
        parts.append(
            f"Making the emulated wire exact (spinning its last 200 µs) leaves "
            f"{exact['extra_us/poll']:.0f} µs" + (
                f": the other {gain:.0f} µs are the wake-up latency of the emulation's own "
                f"sleep, an error of the test rig: a real line's bytes take their 12.5 ms and "
                f"no more. That is why the target is judged on the exact wire." if gain > 0 else
                ".") +
            " What remains is the wake-up latency of the driver's 10 ms pause (a blocking sleep, "
            "as it must be) and the poll's CPU time; the driver's own CPU per poll is well under "
            "1 µs (section 2).")
    spread, spread_exact = get(32, 1, 0, 1), get(32, 1, 1, 1)
    if not (failed(fine) or failed(spread)):
        parts.append(
            f"Started spread over one poll period, as independent host threads would be, so that "
            f"the 32 threads do not all wake at the same moments, the lines take "
            f"{spread['extra_us/poll']:.0f} µs extra per poll against "
            f"{fine['extra_us/poll']:.0f} µs started together (slowest line "
            f"{100 * spread['min_ratio']:.2f} %" + (
                f"; {100 * spread_exact['min_ratio']:.2f} % with the exact wire"
                if not failed(spread_exact) else "") + ").")
    bare = runs.get(sleep_name(1, 32))
    if not (failed(bare) or failed(fine)):
        twice, extra = 2 * bare["late_us"], fine["extra_us/poll"]
        share = (f"about {twice:.0f} µs of the {extra:.0f} µs a poll takes beyond 22.5 ms with "
                 f"32 lines busy are the machine's sleep, whoever sleeps" if twice < extra else
                 f"twice that ({twice:.0f} µs) is more than the whole {extra:.0f} µs a poll takes "
                 f"beyond 22.5 ms with 32 lines busy: the extra is the machine's sleep, whoever "
                 f"sleeps")
        parts.append(
            f"A poll with the sleeping wire sleeps twice, and on this machine a 10 ms sleep "
            f"alone, on 32 threads with 1 ns of slack, ends {bare['late_us']:.0f} µs late on "
            f"average: {share}. 1 % of the bound is 225 µs per poll.")
    if context.get("virtual_machine") == "yes":
        parts.append(
            f"This machine is a virtual machine (cpuidle driver: "
            f"{context.get('cpuidle_driver', '?')}): an idle virtual processor halts and is woken "
            f"through the hypervisor, the likely source of the sleeps' lateness and CPU above: "
            f"figures of the machine, not of the driver.")
    parts.append(
        "The process CPU per poll goes, but for the driver's fraction of a microsecond, to the "
        "sleeps' system calls, the simulator and, with the exact wire, its spinning. Other load "
        "on the machine lowers the rates (the load averages are in the machine's table).")
    return "\n\n".join(parts)


def serial(runs):
    run = runs.get("BM_SerialRoundTrip/iterations:1/real_time")
    if failed(run):
        return why(run), None
    rows = []
    for key, host, timed in [
        ("ours", "ours: driver + termios `SerialPortManager`",
         "`GetState` (line 1, address 01), its 10 ms pause recorded"),
        ("exchange", "ours: driver + termios `SerialPortManager`", "`link::Exchange` of `01S` alone"),
        ("py", "pyserial host (`bench/pyserial_host.py`)", "`write` + `read(7)` + check"),
    ]:
        allocs = f"{run[key + '_allocs']:g}" if key + "_allocs" in run else "—"
        rows.append((host, timed, f"{run[key + '_rtt_median_us']:.0f} µs",
                     f"{run[key + '_rtt_mean_us']:.0f} µs",
                     f"{run[key + '_cpu_us']:.1f} µs ({run[key + '_user_us']:.1f} + "
                     f"{run[key + '_sys_us']:.1f})", allocs))
    rows.append(("ratio, ours (`GetState`) / pyserial", "", f"{run['rtt_ratio']:.2f}", "",
                 f"{run['cpu_ratio']:.2f}", ""))
    return table(["Host", "What is timed", "Round trip, median", "Round trip, mean",
                  "Process CPU per exchange (user + system)", "Allocations per exchange"],
                 rows), run


SILENT_LINE = "BM_SilentLineBesideBusyOnes/iterations:1/real_time"


def silent_line(runs):
    run = runs.get(SILENT_LINE)
    if failed(run):
        return why(run)
    rows = []
    for line, what in [(1, "1 (addresses 03 and 07)"), (3, "3 (address 01)")]:
        alone, beside = run[f"line{line}_alone/s"], run[f"line{line}_beside_silent/s"]
        rows.append((what, f"{alone:.2f}", f"{beside:.2f}", f"{100 * (beside / alone - 1):+.2f} %"))
    rows.append(("5, silent (address 01)", "—", f"{run['line5_silent/s']:.2f}", ""))
    return table(["Line", "Polls/s, two lines", "Polls/s, a silent third beside them", "Change"],
                 rows)


FOUR_LINES = "BM_WatchFourLinesOneSimulator/iterations:1/real_time"
GAP = "BM_RealPathGap/iterations:1/real_time"
SCAN = "BM_ScanEveryAddress/iterations:1/real_time"


def four_lines(runs):
    run = runs.get(FOUR_LINES)
    if failed(run):
        return why(run)
    bound = run["bound/s"]
    rows = [("1 alone", f"{run['alone/s']:.2f}", "", f"{100 * run['alone_ratio']:.2f} %", ""),
            ("4 at once", f"{run['four_min/s']:.2f}", f"{run['four_mean/s']:.2f}",
             f"{100 * run['four_min_ratio']:.2f} %", f"{100 * run['four_mean/s'] / bound:.2f} %")]
    return table(["Lines polled", "Polls/s, slowest line", "Polls/s, mean",
                  "Slowest / bound", "Mean / bound"], rows)


def gap(runs):
    run = runs.get(GAP)
    if failed(run):
        return why(run), ""

    def m(key):
        return f"{run[key + '_us']:.0f} µs", f"{run[key + '_median_us']:.0f} µs"

    # The steps' differences from the medians: the means carry the machine's rare long delays.
    def med(key):
        return run[key + "_median_us"]

    at_once, spin, poll = med("at_once"), med("raw_spin"), med("raw_poll")
    exchange, fine, default = med("exchange"), med("poll_fine"), med("poll_default")
    pause_fine, pause_default = med("pause_fine"), med("pause_default")
    rows = [
        ("the request written and the reply read straight on the device, spinning on "
         "non-blocking reads, from a simulator that answers at once (no `--wire-time`)", "0",
         *m("at_once"), "the pseudo-terminal both ways and the simulator's loop"),
        ("the same from `dravink-sim --wire-time`", "12.5 ms", *m("raw_spin"),
         f"{spin - at_once:+.0f} µs: the emulated wire's own error"),
        ("the same, the reply waited for in `poll`, as the port manager waits", "12.5 ms",
         *m("raw_poll"), f"{poll - spin:+.0f} µs: the reading thread's wake-up"),
        ("`link::Exchange` through the termios `SerialPortManager`", "12.5 ms", *m("exchange"),
         f"{exchange - poll:+.0f} µs: `tcflush`, the locks, the book"),
        ("`GetState` with its real 10 ms pause, timer slack 1 ns (the tools' poll threads)",
         "22.5 ms", *m("poll_fine"),
         f"{fine - exchange:+.0f} µs, of which the pause's own lateness {pause_fine:.0f} µs"),
        ("the same with the thread's default timer slack (50 µs)", "22.5 ms", *m("poll_default"),
         f"{default - fine:+.0f} µs, of which the pause's {pause_default - pause_fine:+.0f} µs"),
    ]
    text = table(["Step", "Bound", "Beyond the bound, mean", "Median",
                  "Added by the step (medians)"], rows)
    analysis = (
        f"Of the {fine:.0f} µs (median) a poll of one line takes beyond its 22.5 ms with 1 ns of "
        f"slack, the pseudo-terminal's two hops and the simulator's loop take {at_once:.0f} µs "
        f"even when it answers at once, the emulated wire {spin - at_once:+.0f} µs on top, the "
        f"wake-up of the thread waiting for the reply {poll - spin:+.0f} µs, the port manager's "
        f"own work {exchange - poll:+.0f} µs, and the 10 ms pause ends {pause_fine:.0f} µs late "
        f"(a blocking sleep's wake-up; the rest of the call {fine - exchange - pause_fine:+.0f} "
        f"µs). A step's few tens of microseconds, of either sign, are within the spread: the "
        f"simulator's reckoning of its own wake-up follows the machine as it goes, and the "
        f"steps run at different moments. The means are larger than the medians by the "
        f"machine's occasional long delays "
        f"(other load: the load averages are in the machine's table), and it is the means that "
        f"set a line's polls per second. 0.5 % of the bound is 113 µs per poll, 1 % 225 µs. The "
        f"fine timer slack gains {default - fine:.0f} µs a poll (median), "
        f"{pause_default - pause_fine:.0f} µs of it in the pause. On a real line the "
        f"pseudo-terminal's hops are a serial adapter's, and a USB adapter's latency (often a "
        f"millisecond) outweighs all of these.")
    return text, analysis


def scans(runs):
    run = runs.get(SCAN)
    if failed(run):
        return why(run)
    rows = [("silent (nobody answers)", f"{run['silent_s']:.2f} s",
             "none" if run["silent_answering"] == 0 else "**something answered**"),
            (f"one dispenser at {run['slow_addr']:.0f}, answering {run['slow_ms']:.0f} ms late",
             f"{run['slow_s']:.2f} s",
             f"{run['slow_addr']:.0f}" if run["slow_found"] else "**not found**")]
    return table(["Line", "Scan of 0 to 99", "Found"], rows)


MONITOR_FRAMES = "BM_MonitorFrames"
MONITOR_FLAT = "BM_MonitorProgramFlat/iterations:1/real_time"
MONITOR_WIRE = "BM_MonitorProgramWire/iterations:1/real_time"
WIRE_BYTES = 960  # bytes/s on a line at 9600 bit/s, 10 bits a byte


def monitor_lines_per_core(run):
    """Lines one core can monitor: a line at full speed takes cpu_share of it."""
    return 1 / run["cpu_share"] if run["cpu_share"] > 0 else float("inf")


def monitor(runs):
    frames, flat, wire = runs.get(MONITOR_FRAMES), runs.get(MONITOR_FLAT), \
        runs.get(MONITOR_WIRE)
    rows = []
    if failed(frames):
        rows.append(("`cli::Monitor`, fed in the process", why(frames), "", "", ""))
    else:
        rows.append(("`cli::Monitor`, fed in the process, trace lines written",
                     f"{ns(frames) / 2 / 1000:.2f} µs", "", "", ""))
    for run, what in ((flat, "`dravink monitor`, bytes as fast as the terminal takes them"),
                      (wire, f"`dravink monitor`, a line at full speed ({WIRE_BYTES} bytes/s)")):
        if failed(run):
            rows.append((what, why(run), "", "", ""))
            continue
        rows.append((what, f"{run['cpu_us/frame']:.2f} µs", f"{run['bytes/s']:,.0f}",
                     f"{100 * run['cpu_share']:.2f} %",
                     f"{run['clean']:.0f} of {run['exchanges']:.0f}"))
    text = table(["", "CPU per frame", "Bytes/s kept up with", "Share of a core",
                  "Exchanges decoded clean"], rows)
    if not failed(flat) and not failed(wire):
        text += (f"\n\nThe monitor keeps up with {flat['bytes/s'] / WIRE_BYTES:,.0f} times the "
                 f"wire's {WIRE_BYTES} bytes/s on one line; at the wire's speed a line takes "
                 f"{100 * wire['cpu_share']:.2f} % of a core (most of it the wake-ups of its "
                 f"20 ms wait), so one core can monitor about "
                 f"{monitor_lines_per_core(wire):,.0f} lines at full speed, one `dravink "
                 f"monitor` each.")
    return text


def targets(runs, serial_run):
    rows = []
    judged, sleeping = runs.get(wire_name(*JUDGED)), runs.get(wire_name(32, 1, 0))
    if failed(judged):
        rows.append(("Every line at ≥ 99 % of the bound with 32 lines busy", why(judged),
                     "not measured"))
    else:
        figure = (f"slowest line {100 * judged['min_ratio']:.2f} % (mean "
                  f"{100 * judged['mean_ratio']:.2f} %) of {judged['bound/s']:.2f} polls/s: exact "
                  f"wire, the driver's real pauses, lines started together, timer slack 1 ns")
        if not failed(sleeping):
            figure += (f"; with the emulation's own sleep on top {100 * sleeping['min_ratio']:.2f} %"
                       f" (section 3)")
        rows.append(("Every line at ≥ 99 % of the bound with 32 lines busy", figure,
                     verdict(judged["min_ratio"] >= 0.99)))

    measured = [(what, ns(runs[name]) / runs[name]["exchanges/call"])
                for name, what in CALLS if not failed(runs.get(name))]
    if len(measured) == len(CALLS):
        worst = max(measured, key=lambda m: m[1])
        figure = ", ".join(f"{what} {per:.0f} ns" for what, per in measured)
        rows.append(("< 1 µs of driver CPU per exchange", figure, verdict(worst[1] < 1000)))
    else:
        rows.append(("< 1 µs of driver CPU per exchange", "not all calls ran", "not measured"))

    allocs = [runs[name]["allocs/call"] for name, _ in CALLS if not failed(runs.get(name))]
    extra = []
    for lines in (1, 32):
        run = runs.get(wire_name(lines, 1, 0))
        if not failed(run):
            extra.append(run["allocs/poll"])
    if serial_run:
        extra += [serial_run["ours_allocs"], serial_run["exchange_allocs"]]
    if len(allocs) == len(CALLS):
        figure = (f"{max(allocs):g} per call of `GetState`, `SetDoseVolume`, `ReadCurrent`; "
                  f"{max(extra, default=0):g} per poll at wire speed and per serial exchange")
        rows.append(("0 allocations on the success paths", figure,
                     verdict(max(allocs) == 0 and max(extra, default=0) == 0)))
    else:
        rows.append(("0 allocations on the success paths", "not all calls ran", "not measured"))

    if serial_run:
        figure = (f"median {serial_run['ours_rtt_median_us']:.0f} µs against "
                  f"{serial_run['py_rtt_median_us']:.0f} µs (ratio {serial_run['rtt_ratio']:.2f}); "
                  f"process CPU {serial_run['ours_cpu_us']:.1f} µs against "
                  f"{serial_run['py_cpu_us']:.1f} µs per exchange")
        rows.append(("Our serial round trip no slower than pyserial's", figure,
                     verdict(serial_run["rtt_ratio"] <= 1.0)))
    else:
        rows.append(("Our serial round trip no slower than pyserial's", "not run", "not measured"))
    silent = runs.get(SILENT_LINE)
    if failed(silent):
        rows.append(("A silent line lowers no other line's polls/s by more than 1 %", why(silent),
                     "not measured"))
    else:
        figure = (f"worst of lines 1 and 3: {100 * silent['worst_ratio']:.2f} % of its rate "
                  f"without the silent line (section 5)")
        rows.append(("A silent line lowers no other line's polls/s by more than 1 %", figure,
                     verdict(silent["worst_ratio"] >= 0.99)))
    four = runs.get(FOUR_LINES)
    if failed(four):
        rows.append(("Four lines of two addresses on one simulator: every line at ≥ 99 % of the "
                     "bound", why(four), "not measured"))
        rows.append(("One line alone at ≥ 99.5 % of the bound through the termios port manager",
                     why(four), "not measured"))
    else:
        rows.append(("Four lines of two addresses on one simulator: every line at ≥ 99 % of the "
                     "bound", f"slowest line {100 * four['four_min_ratio']:.2f} % of "
                     f"{four['bound/s']:.2f} polls/s; one line alone "
                     f"{100 * four['alone_ratio']:.2f} % (section 5)",
                     verdict(four["four_min_ratio"] >= 0.99)))
        rows.append(("One line alone at ≥ 99.5 % of the bound through the termios port manager",
                     f"{100 * four['alone_ratio']:.2f} % (section 5: where the rest goes)",
                     verdict(four["alone_ratio"] >= 0.995)))
    scan = runs.get(SCAN)
    if failed(scan):
        rows.append(("`scan` of 0 to 99 on a silent line in ≤ 10 s", why(scan), "not measured"))
        rows.append(("A slow dispenser within the scan's wait found", why(scan), "not measured"))
    else:
        rows.append(("`scan` of 0 to 99 on a silent line in ≤ 10 s", f"{scan['silent_s']:.2f} s",
                     verdict(scan["silent_s"] <= 10 and scan["silent_answering"] == 0)))
        rows.append(("A slow dispenser within the scan's wait found",
                     f"address {scan['slow_addr']:.0f}, {scan['slow_ms']:.0f} ms late: "
                     f"{'found' if scan['slow_found'] else 'not found'} in "
                     f"{scan['slow_s']:.2f} s", verdict(scan["slow_found"] == 1)))
    flat, wire = runs.get(MONITOR_FLAT), runs.get(MONITOR_WIRE)
    target = "`monitor` keeps up with a line at full speed without losing a byte"
    if failed(flat) or failed(wire):
        rows.append((target, why(flat if failed(flat) else wire), "not measured"))
    else:
        rows.append((target, f"{flat['bytes/s']:,.0f} bytes/s kept up with, against the wire's "
                     f"{WIRE_BYTES}; one core for about {monitor_lines_per_core(wire):,.0f} lines "
                     f"(section 5)", verdict(flat["bytes/s"] >= WIRE_BYTES)))
    return table(["Target", "Figure", ""], rows)


def setting(runs, prefix, counter):
    """A setting that the benchmarks report with their figures."""
    for name, run in runs.items():
        if name.startswith(prefix) and counter in run:
            return f"{run[counter]:g}"
    return "?"


def document(context, runs, load_after):
    serial_table, serial_run = serial(runs)
    seconds = setting(runs, "BM_WireLimit", "seconds")
    rounds = setting(runs, "BM_SerialRoundTrip", "rounds")
    exchanges = setting(runs, "BM_SerialRoundTrip", "exchanges/round")
    warm_up = setting(runs, "BM_SerialRoundTrip", "warm_up")
    return f"""# Performance

Figures from `bash scripts/bench.sh`: a Release build of `bench/` (Google Benchmark), run on
the machine below. This file is written by the script; run it again rather than editing.
The benchmarks are kept out of the test suite: they take about three minutes and their figures
depend on the machine.

## Machine

{machine(context, load_after)}

## Targets

{targets(runs, serial_run)}

## 1. Framing

Time per frame of the framing routine and of the reply validator (its status and error code
go to a port manager that stores them and does nothing else).

{framing(runs)}

## 2. Driver calls

CPU time per call with a port manager that answers every request at once with a good reply,
and a pause service that records the pauses asked for instead of sleeping (the last column).
Heap allocations are counted by a replaced global `operator new`. The CPU per exchange is the
driver's own: framing, the validator, decoding, the line's lock and the operation table.

{calls(runs)}

## 3. The wire's limit

The simulated port manager (`sim::SimPortManager::SetSleep(sleep, wireTime = true)`) makes
every transfer take its bytes' time on the wire at 9600 bit/s, 10 bits a byte, and the driver
runs with its real pauses (`platform::SleepingPause()`). A state request is 5 bytes out and 7
back, 12.5 ms, and the driver pauses 10 ms after it: at most 44.44 polls per second on a line.
One host thread per line (one dispenser at address 01 on each, split nozzles off, so every
call polls) calls `GetState` in a loop for {seconds} s; a line's rate is its polls over its
elapsed time. "Extra per poll" is the mean over the lines of the time a poll took beyond
22.5 ms. Timer slack: the system's default, or 1 ns set with `prctl(PR_SET_TIMERSLACK, 1)` in
each poll thread (it applies to both of a poll's sleeps). Wire emulation: "sleep to deadline"
sleeps with `clock_nanosleep(TIMER_ABSTIME)` to the transfer's end, and so adds its own wake-up
latency to every exchange; "exact" sleeps to 200 µs before the end and spins the rest, so that
the bytes take their time on the wire and no more (it spends the rig's CPU, as the process CPU
column shows). Started: all lines at once, or spread evenly over one poll period. The target is
judged on the row marked: the exact wire, the driver's real pauses, 1 ns of slack, the lines
started together. Process CPU per poll is the
whole process's (driver, simulator and the sleeps' system calls) over all polls.

{wire(runs)}

The machine's own sleep, for comparison: the driver's 10 ms pause alone, slept by the
platform's pause service in a loop of 200 on one thread or on 32 at once (CPU: the sleeping
thread's own).

{sleeps(runs)}

{wire_analysis(runs, context)}

## 4. Against a pyserial host

Both hosts make the same state exchange with one `dravink-sim` (started without `--wire-time`,
so the dispenser answers at once and the round trip is all software) on one pseudo-terminal,
joined to the simulator's by a relay process, so the relay's CPU is charged to neither host.
The hosts take turns: {rounds} rounds of {exchanges} timed exchanges each, after {warm_up}
untimed ones; the median is the median of the rounds' medians, the mean is over all exchanges.

- Ours, `GetState`: `Operations->GetState(line 1, address 01)` on a driver whose port
  manager is `ports::SerialPortManager` (termios, the `dravink` host's) on the pseudo-terminal,
  with the pause service recording: the 10 ms pause after the exchange is asked for (checked:
  10 ms per call) but not slept, so the timed interval is the exchange and the driver's work
  around it (lock, frame, `SetReplyCheck`, two `MakeRequest`, `Transfer` — `tcflush`, `write`,
  `poll`, `read` — `CheckReply`, `GetStatus`, decoding), timed with `steady_clock` per call.
- Ours, `Exchange`: `link::Exchange` of the payload `01S` alone, the same way.
- pyserial: `serial.Serial(device, 9600, timeout=0.15)`; `write(02 30 31 53 52)`; `read(7)`;
  length, STX and XOR checked; timed with `time.perf_counter()` around the three.
- CPU per exchange: `getrusage(RUSAGE_SELF)` user + system time over the timed loop, divided
  by the exchanges, in both processes (Python: `resource.getrusage`). It includes the
  system calls of the pseudo-terminal, which dominate; the sum is exact, the split between
  user and system is the kernel's estimate. The driver's own CPU per exchange, without the
  port manager's system calls, is in section 2.

{serial_table}

## 5. The tools' real path

### Four lines on one simulator

What `dravink watch --interval 0` does on a forecourt of four lines: one `dravink-sim
--wire-time` serves four lines on pseudo-terminals of its own, addresses 01 and 02 on each;
`cli::LinePollers` polls each line's addresses in turn on the line's own thread (timer slack
1 ns, as the tools ask for), through the driver (`GetState`, its real 10 ms pause) and the
termios port manager, for {setting(runs, "BM_WatchFour", "seconds")} s; then line 1 alone on
the same simulator. The two take turns, {setting(runs, "BM_WatchFour", "rounds")} rounds each;
a line's rate is its polls over the time from its first poll to its last, summed over the
rounds. The simulator answers each line on its own deadline (a reply is due its wire time
after its request came: one line's wait holds up no other), sleeps to 300 µs before the
deadline and spins the rest, and reckons the time a request came as the moment it woke less
its measured wake-up latency (the mean lateness of its own timed waits, at most 200 µs), but
not before it began to wait.

{four_lines(runs)}

### Where a poll's time goes

One line alone on its own `dravink-sim`, {setting(runs, "BM_RealPathGap", "polls")} state
exchanges per step, each step one thing closer to the tools' way, on one thread; the steps take
turns in rounds of 40 exchanges. The bound is the wire's 12.5 ms for an exchange, and 22.5 ms
with the pause.

{gap(runs)[0]}

{gap(runs)[1]}

### A silent line beside busy ones

What `dravink watch --interval 0` does on a small forecourt: one `dravink-sim --wire-time`
serves two lines on pseudo-terminals of its own, addresses 03 and 07 on line 1 and 01 on
line 3; `cli::LinePollers` polls each line's addresses in turn on the line's own thread,
through the driver (`GetState`, its real 10 ms pause) and the termios port manager, for
{setting(runs, "BM_SilentLine", "seconds")} s. Then the same with a third line, 5, on a
pseudo-terminal that nobody answers, so that each of its polls waits out the reply
time-out. The two arrangements take turns, {setting(runs, "BM_SilentLine", "rounds")} rounds
each; a line's rate is its polls over the time from its first poll to its last, summed over
the rounds.

{silent_line(runs)}

### `scan` of every address

`cli::RunScan` of addresses 0 to 99 on line 1 through the termios port manager, as `dravink
--device 1=PATH scan` runs it: on a pseudo-terminal that nobody answers, and on one that a
`dravink-sim --wire-time` serves with a single dispenser whose replies a delay fault holds
back {setting(runs, "BM_ScanEvery", "slow_ms")} ms beyond their time on the wire. A scan waits
for each reply its time on the wire and {setting(runs, "BM_ScanEvery", "scan_timeout_ms")} ms
more (`--timeout` changes it), so a silent address costs 12.5 + 50 ms and the driver's 10 ms
pause; after the last address it listens up to 250 ms more for a reply still owed.

{scans(runs)}

### `monitor` on a pseudo-terminal

The line monitor's own work, and the program's, on one tap carrying both directions. In the
process: `cli::Monitor` fed a polling host's exchanges with two dispensers (states, and a
fuelling's volume and money), a request and its reply 2 ms apart on its clock, each record
written as its trace lines; the CPU per frame is half an exchange's. The program: `dravink
--json monitor --tap PTY --count N` on a pseudo-terminal, the benchmark writing the same
exchanges on its other side, {setting(runs, "BM_MonitorProgramFlat", "exchanges")} of them as
fast as the terminal takes them, then {setting(runs, "BM_MonitorProgramWire", "exchanges")}
at the wire's {WIRE_BYTES} bytes/s; the program's CPU (`wait4`, user and system) over its
frames, and over the run's time for its share of a core. A run counts only when every
exchange came out as one record without a flag.

{monitor(runs)}
"""


# The sections under Wine and the report's, last and in this order, each
# written by a script of its own (bench/wine_pauses.py, bench/wine_serial.py,
# bench/report_day.py, bench/long_day.py); this report keeps them.
WINE_PAUSES = "## 6. The module's pauses under Wine"
WINE_SERIAL = "## 7. The COM-port manager under Wine"
REPORT_DAY = "## 8. `report` of a day of one line"
LONG_DAY = "## 9. A host's long day under Wine"
KEPT = (WINE_PAUSES, WINE_SERIAL, REPORT_DAY, LONG_DAY)


def split_off_kept(text):
    """text before the first kept section, and the kept sections by heading."""
    starts = sorted((text.find("\n" + h + "\n") + 1, h) for h in KEPT if "\n" + h + "\n" in text)
    if not starts:
        return text, {}
    ends = [at for at, _ in starts[1:]] + [len(text)]
    sections = {h: text[at:end].rstrip("\n") + "\n" for (at, h), end in zip(starts, ends)}
    return text[:starts[0][0]], sections


def joined(before, sections):
    """before, then the kept sections in their order."""
    text = before.rstrip("\n") + "\n" if before.strip() else ""
    for h in KEPT:
        if h in sections:
            text += ("\n" if text else "") + sections[h]
    return text


def read_or_empty(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def write_kept(path, heading, section):
    """Writes section in its place in the document at path, the rest as it is."""
    before, sections = split_off_kept(read_or_empty(path))
    sections[heading] = section
    with open(path, "w") as f:
        f.write(joined(before, sections))


def main():
    context, runs = load(sys.argv[1])
    text = document(context, runs, sys.argv[3] if len(sys.argv) > 3 else "")
    kept = split_off_kept(read_or_empty(sys.argv[2]))[1]
    with open(sys.argv[2], "w") as f:
        f.write(joined(text, kept))
    print(text)


if __name__ == "__main__":
    main()
