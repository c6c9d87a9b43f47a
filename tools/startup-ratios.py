#!/usr/bin/env python3
"""Times the client from start to exit beside an empty C++ program and compares their peak memory.

Usage: tools/startup-ratios.py [build folder] [runs]
Both programs run alternately (the client with no arguments: it starts the services and stops
them again); the medians of the wall times and of the peak resident sizes are compared as ours/peer.
The peak is the program's own (VmHWM read at its exit through ptrace), not the launcher's: the
rusage of a spawned child also counts the memory of the process it was spawned from.
"""
import ctypes
import os
import signal
import statistics
import sys
import time

PTRACE_TRACEME = 0
PTRACE_CONT = 7
PTRACE_SETOPTIONS = 0x4200
PTRACE_O_TRACEEXIT = 0x40
PTRACE_EVENT_EXIT = 6

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long

# A finished run: 0, or 1 when the client stopped its services again for want of an application
# host (its start and stop ran all the same).
FINISHED = (0, 1)


def timed_run(path):
    """Wall time in microseconds of one run with no arguments."""
    start = time.perf_counter()
    pid = os.posix_spawn(path, [path], os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = (time.perf_counter() - start) * 1e6
    if os.waitstatus_to_exitcode(status) not in FINISHED:
        sys.exit(f"{path} failed with status {status}")
    return elapsed


def peak_of_run(path):
    """The peak resident size in KB of one run, read when the program exits."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        libc.ptrace(PTRACE_TRACEME, 0, None, None)
        os.execv(path, [path])
    _, status = os.waitpid(pid, 0)  # stopped at the exec
    libc.ptrace(PTRACE_SETOPTIONS, pid, None, ctypes.c_void_p(PTRACE_O_TRACEEXIT))
    libc.ptrace(PTRACE_CONT, pid, None, None)
    peak = None
    while True:
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            break
        if os.WIFSTOPPED(status) and status >> 8 == (signal.SIGTRAP | (PTRACE_EVENT_EXIT << 8)):
            with open(f"/proc/{pid}/status") as fields:
                for line in fields:
                    if line.startswith("VmHWM:"):
                        peak = int(line.split()[1])
        libc.ptrace(PTRACE_CONT, pid, None, None)
    if peak is None or os.waitstatus_to_exitcode(status) not in FINISHED:
        sys.exit(f"{path} failed with status {status}")
    return peak


def run_once(path):
    return timed_run(path), peak_of_run(path)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    programs = {
        "ours": os.path.join(build, "platform", "linux", "quellartv"),
        "peer": os.path.join(build, "bench", "empty_program"),
    }
    samples = {name: ([], []) for name in programs}
    for _ in range(runs):
        for name, path in programs.items():
            elapsed, peak = run_once(path)
            samples[name][0].append(elapsed)
            samples[name][1].append(peak)
    medians = {name: (statistics.median(t), statistics.median(m)) for name, (t, m) in samples.items()}
    print(f"{'case':24} {'ours':>10} {'peer':>10} {'ours/peer':>10}")
    for index, (label, unit) in enumerate((("start to exit", "us"), ("peak memory", "KB"))):
        ours = medians["ours"][index]
        peer = medians["peer"][index]
        print(f"{label + ' (' + unit + ')':24} {ours:10.0f} {peer:10.0f} {ours / peer:10.2f}")


if __name__ == "__main__":
    main()
