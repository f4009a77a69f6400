#!/usr/bin/env python3
"""Drives korvan12-scope --sim as a technician with only a keyboard does, and reads it as an
assistive client does, over the AT-SPI bus alone, on a real X display.

Every control of the window has a name a screen reader can say. Then, by keys alone: the trace
rolls (the sample count grows), T catches one period of input A's sine (8 s) and the Frequency
readout says 0.1250 Hz, Ctrl+E exports what is shown as CSV and as PNG through the save dialog,
Ctrl+C puts its picture on the display's clipboard as a PNG (read back with xclip), C shows the
cursors and their readings, Ctrl+Q closes the window and releases the port.

Usage: drive_scope.py PROGRAM WORK_FOLDER
Exit 0 when every check holds, 1 on the first that fails, 77 when the AT-SPI bus cannot be reached.
"""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing", "atspi"))
import pyatspi  # noqa: E402
from atspi_client import STEP_TIMEOUT, check, descendants, run, wait_for  # noqa: E402
from gi.repository import Atspi  # noqa: E402

# The sine's period is 8 s: its next rising edge comes within 8 s, and the capture of the 10 s
# span ends 9 s after it.
CAPTURE_TIMEOUT = 25.0

CONTROL_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT,
                 pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
                 pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU}


def by_name(frame, role, name):
    found = [n for n in descendants(frame) if n.getRole() == role and n.name == name]
    check(len(found) == 1, f"{len(found)} parts of role {role} named {name!r}")
    return found[0]


GROUPS = {"Acquisition", "Output", "Trigger", "Cursors", "Measurements"}


def labelled_by(node):
    return [target.name for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]


def readout(frame, caption):
    """A reading: the label its caption labels; its name is the value it shows."""
    found = [n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_LABEL
             and caption in labelled_by(n) and n.name != caption]
    check(len(found) == 1, f"{len(found)} readings labelled {caption!r}")
    return found[0]


def text_of(node):
    return node.name


def key(symbol, modifiers=0):
    """A key as a client sends it through the registry, with the modifiers (an X modifier mask)
    locked around it."""
    if modifiers:
        Atspi.generate_keyboard_event(modifiers, None, Atspi.KeySynthType.LOCKMODIFIERS)
    pyatspi.Registry.generateKeyboardEvent(symbol, None, pyatspi.KEY_SYM)
    if modifiers:
        Atspi.generate_keyboard_event(modifiers, None, Atspi.KeySynthType.UNLOCKMODIFIERS)
    time.sleep(0.2)


def type_text(text):
    for character in text:
        key(ord(character))


# X's modifier masks, and key symbols.
SHIFT, CONTROL = 1, 4
RETURN, ESCAPE = 0xFF0D, 0xFF1B


def png_size(path):
    with open(path, "rb") as picture:
        head = picture.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    return struct.unpack(">II", head[16:24])


def clipboard(target, environment):
    """What the display's CLIPBOARD selection offers as target, read as a pasting program reads
    it (xclip asks the selection's owner); None while nothing offers it."""
    done = subprocess.run(["xclip", "-selection", "clipboard", "-t", target, "-o"],
                          capture_output=True, env=environment, timeout=10, check=False)
    return done.stdout if done.returncode == 0 else None


def showing_controls(frame):
    return [node for node in descendants(frame) if node.getRole() in CONTROL_ROLES
            and node.getState().contains(pyatspi.STATE_SHOWING)]


def export(frame_of, app, path):
    """Ctrl+E, the file's name typed into the save dialog, Return."""
    key(ord("e"), CONTROL)
    dialog = wait_for("the save dialog", lambda: next(
        (n for n in app if n is not None and n.getRole() == pyatspi.ROLE_DIALOG
         and n.name.startswith("Export")), None))
    name = wait_for("the dialog's file name field", lambda: next(
        (n for n in descendants(dialog) if n.getRole() == pyatspi.ROLE_TEXT
         and n.getState().contains(pyatspi.STATE_FOCUSED)), None))
    name.queryEditableText().setTextContents(path)
    key(RETURN)
    wait_for(f"{path} written", lambda: os.path.exists(path) and os.path.getsize(path) > 0)


def main():
    program, work = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       XDG_CONFIG_HOME=os.path.join(work, "config"))

    def drive(process, app):
        frame = wait_for("the window", lambda: next(
            (n for n in app if n is not None and n.getRole() == pyatspi.ROLE_FRAME
             and n.name.startswith("KORVAN-12 scope")), None))

        # Every control has a name to say: its own, or (a combo box, whose name is its current
        # choice) the label it is labelled by.
        wait_for("the controls", lambda: len(showing_controls(frame)) >= 20)
        unnamed = []
        controls = 0
        combos = set()
        for node in showing_controls(frame):
            controls += 1
            labels = labelled_by(node)
            if node.getRole() == pyatspi.ROLE_COMBO_BOX:
                combos.update(labels)
                if not [label for label in labels if label not in GROUPS]:
                    unnamed.append(f"combo box {node.name!r}")
            elif not node.name.strip():
                unnamed.append(node.getRoleName())
        check(controls >= 20, f"only {controls} controls found")
        check(not unnamed, f"controls without a name: {unnamed}")
        missing = {"Input", "Range", "Interval", "Span", "Output range", "Edge",
                   "Measure over"} - combos
        check(not missing, f"no combo box labelled {sorted(missing)}")
        for name in ("Output count", "Output volts", "Trigger level", "Pre-trigger share",
                     "Single capture", "Set output count", "Set output volts", "Stop", "Single",
                     "Cursors", "Export shown\u2026", "Copy picture"):
            check(any(n.name == name for n in descendants(frame)), f"no control named {name!r}")
        samples = readout(frame, "Samples")
        frequency = readout(frame, "Frequency")
        # The status line says who holds the port.
        wait_for("the status line's port", lambda: any(
            n.getRole() == pyatspi.ROLE_LABEL and n.name == "Holding LPT1 address 144 (simulated)"
            for n in descendants(frame)))

        wait_for("the window active", lambda: frame.getState().contains(pyatspi.STATE_ACTIVE))

        # It rolls: the samples measured over the shown span are there, and the samples taken
        # (the status line's count, which goes on growing once the span is full) grow.
        wait_for("samples", lambda: text_of(samples).split(",")[0].isdigit())

        def taken():
            counts = next((n.name for n in descendants(frame) if n.getRole() == pyatspi.ROLE_LABEL
                           and " taken" in n.name), "")
            words = counts.split()
            return int(words[3]) if len(words) > 3 and words[3].isdigit() else None

        first = wait_for("the samples taken", taken)
        wait_for("more samples taken", lambda: (taken() or 0) > first + 50)

        # T: one period of the sine, and its frequency.
        trace = by_name(frame, pyatspi.ROLE_FILLER, "Trace")
        check(trace.description == "Rolling", f"the trace is {trace.description!r}")
        key(ord("t"))
        wait_for("the trigger armed", lambda: trace.description.startswith("Armed"))
        wait_for("the capture", lambda: trace.description.startswith("Capture"), CAPTURE_TIMEOUT)
        shown = wait_for("the capture's frequency", lambda: text_of(frequency) != "\u2014"
                         and text_of(frequency))
        check(shown == "0.1250 Hz", f"the frequency reads {shown!r}")

        csv = os.path.join(work, "period.csv")
        png = os.path.join(work, "period.png")
        export(frame, app, csv)
        with open(csv) as exported:
            lines = exported.read().splitlines()
        check(lines[0] == "seconds,id,count,volts,overrange,channel,range",
              f"CSV header {lines[0]!r}")
        check(lines[1].startswith("0.000000,244,"), f"first line {lines[1]!r}")
        check(lines[1].endswith(",144A,10"), f"first line {lines[1]!r}")
        check(900 <= len(lines) - 1 <= 1100, f"{len(lines) - 1} samples in 10 s at 10 ms")
        export(frame, app, png)
        check(png_size(png) == (1000, 560), f"the picture is {png_size(png)}")

        # Ctrl+C: the picture of the capture on the display's clipboard, as a PNG another
        # program can paste.
        check(clipboard("image/png", environment) is None, "a picture on the clipboard already")
        key(ord("c"), CONTROL)
        wait_for("a PNG offered on the clipboard",
                 lambda: b"image/png" in (clipboard("TARGETS", environment) or b"").split())
        copied = os.path.join(work, "copied.png")
        with open(copied, "wb") as picture:
            picture.write(clipboard("image/png", environment) or b"")
        check(png_size(copied) == (1000, 560), f"the copied picture is {png_size(copied)}")

        # C: the cursors, and their readings.
        key(ord("c"))
        dt = readout(frame, "\u0394 time")
        wait_for("the cursors' time difference", lambda: text_of(dt) == "5.000 s")

        subprocess.run(["import", "-window", "root", os.path.join(work, "scope.png")],
                       check=False, env=environment, timeout=20)
        key(ord("q"), CONTROL)
        check(process.wait(STEP_TIMEOUT) == 0, "the program did not end well")
        settings = os.path.join(work, "config", "korvan12-scope", "korvan12-scope.ini")
        with open(settings) as stored:
            check("Span=10" in stored.read(), "the view's settings were not kept")

    return run([program, "--sim"], environment, "korvan12-scope", drive)


if __name__ == "__main__":
    sys.exit(main())
