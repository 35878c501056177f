#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal of a fixed size and prints the screen
it leaves, as text: a capture of what a terminal window would show.

Usage: screen.py ROWS COLUMNS [--colours] COMMAND [ARGS...]

Understands what dravink draws with, and what Wine's console makes of the
console functions: printable text, CR, LF, ESC[K, ESC[J, ESC[nF and ESC[nA
(up n lines), ESC[nC (forward), ESC[r;cH (to a place). Colours and the
cursor's visibility are dropped, or with --colours kept: a coloured run as
<red>text</red> (bright or not), and a last line "cursor visible" or
"cursor hidden". Ends when the command has ended and its output is drained
(what it leaves running, such as Wine's own programs, may hold the terminal
open). Exits with the command's status.
"""
import fcntl
import os
import pty
import re
import select
import struct
import sys
import termios

COLOURS = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"]

rows, columns = int(sys.argv[1]), int(sys.argv[2])
command = sys.argv[3:]
colours = command[:1] == ["--colours"]
if colours:
    command = command[1:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(command[0], command)
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
data = b""
status = None
while True:
    ready, _, _ = select.select([fd], [], [], 0.5)
    if ready:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    elif status is not None:
        break
    if status is None:
        ended, code = os.waitpid(pid, os.WNOHANG)
        if ended:
            status = code
if status is None:
    _, status = os.waitpid(pid, 0)

BLANK = (" ", None)
screen = [[]]  # rows of (character, colour) cells
row = col = 0
colour = None
visible = True


def fit(line, width):
    return line + [BLANK] * (width - len(line))


for token in re.findall(rb"\x1b\[[0-9;?]*[A-Za-z]|\r|\n|[^\x1b\r\n]+", data):
    if token == b"\r":
        col = 0
    elif token == b"\n":
        row += 1
        if row == len(screen):
            screen.append([])
    elif token.startswith(b"\x1b["):
        letter, number = token[-1:], token[2:-1]
        n = int(number) if number.isdigit() else 1
        if letter in (b"F", b"A"):
            row = max(0, row - n)
            if letter == b"F":
                col = 0
        elif letter == b"C":
            col += n
        elif letter == b"H":  # row;column from 1, on the visible screen
            parts = [int(p) if p.isdigit() else 1 for p in number.split(b";")] + [1, 1]
            row = max(0, len(screen) - rows) + parts[0] - 1
            col = parts[1] - 1
            while row >= len(screen):
                screen.append([])
        elif letter == b"K":
            screen[row] = screen[row][:col]
        elif letter == b"J":
            screen[row] = screen[row][:col]
            del screen[row + 1:]
        elif letter == b"m":
            for p in number.split(b";") or [b""]:
                code = int(p) if p.isdigit() else 0
                if code == 0 or code == 39:
                    colour = None
                elif 30 <= code <= 37 or 90 <= code <= 97:
                    colour = COLOURS[code % 10]
        elif number == b"?25":
            visible = letter == b"h"
    else:
        text = [(c, colour) for c in token.decode("utf-8", "replace")]
        line = fit(screen[row], col)
        screen[row] = line[:col] + text + line[col + len(text):]
        col += len(text)


def shown(line):
    out, now = "", None
    for c, cell in line:
        if colours and cell != now:
            out += (f"</{now}>" if now else "") + (f"<{cell}>" if cell else "")
            now = cell
        out += c
    if now:
        out += f"</{now}>"
    return out.rstrip()


lines = [shown(line) for line in screen[-rows:]]
text = "\n".join(lines).rstrip("\n")
if colours:
    text += "\ncursor " + ("visible" if visible else "hidden")
print(text)
sys.exit(os.waitstatus_to_exitcode(status))
