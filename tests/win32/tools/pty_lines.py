#!/usr/bin/env python3
"""Pseudo-terminals for the COM ports of the Wine-run tests.

Usage: pty_lines.py PATHS FLAKY_LINK

Writes to PATHS one "role path" a line, then serves until killed:
  served-host  the port the test opens; joined like a null-modem cable to
  served-sim   the port a dispenser simulator serves;
  silent       a port that takes every byte and never answers;
  short        a port that answers each state request (5 bytes) with the
               first 4 bytes of a state reply only;
  elsewhere    a port that answers each 5 bytes with the state reply of
               address 01, whatever address was asked (a late reply of
               another dispenser on a multi-drop line looks so);
  format       a port that answers each 5 bytes with the line format its
               program set, as termios holds it: speed, data bits, parity,
               stop bits in 10 bytes ("  9600 8N1");
  flaky        a port that answers a state request as a free dispenser;
               to address 98 with 3 bytes of noise after the reply; to
               address 99 it vanishes: FLAKY_LINK (a symlink, made here)
               points at a new pty, then the old one is closed, as a USB
               adapter plugged in again comes back.
Every slave stays open here as well, so that a port outlives the programs
that open and close it, and is raw from the start (no echo).
"""
import os
import pty
import select
import sys
import termios
import tty


def pair():
    master, slave = pty.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def relink(link, target):
    os.symlink(target, link + ".new")
    os.replace(link + ".new", link)


def state_reply(payload):
    check = 0
    for b in payload:
        check ^= b
    return b"\x02" + payload + bytes([check])


SPEEDS = {getattr(termios, f"B{n}"): n for n in (1200, 2400, 4800, 9600, 19200, 38400, 57600,
                                                  115200)}


def line_format(slave):
    cflag, speed = termios.tcgetattr(slave)[2], termios.tcgetattr(slave)[5]
    bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    parity = "N" if not cflag & termios.PARENB else "O" if cflag & termios.PARODD else "E"
    stop = 2 if cflag & termios.CSTOPB else 1
    return f"{SPEEDS.get(speed, 0):>6} {bits}{parity}{stop}".encode()


def main():
    host, sim, silent, short, fmt = pair(), pair(), pair(), pair(), pair()
    elsewhere = pair()
    paths = sys.argv[1]
    with open(paths + ".part", "w") as out:
        for role, p in (("served-host", host), ("served-sim", sim), ("silent", silent),
                        ("short", short), ("format", fmt), ("elsewhere", elsewhere)):
            out.write(f"{role} {p[2]}\n")
    flaky = pair()
    link = sys.argv[2]
    relink(link, flaky[2])
    os.rename(paths + ".part", paths)  # whole, or not there

    peer = {host[0]: sim[0], sim[0]: host[0]}
    pending = b""
    masters = [host[0], sim[0], silent[0], short[0], fmt[0], flaky[0], elsewhere[0]]
    format_pending = b""
    elsewhere_pending = b""
    flaky_pending = b""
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
            elif fd == elsewhere[0]:
                elsewhere_pending += data
                while len(elsewhere_pending) >= 5:
                    elsewhere_pending = elsewhere_pending[5:]
                    os.write(fd, state_reply(b"01S10"))
            elif fd == fmt[0]:
                format_pending += data
                while len(format_pending) >= 5:
                    format_pending = format_pending[5:]
                    os.write(fd, line_format(fmt[1]))
            elif fd == flaky[0]:
                flaky_pending += data
                while len(flaky_pending) >= 5:
                    request, flaky_pending = flaky_pending[:5], flaky_pending[5:]
                    if request[1:4] == b"99S":
                        # The new one under the name before the old one
                        # hangs up: a program that opens the name again at
                        # once never meets the old one, nor no device.
                        gone, flaky = flaky, pair()
                        relink(link, flaky[2])
                        masters.remove(fd)
                        masters.append(flaky[0])
                        os.close(gone[1])
                        os.close(fd)
                        flaky_pending = b""
                        break
                    reply = state_reply(request[1:3] + b"S10")
                    if request[1:4] == b"98S":
                        reply += b"\x02\x30\x31"
                    os.write(fd, reply)


if __name__ == "__main__":
    main()
