#!/usr/bin/env python3
"""Completes command lines in a real interactive zsh, as Tab does, and prints what was offered.

Usage: zsh_completion.py [--shown] COMPLETION_DIR < LINES

Starts `zsh -f -i` in a pseudo-terminal with COMPLETION_DIR first on fpath and the completion
system loaded, and for each line read (the text before the cursor) presses Tab. Every compadd of
the completion functions is caught, and the matches it offered are noted. Prints one line per
input line: the matches, each once, separated by blanks. With --shown it prints instead the
words of the list zsh shows under the line, in the order shown (row by row), for lines with more
than one match.
"""
import fcntl
import os
import pty
import select
import struct
import sys
import tempfile
import termios
import time

PROMPT = "zsh-ready> "

SETUP = r"""
fpath=({dir} $fpath)
autoload -Uz compinit && compinit -u -D
unsetopt beep
zstyle ':completion:*' menu no
setopt list_rows_first
PS1='{prompt}'
# Catch every match the completion functions add, with whether its group keeps their order.
compadd() {{
  local -a __hits
  builtin compadd -O __hits "$@"
  local __h
  for __h in $__hits; do print -r -- "$__h" >> {out}; done
  builtin compadd "$@"
}}
# Tab completes as ever, then says it is done, so that no key is typed ahead of it (zsh cuts a
# completion short when input is waiting).
__capture_tab() {{
  zle complete-word
  print -r -- done >> {out}.done
}}
zle -N __capture_tab
bindkey '^I' __capture_tab
print -r -- READY
"""


def shown_words(listing):
    """The words of zsh's list, row by row; a row with a description gives its first word."""
    words = []
    for row in listing.replace("\r", "").split("\n"):
        if " -- " in row:
            words.append(row.split()[0])
        else:
            words.extend(row.split())
    return words


def main():
    shown = sys.argv[1] == "--shown"
    completion_dir = os.path.abspath(sys.argv[-1])
    lines = [l.rstrip("\n") for l in sys.stdin]
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "matches")
        pid, fd = pty.fork()
        if pid == 0:
            # Wide enough that every list fits a row or is one word a row.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
            os.chdir(os.environ.get("COMPLETION_CWD", "."))
            env = {"HOME": scratch, "TERM": "dumb", "PATH": os.environ["PATH"]}
            os.execvpe("zsh", ["zsh", "-f", "-i"], env)
        seen = b""

        def pump():
            nonlocal seen
            ready, _, _ = select.select([fd], [], [], 0.01)
            if ready:
                try:
                    seen += os.read(fd, 65536)
                except OSError:
                    pass

        def wait_until_done(count, seconds=10):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                pump()
                try:
                    with open(out + ".done") as f:
                        if len(f.readlines()) >= count:
                            return
                except OSError:
                    pass
            sys.stderr.write(f"zsh did not finish a completion:\n{seen.decode('latin-1')}\n")
            sys.exit(1)

        def wait_for(text, seconds=10, start=0):
            deadline = time.monotonic() + seconds
            while text not in seen[start:] and time.monotonic() < deadline:
                pump()
            if text not in seen[start:]:
                sys.stderr.write(f"zsh gave no {text!r}:\n{seen.decode('latin-1')}\n")
                sys.exit(1)

        os.write(fd, SETUP.format(dir=completion_dir, out=out, prompt=PROMPT).encode())
        wait_for(b"\nREADY")
        for number, line in enumerate(lines):
            open(out, "w").close()
            mark = len(seen)
            os.write(fd, line.encode() + b"\t")
            wait_until_done(number + 1)
            if shown:
                # The list comes between the line as typed and the prompt drawn again below it.
                wait_for(b"\n" + PROMPT.encode() + line.encode(), start=mark)
                after = seen[mark:].decode("latin-1")
                redrawn = after.find("\n" + PROMPT)
                first = after.find("\n")
                listing = after[first + 1:redrawn] if 0 <= first < redrawn else ""
            # Ctrl-U empties the line; the marker shows that zsh has read everything typed.
            marker = f"DONE{number}".encode()
            os.write(fd, b"\x15print -r -- " + marker + b"\n")
            wait_for(b"\n" + marker)
            if shown:
                print(" ".join(shown_words(listing)))
                continue
            with open(out) as f:
                found = []
                for match in (l.rstrip("\n") for l in f):
                    if match and match not in found:
                        found.append(match)
            print(" ".join(found))
        os.write(fd, b"exit\n")
        os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
