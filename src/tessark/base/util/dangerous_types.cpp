// The portable lists of file types that run code (see dangerous_types.h).
#include "tessark/base/util/dangerous_types.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "tessark/base/util/unicode.h"

namespace tessark::dangerous_types {

namespace {

// What AssocIsDangerous reports on Windows, and what it misses in some installations.
const std::set<std::string> WINDOWS = {
    ".application", ".appref-ms", ".bat", ".chm", ".cmd", ".com", ".cpl", ".gadget", ".hlp", ".hta",
    ".inf", ".ins", ".isp", ".jar", ".js", ".jse", ".library-ms", ".lnk", ".msc", ".msi", ".msp",
    ".mst", ".pif", ".ps1", ".psm1", ".reg", ".scf", ".scr", ".sct", ".settingcontent-ms", ".shb",
    ".shs", ".url", ".vb", ".vbe", ".vbs", ".ws", ".wsc", ".wsf", ".wsh", ".exe",
};

// Looked up by exact, dotted, lower-case extension, like the Windows list.
const std::set<std::string> MACOS = {
    ".action", ".app", ".command", ".dmg", ".inetloc", ".mpkg", ".pkg", ".scpt", ".scptd",
    ".sh", ".terminal", ".tool", ".webloc", ".workflow", ".fileloc",
};

}  // namespace

std::string extension_of(const std::filesystem::path& file) {
    std::string name = unicode::path_to_utf8(file.filename());
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // Trailing dots and blanks are already gone, and rfind takes the last dot, so "report.pdf.exe.
    // " gives ".exe".
    auto dot = name.rfind('.');
    // With no dot, or a dot only at the start as in ".bashrc", the result is "", and that matches
    // neither list.
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot);
    // Lowered so that ".EXE" finds ".exe" in the lower-case sets.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The argument must be in extension_of's form; "exe" or ".EXE" is never found.
bool runs_code_on_windows(const std::string& extension) { return WINDOWS.count(extension) > 0; }

bool runs_code_on_macos(const std::string& extension) { return MACOS.count(extension) > 0; }

}  // namespace tessark::dangerous_types
