// Fuzz target: the Docugate XML from the server, extended with where to save and how to call
// the program back. Any text is extended or refused with ActionError; an extended file is
// well-formed XML that carries the save path and the command.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/docs/docugate.h"
#include "tessark/docs/exceptions.h"
#include "tessark/net/xml_document.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string out;
    try {
        out = docugate::augment_xml(fuzz::text_of(data, size), "/tmp/work/abc",
                                    [] { return std::string("tessark tk:DEFERRED"); });
    } catch (const ActionError&) {
        return 0;
    }
    fuzz::check(xml::parse(out) != nullptr, "the extended file is XML");
    fuzz::check(out.find("/tmp/work/abc") != std::string::npos, "the save path is in it");
    fuzz::check(out.find("tessark tk:DEFERRED") != std::string::npos, "the command is in it");
    return 0;
}
