#include "Vxi11Rpc.h"

#include <array>

namespace Vxi11 {

namespace {

constexpr std::uint32_t LastFragment = 0x80000000U;
constexpr std::uint32_t MessageCall = 0;
constexpr std::uint32_t MessageReply = 1;
constexpr std::uint32_t ReplyAccepted = 0;
constexpr std::uint32_t ReplyDenied = 1;
constexpr std::uint32_t DeniedRpcMismatch = 0;
constexpr std::uint32_t DeniedAuthError = 1;
constexpr std::uint32_t AuthBadCredentials = 1;
constexpr std::uint32_t RpcVersion = 2;
constexpr std::uint32_t MaxAuthBytes = 400;

std::uint32_t Word(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void Put(std::string& out, std::uint32_t value) {
    const std::array<char, 4> bytes = {static_cast<char>(value >> 24),
                                       static_cast<char>(value >> 16),
                                       static_cast<char>(value >> 8), static_cast<char>(value)};
    out.append(bytes.data(), bytes.size());
}

// Reads words from a record, failing softly past its end.
class TWords {
public:
    explicit TWords(std::string_view bytes) : Bytes(bytes) {}
    bool Next(std::uint32_t& value) {
        if (Bytes.size() - At < 4)
            return false;
        value = Word(Bytes, At);
        At += 4;
        return true;
    }
    // An opaque_auth: its flavour and its body, at most 400 bytes, padded to four.
    bool Auth() {
        std::uint32_t flavour = 0;
        std::uint32_t length = 0;
        if (!Next(flavour) || !Next(length) || length > MaxAuthBytes)
            return false;
        const std::size_t padded = (std::size_t{length} + 3) / 4 * 4;
        if (Bytes.size() - At < padded)
            return false;
        At += padded;
        return true;
    }
    std::string_view Rest() const { return Bytes.substr(At); }

private:
    std::string_view Bytes;
    std::size_t At = 0;
};

void PutNullVerifier(std::string& out) {
    Put(out, 0); // AUTH_NONE
    Put(out, 0);
}

} // namespace

bool TRecordReader::Feed(std::string_view bytes) {
    if (IsBroken)
        return false;
    Pending.append(bytes);
    std::size_t at = 0;
    while (Pending.size() - at >= 4) {
        const std::uint32_t header = Word(Pending, at);
        const std::size_t length = header & ~LastFragment;
        // The bound is checked on the header's word, before the body comes: a record that says it
        // is larger than the bound is not waited for.
        if (RecordBytes + 4 + length > MaxRecord) {
            IsBroken = true;
            Pending.clear();
            Record.clear();
            return false;
        }
        if (Pending.size() - at - 4 < length)
            break;
        Record.append(Pending, at + 4, length);
        RecordBytes += 4 + length;
        at += 4 + length;
        if ((header & LastFragment) != 0) {
            Put(Whole, static_cast<std::uint32_t>(Record.size()));
            Whole += Record;
            Record.clear();
            RecordBytes = 0;
        }
    }
    Pending.erase(0, at);
    return true;
}

std::optional<std::string> TRecordReader::Take() {
    if (Whole.empty())
        return std::nullopt;
    const std::size_t length = Word(Whole, 0);
    std::string record = Whole.substr(4, length);
    Whole.erase(0, 4 + length);
    return record;
}

std::string Frame(std::string_view record) {
    std::string out;
    out.reserve(record.size() + 4);
    Put(out, LastFragment | static_cast<std::uint32_t>(record.size()));
    out.append(record);
    return out;
}

std::optional<TCall> DecodeCall(std::string_view record, TCallFault& fault, std::uint32_t& xid) {
    TWords words(record);
    TCall call;
    std::uint32_t type = 0;
    std::uint32_t version = 0;
    fault = TCallFault::NotACall;
    if (!words.Next(call.Xid))
        return std::nullopt;
    xid = call.Xid;
    if (!words.Next(type) || type != MessageCall || !words.Next(version))
        return std::nullopt;
    if (version != RpcVersion) {
        fault = TCallFault::RpcMismatch;
        return std::nullopt;
    }
    if (!words.Next(call.Program) || !words.Next(call.Version) || !words.Next(call.Procedure))
        return std::nullopt;
    if (!words.Auth() || !words.Auth()) {
        fault = TCallFault::BadAuth;
        return std::nullopt;
    }
    call.Arguments = std::string(words.Rest());
    fault = TCallFault::None;
    return call;
}

std::string AcceptedReply(std::uint32_t xid, TAcceptStatus status, std::string_view result) {
    std::string out;
    Put(out, xid);
    Put(out, MessageReply);
    Put(out, ReplyAccepted);
    PutNullVerifier(out);
    Put(out, static_cast<std::uint32_t>(status));
    out.append(result);
    return out;
}

std::string MismatchReply(std::uint32_t xid, std::uint32_t low, std::uint32_t high) {
    std::string out = AcceptedReply(xid, TAcceptStatus::ProgramMismatch);
    Put(out, low);
    Put(out, high);
    return out;
}

std::string DeniedReply(std::uint32_t xid, TCallFault fault) {
    std::string out;
    Put(out, xid);
    Put(out, MessageReply);
    Put(out, ReplyDenied);
    if (fault == TCallFault::RpcMismatch) {
        Put(out, DeniedRpcMismatch);
        Put(out, RpcVersion);
        Put(out, RpcVersion);
    } else {
        Put(out, DeniedAuthError);
        Put(out, AuthBadCredentials);
    }
    return out;
}

std::string CallRecord(std::uint32_t xid, std::uint32_t program, std::uint32_t version,
                       std::uint32_t procedure, std::string_view arguments) {
    std::string out;
    Put(out, xid);
    Put(out, MessageCall);
    Put(out, RpcVersion);
    Put(out, program);
    Put(out, version);
    Put(out, procedure);
    PutNullVerifier(out); // the credentials: none
    PutNullVerifier(out);
    out.append(arguments);
    return out;
}

std::optional<std::uint32_t> ReplyXid(std::string_view record) {
    TWords words(record);
    std::uint32_t xid = 0;
    std::uint32_t type = 0;
    if (!words.Next(xid) || !words.Next(type) || type != MessageReply)
        return std::nullopt;
    return xid;
}

} // namespace Vxi11
