#!/usr/bin/env python3
"""Pseudo-terminals for the COM ports of the Wine-run tests.

Writes to the file given, one "role path" a line, then serves until killed:
  served-host  the port the test opens; joined like a null-modem cable to
  served-sim   the port a dispenser simulator serves;
  silent       a port that takes every byte and never answers;
  short        a port that answers each state request (5 bytes) with the
               first 4 bytes of a state reply only.
Every slave stays open here as well, so that a port outlives the programs
that open and close it, and is raw from the start (no echo).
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
    host, sim, silent, short = pair(), pair(), pair(), pair()
    paths = sys.argv[1]
    with open(paths + ".part", "w") as out:
        for role, p in (("served-host", host), ("served-sim", sim), ("silent", silent),
                        ("short", short)):
            out.write(f"{role} {p[2]}\n")
    os.rename(paths + ".part", paths)  # whole, or not there

    peer = {host[0]: sim[0], sim[0]: host[0]}
    pending = b""
    masters = [host[0], sim[0], silent[0], short[0]]
    while True:
        ready, _, _ = select.select(masters, [], [])
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue  # no slave open just now
            if fd in peer:
                os.write(peer[fd], data)
            elif fd == short[0]:
                pending += data
                while len(pending) >= 5:
                    pending = pending[5:]
                    os.write(fd, b"\x0201S")


if __name__ == "__main__":
    main()
