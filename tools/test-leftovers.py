#!/usr/bin/env python3
"""Lists and ends what a test run left running: every process whose environment holds the run's
mark (QUELLAR_TEST_RUN=MARK, which ./test.sh sets for ctest and every test and helper inherits),
but this one and its callers. Exits 1 when there was one.

  test-leftovers.py MARK
"""
import os
import signal
import sys


def ancestors():
    pids = set()
    pid = os.getpid()
    while pid > 1:
        pids.add(pid)
        try:
            with open("/proc/%d/stat" % pid, encoding="utf-8", errors="replace") as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            break
    return pids


def marked(mark):
    wanted = ("QUELLAR_TEST_RUN=" + mark).encode()
    callers = ancestors()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in callers:
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as environ:
                if wanted not in environ.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % name, "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        found.append((int(name), command))
    return found


def main():
    if len(sys.argv) != 2 or not sys.argv[1]:
        sys.exit("usage: test-leftovers.py MARK")
    left = marked(sys.argv[1])
    for pid, command in left:
        print("LEFT RUNNING after the tests, now killed: %d %s" % (pid, command))
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
