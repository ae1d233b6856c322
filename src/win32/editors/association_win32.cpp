// The shell's file associations for the editor selection.
#include <windows.h>
#include <shlwapi.h>

#include "win32/editors/association.h"

#include "tessark/base/util/unicode.h"

namespace tessark::win32::editors {

// Only S_OK fills the path. Any other code, such as the one for a missing association or for an
// answer longer than the 512-character buffer, is kept in result and the path stays absent.
AssociationAnswer query_associated_executable(const std::string& extension, unsigned flags) {
    std::wstring buffer(512, L'\0');
    DWORD length = static_cast<DWORD>(buffer.size());
    std::wstring wide = unicode::widen(extension);
    HRESULT result = AssocQueryStringW(static_cast<ASSOCF>(flags), ASSOCSTR_EXECUTABLE, wide.c_str(), nullptr,
                                       buffer.data(), &length);
    AssociationAnswer answer;
    answer.result = static_cast<std::int32_t>(result);
    if (result == S_OK) {
        // The buffer is cut at its first null, because the answer is usually shorter than the
        // buffer it was written into.
        buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
        if (!buffer.empty()) answer.path = std::filesystem::path(buffer);
    }
    return answer;
}

std::string editor_extension(const std::filesystem::path& filename) {
    std::string text = unicode::path_to_utf8(filename);
    auto dot = text.rfind('.');
    // A dot in a folder name counts as well: C:\a.b\c gives ".b\c".
    return "." + (dot == std::string::npos ? text : text.substr(dot + 1));
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace tessark::win32::editors
