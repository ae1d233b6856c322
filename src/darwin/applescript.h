#pragma once
// AppleScript texts. Every value that reaches a script (a path, a document name, a mail
// text, an address) is written as a string literal through applescript_string, so no name can
// change what the script does: backslashes and quotes are escaped, line breaks, tabs and
// other control characters are joined in as named characters, and every other character
// (non-ASCII included) stands as it is, since scripts are compiled from Unicode text.
#include <string>
#include <string_view>

namespace tessark::darwin {

// The text as an AppleScript string expression: "a\"b" or, with control characters,
// ("line 1" & linefeed & "line 2").
std::string applescript_string(std::string_view text);

// `application id "<bundle id>"` with the identifier as a literal.
std::string applescript_application(std::string_view bundle_id);

// `POSIX file "<path>"`.
std::string applescript_posix_file(std::string_view path);

// True for the answer texts AppleScript gives for a true boolean ("true").
bool applescript_true(std::string_view answer);

}  // namespace tessark::darwin
