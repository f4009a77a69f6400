"""The examples of README.md, docs/scpi.md and korvan12-scpi's manual page, taken from the files
and run as a reader runs them, on the simulated module; where a document shows what an example
prints, the output is compared with it line by line.

How an example is marked:
- In Markdown, a fenced block whose info string names its kind:
    sh          a shell script, run whole by bash (set -e) in a folder of its own
    sh server   each line a way to start korvan12-scpi: it must listen, answer *IDN? on every
                address it says it listens on, and end on SIGTERM with status 0
    python      a Python program (Debian's /usr/bin/python3 with PyVISA) against
                korvan12-scpi --sim on 127.0.0.1:5025, the address it listens on by default, or
                against the server its first line names ("# Against: korvan12-scpi OPTIONS")
    scpi        a session: each "> " line is sent, each "< " line is the response to it
    ini         a drop-in for korvan12-scpi.service: its ExecStart is reset and set, its --allow
                networks lie in its IPAddressAllow=, and its command is started as the service
                would start it; the examples after it under the same heading run against it
    text        what the example just before it prints on standard output
  A fence with another info string, or an indented block, fails: every block is an example of a
  kind this test knows, or the output of one.
- In the manual page, a .nf/.fi block right after the comment line .\\" example: KIND.
Inline code is prose, not an example.

In place of the real machine, visibly:
- korvan12-cli and korvan12-scpi on the PATH (and /usr/bin/korvan12-scpi in a drop-in) are the
  built programs with --sim added, so the commands for the real ports run on the simulated module;
- korvan12-cli read is stopped READ_BOUND seconds after it starts by SIGINT, as Ctrl-C stops it
  (the run it wrote so far stays), so that a 60 s read does not take 60 s here;
- python3 is /usr/bin/python3, which Debian's python3-pyvisa installs into;
- everything runs in a network namespace of the test's own (tests/scpi/lab_network.py): port
  5025 is free and nothing leaves the machine; the lab interface lab0 has LAB_ADDRESS, the host
  is bench-pc, and a private system bus and avahi-daemon serve the announcement.
- A sh block whose every command is in EXCLUDED is not run, and the reason is printed; a block
  that mixes such a command with others fails (give those their own block).
Usage: check-docs-examples.py SOURCE_DIR PATH/korvan12-cli PATH/korvan12-scpi"""
import ipaddress
import os
import re
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time

source, cli, scpi = (os.path.abspath(argument) for argument in sys.argv[1:4])
sys.path.insert(0, os.path.join(source, "tests", "scpi"))
import lab_network  # noqa: E402
from scpi_server import Server  # noqa: E402

DOCUMENTS = ["README.md", "docs/scpi.md", "packaging/man/korvan12-scpi.1"]
KINDS = {"sh", "sh server", "python", "scpi", "ini", "prometheus", "text"}
RUNNABLE_WITH_OUTPUT = {"sh", "python"}
# Commands that a test cannot run, and why: they change the machine, need a booted systemd, or
# are CI itself. Each is covered elsewhere, as the reason says.
EXCLUDED = {
    "scripts/run-sim.sh": "installs packages, builds the tree and opens the window for a person",
    "scripts/run-scope.sh": "installs packages, builds the tree and opens the live view for a "
                            "person: tests/scope/atspi drives it on a display",
    "korvan12-scope": "opens the live view for a person: tests/scope/check-scope-three-traces.sh "
                      "starts this very line on a display and looks at its traces",
    "scripts/test.sh": "is what CI runs, this test among the rest",
    "systemctl": "needs a booted systemd: tests/systemd/ plays the service's rows under one",
    "sudo": "changes the machine",
    "apt-get": "changes the machine",
    "cmake": "builds the tree, which CI has done before this test runs",
    "scripts/build-packages.sh": "builds the packages with dpkg-buildpackage, which the package "
                                 "tests do first (ctest DebianPackagesBuild)",
}
READ_BOUND = 2
LAB_ADDRESS = "192.0.2.10"  # TEST-NET-1, on the namespace's lab interface only
PYTHON = "/usr/bin/python3"

lab_network.enter(lab_network.AVAHI_TOOLS + ((PYTHON, "python3-pyvisa"),))

results = []  # (passed, line)


def report(passed, where, what, detail=""):
    line = ("ok   " if passed else "FAIL ") + f"{where}: {what}"
    if detail and not passed:
        line += "\n" + "\n".join("     | " + l for l in detail.rstrip("\n").split("\n"))
    print(line, flush=True)
    results.append(passed)


class Block:
    def __init__(self, document, line, kind, text, heading):
        self.document, self.line, self.kind, self.text, self.heading = (document, line, kind,
                                                                        text, heading)
        self.output = None  # the text block that shows what it prints

    @property
    def where(self):
        return f"{self.document}:{self.line}"


def markdown_blocks(document, lines, problems):
    blocks = []
    heading = ""
    blank_before = True
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith("```")), None)
            if end is None:
                problems.append((f"{document}:{i + 1}", "a fence that is never closed"))
                break
            blocks.append(Block(document, i + 1, line[3:].strip(),
                                "".join(l + "\n" for l in lines[i + 1:end]), heading))
            i = end + 1
            blank_before = False
            continue
        if line.startswith("#"):
            heading = line
        if blank_before and re.match(r"( {4}|\t)\S", line):
            problems.append((f"{document}:{i + 1}",
                             "an indented block: fence it and name its kind"))
        blank_before = line.strip() == ""
        i += 1
    return blocks


ROFF_ESCAPES = {"\\e": "\\", "\\-": "-", "\\&": "", "\\(dq": '"'}


def roff_text(line):
    def escape(match):
        if match.group(0) not in ROFF_ESCAPES:
            raise ValueError(match.group(0))
        return ROFF_ESCAPES[match.group(0)]
    return re.sub(r"\\(\(..|.)", escape, line)


def manual_blocks(document, lines, problems):
    blocks = []
    heading = ""
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            heading = line
        if line != ".nf":
            continue
        end = next((j for j in range(i + 1, len(lines)) if lines[j] == ".fi"), None)
        if end is None:
            problems.append((f"{document}:{i + 1}", ".nf without its .fi"))
            break
        marker = re.match(r'^\.\\" example: (.+)$', lines[i - 1] if i > 0 else "")
        if marker is None:
            problems.append((f"{document}:{i + 1}",
                             'a .nf block without a line .\\" example: KIND before it'))
            continue
        text = ""
        for number, body in enumerate(lines[i + 1:end], start=i + 2):
            if body.startswith((".", "'")):
                problems.append((f"{document}:{number}", f"a request inside an example: {body}"))
            try:
                text += roff_text(body) + "\n"
            except ValueError as unknown:
                problems.append((f"{document}:{number}", f"an escape this test cannot read: "
                                                         f"{unknown}"))
        blocks.append(Block(document, i + 1, marker.group(1).strip(), text, heading))
    return blocks


def commands(script):
    """The first word of each command line of a shell script (heredocs and comments aside)."""
    words = []
    terminator = None
    continued = False
    for line in script.split("\n"):
        if terminator is not None:
            if line.strip() == terminator:
                terminator = None
            continue
        stripped = line.strip()
        if stripped and not stripped.startswith("#") and not continued:
            words.append(stripped.split()[0])
        heredoc = re.search(r"<<-?\s*'?\"?(\w+)", line)
        if heredoc:
            terminator = heredoc.group(1)
        continued = stripped.endswith("\\")
    return words


# -- what runs in place of the real machine

work = tempfile.mkdtemp(prefix="korvan-docs-")
wrappers = os.path.join(work, "bin")
os.makedirs(wrappers)


def wrapper(name, body):
    path = os.path.join(wrappers, name)
    with open(path, "w") as file:
        file.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


wrapper("korvan12-cli",
        f"# On the simulated module; a read stopped after {READ_BOUND} s, as Ctrl-C stops it.\n"
        'command=$1\n[ $# -eq 0 ] || shift\n'
        f'[ "$command" != read ] || exec timeout --preserve-status -s INT {READ_BOUND} '
        f'{shlex.quote(cli)} read --sim "$@"\n'
        f'exec {shlex.quote(cli)} "$command" --sim "$@"\n')
wrapper("korvan12-scpi", f'# On the simulated module.\nexec {shlex.quote(scpi)} --sim "$@"\n')
wrapper("python3", f'exec {PYTHON} "$@"\n')
environment = {"PATH": f"{wrappers}:/usr/bin:/bin", "HOME": work, "LANG": "C.UTF-8",
               "TMPDIR": work}
folders = 0


def fresh_folder():
    global folders
    folders += 1
    path = os.path.join(work, f"example-{folders}")
    os.makedirs(path)
    return path


def server_command(line):
    """A documented korvan12-scpi command line as options for the built program."""
    words = shlex.split(line, comments=True)
    if not words or os.path.basename(words[0]) != "korvan12-scpi":
        raise ValueError(f"not a korvan12-scpi command: {line}")
    return words[1:]


def start_server(options):
    server = Server(scpi, *options, listen=())
    return server


def answers_on_each_address(server):
    problems = []
    for address, port in re.findall(r"listening on (\S+):(\d+)", server.log()):
        host = address.strip("[]")
        host = {"0.0.0.0": "127.0.0.1", "::": "::1"}.get(host, host)
        try:
            with socket.create_connection((host, int(port)), timeout=5) as connection:
                connection.sendall(b"*IDN?\n")
                answer = connection.recv(200).decode()
        except OSError as error:
            answer = str(error)
        if not answer.startswith("KORVAN,KORVAN-12,"):
            problems.append(f"*IDN? on {address}:{port}: {answer!r}")
    return problems


def compare(block, stdout):
    if block.output is None:
        return True, ""
    expected = [line.rstrip() for line in block.output.text.rstrip("\n").split("\n")]
    actual = [line.rstrip() for line in stdout.rstrip("\n").split("\n")]
    if expected == actual:
        return True, ""
    return False, ("expected (" + block.output.where + "):\n" + "\n".join(expected) +
                   "\nprinted:\n" + "\n".join(actual))


class Section:
    """The service a drop-in started, for the examples under the same heading."""

    def __init__(self):
        self.key = None
        self.server = None
        self.where = None

    def enter(self, block):
        key = (block.document, block.heading)
        if key != self.key:
            self.leave()
            self.key = key

    def leave(self):
        if self.server is not None:
            status = self.server.stop()
            report(status == 0, self.where, "the service the drop-in started ends on SIGTERM with "
                                            "status 0", f"status {status}\n{self.server.log()}")
        self.server = None


section = Section()


# A Python example that needs another server than the plain one says so on its first line, as its
# reader must start it: "# Against: korvan12-scpi --sim-modules 144,48".
AGAINST = re.compile(r"#\s*Against:\s*(korvan12-scpi\b.*)$")


def own_or_section_server(block=None):
    """The section's service, or a server of the example's own on 127.0.0.1:5025 (started as the
    example's first line says, when it names one)."""
    if section.server is not None:
        return section.server, False
    options = []
    first = block.text.split("\n", 1)[0] if block is not None else ""
    if AGAINST.match(first):
        options = server_command(AGAINST.match(first).group(1))
    return Server(scpi, *options, listen=("127.0.0.1:5025",)), True


def run_sh(block):
    folder = fresh_folder()
    script = os.path.join(folder, "example.sh")
    with open(script, "w") as file:
        file.write(block.text)
    out_path = os.path.join(folder, "stdout")
    with open(out_path, "w") as out, open(os.path.join(folder, "stderr"), "w") as err:
        process = subprocess.Popen(["bash", "-e", "-o", "pipefail", script], cwd=folder,
                                   env=environment, stdout=out, stderr=err,
                                   start_new_session=True)
        try:
            status = process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            status = "timed out after 60 s"
        # What the script left running in the background (a server started with &) ends with it.
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    with open(out_path) as out:
        stdout = out.read()
    with open(os.path.join(folder, "stderr")) as err:
        stderr = err.read()
    same, difference = compare(block, stdout)
    report(status == 0 and same, block.where, "sh runs" + (" and prints what it shows" if
                                                            block.output else ""),
           f"status {status}\n{difference}\nstandard error:\n{stderr[-3000:]}")


def run_python(block):
    folder = fresh_folder()
    program = os.path.join(folder, "example.py")
    with open(program, "w") as file:
        file.write(block.text)
    server, own = own_or_section_server(block)
    try:
        done = subprocess.run([PYTHON, program], cwd=folder, env=environment, capture_output=True,
                              text=True, timeout=120)
        status, stdout, stderr = done.returncode, done.stdout, done.stderr
    except subprocess.TimeoutExpired as timeout:
        status, stdout, stderr = "timed out after 120 s", timeout.stdout or "", ""
    finally:
        if own:
            server.stop()
    same, difference = compare(block, stdout if isinstance(stdout, str) else stdout.decode())
    report(status == 0 and same, block.where, "python runs against the server" +
           (" and prints what it shows" if block.output else ""),
           f"status {status}\n{difference}\nstandard error:\n{stderr[-3000:]}")


def run_scpi(block):
    server, own = own_or_section_server()
    problems = []
    try:
        with socket.create_connection(("127.0.0.1", 5025), timeout=10) as connection:
            received = b""
            for line in block.text.rstrip("\n").split("\n"):
                if line.startswith("> "):
                    connection.sendall(line[2:].encode() + b"\n")
                elif line.startswith("< "):
                    while b"\n" not in received:
                        chunk = connection.recv(1 << 16)
                        if not chunk:
                            break
                        received += chunk
                    answer, _, received = received.partition(b"\n")
                    if answer.decode() != line[2:]:
                        problems.append(f"{line[2:]!r} shown, {answer.decode()!r} answered")
                else:
                    problems.append(f"neither '> ' nor '< ': {line!r}")
    except OSError as error:
        problems.append(str(error))
    finally:
        if own:
            server.stop()
    report(not problems, block.where, "the session answers as shown", "\n".join(problems))


def run_servers(block):
    for line in block.text.rstrip("\n").split("\n"):
        if not line.strip() or line.strip().startswith("#"):
            continue
        try:
            server = start_server(server_command(line))
        except (ValueError, RuntimeError) as error:
            report(False, block.where, f"starts and serves: {line}", str(error))
            continue
        problems = answers_on_each_address(server)
        status = server.stop()
        if status != 0:
            problems.append(f"SIGTERM: status {status}")
        report(not problems, block.where, f"starts, answers and stops: {line.split('#')[0].strip()}",
               "\n".join(problems) + "\n" + server.log())


def run_dropin(block):
    service = {}
    part = None
    for line in block.text.split("\n"):
        line = line.strip()
        if re.match(r"^\[.*\]$", line):
            part = line
        elif "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            service.setdefault((part, key), []).append(value)
    starts = service.get(("[Service]", "ExecStart"), [])
    problems = []
    if len(starts) != 2 or starts[0] != "":
        problems.append("a drop-in resets ExecStart= (an empty one) before it sets its own: "
                        f"{starts}")
    allowed = [ipaddress.ip_network(n) for v in service.get(("[Service]", "IPAddressAllow"), [])
               for n in v.split()]
    options = server_command(starts[-1]) if starts else []
    for i, option in enumerate(options):
        if option == "--allow" and i + 1 < len(options):
            network = ipaddress.ip_network(options[i + 1], strict=False)
            if not any(network.subnet_of(a) for a in allowed if a.version == network.version):
                problems.append(f"--allow {network} lies outside IPAddressAllow= {allowed}")
    if problems:
        report(False, block.where, "the drop-in is sound", "\n".join(problems))
        return
    try:
        section.server = start_server(options)
        section.where = block.where
    except RuntimeError as error:
        report(False, block.where, "the drop-in's service starts", str(error))
        return
    problems = answers_on_each_address(section.server)
    if "--announce" in options:
        deadline = time.monotonic() + 10
        while ("announced on the network as" not in section.server.log() and
               time.monotonic() < deadline):
            time.sleep(0.05)
        if "announced on the network as" not in section.server.log():
            problems.append("not announced")
    report(not problems, block.where, "the drop-in's service starts and serves" +
           (", announced" if "--announce" in options else ""),
           "\n".join(problems) + "\n" + section.server.log())


def run_prometheus(block):
    """A Prometheus configuration, as Prometheus's own checker reads it."""
    path = os.path.join(fresh_folder(), "prometheus.yml")
    with open(path, "w") as file:
        file.write(block.text)
    checked = subprocess.run(["promtool", "check", "config", path], capture_output=True,
                             text=True, timeout=60)
    report(checked.returncode == 0, block.where, "promtool checks the configuration",
           checked.stdout + checked.stderr)


RUNNERS = {"sh": run_sh, "python": run_python, "scpi": run_scpi, "sh server": run_servers,
           "ini": run_dropin, "prometheus": run_prometheus}

# -- the examples, in the order of each document

lab = lab_network.Lab(LAB_ADDRESS)
lab.start_bus()
lab.start_avahi()
problems = []
every = []
for document in DOCUMENTS:
    with open(os.path.join(source, document)) as file:
        lines = file.read().split("\n")
    found = (manual_blocks if document.endswith(".1") else markdown_blocks)(document, lines,
                                                                            problems)
    for block in found:
        if block.kind not in KINDS:
            problems.append((block.where, f"a block of a kind this test does not know: "
                                          f"{block.kind!r} (one of {sorted(KINDS)})"))
        elif block.kind == "text":
            before = every[-1] if every and every[-1].document == document else None
            if before is None or before.kind not in RUNNABLE_WITH_OUTPUT or before.output:
                problems.append((block.where, "output shown after no sh or python example"))
            else:
                before.output = block
        every.append(block)

try:
    for where, what in problems:
        report(False, where, what)
    excluded = 0
    for block in every:
        if block.kind not in RUNNERS:
            continue
        section.enter(block)
        if block.kind == "sh":
            reasons = [EXCLUDED.get(word) for word in commands(block.text)]
            if reasons and all(reasons):
                excluded += 1
                print(f"--   {block.where}: not run: " + "; ".join(
                    f"{word} {reason}" for word, reason in zip(commands(block.text), reasons)) +
                      (" (its output is not compared)" if block.output else ""))
                continue
            if any(reasons):
                report(False, block.where, "commands that cannot run here mixed with others: "
                                           "give them a block of their own")
                continue
        RUNNERS[block.kind](block)
    section.leave()
finally:
    section.leave()
    lab.close()

passed = sum(results)
failed = len(results) - passed
print(f"{passed} passed, {failed} failed, {excluded} skipped")
sys.exit(1 if failed else 0)
