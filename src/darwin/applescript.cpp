// String literals and small expressions of AppleScript texts (see applescript.h).
#include "darwin/applescript.h"

#include <fmt/format.h>

namespace tessark::darwin {

namespace {

// The AppleScript constant for a control character, or empty when it has none.
std::string _named_control(unsigned char c) {
    switch (c) {
        case '\n': return "linefeed";
        case '\r': return "return";
        case '\t': return "tab";
        // Other control characters, DEL included, become (character id N) with N in decimal.
        default: return fmt::format("(character id {})", unsigned(c));
    }
}

}  // namespace

std::string applescript_string(std::string_view text) {
    std::string out;
    std::string literal;
    int pieces = 0;
    // Pieces are joined with " & " and counted, so the result is wrapped in parentheses only when
    // there is more than one.
    auto add = [&](const std::string& piece) { out += (pieces++ ? " & " : "") + piece; };
    auto close_literal = [&] {
        if (!literal.empty()) add("\"" + literal + "\"");
        literal.clear();
    };
    // For example, a"b followed by a line feed gives ("a\"b" & linefeed). An empty text gives "",
    // and text without control characters stays one literal without parentheses.
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            literal += '\\';
            literal += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            close_literal();
            add(_named_control(c));
        } else {
            literal += char(c);
        }
    }
    close_literal();
    if (pieces == 0) return "\"\"";
    return pieces > 1 ? "(" + out + ")" : out;
}

std::string applescript_application(std::string_view bundle_id) {
    return "application id " + applescript_string(bundle_id);
}

std::string applescript_posix_file(std::string_view path) { return "POSIX file " + applescript_string(path); }

bool applescript_true(std::string_view answer) { return answer == "true"; }

}  // namespace tessark::darwin
