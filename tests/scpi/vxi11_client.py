"""A VXI-11 client of the tests' own, on plain sockets and struct: ONC RPC calls in records, so
that a test sends what pyvisa-py never does (device_abort while a read waits, the interrupt
channel and service requests, records that lie) and reads the replies' exact fields."""
import socket
import struct

CORE, ABORT, INTR = 0x0607AF, 0x0607B0, 0x0607B1
CREATE_LINK, DEVICE_WRITE, DEVICE_READ, DEVICE_READSTB = 10, 11, 12, 13
DEVICE_TRIGGER, DEVICE_CLEAR, DEVICE_LOCK, DEVICE_UNLOCK = 14, 15, 18, 19
DEVICE_ENABLE_SRQ, DESTROY_LINK, CREATE_INTR_CHAN, DESTROY_INTR_CHAN = 20, 23, 25, 26
DEVICE_ABORT, DEVICE_INTR_SRQ = 1, 30
END, WAITLOCK, TERMCHRSET = 0x08, 0x01, 0x80
REASON_REQCNT, REASON_CHR, REASON_END = 1, 2, 4


def opaque(data):
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def record(body):
    """One record as one last fragment."""
    return struct.pack(">I", 0x80000000 | len(body)) + body


def call_body(xid, program, procedure, arguments, version=1, rpc_version=2):
    return struct.pack(">IIIIII", xid, 0, rpc_version, program, version, procedure) + \
        struct.pack(">IIII", 0, 0, 0, 0) + arguments


def read_record(sock):
    """The fragments of one record, gathered."""
    data = b""
    while True:
        header = receive(sock, 4)
        (word,) = struct.unpack(">I", header)
        data += receive(sock, word & 0x7FFFFFFF)
        if word & 0x80000000:
            return data


def receive(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


class Reply:
    """An RPC reply: its xid, whether it was accepted, the accept status and the result's words."""

    def __init__(self, data):
        self.xid, kind, self.state = struct.unpack(">III", data[:12])
        assert kind == 1, "not a reply"
        if self.state == 0:  # accepted: a verifier, then the status
            length = struct.unpack(">I", data[16:20])[0]
            at = 20 + length + (-length % 4)
            self.status = struct.unpack(">I", data[at:at + 4])[0]
            self.result = data[at + 4:]
        else:
            self.status = None
            self.result = data[12:]

    def words(self, count, signed=True):
        return struct.unpack(">" + ("i" if signed else "I") * count, self.result[:4 * count])


class Channel:
    """One TCP connection to a channel, calls made one at a time (or sent without waiting)."""

    def __init__(self, port, program=CORE, timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.program = program
        self.xid = 100

    def send(self, procedure, arguments=b"", **header):
        self.xid += 1
        self.sock.sendall(record(call_body(self.xid, header.pop("program", self.program),
                                           procedure, arguments, **header)))
        return self.xid

    def reply(self):
        return Reply(read_record(self.sock))

    def call(self, procedure, arguments=b"", **header):
        xid = self.send(procedure, arguments, **header)
        answer = self.reply()
        assert answer.xid == xid, f"reply {answer.xid} to call {xid}"
        return answer

    def close(self):
        self.sock.close()

    # The core channel's procedures, with the error code first in what they give.
    def create_link(self, device=b"inst0", lock=False, lock_timeout=0):
        reply = self.call(CREATE_LINK, struct.pack(">iiI", 12345, int(lock), lock_timeout) +
                          opaque(device))
        error, link, abort_port, max_size = struct.unpack(">iiII", reply.result[:16])
        return error, link, abort_port, max_size

    def write(self, link, data, flags=END, io_timeout=5000, lock_timeout=0):
        reply = self.call(DEVICE_WRITE, struct.pack(">iIIi", link, io_timeout, lock_timeout,
                                                    flags) + opaque(data))
        return reply.words(2)

    def read_args(self, link, size=65536, io_timeout=5000, flags=0, term=0, lock_timeout=0):
        return struct.pack(">iIIIii", link, size, io_timeout, lock_timeout, flags, term)

    @staticmethod
    def read_result(reply):
        error, reason, length = struct.unpack(">iiI", reply.result[:12])
        return error, reason, reply.result[12:12 + length]

    def read(self, link, size=65536, io_timeout=5000, flags=0, term=0):
        return self.read_result(self.call(DEVICE_READ, self.read_args(link, size, io_timeout,
                                                                      flags, term)))

    def generic(self, procedure, link, flags=0, lock_timeout=0, io_timeout=5000):
        return self.call(procedure, struct.pack(">iiII", link, flags, lock_timeout, io_timeout))

    def readstb(self, link):
        return self.generic(DEVICE_READSTB, link).words(2)

    def query(self, link, text):
        error, _ = self.write(link, text.encode() + b"\n")
        assert error == 0, f"device_write error {error}"
        error, reason, data = self.read(link)
        assert error == 0, f"device_read error {error}"
        return data.decode()
