#!/usr/bin/python3
"""The host a user would write with pyserial: the state request to address 01,
its 7-byte reply read and checked, COUNT times after a short warm-up.

Usage: pyserial_host.py DEVICE COUNT
Prints: count bad rtt_sum_s rtt_median_s user_s sys_s
"""
import resource
import statistics
import sys
import time

import serial

FRAME = bytes([0x02, 0x30, 0x31, 0x53, 0x52])
WARM_UP = 20


def good(reply):
    if len(reply) != 7 or reply[0] != 0x02:
        return False
    check = 0
    for b in reply[1:6]:
        check ^= b
    return check == reply[6]


def exchange(port):
    port.write(FRAME)
    return good(port.read(7))


def main():
    device, count = sys.argv[1], int(sys.argv[2])
    port = serial.Serial(device, 9600, timeout=0.15)
    for _ in range(WARM_UP):
        exchange(port)
    times = []
    bad = 0
    before = resource.getrusage(resource.RUSAGE_SELF)
    for _ in range(count):
        start = time.perf_counter()
        ok = exchange(port)
        times.append(time.perf_counter() - start)
        bad += not ok
    after = resource.getrusage(resource.RUSAGE_SELF)
    port.close()
    print(count, bad, sum(times), statistics.median(times),
          after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime)


if __name__ == "__main__":
    main()
