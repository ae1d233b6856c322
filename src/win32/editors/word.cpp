// Word's owner-file name.
#include "win32/editors/word.h"

#include <string>
#include <vector>

namespace tessark::win32::editors::word {

namespace fs = std::filesystem;

namespace {

// The characters of a UTF-16 text, each as the run of units that forms it (a surrogate pair
// is one character).
std::vector<std::wstring> characters(const std::wstring& text) {
    std::vector<std::wstring> result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                    text[i + 1] <= 0xDFFF;
        result.push_back(text.substr(i, pair ? 2 : 1));
        if (pair) ++i;
    }
    return result;
}

}  // namespace

fs::path owner_file_name(const fs::path& document) {
    std::wstring name = document.filename().wstring();
    std::size_t dot = name.rfind(L'.');
    // A leading dot starts the stem, not an extension.
    if (dot == 0) dot = std::wstring::npos;
    std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
    std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot);
    std::vector<std::wstring> chars = characters(stem);
    std::size_t drop = chars.size() < 7 ? 0 : (chars.size() == 7 ? 1 : 2);
    std::wstring kept;
    for (std::size_t i = drop; i < chars.size(); ++i) kept += chars[i];
    return document.parent_path() / (L"~$" + kept + extension);
}

}  // namespace tessark::win32::editors::word
