// The program-wide strings, computed once on first use.
#include "tessark/base/osutils.h"

namespace tessark {
namespace {

const osutils::OsStrings& _strings() {
    static const osutils::OsStrings strings = osutils::compute_os_strings();
    return strings;
}

}  // namespace

const std::string& version() { return _strings().version; }
const std::string& osinfo() { return _strings().osinfo; }
const std::string& osinfo_version() { return _strings().osinfo_version; }
const std::string& osinfo_name() { return _strings().osinfo_name; }

namespace osutils {

std::string build_version() {
    std::string text = TESSARK_VERSION_TEXT;
    return text.empty() ? "0.0" : text;
}

}  // namespace osutils

}  // namespace tessark
