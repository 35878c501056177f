#!/usr/bin/env python3
"""Writes the seed corpus: replies the driver meets on the line, traces the
replay reads, and the recorded traces of tests/replay as the monitor's taps
heard them."""
import datetime
import glob
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(payload):
    x = 0
    for b in payload:
        x ^= b
    return b"\x02" + payload + bytes([x])


def reply(payload):
    f = frame(payload)
    return bytes([len(f)]) + f


def letter_rows():
    """The rows of the letters' table in src/link/line_facts.h: each letter
    with its request payload length and the fields after its letter."""
    text = open(os.path.join(HERE, "..", "src", "link", "line_facts.h")).read()
    table = text[text.index("kLetters[] = {"):]
    table = table[:table.index("\n};")]
    rows = []
    for row in re.split(r"\n    (?=\{')", table)[1:]:
        m = re.match(r"\{'(.)', (\d+), (\d+)", row)
        if m:
            rows.append((m.group(1), int(m.group(2)), row))
    return rows


def request_of(letter, payload, row):
    """A request of the row's own length at address 01: nozzle 1, a dose of
    10.00 at 45.60 where the row takes them, padded with digits."""
    fields = b""
    if "RequestFields::kDose" in row:
        fields = b"1;001000;4560"
    elif "RequestFields::kNozzle" in row:
        fields = b"1"
    return frame((b"01" + letter.encode() + fields + b"0" * payload)[:payload])


SEEDS = {
    "replies/state_free": bytes([0, 0xC0]) + reply(b"01S10"),
    "replies/state_9": bytes([0, 0xC0]) + reply(b"01S93") + reply(b"01N10"),
    "replies/split_state": bytes([0x86, 0xE2]) + reply(b"01S22"),
    "replies/current": bytes([2, 0xC1]) + reply(b"01L0000000150") + reply(b"01R0000003100"),
    "replies/result": bytes([3, 0xC0]) + reply(b"01T0000001000;000500;0000"),
    "replies/total": bytes([4, 0xC0]) + reply(b"01C3;999999999"),
    "replies/preset": bytes([5, 0xC0]) + reply(b"01V10"),
    "replies/failed_transfer": bytes([0, 0xC0, 0x85]),
    "check_reply/good": bytes([7]) + frame(b"01S10"),
    "check_reply/short": bytes([7]) + frame(b"01S1"),
    "check_reply/no_stx": bytes([7]) + b"\x03" + frame(b"01S10")[1:],
    "check_reply/bad_check": bytes([7]) + frame(b"01S10")[:-1] + b"\x00",
    "check_reply/empty": bytes([0]),
    "sim_request/state": frame(b"01S"),
    "sim_request/dose": frame(b"01V2;002550;4560") + frame(b"01G") + frame(b"01S") + frame(b"01L"),
    "sim_request/money_and_total": frame(b"05M3;050000;4560") + frame(b"05C3") + frame(b"05T"),
    "sim_request/garbage_then_frame": b"\x00\x02\x02xyz" + frame(b"99N") + frame(b"01B"),
}

# A request of every letter of the table, in its order.
SEEDS["sim_request/every_letter"] = b"".join(request_of(*r) for r in letter_rows())

# Lines the trace reader must take apart without a fault: figures that are
# no number a latency can hold.
SEEDS["trace_reader/odd_latencies"] = (
    b"-> 02 30 31 53 52   state query\n<- 02 30 31 53 31 30 53   (latency nan ms)\n"
    b"-> 02 30 31 53 52   state query\n<- 02 30 31 53 31 30 53   (latency 1e300 ms)\n"
    b"-> 02 30 31 53 52   state query\n<- 02 30 31 53 31 30 53   (latency -1e300 ms)\n"
    b"-> 02 30 31 53 52   state query\n<- nothing arrived; late: 02 30   came late, after inf ms\n")
# A lone STX, then silence: a request cut short after its first byte.
SEEDS["monitor/lone_stx"] = bytes([125, 0 << 2 | 0, 1, 2, 20 << 2 | 3, 0])
SEEDS["trace_reader/three_formats"] = (
    b"2026-12-19T06:10:42.112Z /dev/pts/0 -> 02 30 31 53 52   state query\r\n"
    b"2026-12-19T06:10:42.262Z /dev/pts/0 <- 02 30 31 53 31 30 53   status 1\r\n"
    b"/dev/pts/1: -> 02 30 32 53 51\n/dev/pts/1: <- nothing arrived (no answer)\n"
    b"-> 02 30 33 53 50   between-frames\n<- 02\n-> 02 30 33 53 50")


def monitor_seed(path, one_tap):
    """A trace file's frames as the monitor's chunks, at their recorded times:
    the first byte picks the taps and a reply time-out of 249 ms."""
    out = bytearray([124 | one_tap])
    last = None
    for line in open(path):
        parts = line.split(" ", 3)
        if len(parts) < 4 or parts[2] not in ("->", "<-"):
            continue
        at = datetime.datetime.strptime(parts[0], "%Y-%m-%dT%H:%M:%S.%fZ")
        micros = 0 if last is None else int((at - last).total_seconds() * 1e6)
        last = at
        step = min(63, round((micros / 10) ** (1 / 3)))
        text = parts[3].split("   ")[0]
        if text.startswith("nothing"):
            out += bytes([step << 2 | 3, 0])  # only time passing
            continue
        data = bytes(int(h, 16) for h in text.split())
        where = 0 if parts[2] == "->" else 1
        for k in range(0, len(data), 31):
            chunk = data[k:k + 31]
            out += bytes([(step if k == 0 else 0) << 2 | where, len(chunk)]) + chunk
    return bytes(out)


for trace in sorted(glob.glob(os.path.join(HERE, "..", "tests", "replay", "*.trace"))):
    name = os.path.basename(trace)[:-len(".trace")]
    SEEDS[f"monitor/{name}_one_tap"] = monitor_seed(trace, 1)
    SEEDS[f"monitor/{name}_two_taps"] = monitor_seed(trace, 0)

for name, data in SEEDS.items():
    path = os.path.join(HERE, "corpus", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
