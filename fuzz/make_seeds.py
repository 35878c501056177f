#!/usr/bin/env python3
"""Writes the seed corpus: replies the driver meets on the line."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(payload):
    x = 0
    for b in payload:
        x ^= b
    return b"\x02" + payload + bytes([x])


def reply(payload):
    f = frame(payload)
    return bytes([len(f)]) + f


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

for name, data in SEEDS.items():
    path = os.path.join(HERE, "corpus", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
