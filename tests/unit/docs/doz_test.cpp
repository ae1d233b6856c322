// The Zope external-editor file: header reading, the stored body, the lock-token prefix, the
// protected credentials, and bad headers.
#include <gtest/gtest.h>

#include "tessark/docs/exceptions.h"
#include "unit/docs/docs_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

// Feeds DOZ hand-over files through DocumentStore::register_document and checks the record built
// from them, the working copy, the saved metadata file and the errors raised for bad input. A DOZ
// file is a header of name:value lines, then a blank line, then the file body. SetUp builds a
// WebDAVClient over the test adapter that pauses on the fake sleeper, and a store from the
// StoreTest helpers; doz() writes a hand-over file under root/downloads. A hand-over file that is
// read successfully is removed, and a rejected one stays in place.
class DozTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        client = std::make_unique<WebDAVClient>(*adapter, WebDAVClientOptions{&sleeper, std::nullopt});
        store = make_store();
    }
    fs::path doz(const std::string& name, const std::string& content) {
        fs::path path = root / "downloads" / name;
        write_file(path, content);
        return path;
    }
    std::unique_ptr<WebDAVClient> client;
    std::unique_ptr<DocumentStore> store;
};

TEST_F(DozTest, HeaderBecomesMetadataAndTheBodyTheFile) {
    // The body holds a NUL byte and a CRLF blank line, so it has to be copied as raw bytes from
    // the first blank line of the header on, not split further.
    std::string body = std::string("binary\0\r\n\r\nbody", 16);
    // Header lines may end in CRLF; a value keeps its leading blank but loses its trailing blanks,
    // and a bare lock token gains the opaquelocktoken: prefix.
    fs::path path = doz("file.doz",
                        "url:http://zope.invalid/folder/Report\r\n"
                        "meta_type:Page Template\n"
                        "auth:Basic c2VjcmV0OnB3\n"
                        "cookie:__ac=abc\n"
                        "lock-token:abc123\n"
                        "custom: keeps leading blank  \n"
                        "\n" +
                            body);
    // The hand-over file is made owner read-only, and the check below shows it is still removed
    // after reading.
    fs::permissions(path, fs::perms::owner_read, fs::perm_options::replace);  // read-only hand-over
    auto doc = store->register_document(path.string(), *client);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->doz());
    // The title comes from the last path part of the url, and the Page Template meta type gives
    // the .pt extension of the basename.
    EXPECT_EQ(doc->title(), "Report");
    EXPECT_EQ(doc->basename(), "Report.pt");
    EXPECT_EQ(doc->text("custom"), " keeps leading blank");
    EXPECT_EQ(doc->text("lock-token"), "opaquelocktoken:abc123");
    EXPECT_EQ(doc->auth(), "Basic c2VjcmV0OnB3");
    EXPECT_EQ(read_file(doc->filename), body);
    EXPECT_FALSE(fs::exists(path));  // the hand-over file is removed
    EXPECT_EQ(store->documents().size(), 1u);
    // auth and cookie stay usable in memory, as auth() and userid() show, but neither value
    // appears in the saved metadata file.
    std::string saved = read_file(doc->filename.parent_path() / METADATA_FILENAME);
    EXPECT_EQ(saved.find("c2VjcmV0OnB3"), std::string::npos);
    EXPECT_EQ(saved.find("__ac=abc"), std::string::npos);
    EXPECT_EQ(doc->userid(), "secret");
}

TEST_F(DozTest, LockTokenPrefixRules) {
    struct Case {
        std::string header;
        Json expected;
    };
    // A value that already carries the prefix is kept as it is, and an empty token stays empty
    // instead of becoming a bare prefix.
    for (const Case& c : {Case{"lock-token:opaquelocktoken:x1\n", "opaquelocktoken:x1"},
                          Case{"lock-token:\n", ""}}) {
        // Random file names and urls keep each case from reusing the previous case's working
        // folder.
        fs::path path = doz("t" + random_id(4) + ".doz", "url:http://zope.invalid/" + random_id() + "\n" + c.header + "\nb");
        auto doc = store->register_document(path.string(), *client);
        EXPECT_EQ(doc->metadata["lock-token"], c.expected) << c.header;
    }
}

TEST_F(DozTest, BadHeadersAreInvalidMetadata) {
    // Rejected inputs: a header with no url line, a line without a colon, a value that is not
    // valid UTF-8, and an empty file.
    const std::vector<std::string> bad = {
        "title:no url\n\nbody",
        "url:http://zope.invalid/x\nno colon here\n\nbody",
        "url:http://zope.invalid/x\ntitle:\xff\xfe\n\nbody",
        "",
    };
    for (const auto& content : bad) {
        fs::path path = doz("bad" + random_id(4) + ".doz", content);
        EXPECT_THROW(store->register_document(path.string(), *client), InvalidMetadata) << content;
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_TRUE(store->documents().empty());
}

TEST_F(DozTest, MissingFileIsFileIOError) {
    // A missing hand-over file raises FileIOError and leaves a log line naming the DOZ step.
    EXPECT_THROW(store->register_document((root / "gone.doz").string(), *client), FileIOError);
    EXPECT_TRUE(capture->has("FileIOError while processing DOZ metadata."));
}

TEST_F(DozTest, SecondOpenReusesTheWorkingCopy) {
    fs::path path = doz("a.doz", "url:http://zope.invalid/y/Doc\ntitle:Doc\n\nfirst");
    auto doc = store->register_document(path.string(), *client);
    // A lock token set on the first record must still be there when the same url is handed over
    // again.
    doc->metadata["lock-token"] = "opaquelocktoken:held";
    path = doz("a.doz", "url:http://zope.invalid/y/Doc\ntitle:Doc\n\nsecond");
    auto again = store->register_document(path.string(), *client);
    // The second hand-over returns the very same record and leaves the working copy untouched, so
    // its body is ignored.
    EXPECT_EQ(again.get(), doc.get());
    EXPECT_EQ(read_file(doc->filename), "first");
    EXPECT_EQ(again->text("lock-token"), "opaquelocktoken:held");
}

}  // namespace
}  // namespace tessark::test
