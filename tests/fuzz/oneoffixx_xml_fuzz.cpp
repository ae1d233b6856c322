// Fuzz target: the OneOffixx connector XML from the server, rewritten for the template tool.
// Any text is rewritten or refused with OneoffixxXMLParsingFailed; a rewritten file is
// well-formed XML that carries the save path and the deferred token.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/oneoffixx.h"
#include "tessark/net/xml_document.h"

using namespace tessark;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string out;
    try {
        out = oneoffixx::rewrite_connector_xml(fuzz::text_of(data, size), "/tmp/work/abc/new.docx",
                                               [](const std::string&) { return std::string("DEFERRED"); },
                                               Metadata::object());
    } catch (const OneoffixxXMLParsingFailed&) {
        return 0;
    }
    fuzz::check(xml::parse(out) != nullptr, "the rewritten file is XML");
    fuzz::check(out.find("/tmp/work/abc/new.docx") != std::string::npos, "the save path is in it");
    fuzz::check(out.find("tk:DEFERRED") != std::string::npos, "the deferred token is in it");
    return 0;
}
