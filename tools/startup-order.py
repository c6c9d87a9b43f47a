#!/usr/bin/env python3
"""Writes platform/linux/StartupOrder.ld: the functions one start and stop of the client runs,
listed so that the link places them side by side ahead of the rest of the code.

Usage: tools/startup-order.py [build folder]
Runs the built client once under valgrind's callgrind (Debian package valgrind), keeps the
functions the program itself defines, in the order callgrind first lists them, and writes a linker
script that the client's link adds to the default one. A start touches about a tenth of the code;
scattered, that tenth spreads over almost every page, and each page read at start is a page fault
and resident memory. Run it again after large changes to the start-up path: names that no longer
exist match nothing, and functions new to the path stay where they were, so a stale list only
costs locality.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUTPUT = os.path.join(ROOT, "platform", "linux", "StartupOrder.ld")
HEADER = """\
/* Written by tools/startup-order.py: the functions one start and stop of the client runs, placed
   side by side ahead of the rest of the code (every function has a section of its own), so that
   starting reads few pages of code. Added to the default linker script. */
SECTIONS
{
  .text.startup_order :
  {
    *crt1.o(.text)
    *(.text.startup .text.startup.*)
"""
FOOTER = """\
  }
}
INSERT BEFORE .text;
"""


def defined_functions(program):
    """The names of the functions the program defines (its own code, not the shared libraries')."""
    listing = subprocess.run(["nm", "--defined-only", program], check=True, capture_output=True, text=True)
    names = set()
    for line in listing.stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in "tTwW":
            names.add(fields[2])
    return names


def functions_run(program):
    """The mangled names of the functions a run with no arguments enters, first listed first."""
    with tempfile.TemporaryDirectory() as folder:
        profile = os.path.join(folder, "callgrind.out")
        run = subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={profile}",
            program], capture_output=True, cwd=folder)
        # 1 is the client stopping its services again for want of an application host: the start
        # and stop still ran.
        if run.returncode not in (0, 1):
            sys.exit(f"{program} failed under callgrind with status {run.returncode}")
        names = []
        seen = set()
        with open(profile) as lines:
            for line in lines:
                match = re.match(r"c?fn=\(\d+\) (\S+)", line)
                if match and match.group(1) not in seen:
                    seen.add(match.group(1))
                    names.append(match.group(1))
        return names


def section_names(name):
    """The sections the function's code can sit in. A thunk shares the section of the function it
    adjusts for, and a complete-object constructor or destructor (C1, D1) is an alias of the
    base-object one (C2, D2), whose name the section carries; main and functions run only at start
    lie in .text.startup sections."""
    names = [name]
    target = re.sub(r"^_ZT(?:hn?\d+_|vn?\d+_n?\d+_)", "_Z", name)
    for candidate in (target, re.sub(r"([CD])1([EI])", r"\g<1>2\2", target)):
        if candidate not in names:
            names.append(candidate)
    return [f"{prefix}.{n}" for n in names for prefix in (".text", ".text.startup")]


def main():
    if not shutil.which("valgrind"):
        sys.exit("startup-order.py needs valgrind (apt-get install valgrind)")
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    program = os.path.abspath(os.path.join(build, "platform", "linux", "quellartv"))
    own = defined_functions(program)
    names = [name for name in functions_run(program) if name in own and re.fullmatch(r"[A-Za-z0-9_.$]+", name)]
    with open(OUTPUT, "w") as script:
        script.write(HEADER)
        for name in names:
            script.write(f"    *({' '.join(section_names(name))})\n")
        script.write(FOOTER)
    print(f"{len(names)} functions written to {os.path.relpath(OUTPUT, ROOT)}")


if __name__ == "__main__":
    main()
