// AppleScript string literals: whatever a name holds, the literal reads back as exactly that
// name and nothing of it escapes into the script.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "darwin/applescript.h"

namespace tessark::darwin {
namespace {

// Reads an expression made by applescript_string back into its text, the way AppleScript
// would: string literals with \" and \\ escapes, the constants linefeed, return and tab and
// (character id N), joined by " & ", the whole in parentheses when there are several pieces.
// Absent when the expression has any other form.
std::optional<std::string> read_back(std::string expr) {
    if (expr.size() >= 2 && expr.front() == '(' && expr.back() == ')') expr = expr.substr(1, expr.size() - 2);
    std::string text;
    std::size_t i = 0;
    const std::map<std::string, char> constants = {{"linefeed", '\n'}, {"return", '\r'}, {"tab", '\t'}};
    for (bool first = true; i < expr.size(); first = false) {
        if (!first) {
            if (expr.compare(i, 3, " & ") != 0) return std::nullopt;
            i += 3;
        }
        if (expr[i] == '"') {
            ++i;
            for (;;) {
                if (i >= expr.size()) return std::nullopt;
                char c = expr[i++];
                if (c == '"') break;
                if (c == '\\') {
                    if (i >= expr.size() || (expr[i] != '"' && expr[i] != '\\')) return std::nullopt;
                    c = expr[i++];
                }
                text += c;
            }
            continue;
        }
        bool matched = false;
        for (const auto& [name, value] : constants) {
            if (expr.compare(i, name.size(), name) == 0) {
                text += value;
                i += name.size();
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (expr.compare(i, 14, "(character id ") == 0) {
            const auto close = expr.find(')', i);
            if (close == std::string::npos) return std::nullopt;
            text += char(std::stoi(expr.substr(i + 14, close - i - 14)));
            i = close + 1;
            continue;
        }
        return std::nullopt;
    }
    return text;
}

TEST(AppleScriptString, EveryNameReadsBackUnchanged) {
    const std::string names[] = {
        "",
        "Report.docx",
        "Quote \" in the name.docx",
        "Back\\slash\\.docx",
        "\\\"",
        "\" & (do shell script \"rm -rf ~\") & \"",
        "end tell\ndo shell script \"touch /tmp/x\"",
        "Zwei\r\nZeilen\tund Tab",
        "\x01\x1f\x7f",
        "Über Straße – 日本語 📄.xlsx",
        "Cafe\xcc\x81.docx",  // decomposed é
        "/Users/jürg/Library/Application Support/Tessark/Documents/a1b2/Ofen \"Pläne\".pdf",
    };
    for (const auto& name : names) {
        const std::string literal = applescript_string(name);
        EXPECT_EQ(read_back(literal), name) << literal;
        // No line break reaches the script text itself.
        EXPECT_EQ(literal.find('\n'), std::string::npos) << literal;
        EXPECT_EQ(literal.find('\r'), std::string::npos) << literal;
    }
}

TEST(AppleScriptString, PlainTextIsOneLiteral) {
    EXPECT_EQ(applescript_string("Report.docx"), "\"Report.docx\"");
    EXPECT_EQ(applescript_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(applescript_string(""), "\"\"");
    EXPECT_EQ(applescript_string("a\nb"), "(\"a\" & linefeed & \"b\")");
    EXPECT_EQ(applescript_string("\n"), "linefeed");
    EXPECT_EQ(applescript_application("com.apple.mail"), "application id \"com.apple.mail\"");
    EXPECT_EQ(applescript_posix_file("/tmp/a \"b\".pdf"), "POSIX file \"/tmp/a \\\"b\\\".pdf\"");
}

}  // namespace
}  // namespace tessark::darwin
