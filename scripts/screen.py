#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal of a fixed size and prints the screen
it leaves, as text: a capture of what a terminal window would show.

Usage: screen.py ROWS COLUMNS COMMAND [ARGS...]

Understands what dravink draws with, and what Wine's console makes of the
console functions: printable text, CR, LF, ESC[K, ESC[J, ESC[nF and ESC[nA
(up n lines), ESC[nC (forward), ESC[r;cH (to a place); colours and the
cursor's visibility are dropped. Exits with the command's status.
"""
import os
import pty
import re
import struct
import sys
import termios
import fcntl

rows, columns = int(sys.argv[1]), int(sys.argv[2])
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[3], sys.argv[3:])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
data = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
_, status = os.waitpid(pid, 0)

screen = [""]
row = col = 0
for token in re.findall(rb"\x1b\[[0-9;?]*[A-Za-z]|\r|\n|[^\x1b\r\n]+", data):
    if token == b"\r":
        col = 0
    elif token == b"\n":
        row += 1
        if row == len(screen):
            screen.append("")
    elif token.startswith(b"\x1b["):
        command, number = token[-1:], token[2:-1]
        n = int(number) if number.isdigit() else 1
        if command in (b"F", b"A"):
            row = max(0, row - n)
            if command == b"F":
                col = 0
        elif command == b"C":
            col += n
        elif command == b"H":  # row;column from 1, on the visible screen
            parts = [int(p) if p.isdigit() else 1 for p in number.split(b";")] + [1, 1]
            row = max(0, len(screen) - rows) + parts[0] - 1
            col = parts[1] - 1
            while row >= len(screen):
                screen.append("")
        elif command == b"K":
            screen[row] = screen[row][:col]
        elif command == b"J":
            screen[row] = screen[row][:col]
            del screen[row + 1:]
    else:
        text = token.decode("utf-8", "replace")
        line = screen[row].ljust(col)
        screen[row] = line[:col] + text + line[col + len(text):]
        col += len(text)
print("\n".join(line.rstrip() for line in screen[-rows:]).rstrip("\n"))
sys.exit(os.waitstatus_to_exitcode(status))
