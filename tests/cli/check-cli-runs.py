"""korvan12-cli read as a process, stopped and signalled as a shell and a terminal do it.

- Ctrl-C (SIGINT) and SIGTERM while standard output is a full pipe that the reader has stopped
  draining: the write under way is interrupted by the signal, made again, and once the reader
  drains the pipe the run ends as a normal end (exit 0), its last line whole.
- The process stopped for a second (SIGSTOP, then SIGCONT) in a run at 50 ms: one gap in its CSV,
  the time jumping over the samples it missed, no burst of rows taken at once, and a line on
  standard error that counts the samples skipped, as many as the file lacks.
- Ctrl-C (SIGINT) in an endless scan of two simulated modules into a sigrok session file
  (--format sr --output), once its readings fill a block of the spool beside the file: the run
  ends as a normal end and leaves the whole file, which sigrok-cli reads back (every scan with
  both channels' values, each within its module's sine), and no temporary file beside it.

Usage: check-cli-runs.py KORVAN12_CLI. Skips (77) where /proc does not show what a process waits in.
"""

import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

CLI = sys.argv[1]
SKIP = 77
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(f"{what}: {detail}" if detail else what)
        print(f"FAIL: {what} {detail}", flush=True)


def wait_for(condition, seconds=20.0):
    """Polls until condition() holds; False after seconds (a busy machine may be slow)."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.01)
    return True


def blocked_writing_stdout(pid):
    """The process waits in write(2) on descriptor 1 (x86-64: system call 1)."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            return f.read().split()[:2] == ["1", "0x1"]
    except OSError:
        return False


def signal_pending(pid, number):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("ShdPnd:"):
                return (int(line.split()[1], 16) >> (number - 1)) & 1 == 1
    return False


def stopped(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "T"


def lines_in(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def can_see_system_calls():
    """A process that waits to read a pipe shows it (system call 0), once it gets there."""
    reader, writer = os.pipe()
    probe = subprocess.Popen(["cat"], stdin=reader, stdout=subprocess.DEVNULL)
    os.close(reader)

    def reading():
        try:
            with open(f"/proc/{probe.pid}/syscall") as f:
                return f.read().split()[:2] == ["0", "0x0"]
        except OSError:
            return False

    try:
        return wait_for(reading, 5)
    finally:
        os.close(writer)
        probe.wait()


def signal_into_a_full_pipe(work, number):
    name = signal.Signals(number).name
    reader, writer = os.pipe()
    with open(os.path.join(work, "err"), "w+b") as err:
        run = subprocess.Popen(
            [CLI, "read", "--sim", "--format", "csv", "--samples", "0", "--interval", "0"],
            stdout=writer, stderr=err)
        os.close(writer)
        try:
            check(f"{name}: the pipe fills", wait_for(lambda: blocked_writing_stdout(run.pid)))
            run.send_signal(number)
            # The signal taken and the write made again: waiting in it once more, or already gone
            # (as a run that gives up the interrupted write is).
            check(f"{name}: the signal is taken",
                  wait_for(lambda: run.poll() is not None or (
                      not signal_pending(run.pid, number) and blocked_writing_stdout(run.pid))))
            check(f"{name}: still writing its line after the signal", run.poll() is None)
            output = bytearray()
            while chunk := os.read(reader, 1 << 16):
                output += chunk
        finally:
            os.close(reader)
            if run.poll() is None and not wait_for(lambda: run.poll() is not None, 10):
                run.kill()
        status = run.wait()
        err.seek(0)
        said = err.read().decode(errors="replace")
    check(f"{name} with a full pipe ends as a normal end", status == 0, f"exit status {status}: {said}")
    check(f"{name}: nothing on standard error", said == "", repr(said))
    rows = output.decode().split("\n")
    check(f"{name}: the output ends with a whole line", output.endswith(b"\n"), repr(output[-60:]))
    check(f"{name}: a header and rows", rows[0] == "seconds,id,count,volts,overrange" and len(rows) > 100,
          f"{len(rows)} lines")
    broken = [row for row in rows[1:-1] if len(row.split(",")) != 5 or not row.startswith(tuple("0123456789"))]
    check(f"{name}: every row whole", not broken, repr(broken[:3]))


def stopped_for_a_second(work):
    interval = 0.05
    out_path = os.path.join(work, "stalled.csv")
    err_path = os.path.join(work, "stalled.err")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        run = subprocess.Popen(
            [CLI, "read", "--sim", "--format", "csv", "--samples", "0", "--interval", "50"],
            stdout=out, stderr=err)
    try:
        check("rows before the stop", wait_for(lambda: lines_in(out_path) >= 11))
        run.send_signal(signal.SIGSTOP)
        check("the process stops", wait_for(lambda: stopped(run.pid)))
        before = lines_in(out_path)
        # The stall itself, not a wait for something: the process stays stopped for a second.
        time.sleep(1.0)
        run.send_signal(signal.SIGCONT)
        check("rows after it goes on", wait_for(lambda: lines_in(out_path) >= before + 20))
        run.send_signal(signal.SIGINT)
        status = run.wait(timeout=20)
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    check("the stopped run ends as a normal end", status == 0, f"exit status {status}")
    with open(out_path) as f:
        rows = f.read().splitlines()[1:]
    times = [float(row.split(",")[0]) for row in rows]
    steps = [later - earlier for earlier, later in zip(times, times[1:])]
    long_steps = [step for step in steps if step >= 0.5]
    check("one gap where the process was stopped", len(long_steps) == 1 and long_steps[0] >= 0.9,
          f"steps of {long_steps} s")
    # A burst would take the missed samples back to back, microseconds apart.
    close = [step for step in steps if step < interval / 4]
    check("no burst of rows taken at once", not close, f"{len(close)} rows closer than {interval / 4} s")
    # The slot of the schedule each row was taken for; the times carry six decimals.
    slots = [math.floor((t + 2e-6) / interval) for t in times]
    lacking = slots[-1] + 1 - len(rows)
    jumps = sum(1 for earlier, later in zip(slots, slots[1:]) if later - earlier > 1)
    with open(err_path) as f:
        said = f.read()
    found = re.fullmatch(r"korvan12-cli: (\d+) samples? skipped in (\d+) gaps?: "
                         r"the run fell behind its 50 ms interval\n", said)
    check("a line on standard error counts the skipped samples", found is not None, repr(said))
    if found:
        check("as many skipped as the file lacks", int(found[1]) == lacking,
              f"{found[1]} said, {lacking} lacking")
        check("in as many gaps as the file shows", int(found[2]) == jumps == 1,
              f"{found[2]} said, {jumps} in the file")


def spool_of(pid, folder):
    """The size of the unnamed spool the process holds in folder, or None before it has one."""
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith(folder + "/#") and target.endswith(" (deleted)"):
                    return os.stat(f"/proc/{pid}/fd/{fd}").st_size
            except OSError:
                continue
    except OSError:
        pass
    return None


def interrupted_into_a_session_file(work):
    folder = os.path.join(work, "session")
    os.mkdir(folder)
    path = os.path.join(folder, "scan.sr")
    with open(os.path.join(work, "session.err"), "w+b") as err:
        run = subprocess.Popen(
            [CLI, "read", "--sim-modules", "144,48", "--channels", "144A,48A", "--samples", "0",
             "--interval", "0.1", "--format", "sr", "--output", path],
            stdout=subprocess.DEVNULL, stderr=err)
        try:
            # A block of readings (64 KiB: 8192 scans of two floats) reached the spool.
            check("sr: the readings go to a spool beside the file",
                  wait_for(lambda: (spool_of(run.pid, folder) or 0) >= 65536))
            check("sr: no file under the name while the run goes", not os.path.exists(path))
            run.send_signal(signal.SIGINT)
            status = run.wait(timeout=60)
        finally:
            if run.poll() is None:
                run.kill()
                run.wait()
        err.seek(0)
        said = err.read().decode(errors="replace")
    # A busy machine may make the run skip scans, which it says; nothing else is said.
    said = re.sub(r"korvan12-cli: \d+ scans? skipped in \d+ gaps?: the run fell behind its "
                  r"0\.1 ms interval\n", "", said)
    check("sr: Ctrl-C ends the run as a normal end", status == 0, f"exit status {status}: {said}")
    check("sr: nothing else on standard error", said == "", repr(said))
    check("sr: the file alone is left in its folder", os.listdir(folder) == ["scan.sr"],
          repr(os.listdir(folder)))
    if not os.path.exists(path):
        return
    check("sr: no execute bit", os.stat(path).st_mode & 0o7111 == 0, oct(os.stat(path).st_mode))
    read = subprocess.run(["sigrok-cli", "-i", path, "-O", "csv"], capture_output=True, text=True)
    check("sr: sigrok-cli reads the file", read.returncode == 0, read.stderr)
    lines = read.stdout.splitlines()
    check("sr: its two channels", "; Channels (2/2): 144A, 48A" in lines, repr(lines[:4]))
    check("sr: its samplerate", "; Samplerate: 10 kHz" in lines, repr(lines[:4]))
    rows = lines[lines.index("V DC,V DC") + 1:] if "V DC,V DC" in lines else []
    check("sr: at least the scans the spool held", len(rows) >= 8192, f"{len(rows)} scans")
    peaks = (2.5 + 0.005, 3.25 + 0.005)
    bad = [row for row in rows
           if len(row.split(",")) != 2 or any(abs(float(v)) > peak for v, peak in zip(row.split(","), peaks))]
    check("sr: every scan whole, each value within its module's sine", not bad, repr(bad[:3]))


def main():
    if not can_see_system_calls():
        print("SKIP: /proc/PID/syscall cannot be read here")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        for number in (signal.SIGINT, signal.SIGTERM):
            signal_into_a_full_pipe(work, number)
        stopped_for_a_second(work)
        interrupted_into_a_session_file(work)
    if failures:
        return 1
    print("korvan12-cli read: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
