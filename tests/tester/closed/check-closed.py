#!/usr/bin/python3
"""Builds, in a build folder, the object libraries of tests/tester/closed/ (each a file of that
folder compiled as a file of one room above the tester): the one that uses the vocabulary must
compile, and every other must fail with the compiler's reason given for it.

check-closed.py BUILD_FOLDER TARGET EXPECTED [TARGET EXPECTED ...]; EXPECTED "compiles", or texts
separated by "|" of which the compiler's output must hold one (GCC's words, then Clang's)."""

import subprocess
import sys


def main():
    build, pairs = sys.argv[1], sys.argv[2:]
    failures = 0
    for target, expected in zip(pairs[0::2], pairs[1::2]):
        run = subprocess.run(["cmake", "--build", build, "--target", target],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if expected == "compiles":
            good = run.returncode == 0
        else:
            good = run.returncode != 0 and any(text in run.stdout for text in expected.split("|"))
        print(("ok" if good else "FAIL") + f": {target}: {expected}")
        if not good:
            failures += 1
            print(run.stdout[-3000:])
    total = len(pairs) // 2
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
