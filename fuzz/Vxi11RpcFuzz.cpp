// The VXI-11 server's RPC decoding on arbitrary bytes, as a client's stream brings them: the
// record marking in pieces of any size never holds more than its bound, gives the same records
// however the stream is cut, and every record decodes as a call or a fault without fault, its
// arguments through each of rpcgen's routines the server uses.
#include "Vxi11.h"
#include "Vxi11Rpc.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

std::vector<std::string> Records(std::string_view bytes, std::size_t piece, bool& broken) {
    Vxi11::TRecordReader reader;
    std::vector<std::string> records;
    broken = false;
    for (std::size_t at = 0; at < bytes.size() && !broken; at += piece) {
        broken = !reader.Feed(bytes.substr(at, piece));
        Check(reader.Held() <= Vxi11::MaxRecord + 65536 * 2);
        while (auto record = reader.Take()) {
            Check(record->size() <= Vxi11::MaxRecord);
            records.push_back(std::move(*record));
        }
    }
    return records;
}

template <typename T> void Decode(Vxi11::TXdrRoutine<T> routine, std::string_view bytes) {
    const Vxi11::TDecoded<T> decoded(routine, bytes);
    (void)decoded.Ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    bool broken = false;
    const std::vector<std::string> whole = Records(bytes, bytes.size() + 1, broken);
    bool brokenInPieces = false;
    const std::vector<std::string> pieces = Records(bytes, 7, brokenInPieces);
    Check(broken == brokenInPieces);
    Check(whole == pieces);
    for (const std::string& record : whole) {
        Vxi11::TCallFault fault = Vxi11::TCallFault::None;
        std::uint32_t xid = 0;
        const auto call = Vxi11::DecodeCall(record, fault, xid);
        Check(call.has_value() == (fault == Vxi11::TCallFault::None));
        Check(!Vxi11::DeniedReply(xid, fault).empty());
        if (!call)
            continue;
        Check(call->Arguments.size() <= record.size());
        Decode<Create_LinkParms>(xdr_Create_LinkParms, call->Arguments);
        Decode<Device_WriteParms>(xdr_Device_WriteParms, call->Arguments);
        Decode<Device_ReadParms>(xdr_Device_ReadParms, call->Arguments);
        Decode<Device_GenericParms>(xdr_Device_GenericParms, call->Arguments);
        Decode<Device_LockParms>(xdr_Device_LockParms, call->Arguments);
        Decode<Device_EnableSrqParms>(xdr_Device_EnableSrqParms, call->Arguments);
        Decode<Device_RemoteFunc>(xdr_Device_RemoteFunc, call->Arguments);
        Decode<Device_DocmdParms>(xdr_Device_DocmdParms, call->Arguments);
        Decode<Device_Link>(xdr_Device_Link, call->Arguments);
    }
    // A record framed and read back is itself.
    if (size <= Vxi11::MaxReceive) {
        Vxi11::TRecordReader reader;
        Check(reader.Feed(Vxi11::Frame(bytes)));
        const auto back = reader.Take();
        Check(back.has_value() && *back == bytes);
    }
    return 0;
}
