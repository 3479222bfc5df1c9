#!/usr/bin/env python3
"""Types with an installed keyquill as a person would, in a terminal of 80 columns.

Usage: installed_run.py KEYQUILL HOME [--user NAME] [--log FILE]   register ada, type a block
       installed_run.py --start KEYQUILL HOME                       the README's first start, twice

The first form runs `KEYQUILL mkuser ada` in a pseudo-terminal with HOME and TERM=xterm, answers
the welcome screens, picks lesson 1 at the prompt, types every line of the first block correctly,
and quits with Tab once the next block shows. The second runs `KEYQUILL start` in a fresh HOME:
the welcome screens are answered, the login name is registered and lesson 1 shows; then it runs
`KEYQUILL start` again, which must go straight to lesson 1 without any offer to erase the history.
Each key is written only when keyquill is blocked reading the terminal with echo and line editing
off, so that none is read in the wrong mode. Exits 0 when every run ended as it should; otherwise
prints what the terminal showed. With --user NAME the first form runs as that user (which needs
root); with --log FILE everything the terminal showed is written to FILE as well.
"""
import argparse
import fcntl
import os
import pty
import pwd
import re
import select
import struct
import sys
import termios
import time

RAW_OFF = termios.ECHO | termios.ICANON
PRACTICE_ROW = re.compile(rb"(?:\033\[0m|\033\[34m)([ -~]{78,79})\r?\n$")


class Run:
    def __init__(self, program, home, args, user=None):
        self.out = b""
        self.seen = b""
        self.status = None
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
            if user:
                account = pwd.getpwnam(user)
                os.setgroups([])
                os.setgid(account.pw_gid)
                os.setuid(account.pw_uid)
            env = {"HOME": home, "TERM": "xterm", "PATH": "/usr/bin:/bin"}
            os.execve(program, [program] + args, env)

    def pump(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if ready:
            try:
                got = os.read(self.fd, 65536)
            except OSError:
                return
            self.out += got
            self.seen += got

    def ended(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def reading(self, raw):
        try:
            with open(f"/proc/{self.pid}/syscall") as f:
                fields = f.read().split()
        except OSError:
            return False
        if fields[:2] != ["0", "0x0"]:
            return False
        is_raw = termios.tcgetattr(self.fd)[3] & RAW_OFF == 0
        return is_raw or not raw

    def wait_reading(self, raw, seconds=15):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self.ended():
            if self.reading(raw):
                # The check and the write are not one step: let the read settle.
                self.pump(0.002)
                if self.reading(raw):
                    return
            self.pump(0.002)
        self.give_up("keyquill did not wait for a key")

    def wait_for(self, text, seconds=15):
        deadline = time.monotonic() + seconds
        while text not in self.out and time.monotonic() < deadline:
            self.pump(0.05)
        if text not in self.out:
            self.give_up(f"no {text!r} came")

    def send(self, data, raw=True):
        self.wait_reading(raw)
        os.write(self.fd, data)

    def practice_line(self):
        self.wait_reading(True)
        for _ in range(100):
            found = PRACTICE_ROW.search(self.out)
            if found:
                return found.group(1)[:78]
            self.pump(0.05)
        self.give_up("the row above the cursor is no practice line")

    def wait_exit(self, seconds=30):
        deadline = time.monotonic() + seconds
        while not self.ended() and time.monotonic() < deadline:
            self.pump(0.05)
        if self.status is None:
            os.kill(self.pid, 9)
            self.give_up("keyquill did not end")
        self.pump(0)
        return self.status

    def give_up(self, why):
        sys.stderr.write(f"FAIL: {why}\nterminal:\n{self.out.decode('latin-1')}\n")
        self.keep_log()
        sys.exit(1)

    def keep_log(self):
        if LOG:
            with open(LOG, "wb") as f:
                f.write(self.seen)


LOG = None


def answer_welcome(run):
    run.wait_for(b"WELCOME!!!")
    for answer in (b"n\n", b"\n", b"n\n", b"\n"):
        run.send(answer, raw=False)


def type_a_block(program, home, user=None):
    run = Run(program, home, ["mkuser", "ada"], user)
    answer_welcome(run)
    run.wait_for(b"ADA written with success")
    run.wait_for(b"Enter command >>")
    run.send(b"select 1\n", raw=False)
    for line in range(4):
        text = run.practice_line()
        for key in text:
            run.send(bytes([key]))
        run.out = b""  # the next practice line is looked for in what comes after this one
        if line == 3:
            # A block of a second or more has finite figures in its report.
            time.sleep(1.1)
        run.send(b"\n")
    run.practice_line()
    run.send(b"\t")
    status = run.wait_exit()
    if status != 0:
        run.give_up(f"keyquill ended with status {status}")
    run.keep_log()
    print("installed run: one block typed and reported")


def start_twice(program, home):
    name = pwd.getpwuid(os.getuid()).pw_name.upper().encode()
    lesson_1 = None
    for first in (True, False):
        run = Run(program, home, ["start"])
        if first:
            answer_welcome(run)
            run.wait_for(name + b" written with success")
        line = run.practice_line()
        if b"WARNING" in run.out or b"erased" in run.out:
            run.give_up("a start offered to erase the history")
        if not first and b"WELCOME!!!" in run.out:
            run.give_up("the second start showed the welcome screens again")
        # Lesson 1's first line both times, but for the symbols drawn from the clock.
        shape = bytes(c if c not in b"!\"#$%&'()*+,-." else 0 for c in line)
        if lesson_1 is not None and shape != lesson_1:
            run.give_up(f"the second start showed another lesson: {line!r}")
        lesson_1 = shape
        run.send(b"\t")
        status = run.wait_exit()
        if status != 0:
            run.give_up(f"keyquill start ended with status {status}")
    with open(os.path.join(home, "keyQuill", "speed", "user_speed.info"), "rb") as history:
        head = history.readline()
    if head != name + b"\n":
        sys.stderr.write(f"FAIL: the history begins {head!r}, not the login name\n")
        sys.exit(1)
    print("installed start: registered by the login name, then lesson 1 twice")


def main():
    global LOG
    if sys.argv[1] == "--start":
        start_twice(sys.argv[2], sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("home")
    parser.add_argument("--user")
    parser.add_argument("--log")
    options = parser.parse_args()
    LOG = options.log
    type_a_block(options.program, options.home, options.user)


if __name__ == "__main__":
    main()
