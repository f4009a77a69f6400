#pragma once

// ONC RPC over TCP as the VXI-11 server speaks it, apart from any socket, so that the fuzzer and
// the tests drive it on bytes: the record marking (fragments, each with its length and the
// last-fragment bit, gathered into records of a bounded size), the call's header, the replies,
// and the XDR of the procedures' arguments and results through the routines rpcgen makes from
// Vxi11.x.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <rpc/rpc.h>
#include <string>
#include <string_view>

namespace Vxi11 {

// The programs, their version, and the procedures this server answers.
constexpr std::uint32_t CoreProgram = 0x0607AF;
constexpr std::uint32_t AbortProgram = 0x0607B0;
constexpr std::uint32_t InterruptProgram = 0x0607B1;
constexpr std::uint32_t Version = 1;

enum TProcedure : std::uint32_t {
    Null = 0,
    DeviceAbort = 1,
    CreateLink = 10,
    DeviceWrite = 11,
    DeviceRead = 12,
    DeviceReadStb = 13,
    DeviceTrigger = 14,
    DeviceClear = 15,
    DeviceRemote = 16,
    DeviceLocal = 17,
    DeviceLock = 18,
    DeviceUnlock = 19,
    DeviceEnableSrq = 20,
    DeviceDocmd = 22,
    DestroyLink = 23,
    CreateIntrChan = 25,
    DestroyIntrChan = 26,
    DeviceIntrSrq = 30,
};

// The protocol's error codes, in the replies' error field.
enum TError : std::int32_t {
    NoError = 0,
    SyntaxError = 1,
    DeviceNotAccessible = 3,
    InvalidLink = 4,
    ParameterError = 5,
    ChannelNotEstablished = 6,
    NotSupported = 8,
    OutOfResources = 9,
    LockedByAnother = 11,
    NoLockHeld = 12,
    IoTimeout = 15,
    IoError = 17,
    InvalidAddress = 21,
    Abort = 23,
    ChannelAlreadyEstablished = 29,
};

// The flags of device_write, device_read and device_lock.
constexpr std::int32_t WaitLock = 0x01;
constexpr std::int32_t End = 0x08;
constexpr std::int32_t TermCharSet = 0x80;
// Why device_read ended: the request's count, the termination character, the message's end.
constexpr std::int32_t ReasonRequestCount = 0x01;
constexpr std::int32_t ReasonTermChar = 0x02;
constexpr std::int32_t ReasonEnd = 0x04;

// The largest record taken, headers of its fragments included: a record that would grow past it
// closes the connection, as does one that never ends. The largest data of one device_write is
// what create_link offers (MaxReceive), with room for the call's header and arguments.
constexpr std::uint32_t MaxReceive = 65536;
constexpr std::size_t MaxRecord = 2 * MaxReceive;

// The records of one TCP stream, as its bytes come.
class TRecordReader {
public:
    // Takes the bytes; false once the stream has broken the bound (it is closed, and nothing
    // more is read from it).
    bool Feed(std::string_view bytes);
    // The next whole record, taken out; nothing while none is whole.
    std::optional<std::string> Take();
    bool Broken() const { return IsBroken; }
    // Bytes of a record not yet whole are held.
    bool Partial() const { return !Pending.empty() || RecordBytes > 0; }
    std::size_t Held() const { return Pending.size() + Record.size() + Whole.size(); }

private:
    std::string Pending;         // bytes not yet gathered: a fragment's header or body still coming
    std::string Record;          // the fragments of the record under way, gathered
    std::size_t RecordBytes = 0; // its bytes so far, each fragment's header counted
    std::string Whole;           // records complete, each with a length before it
    bool IsBroken = false;
};

// One record framed as a single last fragment.
std::string Frame(std::string_view record);

enum class TAcceptStatus : std::uint32_t {
    Success = 0,
    ProgramUnavailable = 1,
    ProgramMismatch = 2,
    ProcedureUnavailable = 3,
    GarbageArguments = 4,
};

struct TCall {
    std::uint32_t Xid = 0;
    std::uint32_t Program = 0;
    std::uint32_t Version = 0;
    std::uint32_t Procedure = 0;
    std::string Arguments; // their XDR, after the credentials and the verifier
};

enum class TCallFault {
    None,
    NotACall,    // a reply or garbage where a call was due: the connection is closed
    RpcMismatch, // not RPC version 2: denied
    BadAuth,     // credentials longer than the protocol allows: denied
};

// The call in a record; fault says why there is none. xid is the call's when it could be read.
std::optional<TCall> DecodeCall(std::string_view record, TCallFault& fault, std::uint32_t& xid);

// The replies, unframed: accepted with a status and the result's XDR, or denied.
std::string AcceptedReply(std::uint32_t xid, TAcceptStatus status, std::string_view result = {});
std::string MismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high);
std::string DeniedReply(std::uint32_t xid, TCallFault fault);
// A call of ours (device_intr_srq to a client's interrupt channel), unframed.
std::string CallRecord(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                       std::uint32_t procedure, std::string_view arguments);
// The xid of a reply to one of our calls; nothing when the record is not a reply.
std::optional<std::uint32_t> ReplyXid(std::string_view record);

// A value decoded with its XDR routine and freed with it.
template <typename T> using TXdrRoutine = bool_t (*)(XDR*, T*);

template <typename T> class TDecoded {
public:
    TDecoded(TXdrRoutine<T> routine, std::string_view bytes) : Routine(routine) {
        std::string copy(bytes);
        XDR xdr;
        xdrmem_create(&xdr, copy.data(), static_cast<unsigned>(copy.size()), XDR_DECODE);
        Ok = Routine(&xdr, &Value) != 0;
        xdr_destroy(&xdr);
    }
    ~TDecoded() {
        XDR xdr;
        xdrmem_create(&xdr, nullptr, 0, XDR_FREE);
        Routine(&xdr, &Value);
        xdr_destroy(&xdr);
    }
    TDecoded(const TDecoded&) = delete;
    TDecoded& operator=(const TDecoded&) = delete;
    bool Ok = false;
    T Value{};

private:
    TXdrRoutine<T> Routine;
};

// The XDR of a value whose variable part is at most data bytes; empty when it does not fit.
template <typename T>
std::string Encode(TXdrRoutine<T> routine, const T& value, std::size_t data = 0) {
    T copy = value; // the routines take a pointer to change, though encoding changes nothing
    std::string bytes(data + 256, '\0');
    XDR xdr;
    xdrmem_create(&xdr, bytes.data(), static_cast<unsigned>(bytes.size()), XDR_ENCODE);
    const bool ok = routine(&xdr, &copy) != 0;
    bytes.resize(ok ? xdr_getpos(&xdr) : 0);
    xdr_destroy(&xdr);
    return bytes;
}

} // namespace Vxi11
