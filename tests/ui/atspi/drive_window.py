#!/usr/bin/env python3
"""Drives korvan12-sim's window as an assistive client does, over the AT-SPI bus alone.

Finds the controls by role and name, lists the actions each offers, calls them by the name the
control lists (and sends keys through the registry as a client does) and reads the effect on the
simulated module from the window's register and voltage labels after the next polls. Then the same
actions with the discovery report open must leave the module as it was.

Usage: drive_window.py PROGRAM SETTINGS_FILE
Exit 0 when every check holds, 1 on the first that fails, 77 when the AT-SPI bus cannot be reached.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing", "atspi"))
import pyatspi  # noqa: E402
from atspi_client import (POLL, STEP_TIMEOUT, Failure, check, descendants, run,  # noqa: E402
                          wait_for)
from gi.repository import GLib  # noqa: E402

# The simulated module's facts, as its model states them: volts per count by range code (10 V,
# 4 V, 1 V, 0.4 V), the output count of 0 V, and the converter's half a range step per count.
VOLTS_PER_COUNT = [0.00488, 0.001953, 0.000488, 0.0001953]
MID_COUNT = 2048
MAX_COUNT = 4095


def loopback_count(output_count, output_range, input_range):
    """What input B (wired to the module's output) reads, as the register's count."""
    volts = (MID_COUNT - output_count) * VOLTS_PER_COUNT[output_range]
    return min(round(abs(volts) / (VOLTS_PER_COUNT[input_range] / 2)), MAX_COUNT)


def parts(root):
    """Every part below root with its role, name and its parent's name, read once: each read is
    a call over the bus."""
    found = []
    for node in descendants(root):
        parent = node.parent
        found.append((node, node.getRole(), node.name.strip(),
                      parent.name if parent is not None else None))
    return found


def find(root, role, name=None, within=None):
    """The one part with this role (and name, and parent named `within`); root may be a list
    that parts() made."""
    found = [node for node, node_role, node_name, parent_name in
             (root if isinstance(root, list) else parts(root))
             if node_role == role and (name is None or node_name == name)
             and (within is None or parent_name == within)]
    check(len(found) == 1, f"{len(found)} nodes of role {role} named {name!r} in {within!r}")
    return found[0]


def actions(node):
    action = node.queryAction()
    return [action.getName(i) for i in range(action.nActions)]


def do(node, name):
    """Calls an action by the name the node lists; a name it does not list is a failure."""
    listed = actions(node)
    check(name in listed, f"{node.name!r} offers {listed}, not {name}")
    node.queryAction().doAction(listed.index(name))


def do_opening_box(node, name):
    """An action that opens a modal box. The toolkit answers an action once it has run, and this
    one runs until the box closes: the client goes on when its call times out, as any client
    must, and finds the box open."""
    try:
        do(node, name)
    except GLib.GError as error:
        check("reply" in str(error), f"{name} on {node.name!r} failed: {error}")


def key(symbol):
    """A key press and release as a client sends it, through the registry."""
    pyatspi.Registry.generateKeyboardEvent(symbol, None, pyatspi.KEY_SYM)
    time.sleep(0.15)


DOWN, UP, RETURN = 0xFF54, 0xFF52, 0xFF0D


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


class Window:
    def __init__(self, app):
        self.app = app
        # The main window, among the application's other top-level parts (its menus and lists).
        frames = [n for n in app if n is not None and n.getRole() == pyatspi.ROLE_FRAME
                  and n.name.startswith("Tester KORVAN-12")]
        check(len(frames) == 1, f"{len(frames)} main windows")
        self.frame = frames[0]
        frame = parts(self.frame)
        # The two range groups are named apart; each holds "10 V" .. "0.4 V".
        self.input_range = {}
        self.output_range = {}
        for text, code in (("10 V", 0), ("4 V", 1), ("1 V", 2), ("0.4 V", 3)):
            self.input_range[code] = find(frame, pyatspi.ROLE_RADIO_BUTTON, text, "Input range")
            self.output_range[code] = find(frame, pyatspi.ROLE_RADIO_BUTTON, text, "Output range")
        self.input = {"A": find(frame, pyatspi.ROLE_RADIO_BUTTON, "A"),
                      "B": find(frame, pyatspi.ROLE_RADIO_BUTTON, "B")}
        self.port = find(frame, pyatspi.ROLE_COMBO_BOX)
        self.output = find(frame, pyatspi.ROLE_TEXT, "Output (0..4095)")
        self.address = find(frame, pyatspi.ROLE_TEXT, "Module address")
        self.reset = find(frame, pyatspi.ROLE_PUSH_BUTTON, "Reset")
        # The register's count and voltage stand after their captions, in the same panel (the
        # first "Voltage [V]:" is the input's).
        self.count = self.after_caption(frame, "Register:")
        self.volts = self.after_caption(frame, "Voltage [V]:")

    @staticmethod
    def after_caption(frame, caption):
        for node, role, name, _ in frame:
            if role == pyatspi.ROLE_LABEL and name == caption:
                return node.parent.getChildAtIndex(node.getIndexInParent() + 1)
        raise Failure(f"no label {caption!r}")

    def register(self):
        return self.count.name, self.volts.name

    def shown(self):
        """What the window shows of the settings: checked buttons, port and output text."""
        def which(buttons):
            return [k for k, b in buttons.items() if checked(b)]
        return (which(self.input_range), which(self.output_range), which(self.input),
                self.port.name, self.output.queryText().getText(0, -1),
                self.address.queryText().getText(0, -1))


def expect_register(window, count, volts=None, what=""):
    """Waits for the polls to read this count (and voltage text) from the module."""
    def probe():
        shown = window.register()
        return shown[0] == str(count) and (volts is None or shown[1] == volts)
    try:
        wait_for(f"the register to read {count} {volts or ''}", probe)
    except Failure as failure:
        raise Failure(f"{what}: {failure}; the window shows {window.shown()}") from None


def main():
    program, settings = sys.argv[1], sys.argv[2]
    # On the display, and on the AT-SPI bus even with no screen reader running.
    environment = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")

    def drive_program(process, app):
        window = wait_for("the window's controls", lambda: Window(app))
        drive(window, app)
        # File, Exit: the window closes and stores what the module has.
        do(find(window.frame, pyatspi.ROLE_MENU_ITEM, "Exit"), "Press")
        check(process.wait(STEP_TIMEOUT) == 0, "the program did not end well")
        with open(settings) as stored:
            text = stored.read()
        check("Port=LPT1" in text and "Address=144" in text, f"stored: {text!r}")

    return run([program], environment, os.path.basename(program), drive_program)


def drive(window, app):
    # The actions each part of the window offers, as this client sees them.
    for node, role, name, parent in parts(window.frame):
        try:
            listed = actions(node)
        except NotImplementedError:  # no action interface
            continue
        if listed:
            print(f"{node.getRoleName()} {name!r} in {parent!r}: {listed}")

    # The output at count 1000 through the editable text; input B reads it back.
    window.output.queryEditableText().setTextContents("1000")
    do(window.input["B"], "Toggle")
    expect_register(window, loopback_count(1000, 0, 0), "5.1142", "Toggle on input B")
    check(checked(window.input["B"]) and not checked(window.input["A"]), "B is not checked")

    # Every range button, by its Toggle: the loopback count tells the ranges the module has.
    output_range, input_range = 0, 0
    for output_range, input_range in ((2, 0), (2, 1), (2, 2), (2, 3), (1, 3), (1, 0), (3, 0),
                                      (0, 0)):
        do(window.output_range[output_range], "Toggle")
        do(window.input_range[input_range], "Toggle")
        expect_register(window, loopback_count(1000, output_range, input_range), None,
                        f"output range {output_range}, input range {input_range}")
    # Toggling the checked button unchecks nothing and changes nothing.
    do(window.input["B"], "Toggle")
    check(checked(window.input["B"]), "Toggle unchecked the checked button")

    # The port list: opened by its action, a pick by the keys a client sends. LPT2 holds no
    # module: its lines read all ones, a count of 4095 over the range.
    do(window.port, "ShowMenu")
    key(DOWN)
    key(RETURN)
    expect_register(window, MAX_COUNT, "overrange", "ShowMenu, Down, Return")
    check(window.port.name == "LPT2", f"the port shows {window.port.name}")
    do(window.port, "Press")
    key(UP)
    key(RETURN)
    expect_register(window, loopback_count(1000, 0, 0), None, "Press, Up, Return")
    # The module address, typed through the editable text: nothing answers at 148.
    window.address.queryEditableText().setTextContents("148")
    expect_register(window, MAX_COUNT, "overrange", "the address 148")
    window.address.queryEditableText().setTextContents("144")
    expect_register(window, loopback_count(1000, 0, 0), None, "the address 144 again")

    # With the discovery report open, the same actions reach nothing.
    before = window.shown()
    reading = window.register()
    do_opening_box(find(window.frame, pyatspi.ROLE_MENU_ITEM, "Find module"), "Press")
    report = wait_for("the discovery report", lambda: next(
        (n for n in app if n is not None and n.getRole() in (pyatspi.ROLE_DIALOG,
                                                            pyatspi.ROLE_ALERT)), None))
    do(window.input["A"], "Toggle")
    do(window.input_range[1], "Toggle")
    do(window.output_range[2], "Toggle")
    window.output.queryEditableText().setTextContents("7")
    window.address.queryEditableText().setTextContents("148")
    do(window.reset, "Press")
    do(window.port, "ShowMenu")
    key(DOWN)
    key(RETURN)
    # Three polls go by; each must still read what the module had.
    deadline = time.monotonic() + 1.6
    while time.monotonic() < deadline:
        check(window.register() == reading,
              f"with the report open the register went from {reading} to {window.register()}")
        time.sleep(POLL)
    check(window.shown() == before, f"with the report open the window went from {before} to "
                                    f"{window.shown()}")
    do(find(report, pyatspi.ROLE_PUSH_BUTTON, "OK"), "Press")
    wait_for("the report to close", lambda: not any(
        n is not None and n.getRole() in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT) for n in app))
    check(window.register() == reading, "after the report the register changed")

    # And afterwards the controls work again: input A carries its sine of 2.5 V at most...
    do(window.input["A"], "Toggle")
    sine_peak = round(2.5 / (VOLTS_PER_COUNT[0] / 2))
    wait_for("input A's sine", lambda: int(window.register()[0]) <= sine_peak)
    # ... and the reset puts every setting back, the output at 0 V, which input B then reads.
    do(window.reset, "Press")
    wait_for("the reset", lambda: window.shown() == ([0], [0], ["A"], "LPT1", "2048", "144"))
    do(window.input["B"], "Toggle")
    expect_register(window, 0, "0.0000", "Toggle on input B after the reset")


if __name__ == "__main__":
    sys.exit(main())
