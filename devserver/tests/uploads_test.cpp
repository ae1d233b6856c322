// The three upload routes: resumable upload (TUS 1.0.0), the upload form, WebDAV PUT (large
// bodies streamed to disk).
#include <fstream>
#include <random>

#include "crypto.h"
#include "support.h"

namespace tessark::devserver::test {
namespace {

using TusTest = DevServerTest;
using UploadFormTest = DevServerTest;
using StreamingTest = DevServerTest;

// The headers most TUS calls need; extra is appended only when non-empty.
std::vector<std::string> tus_headers(const std::string& extra = "") {
    std::vector<std::string> h = {"Tus-Resumable: 1.0.0", "Accept: application/json"};
    if (!extra.empty()) h.push_back(extra);
    return h;
}

// Takes a by value, so the caller's vector stays unchanged.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The full header set of a valid PATCH: version, the required content type, the offset the client
// believes in and the document's lock token.
std::vector<std::string> patch_headers(uint64_t offset, const std::string& lock_token) {
    return {"Tus-Resumable: 1.0.0", "Accept: application/json", "Content-Type: application/offset+octet-stream",
            "Upload-Offset: " + std::to_string(offset), "Lock-Token: " + lock_token};
}

// Each test starts with "report" checked out and locked by the test user, so uploads reach the
// check under test instead of failing on checkout or lock.
class TusFlow : public TusTest {
protected:
    void SetUp() override {
        TusTest::SetUp();
        tok = token("checkout", {"report"});
        ASSERT_EQ(call("POST", doc_url("report") + "/checkout", tok).status, 204);
        lock = call("POST", doc_url("report") + "/lock", tok).json()["token"];
    }
    // The metadata values are base64, as parse_upload_metadata decodes them; the filename's space
    // survives only because it is encoded.
    HttpResult create(uint64_t length) {
        return call("POST", doc_url("report") + "/upload", tok,
                    join(tus_headers(), {"Upload-Length: " + std::to_string(length),
                                                             "Upload-Metadata: filename " + base64_encode("Quarterly report.docx") +
                                                                 ",content-type " + base64_encode("application/octet-stream")}));
    }
    std::string tok;
    std::string lock;
};

TEST_F(TusFlow, CreationAndChunkedPatchesReplaceTheContent) {
    // 37 bytes go out as 16, 16 and 5, so the answers' Upload-Offset must read 16, 32 and 37,
    // which is std::min(at + 16, size).
    std::string data = "0123456789abcdefghijKLMNOPQRSTUVWXYZ!";  // 37 bytes in chunks of 16
    auto created = create(data.size());
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.header("Tus-Resumable"), "1.0.0");
    std::string location = created.header("Location").value_or("");
    ASSERT_EQ(location.rfind(doc_url("report") + "/upload/", 0), 0u) << location;

    std::string offset = "0";
    for (size_t at = 0; at < data.size(); at += 16) {
        // Each PATCH sends the offset the previous answer returned, so an offset the server got
        // wrong fails the next PATCH with 409.
        auto r = call("PATCH", location, tok, patch_headers(std::stoull(offset), lock), data.substr(at, 16));
        ASSERT_EQ(r.status, 204) << r.body;
        offset = r.header("Upload-Offset").value_or("");
        EXPECT_EQ(offset, std::to_string(std::min(at + 16, data.size())));
        // The document's content must stay unchanged until the last chunk.
        if (at + 16 < data.size()) {
            EXPECT_NE(content("report"), data) << "content replaced before the upload completed";
        }
    }
    EXPECT_EQ(content("report"), data);
    EXPECT_EQ(doc_state("report")["pending_changes"], true);
    // The finished upload is gone.
    EXPECT_EQ(call("HEAD", location, tok, tus_headers()).status, 404);
}

// After 4 of 10 bytes, a retry at offset 0 gets 409 with the real offset 4, which HEAD also
// reports; the client then sends the remaining 6 bytes from offset 4.
TEST_F(TusFlow, StaleOffsetGets409AndHeadTellsTheOffset) {
    auto created = create(10);
    std::string location = *created.header("Location");
    ASSERT_EQ(call("PATCH", location, tok, patch_headers(0, lock), "abcd").status, 204);
    auto stale = call("PATCH", location, tok, patch_headers(0, lock), "abcd");
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.header("Upload-Offset"), "4");
    auto head = call("HEAD", location, tok, tus_headers());
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Upload-Offset"), "4");
    EXPECT_EQ(head.header("Upload-Length"), "10");
    EXPECT_EQ(head.header("Cache-Control"), "no-store");
    ASSERT_EQ(call("PATCH", location, tok, patch_headers(4, lock), "efghij").status, 204);
    EXPECT_EQ(content("report"), "abcdefghij");
}

// Order matters: the 0.2.2 request carries no Lock-Token yet gets 412, because the version is
// checked before anything else.
TEST_F(TusFlow, ProtocolHeadersAreChecked) {
    std::string location = *create(8).header("Location");
    auto no_version = call("PATCH", location, tok,
                           {"Content-Type: application/offset+octet-stream", "Upload-Offset: 0", "Lock-Token: " + lock}, "12345678");
    EXPECT_EQ(no_version.status, 412);
    EXPECT_EQ(no_version.header("Tus-Version"), "1.0.0");
    auto old_version = call("PATCH", location, tok, {"Tus-Resumable: 0.2.2", "Content-Type: application/offset+octet-stream", "Upload-Offset: 0"}, "1");
    EXPECT_EQ(old_version.status, 412);
    auto wrong_type = call("PATCH", location, tok, {"Tus-Resumable: 1.0.0", "Content-Type: text/plain", "Upload-Offset: 0", "Lock-Token: " + lock}, "1");
    EXPECT_EQ(wrong_type.status, 415);
    // Each is rejected by the digit-only parse: empty, a sign, letters, an exponent, and 20
    // digits, beyond its 19-digit limit.
    for (const std::string offset : {"", "-1", "abc", "1e3", "99999999999999999999"}) {
        auto r = call("PATCH", location, tok,
                      {"Tus-Resumable: 1.0.0", "Content-Type: application/offset+octet-stream", "Upload-Offset: " + offset, "Lock-Token: " + lock}, "1");
        EXPECT_EQ(r.status, 400) << "offset '" << offset << "'";
    }
    // 9 bytes into an 8-byte upload are refused before writing, so HEAD still shows 0.
    auto too_long = call("PATCH", location, tok, patch_headers(0, lock), "123456789");
    EXPECT_EQ(too_long.status, 400);
    EXPECT_EQ(call("HEAD", location, tok, tus_headers()).header("Upload-Offset"), "0");
    EXPECT_EQ(call("PATCH", server->url + "/docs/report/upload/doesnotexist", tok, patch_headers(0, lock), "1").status, 404);
}

// Each case isolates one creation check; 999999999999999 parses as a number, so its 413 comes from
// the Tus-Max-Size comparison, not the format check.
TEST_F(TusFlow, CreationChecksItsHeaders) {
    struct Case {
        std::vector<std::string> headers;
        long status;
    };
    std::vector<Case> cases = {
        {{"Upload-Length: 10"}, 412},  // no Tus-Resumable
        {tus_headers(), 400},          // no Upload-Length
        {tus_headers("Upload-Length: -5"), 400},
        {tus_headers("Upload-Length: ten"), 400},
        {tus_headers("Upload-Length: 999999999999999"), 413},
        {tus_headers("Upload-Defer-Length: 1"), 400},
        {{"Tus-Resumable: 1.0.0", "Upload-Length: 4", "Upload-Metadata: filename ***"}, 400},
        {{"Tus-Resumable: 1.0.0", "Upload-Length: 4", "Upload-Metadata: , x"}, 400},
    };
    for (const auto& c : cases) {
        auto r = call("POST", doc_url("report") + "/upload", tok, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body;
    }
    // A creation request with a body is refused; data arrives only through PATCH.
    auto with_body = call("POST", doc_url("report") + "/upload", tok, tus_headers("Upload-Length: 4"), "data");
    EXPECT_EQ(with_body.status, 400);
}

// No Lock-Token on a locked document gives 423 and a wrong one 412; neither moves the offset.
TEST_F(TusFlow, LockTokenOfThePatchIsChecked) {
    std::string location = *create(4).header("Location");
    auto missing = call("PATCH", location, tok, {"Tus-Resumable: 1.0.0", "Content-Type: application/offset+octet-stream", "Upload-Offset: 0"}, "abcd");
    EXPECT_EQ(missing.status, 423);
    auto wrong = call("PATCH", location, tok, patch_headers(0, "opaquelocktoken:not-the-lock"), "abcd");
    EXPECT_EQ(wrong.status, 412);
    EXPECT_EQ(call("HEAD", location, tok, tus_headers()).header("Upload-Offset"), "0");
}

// Cancelling the checkout first makes creation hit the checkout check; the test looks for the
// exact text.
TEST_F(TusFlow, UploadWithoutCheckoutIsRefusedWithTheKnownText) {
    ASSERT_EQ(call("POST", doc_url("report") + "/cancelcheckout", tok, {"Accept: application/json"}).status, 204);
    auto r = create(4);
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("Document not checked out."), std::string::npos) << r.body;
}

// The checkout is cleared through the admin interface between two chunks, so the final PATCH is
// refused and the document keeps its old content.
TEST_F(TusFlow, CheckoutLostDuringTheUploadRefusesTheLastPatch) {
    std::string location = *create(4).header("Location");
    ASSERT_EQ(call("PATCH", location, tok, patch_headers(0, lock), "ab").status, 204);
    ASSERT_EQ(admin("POST", "documents/report/state", Json{{"checked_out_by", nullptr}}).status, 200);
    auto r = call("PATCH", location, tok, patch_headers(2, lock), "cd");
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("Document not checked out."), std::string::npos);
    EXPECT_NE(content("report"), "abcd");
}

// A zero length completes at creation without any PATCH.
TEST_F(TusFlow, EmptyUploadCompletesOnCreation) {
    auto r = create(0);
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(content("report"), "");
}

// The injected fault makes the server drop a tus_patch connection: curl reports status 0, the
// offset stays 0, and a fresh PATCH from 0 with all six bytes completes the upload.
TEST_F(TusFlow, DroppedPatchCanBeResumed) {
    std::string location = *create(6).header("Location");
    inject(Json{{"operation", "tus_patch"}, {"drop", true}});
    auto dropped = call("PATCH", location, tok, patch_headers(0, lock), "abc");
    EXPECT_EQ(dropped.status, 0);
    EXPECT_EQ(call("HEAD", location, tok, tus_headers()).header("Upload-Offset"), "0");
    ASSERT_EQ(call("PATCH", location, tok, patch_headers(0, lock), "abcdef").status, 204);
    EXPECT_EQ(content("report"), "abcdef");
}

// Sent with http(), not call(), so it carries no Authorization header.
TEST_F(TusTest, OptionsAnnouncesTheProtocol) {
    auto r = http("OPTIONS", doc_url("report") + "/upload");
    EXPECT_EQ(r.status, 204);
    EXPECT_EQ(r.header("Tus-Version"), "1.0.0");
    EXPECT_EQ(r.header("Tus-Extension"), "creation");
}

// A checkout token for "budget" and its CSRF value from the metadata payload; the checkout itself
// is left to each test, so the lost-checkout case can run before it.
class FormUpload : public UploadFormTest {
protected:
    void SetUp() override {
        UploadFormTest::SetUp();
        tok = token("checkout", {"budget"});
        csrf_value = csrf("budget", tok);
    }
    // Checks out through the GET link with _authenticator; success is a 302 redirect.
    void checkout() { ASSERT_EQ(call("GET", doc_url("budget") + "/checkout?_authenticator=" + csrf_value, tok).status, 302); }
    // Builds the multipart body in m; a null data pointer leaves out the file part. The caller
    // must take content_type from the same m, since the boundary lives there.
    std::string form(const std::string& action, const std::string& authenticator, const std::string* data, Multipart& m) {
        m.field("form.widgets.file.action", action);
        m.field("form.buttons.upload", "tk-file-upload");
        m.field("_authenticator", authenticator);
        if (data) m.file("form.widgets.file", "Budget 2024.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", *data);
        return m.finish();
    }
    std::string tok;
    std::string csrf_value;
};

TEST_F(FormUpload, ReplacesTheContentWith204) {
    checkout();
    // Content with a NUL, CRLF and a fake boundary line must survive intact, so the parser may
    // split only on the real boundary; sizeof raw - 1 drops only the terminating NUL and keeps the
    // embedded one.
    static const char raw[] = "PK\x03\x04 binary \0 bytes \r\n--not-a-boundary\r\n";
    std::string data(raw, sizeof raw - 1);
    Multipart m;
    auto r = call("POST", doc_url("budget") + "/upload-form", tok, {m.content_type()}, form("replace", csrf_value, &data, m));
    ASSERT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(content("budget"), data);
    EXPECT_EQ(doc_state("budget")["pending_changes"], true);
}

// Each block uses a fresh Multipart. Expected: no checkout 412, forged authenticator 403, unknown
// action 400, no file 400, JSON body 415, body cut 30 bytes short 400, lock held by bob 423; none
// may set pending_changes.
TEST_F(FormUpload, RefusesBadFormsAndLostCheckouts) {
    std::string data = "new";
    {
        Multipart m;  // not checked out: the checkout was lost
        EXPECT_EQ(call("POST", doc_url("budget") + "/upload-form", tok, {m.content_type()}, form("replace", csrf_value, &data, m)).status, 412);
    }
    checkout();
    {
        Multipart m;
        EXPECT_EQ(call("POST", doc_url("budget") + "/upload-form", tok, {m.content_type()}, form("replace", "forged", &data, m)).status, 403);
    }
    {
        Multipart m;
        EXPECT_EQ(call("POST", doc_url("budget") + "/upload-form", tok, {m.content_type()}, form("nochange", csrf_value, &data, m)).status, 400);
    }
    {
        Multipart m;
        EXPECT_EQ(call("POST", doc_url("budget") + "/upload-form", tok, {m.content_type()}, form("replace", csrf_value, nullptr, m)).status, 400);
    }
    EXPECT_EQ(call("POST", doc_url("budget") + "/upload-form", tok, {"Content-Type: application/json"}, "{}").status, 415);
    {
        Multipart m;
        std::string body = form("replace", csrf_value, &data, m);
        auto truncated = call("POST", doc_url("budget") + "/upload-form", tok, {m.content_type()}, body.substr(0, body.size() - 30));
        EXPECT_EQ(truncated.status, 400) << truncated.body;
    }
    ASSERT_EQ(admin("POST", "documents/budget/state", Json{{"lock", {{"user", "bob"}}}}).status, 200);
    {
        Multipart m;
        EXPECT_EQ(call("POST", doc_url("budget") + "/upload-form", tok, {m.content_type()}, form("replace", csrf_value, &data, m)).status, 423);
    }
    EXPECT_EQ(doc_state("budget")["pending_changes"], false);
}

// Large bodies go to disk as they arrive; the content that comes back is byte for byte the same.
TEST_F(StreamingTest, LargePutAndFormUploadArriveIntact) {
    // One token for two documents: "notes" takes the WebDAV PUT and "budget" the form upload.
    std::string tok = token("checkout", {"notes", "budget"});
    auto dir = server->data_dir.parent_path();
    auto file = dir / "big.bin";
    {
        // The fixed seed makes 24 blocks of 1 MiB of repeatable pseudo-random bytes, written next
        // to the data folder.
        std::mt19937_64 rng(7);
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 24; ++i) {
            for (auto& c : block) c = static_cast<char>(rng());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    std::string expected;
    {
        std::ifstream in(file, std::ios::binary);
        expected.assign(std::istreambuf_iterator<char>(in), {});
    }
    HttpOptions options;
    // upload_file makes curl stream the file instead of sending body.
    options.upload_file = file;
    auto put = http("PUT", doc_url("notes"), {bearer(tok), "Content-Type: application/octet-stream"}, "", options);
    ASSERT_EQ(put.status, 204) << put.body;
    auto back = call("GET", doc_url("notes") + "/download", tok);
    ASSERT_EQ(back.status, 200);
    EXPECT_EQ(back.body.size(), expected.size());
    // EXPECT_TRUE on == keeps gtest from printing both 24 MiB strings on a mismatch; the size
    // check above gives a readable failure.
    EXPECT_TRUE(back.body == expected);

    // The form upload needs a checkout of "budget" through the CSRF-checked GET, as in FormUpload.
    ASSERT_EQ(call("GET", doc_url("budget") + "/checkout?_authenticator=" + csrf("budget", tok), tok).status, 302);
    Multipart m;
    m.field("form.widgets.file.action", "replace");
    m.field("_authenticator", csrf("budget", tok));
    // The same 24 MiB go as the file part of an in-memory multipart body sent through call().
    m.file("form.widgets.file", "big.bin", "application/octet-stream", expected);
    auto posted = call("POST", doc_url("budget") + "/upload-form", tok, {m.content_type()}, m.finish());
    ASSERT_EQ(posted.status, 204) << posted.body;
    EXPECT_TRUE(call("GET", doc_url("budget") + "/download", tok).body == expected);
}

}  // namespace
}  // namespace tessark::devserver::test
