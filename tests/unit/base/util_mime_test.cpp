/*
 * Tests the MIME lookups: type to preferred extension and to all extensions with the preferred one
 * first, file name to type by its last extension, and a separate MimeRegistry whose add_type
 * appends extensions or puts one first.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tessark/base/util/mime.h"

namespace tessark {
namespace {

constexpr const char* DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

TEST(UtilMime, PreferredExtensions) {
    // Types compare without case, but the extensions expected are always the lower-case preferred
    // ones, e.g. ".jpg" for image/jpeg.
    const std::pair<const char*, const char*> cases[] = {
        {"text/plain", ".txt"},
        {"text/html", ".html"},
        {"TEXT/Plain", ".txt"},  // types compare without case
        {DOCX, ".docx"},
        {"application/msword", ".doc"},
        {"application/vnd.ms-excel", ".xls"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
        {"application/pdf", ".pdf"},
        {"image/jpeg", ".jpg"},
        {"image/png", ".png"},
        {"application/vnd.ms-outlook", ".msg"},
        {"message/rfc822", ".eml"},
        {"application/vnd.oasis.opendocument.text", ".odt"},
        {"application/vnd.visio", ".vsd"},
        {"application/vnd.ms-visio.drawing", ".vsdx"},
    };
    for (const auto& [type, ext] : cases) EXPECT_EQ(mime::guess_extension(type), std::string(ext)) << type;
}

TEST(UtilMime, UnknownTypesHaveNoExtensions) {
    // A type with parameters such as a charset is not matched, so callers must strip them before
    // the lookup.
    for (const char* type : {"", "application/x-unknown-thing", "text/plain; charset=utf-8"}) {
        EXPECT_FALSE(mime::guess_extension(type)) << type;
        EXPECT_TRUE(mime::guess_all_extensions(type).empty()) << type;
    }
}

TEST(UtilMime, AllExtensionsArePreferredFirstAndCaseSensitive) {
    auto text = mime::guess_all_extensions("text/plain");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), ".txt");
    auto word = mime::guess_all_extensions(DOCX);
    // The Word type has exactly one extension, lower case, so a name ending in ".DOCX" is not
    // counted as already having it.
    EXPECT_EQ(word, std::vector<std::string>{".docx"});
    // An upper-case extension is not among the type's extensions (Report.DOCX gets ".docx" added).
    EXPECT_EQ(std::count(word.begin(), word.end(), ".DOCX"), 0);
    auto jpeg = mime::guess_all_extensions("image/jpeg");
    // The preferred ".jpg" is first, but ".jpeg" is among image/jpeg's extensions as well.
    EXPECT_NE(std::find(jpeg.begin(), jpeg.end(), ".jpeg"), jpeg.end());
}

TEST(UtilMime, TypeOfAFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bericht.docx", DOCX},
        {"Report.DOCX", DOCX},  // exact first, then lower case
        {"C:\\Users\\x\\scan.PDF", "application/pdf"},
        {"/tmp/dir.d/notes.txt", "text/plain"},
        {"a.b.html", "text/html"},
        {"mail.msg", "application/vnd.ms-outlook"},
        {"mail.eml", "message/rfc822"},
        {"data.xml", "text/xml"},
        {"photo.jpeg", "image/jpeg"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(mime::guess_type(name), std::string(type)) << name;
    // No extension: no dot, a leading-dot name, "..", a dot only in a directory name, an unknown
    // extension or an empty one after a trailing dot.
    for (const char* name : {"", "README", ".bashrc", "..", "dir.d/file", "dir.d\\file", "x.unknownext", "trailing."})
        EXPECT_FALSE(mime::guess_type(name)) << name;
}

TEST(UtilMime, RegistryAddType) {
    // A registry of its own, so these additions cannot reach the shared lookups used above.
    mime::MimeRegistry registry;
    registry.add_type("application/x-demo", ".dmo");
    // Without preferred, a second extension is appended behind the first, which stays the
    // preferred one.
    registry.add_type("application/x-demo", ".demo");
    EXPECT_EQ(registry.guess_extension("application/x-demo"), ".dmo");
    // preferred moves ".demo" to the front without repeating it; the type matches despite its
    // case, and guess_type then returns the spelling given last.
    registry.add_type("Application/X-Demo", ".demo", /*preferred=*/true);
    EXPECT_EQ(registry.guess_all_extensions("application/x-demo"), (std::vector<std::string>{".demo", ".dmo"}));
    EXPECT_EQ(registry.guess_type("file.demo"), "Application/X-Demo");
}

}  // namespace
}  // namespace tessark
