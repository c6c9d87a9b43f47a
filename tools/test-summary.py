#!/usr/bin/env python3
"""Sums the GoogleTest results of a ctest run from its log (Testing/Temporary/LastTest.log).

ctest runs each test program as a few shards, so its own summary counts shards; this prints the
tests: "Tests: N passed, M failed". A test that started and never ended (its shard crashed or ran
out of time) counts as failed. Exits 1 when a test failed.

  test-summary.py LOG
"""
import re
import sys

RESULT = re.compile(r"\[ {7}OK \] (\S+) \(\d+ ms\)$|\[  FAILED  \] (\S+?)(?:, where .*)? \(\d+ ms\)$"
                    r"|\[  SKIPPED \] (\S+) \(\d+ ms\)$")
STARTED = re.compile(r"\[ RUN      \] (\S+)$")
TESTING = re.compile(r"^\d+/\d+ Testing: (.+)$")


def summarise(lines):
    passed, failed, skipped = 0, [], 0
    running = set()
    shard = ""

    def close_output():
        for name in sorted(running):
            failed.append(f"{name} (did not end: {shard})")
        running.clear()

    for line in lines:
        line = line.rstrip("\n")
        testing = TESTING.match(line)
        if testing:
            shard = testing.group(1)
        if line == "<end of output>":
            close_output()
            continue
        started = STARTED.search(line)
        if started:
            running.add(started.group(1))
            continue
        result = RESULT.search(line)
        if result:
            ok, bad, skip = result.groups()
            name = ok or bad or skip
            running.discard(name)
            if ok:
                passed += 1
            elif bad:
                failed.append(bad)
            else:
                skipped += 1
    close_output()
    return passed, failed, skipped


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test-summary.py LOG")
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        passed, failed, skipped = summarise(log)
    for name in failed:
        print(f"FAILED: {name}")
    line = f"Tests: {passed} passed, {len(failed)} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
