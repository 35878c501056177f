#!/usr/bin/env python3
"""A line between a host and a dispenser on pseudo-terminals, tapped.

Usage: tap_relay.py PATHS

Writes to PATHS one "role path" a line (host, dispenser, tap), then serves
until killed: every byte from the host goes to the dispenser and every byte
from the dispenser to the host, each also to the tap as it passes, as one
receive-only adapter hears a half-duplex line. Nothing that is written on the
tap goes anywhere. Every slave stays open here as well, raw from the start.
"""
import os
import pty
import select
import sys
import tty


def pair():
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def main():
    host, dispenser, tap = pair(), pair(), pair()
    paths = sys.argv[1]
    with open(paths + ".part", "w") as out:
        for role, p in (("host", host), ("dispenser", dispenser), ("tap", tap)):
            out.write(f"{role} {p[2]}\n")
    os.rename(paths + ".part", paths)  # whole, or not there
    peer = {host[0]: dispenser[0], dispenser[0]: host[0]}
    while True:
        ready, _, _ = select.select([host[0], dispenser[0], tap[0]], [], [])
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue  # no slave open just now
            if fd in peer:
                os.write(tap[0], data)
                os.write(peer[fd], data)


if __name__ == "__main__":
    main()
