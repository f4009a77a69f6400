"""korvan12-scpi driven by PyVISA (Debian's python3-pyvisa with the pure-Python backend
python3-pyvisa-py), as a test system drives it: find, configure, measure, source, log a run,
self-test, and learn of failures from the error queue."""
import math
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


server = Server(sys.argv[1])
manager = pyvisa.ResourceManager("@py")
instrument = manager.open_resource(f"TCPIP0::127.0.0.1::{server.port}::SOCKET",
                                   read_termination="\n", write_termination="\n", timeout=5000)
try:
    identity = instrument.query("*IDN?").strip()
    check("*IDN? names the module", identity.startswith("KORVAN,KORVAN-12,0,"), identity)
    instrument.write("*RST;*CLS")
    check("the discovery list finds the simulated module",
          instrument.query("SYST:MOD:CAT?").strip() == '"LPT1,144"')

    volts = float(instrument.query("MEAS:VOLT:DC?"))
    check("MEAS:VOLT:DC? reads input A", -10 < volts < 10, str(volts))

    # The output read back on input B, at two ranges.
    instrument.write("SOUR:VOLT:RANG 4;:SOUR:VOLT 1.25;:INP B;:VOLT:RANG 4")
    level = float(instrument.query("SOUR:VOLT?"))
    measured = float(instrument.query("MEAS?"))
    check("the output is set near 1.25 V", abs(level - 1.25) < 0.002, str(level))
    check("input B reads the output back", abs(measured - level) < 0.002, f"{measured} vs {level}")
    check("SOUR:VOLT? MAX is the top of the 4 V range",
          abs(float(instrument.query("SOUR:VOLT? MAX")) - 3.9997) < 0.001)

    # A run of samples, in ASCII and as a REAL,32 block.
    instrument.write("SAMP:COUN 50;TIM 0")
    ascii_values = [float(v) for v in instrument.query("READ?").split(",")]
    check("READ? in ASCII gives SAMP:COUN values", len(ascii_values) == 50, str(len(ascii_values)))
    check("every ASCII value reads the output", all(abs(v - level) < 0.002 for v in ascii_values))
    instrument.write("FORM REAL,32")
    block = instrument.query_binary_values("READ?", datatype="f", is_big_endian=True)
    check("READ? in REAL,32 is a definite-length block of 50 floats", len(block) == 50,
          str(len(block)))
    check("every REAL,32 value reads the output", all(abs(v - level) < 0.002 for v in block))
    instrument.write("FORM:BORD SWAP")
    swapped = instrument.query_binary_values("READ?", datatype="f", is_big_endian=False)
    check("FORM:BORD SWAP gives the same values least significant byte first",
          len(swapped) == 50 and all(abs(v - level) < 0.002 for v in swapped))
    instrument.write("FORM REAL,64")
    doubles = instrument.query_binary_values("READ?", datatype="d", is_big_endian=False)
    check("REAL,64 gives doubles", len(doubles) == 50 and abs(doubles[0] - level) < 0.002)
    instrument.write("FORM ASC;:SAMP:COUN 1")

    # Over range: SCPI's overflow value.
    instrument.write("SOUR:VOLT:RANG 10;:SOUR:VOLT 5;:VOLT:RANG 1")
    check("over range reads 9.9E37", float(instrument.query("MEAS?")) == 9.9e37)

    # Errors, through the error queue.
    check("the error queue starts empty", instrument.query("SYST:ERR?").strip() == '0,"No error"')
    instrument.write("SOUR:VOLT 42")
    instrument.write("BOGUS:HEADER")
    instrument.write("SAMP:COUN 0")
    count = int(instrument.query("SYST:ERR:COUN?"))
    errors = [instrument.query("SYST:ERR?").strip() for _ in range(count)]
    check("out of range, unknown header, out of range, in order",
          [e.split(",")[0] for e in errors] == ["-222", "-113", "-222"], str(errors))
    check("*ESR? has the command and execution error bits", int(instrument.query("*ESR?")) == 48)
    instrument.write("SYST:MOD:ADDR 200")
    check("no module: MEAS? reads not a number", float(instrument.query("MEAS?")) == 9.91e37)
    error = instrument.query("SYST:ERR?").strip()
    check("no module: a device error in the queue", error.startswith("201,"), error)
    instrument.write("SYST:MOD:ADDR 144")

    # The self-test over the simulated loopback.
    check("*TST? passes", instrument.query("*TST?").strip() == "0")
    check("*TST? leaves nothing in the queue", instrument.query("SYST:ERR?").strip() ==
          '0,"No error"')
    check("*OPC? answers 1", instrument.query("*OPC?").strip() == "1")

    # A long run in the background: a second session is answered while it goes, reads its
    # readings as they come, and ABORt from it ends the run.
    second = manager.open_resource(f"TCPIP0::127.0.0.1::{server.port}::SOCKET",
                                   read_termination="\n", write_termination="\n", timeout=2000)
    try:
        instrument.write("*RST;*CLS;STAT:PRES;:SAMP:COUN 2000;TIM 0.005;:INIT")
        check("the run is under way", instrument.query("STAT:OPER:COND?").strip() == "16")
        for _ in range(3):
            check("the second session measures during the run",
                  -10 < float(second.query("MEAS?")) < 10)
        check("the second session is refused a setting during the run",
              second.query("SOUR:COUN 100;:SYST:ERR?").strip().startswith("-221,"))
        points = int(second.query("DATA:POIN?"))
        check("the readings come in while the run goes", 0 < points < 2000, str(points))
        check("the second session cannot take the run's readings",
              second.query("DATA:REM? 1;:SYST:ERR?").strip().startswith("-221,"))
        check("and has taken none", int(second.query("DATA:POIN?")) >= points)
        taken = instrument.query("DATA:REM? 1").split(",")
        check("DATA:REM? hands the run's owner the oldest reading", len(taken) == 1, str(taken))
        second.write("ABOR")
        check("ABORt from the second session ends the run",
              instrument.query("*OPC?;STAT:OPER:COND?").strip() == "1;0")
        fetched = instrument.query("FETC?").split(",")
        check("FETCh? gives what the run read but the removed one",
              len(fetched) == int(instrument.query("DATA:POIN?")), str(len(fetched)))

        # The timeout sized as the manual says: (COUN - 1) x TIM, plus the transfer.
        instrument.write("SAMP:COUN 50;TIM 0.02")
        instrument.timeout = int(1000 * (49 * 0.02) + 2000)
        check("READ? within a timeout sized for the run",
              len(instrument.query("READ?").split(",")) == 50)

        # The session that started a run closes: the run ends.
        starter = manager.open_resource(f"TCPIP0::127.0.0.1::{server.port}::SOCKET",
                                        read_termination="\n", write_termination="\n")
        # Answered once the run has started, so the other session sees it going.
        check("a run goes",
              starter.query("SAMP:COUN 100000;TIM 1;:INIT;:STAT:OPER:COND?").strip() == "16")
        check("the other session sees it", second.query("STAT:OPER:COND?").strip() == "16")
        starter.close()
        ended = False
        for _ in range(50):
            if second.query("STAT:OPER:COND?").strip() == "0":
                ended = True
                break
        check("a run ends with the session that started it", ended)
    finally:
        second.close()
finally:
    instrument.close()
    manager.close()
    status = server.stop()
check("SIGTERM ends the server with status 0", status == 0, str(status))
log = server.log()
check("the log has the connection and the stop", " connected (1 of 4)" in log and
      "port released" in log, log)
check("the log holds no command", "MEAS" not in log and "SOUR" not in log)
sys.exit(1 if failures else 0)
