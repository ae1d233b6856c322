// Local names made from server data: the base-name rules, the extension choice and the
// reduction of hostile names to one entry inside the working folder.
#include <gtest/gtest.h>

#include "tessark/docs/handlers.h"
#include "tessark/docs/payload_names.h"
#include "tessark/base/util/unicode.h"
#include "unit/docs/docs_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

TEST(PayloadNames, ExtensionRule) {
    EXPECT_EQ(names::extension("a.txt"), ".txt");
    EXPECT_EQ(names::extension("dir.d/a"), std::nullopt);
    EXPECT_EQ(names::extension(".bashrc"), std::nullopt);
    EXPECT_EQ(names::extension("...a"), std::nullopt);
    EXPECT_EQ(names::extension("..a.b"), ".b");
    EXPECT_EQ(names::extension("a."), ".");
    EXPECT_EQ(names::split_extension("report.docx"), (std::pair<std::string, std::string>{"report", ".docx"}));
    EXPECT_EQ(names::split_extension("notes"), (std::pair<std::string, std::string>{"notes", ""}));
}

struct SafeCase {
    std::string in;
    std::string out;
};

TEST(PayloadNames, HostileNamesStayOneEntry) {
    std::vector<SafeCase> cases = {
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\evil.txt", "evil.txt"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"Com1.docx", "_Com1.docx"},
        {"LPT9", "_LPT9"},
        {"CONIN$", "_CONIN$"},
        {"conout$.txt", "_conout$.txt"},
        {"AUX .txt", "_AUX .txt"},
        {"metadata.json", "_metadata.json"},
        {"Metadata.JSON", "_Metadata.JSON"},
        {"metadata.json.txt", "metadata.json.txt"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"report. . .", "report"},
        {"a\tb\x01.txt", "a_b_.txt"},
        {"x?.pdf", "x_.pdf"},
        // The cut of a long name leaves blanks at its end, and dropping them must not uncover
        // the record's name or a device name.
        {"metadata.json" + std::string(300, ' ') + "x", "_metadata.json"},
        {"CON" + std::string(300, ' ') + "x", "_CON"},
        {"nul.txt" + std::string(250, '.') + std::string(40, 'x'), "_nul.txt"},
    };
    for (const auto& c : cases) {
        std::string safe = names::safe_basename(c.in);
        // Backslash separates only where the platform says so; elsewhere it is replaced.
        if (c.in == "..\\..\\evil.txt" && fs::path::preferred_separator == '/') {
            EXPECT_EQ(safe, ".._.._evil.txt");
        } else {
            EXPECT_EQ(safe, c.out) << c.in;
        }
        EXPECT_EQ(fs::path(safe).filename().string(), safe);
    }
}

TEST(PayloadNames, LongNamesAreCutAtACharacterKeepingTheExtension) {
    std::string stem;
    for (int i = 0; i < 200; ++i) stem += "\xc3\xa4";  // 400 bytes
    std::string safe = names::safe_basename(stem + ".docx");
    EXPECT_LE(safe.size(), MAX_BASENAME_BYTES);
    EXPECT_EQ(safe.substr(safe.size() - 5), ".docx");
    EXPECT_TRUE(unicode::is_valid_utf8(safe));
}

TEST(PayloadNames, NormalisesToComposedForm) {
    EXPECT_EQ(names::safe_basename("Mu\xcc\x88ller.txt"), "M\xc3\xbcller.txt");
}

class BasenameTest : public StoreTest {
protected:
    std::string basename(Metadata metadata) {
        WebDAVClient client(*adapter, WebDAVClientOptions{&sleeper, std::nullopt});
        handlers::File file("tk:a.b.c", client, *adapter, nullptr);
        for (auto it = metadata.begin(); it != metadata.end(); ++it) file.metadata[it.key()] = it.value();
        return file._normalized_basename();
    }
};

TEST_F(BasenameTest, Table) {
    const std::string docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    struct Case {
        Metadata metadata;
        std::string expected;
    };
    std::vector<Case> cases = {
        {{{"title", "Report"}, {"content_type", "text/plain"}}, "Report.txt"},
        {{{"title", "Notes.txt"}, {"content_type", "text/plain"}}, "Notes.txt"},
        {{{"title", "Page"}, {"content_type", "text/html"}}, "Page.html"},
        {{{"title", "Report.DOCX"}, {"content_type", docx}}, "Report.DOCX.docx"},
        {{{"title", "Report.docx"}, {"content_type", docx}}, "Report.docx"},
        {{{"title", "a/b:c"}, {"content_type", nullptr}}, "a_b_c"},
        {{{"title", "a/b:c"}, {"content_type", "application/pdf"}}, "a_b_c.pdf"},
        {{{"title", "script"}, {"content_type", nullptr}, {"meta_type", "Script (Python)"}}, "script.py"},
        {{{"title", "tmpl"}, {"content_type", "text/plain"}, {"meta_type", "Page Template"}}, "tmpl.pt"},
        {{{"title", "x"}, {"filename", "x?.pdf"}}, "x_.pdf"},
        {{{"title", "x"}, {"filename", "../../../outside.txt"}}, ".._.._.._outside.txt"},
        {{{"title", "x"}, {"filename", ".."}}, "_"},
        {{{"title", "x"}, {"filename", "AUX.docx"}}, "_AUX.docx"},
    };
    for (const auto& c : cases) EXPECT_EQ(basename(c.metadata), c.expected) << c.metadata.dump();
}

}  // namespace
}  // namespace tessark::test
