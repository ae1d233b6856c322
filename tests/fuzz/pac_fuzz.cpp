// Fuzz target: a PAC script as a server hands it out, evaluated within its time and memory
// limits: the script's top level, FindProxyForURL for a few addresses and the answer's proxy
// list. A broken, hostile or endless script is refused or answers nothing within the limits;
// it never crashes the program.
//
// Name resolution answers from a fixed table here (the linker routes resolve_host to
// fake_resolve_host below), so scripts that look names up neither wait for nor reach a
// network.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "tessark/net/http/pac.h"
#include "tessark/base/util/text.h"

using namespace tessark;

std::optional<std::string> fake_resolve_host(const std::string& host) __asm__(
    "__wrap__ZN7tessark4http12resolve_hostERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE");

std::optional<std::string> fake_resolve_host(const std::string& host) {
    const std::string name = text::lower(host);
    if (name == "localhost") return "127.0.0.1";
    if (name.size() > 15 && name.compare(name.size() - 15, 15, ".intern.example") == 0) return "10.1.2.3";
    if (name == "dms.example") return "192.0.2.10";
    return std::nullopt;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    http::PacLimits limits;
    // The program's memory limit; a shorter time limit than the program's, so that the many
    // endless scripts a fuzzer writes do not each cost five seconds.
    limits.time_limit_seconds = 0.5;
    auto script = http::PacScript::parse(fuzz::text_of(data, size), limits);
    if (!script) return 0;
    http::PacResolver resolver(std::move(script));
    for (const char* url : {"https://dms.example/doc/1", "http://files.intern.example:8080/a?b=c", "https://[::1]/x"}) {
        auto ways = resolver.proxies_for(url);
        fuzz::check(!ways.empty(), "a resolver answers at least one way");
        (void)resolver.describe(url);
    }
    return 0;
}
