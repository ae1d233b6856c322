// Reading the section paths out of OneNote's hierarchy: every section at any depth, only in the
// namespace of the schema in use, and malformed or hostile texts refused rather than half read.
#include <gtest/gtest.h>

#include "tessark/docs/onenote_hierarchy.h"

namespace tessark::test {
namespace {

using Paths = std::vector<std::string>;

std::string hierarchy(const std::string& ns, const std::string& body) {
    return "<?xml version=\"1.0\"?>\n<one:Notebooks xmlns:one=\"" + ns + "\">" + body + "</one:Notebooks>";
}

const char* NOTEBOOKS = R"(
  <one:Notebook name="Work" ID="{A}" path="C:\Notebooks\Work\">
    <one:Section name="Plan" ID="{B}" path="C:\Notebooks\Work\Plan.one"/>
    <one:SectionGroup name="Old" ID="{C}" path="C:\Notebooks\Work\Old\">
      <one:SectionGroup name="Older" ID="{D}" path="C:\Notebooks\Work\Old\Older\">
        <one:Section name="Deep" ID="{E}" path="\\srv\share\Deep &amp; Dark.one"/>
      </one:SectionGroup>
      <one:Section name="No path" ID="{F}"/>
    </one:SectionGroup>
  </one:Notebook>
  <one:UnfiledNotes><one:Section name="Quick" ID="{G}" path="C:\Users\u\Quick Notes.one"/></one:UnfiledNotes>)";

TEST(OneNoteHierarchy, EverySectionAtAnyDepthInDocumentOrder) {
    auto paths = onenote::section_paths(hierarchy(onenote::NAMESPACE_2013, NOTEBOOKS), onenote::NAMESPACE_2013);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (Paths{"C:\\Notebooks\\Work\\Plan.one", "\\\\srv\\share\\Deep & Dark.one",
                             "C:\\Users\\u\\Quick Notes.one"}));
}

TEST(OneNoteHierarchy, OnlyTheNamespaceOfTheSchemaInUseCounts) {
    struct Case {
        const char* written;
        const char* asked;
        std::size_t found;
    };
    for (const Case& c : {Case{onenote::NAMESPACE_2010, onenote::NAMESPACE_2010, 3},
                          Case{onenote::NAMESPACE_2010, onenote::NAMESPACE_2013, 0},
                          Case{onenote::NAMESPACE_2013, onenote::NAMESPACE_2010, 0}}) {
        auto paths = onenote::section_paths(hierarchy(c.written, NOTEBOOKS), c.asked);
        ASSERT_TRUE(paths);
        EXPECT_EQ(paths->size(), c.found) << c.written << " read as " << c.asked;
    }
    // Sections without a namespace, or under another prefix bound to the same namespace.
    std::string mixed = std::string("<Notebooks xmlns:x=\"") + onenote::NAMESPACE_2013 +
                        "\"><Section path=\"C:\\plain.one\"/><x:Section path=\"C:\\x.one\"/></Notebooks>";
    EXPECT_EQ(onenote::section_paths(mixed, onenote::NAMESPACE_2013), (Paths{"C:\\x.one"}));
}

TEST(OneNoteHierarchy, NonAsciiPathsAndAUtf16DeclarationReadAsUtf8) {
    // The text reaches the reader converted from an automation string: its declaration may still
    // name UTF-16.
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><one:Notebooks xmlns:one=\"") +
                      onenote::NAMESPACE_2013 + "\"><one:Section path=\"C:\\Büro\\Übersicht.one\"/></one:Notebooks>";
    EXPECT_EQ(onenote::section_paths(xml, onenote::NAMESPACE_2013), (Paths{"C:\\Büro\\Übersicht.one"}));
}

TEST(OneNoteHierarchy, EmptyHierarchyHasNoSections) {
    EXPECT_EQ(onenote::section_paths(hierarchy(onenote::NAMESPACE_2013, ""), onenote::NAMESPACE_2013), Paths{});
}

TEST(OneNoteHierarchy, MalformedOrDoctypeTextsAreRefused) {
    std::string entity = std::string("<?xml version=\"1.0\"?><!DOCTYPE n [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>") +
                         "<one:Notebooks xmlns:one=\"" + onenote::NAMESPACE_2013 +
                         "\"><one:Section path=\"&e;\"/></one:Notebooks>";
    for (const std::string& text : {std::string(""), std::string("not xml"),
                                    hierarchy(onenote::NAMESPACE_2013, "<one:Section path=\"C:\\a.one\">"), entity})
        EXPECT_FALSE(onenote::section_paths(text, onenote::NAMESPACE_2013)) << text;
}

}  // namespace
}  // namespace tessark::test
