#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal of its own (its controlling terminal)
and types the given answers at its prompts, one each time the terminal shows
text that ends in ": ". Prints everything the terminal showed, and exits with
the command's exit code.

  answer_on_terminal.py [--answer TEXT]... -- COMMAND [ARGUMENT]...
"""
import os
import pty
import select
import sys
import time


def main():
    args = sys.argv[1:]
    answers = []
    while args and args[0] == "--answer":
        answers.append(args[1])
        args = args[2:]
    if not args or args[0] != "--":
        sys.exit("usage: answer_on_terminal.py [--answer TEXT]... -- COMMAND...")
    command = args[1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown = b""
    since_answer = b""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        since_answer += chunk
        if answers and since_answer.endswith(b": "):
            os.write(fd, answers.pop(0).encode() + b"\n")
            since_answer = b""
    _, status = os.waitpid(pid, 0)
    sys.stdout.write(shown.decode(errors="replace"))
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
