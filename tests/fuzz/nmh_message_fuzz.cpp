// libFuzzer target for the native-messaging reader and host loop: any byte sequence on the
// input must end the host with status 0 or 1, and everything it wrote must be well-formed
// framed replies (ASCII JSON objects with the five keys in order).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "nmh/native_messaging_host.h"
#include "nmh/streams.h"

using namespace tessark;
using namespace tessark::nmh;

namespace {

void _check_replies(const std::string& out) {
    std::size_t at = 0;
    while (at < out.size()) {
        if (out.size() - at < 4) std::abort();
        std::uint32_t length;
        std::memcpy(&length, out.data() + at, 4);
        if (out.size() - at - 4 < length) std::abort();
        const std::string text = out.substr(at + 4, length);
        for (unsigned char c : text) {
            if (c >= 0x80) std::abort();
        }
        const Json reply = Json::parse(text);  // throws (and so fails) on bad JSON
        static const char* const KEYS[] = {"protocolVersion", "responseOp", "tabID", "status", "payload"};
        std::size_t i = 0;
        for (const auto& [key, value] : reply.items()) {
            if (i >= 5 || key != KEYS[i++]) std::abort();
        }
        if (i != 5) std::abort();
        at += 4 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The failure log would build a stack trace per malformed input; nobody reads it here.
    log::get_logger("NMH").set_level(log::Level::CRITICAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryStreams streams(std::string(reinterpret_cast<const char*>(data), size));
    // The first byte picks how the input is cut into reads, so messages also arrive in pieces.
    if (size > 0) streams.max_chunk = 1 + data[0] % 64;
    Operations ops = default_operations();
    ops["fail"] = [](const Request&) -> OperationResult { throw std::runtime_error("handler failure"); };
    ops["echo"] = [](const Request& r) -> OperationResult { return {"ok", r.payload}; };
    const int status = NativeMessagingHost(ops, streams).run_main_loop();
    if (status != 0 && status != 1) std::abort();
    _check_replies(streams.output);
    return 0;
}
