// The popover's document list: the fragment's exact form, escaping of document texts, the
// script call that hands it over, and the icon cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "darwin/document_list.h"
#include "darwin/scripted_desktop.h"
#include "tessark/docs/document.h"
#include "tessark/base/util/json.h"

namespace tessark::darwin {
namespace {

// Switches TZ to UTC for the object's lifetime, so the formatted times in the expected fragments
// don't depend on the machine's zone.
class UtcZone {
public:
    UtcZone() {
        if (const char* tz = std::getenv("TZ")) old_ = tz;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ, since setting the variable alone does not change
        // the time conversion functions.
        tzset();
    }
    ~UtcZone() {
        // Restores the earlier TZ, or removes the variable when there was none, so later tests see
        // the environment as it was.
        if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
        tzset();
    }

private:
    // Left empty when TZ was unset, which tells the destructor to unset the variable rather than
    // restore a value.
    std::optional<std::string> old_;
};

// Builds a document under /data/Documents/c whose checksum is "c-" plus its name; without
// synced_at the metadata lacks that key entirely.
std::shared_ptr<Document> doc(const std::string& name, std::optional<double> synced_at) {
    Metadata metadata = Metadata::object();
    metadata["checksum"] = "c-" + name;
    if (synced_at) metadata["synced_at"] = *synced_at;
    return std::make_shared<Document>(std::filesystem::path("/data/Documents/c") / name, metadata);
}

// The fragment handed to the page: the script call's single argument read back as a string.
std::string argument_of(const std::string& script) {
    const std::string prefix = "updateDocuments(";
    // rfind with start 0 matches the prefix only at position 0, so this checks that the script
    // begins with it.
    EXPECT_EQ(script.rfind(prefix, 0), 0u);
    EXPECT_EQ(script.substr(script.size() - 2), ");");
    // The text between the prefix and the trailing ");" must be one JSON string, for example
    // "a\"b" read back as a"b.
    return Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2)).get<std::string>();
}

// Each row's data-docid is the document's position in the input list, starting at 0; a cached icon
// becomes a PNG data URL, and a missing icon becomes src "#".
TEST(DocumentList, FragmentForTwoDocumentsInOrder) {
    UtcZone utc;
    test::ScriptedDesktop desktop;
    desktop.icons["/data/Documents/c/Report.docx"] = "PNG";
    IconCache icons(desktop);
    // 2024-01-31 14:25 UTC; the second has no "synced_at" and shows the current time.
    const auto html = open_documents_html({doc("Report.docx", 1706711101.9), doc("Plan.pdf", std::nullopt)}, icons,
                                          1704067200.0 /* 2024-01-01 00:00 */);
    // The fragment carries no whitespace between tags, so any change in the markup breaks this
    // exact comparison.
    EXPECT_EQ(html,
              "<div id=\"main\"><h1>Documents</h1><ul id=\"open-documents\">"
              "<li class=\"row\" data-docid=\"0\"><img src=\"data:image/png;base64,UE5H\">"
              "<div class=\"document\"><span class=\"filename\">Report.docx</span>"
              "<span class=\"details\">31.01.2024 14:25</span></div>"
              "<div class=\"buttons\"><button class=\"edit-button\">Edit</button></div></li>"
              "<li class=\"row\" data-docid=\"1\"><img src=\"#\">"
              "<div class=\"document\"><span class=\"filename\">Plan.pdf</span>"
              "<span class=\"details\">01.01.2024 00:00</span></div>"
              "<div class=\"buttons\"><button class=\"edit-button\">Edit</button></div></li>"
              "</ul></div>");
}

TEST(DocumentList, NamesWithMarkupStayText) {
    test::ScriptedDesktop desktop;
    IconCache icons(desktop);
    // The name mixes a quote, angle brackets, apostrophes, a backslash, a newline and an entity
    // that is already escaped.
    const std::string name = "a\"><script>alert('x')<\\script>\n&amp;<li>.docx";
    const auto html = open_documents_html({doc(name, 0.0)}, icons, 0.0);
    // The ampersand of "&amp;" is escaped again to "&amp;amp;", the apostrophe becomes "&#39;",
    // and the newline is dropped, since nothing stands between "&gt;" and "&amp;amp;".
    EXPECT_NE(html.find("<span class=\"filename\">a&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;\\script&gt;&amp;amp;"
                        "&lt;li&gt;.docx</span>"),
              std::string::npos)
        << html;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find('\n'), std::string::npos);

    // The call hands the fragment over unchanged, and no quote, backslash, line separator or
    // markup of it stands bare in the script text.
    const std::string tricky = html + "\"); evil(\"\\ \xe2\x80\xa8 </script>";
    const std::string script = update_documents_script(tricky);
    EXPECT_EQ(argument_of(script), tricky);
    // 17 is the length of `updateDocuments("`, that is the 16-character prefix plus the opening
    // quote, and 20 adds the closing `");`, so this keeps only the literal's content.
    const std::string inner = script.substr(17, script.size() - 20);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // Skips the escaped character, so an escaped quote is not counted as a bare one.
        if (inner[i] == '\\') { ++i; continue; }  // an escape and what it escapes
        EXPECT_NE(inner[i], '"') << "bare quote at " << i << " in " << inner;
    }
    // Not one raw '<' may remain, so no closing script tag can appear in the script text even
    // after escaping.
    EXPECT_EQ(inner.find('<'), std::string::npos);
    EXPECT_EQ(inner.find("\xe2\x80\xa8"), std::string::npos);
}

// Renderings are counted by the scripted desktop; a hit adds none, while a miss is not cached and
// renders again on each call.
TEST(DocumentList, IconsAreCachedByPathAndSizeButNotWhenMissing) {
    test::ScriptedDesktop desktop;
    // The length is given explicitly, so all six bytes become the icon's data.
    desktop.icons["/a.pdf"] = std::string("\x89PNG\r\n", 6);
    IconCache icons(desktop);
    // Six bytes are a multiple of three, so they encode to eight base64 characters with no
    // padding.
    EXPECT_EQ(icons.get_base64_icon("/a.pdf", 32), "iVBORw0K");
    EXPECT_EQ(icons.get_base64_icon("/a.pdf", 32), "iVBORw0K");
    EXPECT_EQ(desktop.icon_renderings, 1);
    // A different size is a different cache key, so the same path is rendered a second time.
    icons.get_base64_icon("/a.pdf", 16);
    EXPECT_EQ(desktop.icon_renderings, 2);
    EXPECT_EQ(icons.get_base64_icon("/missing.pdf", 32), std::nullopt);
    EXPECT_EQ(icons.get_base64_icon("/missing.pdf", 32), std::nullopt);
    // Two renderings for /a.pdf at its two sizes plus one for each of the two misses make 4.
    EXPECT_EQ(desktop.icon_renderings, 4);
}

}  // namespace
}  // namespace tessark::darwin
