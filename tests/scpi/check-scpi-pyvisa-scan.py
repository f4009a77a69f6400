"""korvan12-scpi on two simulated modules (144 and 48), scanned with PyVISA as a test system scans
a multiplexer: the scan list, each module's output set by its channel and read back on its input
B, and the tagged readings of a scan in ASCII and in blocks, each reading with its channel and
time; a second connection's readings untagged, its scan refused while the first one's run goes,
and the scan's readings followed with their module, input and range."""
import struct
import sys

from scpi_server import Server

try:
    import pyvisa
except ImportError:
    print("SKIPPED: PyVISA is missing; install python3-pyvisa and python3-pyvisa-py "
          "(scripts/install-deps.sh does)")
    sys.exit(77)

failures = []


def check(what, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + what + (f": {detail}" if detail else ""))
    if not condition:
        failures.append(what)


def open_session(manager, port):
    return manager.open_resource(f"TCPIP0::127.0.0.1::{port}::SOCKET", read_termination="\n",
                                 write_termination="\n", timeout=5000)


def errors(session):
    found = []
    for _ in range(20):
        entry = session.query("SYST:ERR?").strip()
        if entry.startswith("0,"):
            break
        found.append(entry)
    return found


# The outputs, wired to input B of their own module: 1.25 V on 144, -2.5 V on 48 (each the
# nearest count's voltage at 10 V: 4.88 mV per count).
LEVELS = {1442: 1.25, 482: -2.5}
SCANS, INTERVAL = 5, 0.02
ORDER = [1441, 1442, 481, 482]

server = Server(sys.argv[1], "--sim-modules", "144,48")
manager = pyvisa.ResourceManager("@py")
k = open_session(manager, server.port)
try:
    k.write("*RST;*CLS")
    k.write("ROUT:SCAN (@1441:1442,481:482)")
    check("ROUT:SCAN? answers the list in its order",
          k.query("ROUT:SCAN?").strip() == "(@1441,1442,481,482)")
    check("ROUT:SCAN:SIZE? counts its channels", k.query("ROUT:SCAN:SIZE?").strip() == "4")
    k.write("SOUR:VOLT 1.25,(@1443);:SOUR:VOLT -2.5,(@483)")
    k.write(f"TRIG:COUN {SCANS};TIM {INTERVAL};:FORM:READ:CHAN ON;TIME ON")
    check("the setup leaves no error", errors(k) == [])

    # ASCII: value, channel, time per reading; one reading per channel per scan, in order.
    fields = k.query("READ?").strip().split(",")
    check("READ? gives three fields per reading of every scan", len(fields) == 3 * 4 * SCANS,
          str(len(fields)))
    readings = [(float(fields[i]), int(fields[i + 1]), float(fields[i + 2]))
                for i in range(0, len(fields) - 2, 3)]
    check("the channels come in the scan's order, scan after scan",
          [channel for _, channel, _ in readings] == ORDER * SCANS,
          str([channel for _, channel, _ in readings]))
    check("each input B reads its own module's output",
          all(abs(value - LEVELS[channel]) < 0.003 for value, channel, _ in readings
              if channel in LEVELS), str(readings[:4]))
    check("each input A reads a signal within the range",
          all(-10 < value < 10 for value, channel, _ in readings if channel not in LEVELS))
    times = [seconds for _, _, seconds in readings]
    check("the times run forward from the run's start, within a scan too",
          times == sorted(times) and times[0] >= 0.0, str(times[:8]))
    check("scan k starts on its slot of the schedule or after it",
          all(times[4 * scan] >= scan * INTERVAL - 1e-6 for scan in range(SCANS)),
          str(times[::4]))

    # A REAL,64 block: every field a double.
    k.write("FORM REAL,64")
    doubles = k.query_binary_values("FETC?", datatype="d", is_big_endian=True)
    check("REAL,64 gives value, channel and time as doubles",
          len(doubles) == 3 * 4 * SCANS and
          [int(doubles[i + 1]) for i in range(0, len(doubles), 3)] == ORDER * SCANS and
          all(abs(doubles[i + 2] - seconds) <= 5e-7
              for i, seconds in zip(range(0, len(doubles), 3), times)), str(doubles[:6]))

    # REAL,32: the value in four bytes, the channel and the time still in eight each.
    k.write("FORM REAL,32;:FORM:BORD SWAP")
    raw = k.query_binary_values("FETC?", datatype="B", container=bytes)
    check("a REAL,32 tagged reading is 4 + 8 + 8 bytes", len(raw) == 20 * 4 * SCANS,
          str(len(raw)))
    unpacked = [struct.unpack_from("<fdd", raw, at) for at in range(0, len(raw), 20)]
    check("its values, channels and times are those of the ASCII answer",
          [int(channel) for _, channel, _ in unpacked] == ORDER * SCANS and
          all(abs(seconds - ascii) <= 5e-7 for (_, _, seconds), ascii in zip(unpacked, times)) and
          all(abs(value - ascii) < 1e-6 for (value, _, _), (ascii, _, _) in
              zip(unpacked, readings)))
    k.write("FORM ASC;:FORM:BORD NORM")

    second = open_session(manager, server.port)
    try:
        # The tags are the first connection's: the second gets the bare values.
        bare = second.query("FETC?").strip().split(",")
        check("another connection's FETC? gives the values untagged", len(bare) == 4 * SCANS,
              str(len(bare)))
        check("FORM:READ:CHAN is each connection's own",
              second.query("FORM:READ:CHAN?;TIME?").strip() == "0;0")

        # A long scan run: the second connection's scan list and triggers are refused.
        k.write("TRIG:COUN 25000;TIM 0.01;:INIT")
        check("the scan run goes", k.query("STAT:OPER:COND?").strip() == "16")
        second.write("ROUT:SCAN (@481)")
        second.write("TRIG:COUN 2")
        refused = errors(second)
        check("another connection's ROUT:SCAN and TRIG:COUN get -221",
              [entry.split(",")[0] for entry in refused] == ["-221", "-221"], str(refused))
        check("the list and the count stay",
              second.query("ROUT:SCAN?;:TRIG:COUN?").strip() == "(@1441,1442,481,482);25000")

        # A viewer follows the scan: each reading with its module, input and range.
        followed = second.query("DATA:FOLL? 0,8").strip().split(",")
        count = int(followed[5])
        channels = [(int(followed[6 + 5 * i + 2]), followed[6 + 5 * i + 3])
                    for i in range(count)]
        check("DATA:FOLL? gives each reading's module and input in the scan's order",
              count >= 4 and channels[:4] == [(144, "A"), (144, "B"), (48, "A"), (48, "B")],
              str(channels))
        k.write("ABOR")
    finally:
        second.close()

    # A bad list: refused whole, with the sentence saying why.
    k.write("ROUT:SCAN (@1441,521)")
    refusal = errors(k)
    check("a module that does not answer is named",
          refusal == ['201,"Module not answering;no module answers at LPT1 address 52; '
                      'nothing was taken from the list"'],
          str(refusal))
    check("and the list stays", k.query("ROUT:SCAN?").strip() == "(@1441,1442,481,482)")
finally:
    k.close()
    manager.close()
    status = server.stop()
check("SIGTERM ends the server with status 0", status == 0, str(status))
sys.exit(1 if failures else 0)
