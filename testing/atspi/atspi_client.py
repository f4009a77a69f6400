"""What the tests that drive a program over the AT-SPI bus share: a program started on the
display and found on the bus as a screen reader finds it, bounded waits, and one verdict line.

A driver imports this module (its folder put on sys.path), and hands run() a function that
drives the application it found: it checks with check() and wait_for(), and its first failure
ends the run.
"""
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
import pyatspi  # noqa: E402
from gi.repository import Atspi, GLib  # noqa: E402

SKIP = 77
# Every wait is bounded, so that a failure ends the run well within its time limit.
STEP_TIMEOUT = 8.0
POLL = 0.1


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=STEP_TIMEOUT):
    """Polls probe() until it gives something true; fails naming what was awaited."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
        except Exception as error:  # the tree may change under us while the window updates
            last = error
        else:
            if last:
                return last
        time.sleep(POLL)
    raise Failure(f"timed out waiting for {what} (last: {last!r})")


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def run(command, environment, name, drive):
    """Starts command, finds the application called name on the bus and calls drive(process,
    app). Prints PASSED or the first failure and returns the exit status: 0, 1, or SKIP where the
    bus cannot be reached at all."""
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        desktop.childCount
    except Exception as error:
        print(f"SKIPPED: the AT-SPI bus cannot be reached: {error}")
        return SKIP
    process = subprocess.Popen(command, env=environment, stdin=subprocess.DEVNULL)
    try:
        app = wait_for("the program on the AT-SPI bus", lambda: next(
            (a for a in desktop if a is not None and a.name.lower() == name.lower()), None))
        # Names change while the program runs: read them afresh each time.
        app.set_cache_mask(Atspi.Cache.NONE)
        drive(process, app)
    except (Failure, GLib.GError, subprocess.TimeoutExpired, OSError, ValueError) as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        stop(process)
    print("PASSED")
    return 0
