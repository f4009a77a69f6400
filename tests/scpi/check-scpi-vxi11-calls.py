"""korvan12-scpi's VXI-11 channels driven by a client of the test's own, on the port the server
logs (no rpcbind needed): reads that wait for a run while everyone else is served, device_abort on
the abort channel, device_clear that ends the clearing link's run and never another's, the lock
against other links and raw connections, service requests on the test's interrupt listener after
*OPC and at a run's end, and bad input and load: records that lie about their length or never
end, unknown programs, procedures and versions, links that are not the caller's, a thousand
links; the server keeps serving and its memory and descriptors stay flat."""
import re
import select
import socket
import struct
import sys
import time

import vxi11_client as vx
from scpi_server import Server

sanitized = "--sanitized" in sys.argv
failures = []


def check(what, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + what + (f": {detail}" if detail else ""))
    if not condition:
        failures.append(what)


def raw_query(text):
    """One query on the raw socket; empty when the server refuses the connection."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as raw:
        raw.sendall(text.encode() + b"\n")
        answer = b""
        try:
            while not answer.endswith(b"\n"):
                chunk = raw.recv(4096)
                if not chunk:
                    break
                answer += chunk
        except ConnectionResetError:
            return ""
        return answer.decode().strip()


def measuring():
    """Whether a run of samples goes: OPERation's measuring bit, asked on the raw socket."""
    return int(raw_query("STAT:OPER:COND?")) & 16 != 0


def logged(text, count, of=None):
    """Waits until the log (of the server given, else the first) has said text count times (it
    reaches us through a pipe after the server acts); False if it has not within 30 s."""
    deadline = time.monotonic() + 30
    while (of or server).log().count(text) < count:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def replied(channel):
    """Whether a reply is waiting on the channel now, without waiting for one."""
    return bool(select.select([channel.sock], [], [], 0)[0])


def closed_by_server(sock):
    """Reads until the server closes the connection (a reset counts); False on the timeout."""
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


server = Server(sys.argv[1], "--vxi11", "0", "--max-clients", "6")
log = server.log()
core = int(re.search(r"VXI-11 \(core channel\) on 127\.0\.0\.1:(\d+)", log).group(1))
abort_port = int(re.search(r"VXI-11 \(abort channel\) on 127\.0\.0\.1:(\d+)", log).group(1))
check("without rpcbind the server says so once and serves",
      log.count("VXI-11 not registered: rpcbind is not running") == 1, log)

try:
    first = vx.Channel(core)
    second = vx.Channel(core)
    error, one, offered_abort, max_size = first.create_link()
    check("create_link gives a link, the abort channel's port and the largest write",
          (error, offered_abort, max_size) == (0, abort_port, 65536),
          f"{error}, {offered_abort}, {max_size}")
    error, two, _, _ = second.create_link()
    check("a second link on a second connection", error == 0 and two != one)
    check("*IDN? over the link", first.query(one, "*IDN?").startswith("KORVAN,KORVAN-12,0,"))

    # A read with nothing asked: answered when its io_timeout runs out, with error 15.
    error, reason, data = first.read(one, io_timeout=200)
    check("a read with nothing to read times out with error 15 and no data",
          (error, reason, data) == (15, 0, b""), f"{error}, {reason}, {data!r}")

    # The read's size and termination rules on one response.
    first.write(one, b"*IDN?\n")
    error, reason, head = first.read(one, size=8)
    check("a read smaller than the response ends on the request count",
          (error, reason, head) == (0, vx.REASON_REQCNT, b"KORVAN,K"), f"{reason}, {head!r}")
    error, reason, middle = first.read(one, flags=vx.TERMCHRSET, term=ord(","))
    check("a read with a termination character ends after it",
          (error, reason, middle) == (0, vx.REASON_CHR, b"ORVAN-12,"), f"{reason}, {middle!r}")
    error, reason, tail = first.read(one)
    check("the rest ends with END and the response's LF",
          error == 0 and reason == vx.REASON_END and tail.startswith(b"0,") and
          tail.endswith(b"\n"), f"{reason}, {tail!r}")
    # A message split over two writes runs once the second ends it.
    first.write(one, b"SOUR:VOLT:RANG 4;:SOUR", flags=0)
    first.write(one, b":VOLT 0.75", flags=vx.END)
    check("a message in two writes, the last with END, runs whole",
          abs(float(raw_query("SOUR:VOLT?")) - 0.75) < 0.002)

    # Calls sent without waiting for the replies are answered in order.
    first.sock.sendall(vx.record(vx.call_body(700, vx.CORE, vx.DEVICE_WRITE, struct.pack(
        ">iIIi", one, 5000, 0, vx.END) + vx.opaque(b"SAMP:COUN?\n"))) +
        vx.record(vx.call_body(701, vx.CORE, vx.DEVICE_READ, first.read_args(one))))
    written, read = first.reply(), first.reply()
    check("a write and a read sent together are answered in order",
          (written.xid, written.words(2), read.xid, first.read_result(read)) ==
          (700, (0, 11), 701, (0, vx.REASON_END, b"1\n")),
          f"{written.xid} {read.xid} {first.read_result(read)}")

    # A read that waits for a run's end is answered with the readings, not at once.
    first.write(one, b"SAMP:COUN 5;TIM 0.1;:READ?\n")
    error, reason, data = first.read(one, io_timeout=30000)
    values = data.decode().strip().split(",")
    check("a read waiting for READ? gets the run's readings when it ends",
          error == 0 and reason == vx.REASON_END and len(values) == 5, f"{error}, {data!r}")

    # Messages sent behind one that waits for a run are held within the input's bound.
    first.write(one, b"*CLS;SAMP:COUN 5000;TIM 0.01;:READ?\n")
    for _ in range(40):
        first.write(one, b"*IDN?;" * 500 + b"*IDN?\n")
    check("messages behind a waiting one are held, the newest past the bound dropped",
          first.generic(vx.DEVICE_CLEAR, one).words(1) == (0,) and
          first.query(one, "SYST:ERR?").startswith("-363,") and not measuring())
    first.write(one, b"*CLS\n")

    # A long run: the read waits, everyone else is served meanwhile, and device_abort on the
    # abort channel ends the wait.
    first.write(one, b"SAMP:COUN 5000;TIM 0.01;:READ?\n")
    first.sock.sendall(vx.record(vx.call_body(900, vx.CORE, vx.DEVICE_READ,
                                              first.read_args(one, io_timeout=120000))))
    check("a raw connection is answered while a link's read waits",
          raw_query("*IDN?").startswith("KORVAN,KORVAN-12,0,"))
    check("another link is answered while a link's read waits",
          second.query(two, "*IDN?").startswith("KORVAN,KORVAN-12,0,"))
    check("the waiting read has no reply while the run goes", not replied(first) and measuring())
    aborter = vx.Channel(abort_port, program=vx.ABORT)
    check("device_abort of another host's link id is refused",
          aborter.call(vx.DEVICE_ABORT, struct.pack(">i", one + 1000)).words(1) == (4,))
    check("device_abort on the abort channel answers",
          aborter.call(vx.DEVICE_ABORT, struct.pack(">i", one)).words(1) == (0,))
    answer = first.reply()
    error, reason, data = first.read_result(answer)
    check("the waiting read ends with error 23 (abort)",
          answer.xid == 900 and (error, data) == (23, b""), f"{error}, {data!r}")
    # A call sent behind a waiting one is answered once that one is.
    first.sock.sendall(vx.record(vx.call_body(902, vx.CORE, vx.DEVICE_READ,
                                              first.read_args(one, io_timeout=120000))) +
                       vx.record(vx.call_body(903, vx.CORE, vx.DEVICE_READSTB,
                                              struct.pack(">iiII", one, 0, 0, 1000))))
    check("a call behind a waiting read waits with it",
          second.query(two, "*IDN?").startswith("KORVAN") and not replied(first))
    aborter.call(vx.DEVICE_ABORT, struct.pack(">i", one))
    answers = (first.reply(), first.reply())
    check("the calls behind a waiting read are answered once it is",
          [a.xid for a in answers] == [902, 903] and first.read_result(answers[0])[0] == 23)

    # Device clear from another link leaves the run; from its own link it ends it.
    check("device_clear from another link answers",
          second.generic(vx.DEVICE_CLEAR, two).words(1) == (0,))
    check("device_clear from another link leaves the run going", measuring())
    check("device_clear from its owner answers",
          first.generic(vx.DEVICE_CLEAR, one).words(1) == (0,))
    check("device_clear from its owner ends its run", not measuring())
    check("the cleared link takes messages again", first.query(one, "SAMP:COUN?").strip() == "5000")
    check("the cleared link's waiting read gave nothing", first.read(one, io_timeout=0)[0] == 15)

    # The lock: other links locked out, raw connections' settings -221, queries pass.
    check("device_lock", first.generic(vx.DEVICE_LOCK, one).words(1) == (0,))
    before = raw_query("SOUR:VOLT?")
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as raw:
        raw.sendall(b"SOUR:VOLT 1.5\nSYST:ERR?\n")
        reply = b""
        while reply.count(b"\n") < 1:
            reply += raw.recv(4096)
    check("while a link holds the lock a raw connection's setting gets -221",
          reply.decode().startswith("-221,"), reply.decode())
    check("and changes nothing", raw_query("SOUR:VOLT?") == before)
    check("another link's write gets error 11",
          second.write(two, b"SOUR:VOLT 2\n")[0] == 11)
    check("another link's clear gets error 11",
          second.generic(vx.DEVICE_CLEAR, two).words(1) == (11,))
    second.sock.sendall(vx.record(vx.call_body(901, vx.CORE, vx.DEVICE_LOCK,
                                               struct.pack(">iiI", two, vx.WAITLOCK, 60000))))
    check("another link's lock that waits has no reply while the lock is held",
          first.query(one, "*IDN?").startswith("KORVAN") and not replied(second))
    check("device_unlock of another connection's link gets error 4",
          vx.Channel(core).call(vx.DEVICE_UNLOCK, struct.pack(">i", one)).words(1) == (4,))
    check("device_unlock", first.call(vx.DEVICE_UNLOCK, struct.pack(">i", one)).words(1) == (0,))
    answer = second.reply()
    check("the waiting lock is granted once the lock is free",
          answer.xid == 901 and answer.words(1) == (0,))
    check("the lock holder's setting applies", second.write(two, b"SOUR:VOLT 1.5\n")[0] == 0 and
          abs(float(raw_query("SOUR:VOLT?")) - 1.5) < 0.002)
    check("the first link's write now waits for the lock and gets error 11 at its end",
          first.write(one, b"SOUR:VOLT 1\n", flags=vx.END | vx.WAITLOCK, lock_timeout=300)[0] == 11)
    check("a second device_unlock gets error 12",
          second.call(vx.DEVICE_UNLOCK, struct.pack(">i", two)).words(1) == (0,) and
          second.call(vx.DEVICE_UNLOCK, struct.pack(">i", two)).words(1) == (12,))

    # Service requests on the test's own interrupt listener.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(10)
    check("create_intr_chan to a third host is refused with error 21",
          first.call(vx.CREATE_INTR_CHAN, struct.pack(">IIIII", 0xC0000201, 1, vx.INTR, 1, 0))
          .words(1) == (21,))
    check("create_intr_chan", first.call(vx.CREATE_INTR_CHAN, struct.pack(
        ">IIIII", 0x7F000001, listener.getsockname()[1], vx.INTR, 1, 0)).words(1) == (0,))
    interrupt, _ = listener.accept()
    interrupt.settimeout(10)
    check("a second create_intr_chan gets error 29", first.call(vx.CREATE_INTR_CHAN, struct.pack(
        ">IIIII", 0x7F000001, listener.getsockname()[1], vx.INTR, 1, 0)).words(1) == (29,))
    check("device_enable_srq", first.call(vx.DEVICE_ENABLE_SRQ, struct.pack(">ii", one, 1) +
                                          vx.opaque(b"bench7")).words(1) == (0,))

    def service_request():
        body = vx.read_record(interrupt)
        xid, kind, rpc, program, version, procedure = struct.unpack(">IIIIII", body[:24])
        return (kind, rpc, program, version, procedure, body[40:])

    expected = (0, 2, vx.INTR, 1, vx.DEVICE_INTR_SRQ, vx.opaque(b"bench7"))
    first.write(one, b"*CLS;*ESE 1;*SRE 32;*OPC\n")
    check("*OPC with *SRE sends device_intr_srq with the link's handle",
          service_request() == expected)
    first.write(one, b"*CLS;SAMP:COUN 20;TIM 0.05;:INIT;*OPC\n")
    request = service_request()
    check("a run's end with *OPC sends device_intr_srq once it is over",
          request == expected and not measuring(), repr(request))
    error, stb = first.readstb(one)
    check("device_readstb gives the status byte with RQS and the event summary",
          (error, stb) == (0, 0x60), f"{error}, {stb:#x}")
    first.write(one, b"*CLS\n")
    check("*CLS clears it", first.readstb(one) == (0, 0))
    check("destroy_intr_chan", first.call(vx.DESTROY_INTR_CHAN).words(1) == (0,))
    check("the interrupt channel is closed", closed_by_server(interrupt))

    # A client that takes none of its service requests loses its interrupt channel, not the
    # server's memory: its listener's buffer is small and nothing reads it.
    deaf = socket.socket()
    deaf.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    deaf.bind(("127.0.0.1", 0))
    deaf.listen(1)
    deaf.settimeout(10)
    check("create_intr_chan to a client that never reads", first.call(
        vx.CREATE_INTR_CHAN, struct.pack(">IIIII", 0x7F000001, deaf.getsockname()[1], vx.INTR,
                                         1, 0)).words(1) == (0,))
    deaf_end, _ = deaf.accept()
    first.call(vx.DEVICE_ENABLE_SRQ, struct.pack(">ii", one, 1) + vx.opaque(b"x"))
    said = server.log().count("took none of its service requests")
    for _ in range(20000):
        # RQS falls with *CLS and rises with *OPC, each seen at the end of a round of its own.
        first.write(one, b"*CLS\n")
        first.write(one, b"*ESE 1;*SRE 32;*OPC\n")
        if server.log().count("took none of its service requests") > said:
            break
    check("an interrupt channel whose client reads nothing is closed at its bound",
          logged("took none of its service requests", said + 1))
    check("the link is served on", first.query(one, "*IDN?").startswith("KORVAN"))
    check("and may open another", first.call(vx.CREATE_INTR_CHAN, struct.pack(
        ">IIIII", 0x7F000001, listener.getsockname()[1], vx.INTR, 1, 0)).words(1) == (0,))
    listener.accept()[0].close()
    first.call(vx.DESTROY_INTR_CHAN)
    first.write(one, b"*CLS;*SRE 0;*ESE 0\n")
    deaf_end.close()
    deaf.close()

    # Another connection names a link that is not its own.
    check("a write to another connection's link gets error 4",
          second.write(one, b"*RST\n")[0] == 4)
    check("destroy_link of another connection's link gets error 4",
          second.call(vx.DESTROY_LINK, struct.pack(">i", one)).words(1) == (4,))
    # device_trigger is *TRG in the link's session: it takes the scan a BUS-triggered run
    # waits for, and with none waiting leaves *TRG's -211 in that link's queue.
    first.write(one, b"*CLS;ROUT:SCAN (@1441);:TRIG:SOUR BUS;COUN 1;:INIT\n")
    check("device_trigger with a scan waiting for it answers 0",
          first.generic(vx.DEVICE_TRIGGER, one).words(1) == (0,))
    answer = first.query(one, "FETC?;:SYST:ERR?")
    check("and the scan it started is fetched, with no error: " + answer,
          re.fullmatch(r'[-+0-9.E]+;0,"No error"', answer.strip()) is not None)
    check("device_trigger with no run waiting answers 0",
          first.generic(vx.DEVICE_TRIGGER, one).words(1) == (0,))
    answer = first.query(one, "SYST:ERR?")
    check("and leaves *TRG's -211 in the link's queue: " + answer, answer.startswith("-211,"))
    first.write(one, b"*RST\n")

    # Unknown programs, versions, procedures and arguments.
    probe = vx.Channel(core)
    answer = probe.call(0, program=0x20000001)
    check("an unknown program gets PROG_UNAVAIL", (answer.state, answer.status) == (0, 1))
    answer = probe.call(0, version=7)
    check("an unknown version gets PROG_MISMATCH with 1 to 1",
          (answer.state, answer.status, answer.words(2)) == (0, 2, (1, 1)))
    answer = probe.call(99)
    check("an unknown procedure gets PROC_UNAVAIL", (answer.state, answer.status) == (0, 3))
    answer = probe.call(vx.CREATE_LINK, b"\0\0")
    check("arguments that do not decode get GARBAGE_ARGS", (answer.state, answer.status) == (0, 4))
    answer = probe.call(0, rpc_version=3)
    check("an RPC version other than 2 is denied", answer.state == 1)
    check("the null procedure answers", probe.call(0).status == 0)
    probe.close()

    # Every raw connection of the checks above has been closed by the server (its end reaches
    # the server in its own time), so that none is counted before and not after.
    deadline = time.monotonic() + 30
    while (server.log().count(" connected (") > server.log().count(" disconnected") and
           time.monotonic() < deadline):
        time.sleep(0.01)
    memory_before = server.memory_kib()
    descriptors_before = server.descriptors()
    # Records that lie: a length past the bound is closed at once, a record that never ends
    # within its deadline, fragments past the bound too.
    # Each is closed for its own reason, which the log gives: the bound at once, not the
    # deadline of a record that never ends.
    for what, data, why in (
            ("a record that says it is 2 GB long", struct.pack(">I", 0xFFFFFFFF),
             "a record over 131072 bytes"),
            ("fragments that outgrow the bound",
             struct.pack(">I", 60000) + b"\0" * 60000 + struct.pack(">I", 60000) +
             b"\0" * 60000 + struct.pack(">I", 60000) + b"\0" * 60000,
             "a record over 131072 bytes"),
            ("a record that never ends", struct.pack(">I", 0x80000100) + b"\0" * 16,
             "a record not ended within 10 s")):
        liar = socket.create_connection(("127.0.0.1", core), timeout=30)
        said = server.log().count(why)
        liar.sendall(data)
        check(what + " is closed", closed_by_server(liar))
        check(what + " is closed for its reason", logged(why, said + 1))
        liar.close()
        check("others are answered after " + what,
              first.query(one, "*IDN?").startswith("KORVAN"))

    # A thousand links: as many as there are free slots (six, two taken), then error 9; a
    # thousand connections: refused once every slot for a connection is taken.
    greedy = vx.Channel(core)
    errors = [greedy.create_link()[0] for _ in range(1000)]
    check("a thousand links: the free slots are given, then error 9 (out of resources)",
          errors.count(0) == 4 and errors.count(9) == 996, f"{errors.count(0)} given")
    check("a raw connection is refused while links take every slot",
          raw_query("*IDN?") == "")
    check("the links already made are answered meanwhile",
          first.query(one, "*IDN?").startswith("KORVAN"))
    greedy.close()
    crowd = []
    for _ in range(1000):
        try:
            crowd.append(socket.create_connection(("127.0.0.1", core), timeout=10))
        except OSError:
            break
    check("the links answered while a thousand connections knock",
          second.query(two, "*IDN?").startswith("KORVAN"))
    for sock in crowd:
        sock.close()
    check("a raw connection is served once the links are gone",
          raw_query("*IDN?").startswith("KORVAN"))
    check("still answered", first.query(one, "*IDN?").startswith("KORVAN"))
    # The connections' ends reach the server in its own time: waited for, within 30 s.
    deadline = time.monotonic() + 30
    # Fewer than before is no leak: an end of an earlier check may still have been on its way.
    while server.descriptors() > descriptors_before and time.monotonic() < deadline:
        time.sleep(0.01)
    descriptors_after = server.descriptors()
    memory_after = server.memory_kib()
    check("the open descriptors stay flat", descriptors_after <= descriptors_before,
          f"{descriptors_before} before, {descriptors_after} after")
    if not sanitized:
        check("the memory stays flat (within 4 MiB)", memory_after - memory_before < 4096,
              f"{memory_before} KiB before, {memory_after} KiB after")
    check("destroy_link", first.call(vx.DESTROY_LINK, struct.pack(">i", one)).words(1) == (0,))
    check("a destroyed link is no more", first.write(one, b"*IDN?\n")[0] == 4)
finally:
    status = server.stop()
    check("the server stops with status 0", status == 0, str(status))

# --idle-timeout covers VXI-11's connections too: a quiet one is closed, one whose link owns the
# run that goes is not.
idle_server = Server(sys.argv[1], "--vxi11", "0", "--idle-timeout", "1")
try:
    idle_core = int(re.search(r"VXI-11 \(core channel\) on 127\.0\.0\.1:(\d+)",
                              idle_server.log()).group(1))
    quiet, busy = vx.Channel(idle_core, timeout=30), vx.Channel(idle_core, timeout=30)
    quiet_link, busy_link = quiet.create_link()[1], busy.create_link()[1]
    busy.write(busy_link, b"SAMP:COUN 100000;TIM 0.01;:INIT\n")
    check("a quiet VXI-11 connection is closed at the idle limit", closed_by_server(quiet.sock))
    check("one whose link owns the run that goes is kept",
          busy.query(busy_link, "STAT:OPER:COND?").strip() == "16")
    check("the log says why", logged("idle for 1 s (--idle-timeout)", 1, idle_server))
finally:
    idle_status = idle_server.stop()
    check("that server stops with status 0", idle_status == 0, str(idle_status))

if failures:
    print(f"{len(failures)} failed:\n" + server.log())
    sys.exit(1)
