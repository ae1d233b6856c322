// The document record: predicates, derived URLs, the change test and the user name.
#include <gtest/gtest.h>

#include "tessark/docs/document.h"
#include "tessark/base/util/base64.h"
#include "tessark/net/webdav.h"
#include "unit/docs/docs_support.h"

namespace tessark::test {
namespace {

namespace fs = std::filesystem;

// Builds Document records from metadata literals and checks what each record derives from them:
// the DOZ test, the action predicates, the Authorization value, the WebDAV parameters, the lock
// state, URLs built from the base url plus view names, the sync and server-change tests, the
// content type, the modification check against a file on disk, and the user name. token_doc gives
// a token-based record whose view names are short codes, so each derived URL shows which entry it
// came from; entries in extra replace or add keys one by one. The ModifiedTest cases set
// doc.sleeper before any modification read, so retries pause on StoreTest's fake sleeper.
Metadata token_doc(Metadata extra = Metadata::object()) {
    Metadata m{{"url", "http://srv/docs/d1"},
               {"jwt", "tok"},
               {"action", "checkout"},
               {"csrf-token", "abc"},
               {"checkout", "co"},
               {"checkin", "ci"},
               {"checkin-with-comment", "ciwc"},
               {"checkin-without-comment", "ciwoc"},
               {"lock", "lk"},
               {"unlock", "ulk"},
               {"cancelcheckout", "cc"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
    return m;
}

TEST(Document, DozRecordHasNoActionPredicateAndItsOwnAuth) {
    // A record without a jwt counts as DOZ, so even an action of checkout makes no action
    // predicate true; the auth entry is passed through unchanged as the Authorization value.
    Document doc("", Metadata{{"url", "u"}, {"action", "checkout"}, {"auth", "Basic eDp5"}});
    EXPECT_TRUE(doc.doz());
    EXPECT_FALSE(doc.is_checkout_action());
    EXPECT_FALSE(doc.is_mail_action());
    EXPECT_FALSE(doc.is_attach_action());
    EXPECT_FALSE(doc.is_oneoffixx_action());
    EXPECT_EQ(doc.auth(), "Basic eDp5");
    // A jwt holding JSON null still counts as DOZ, and with no auth entry auth() gives no value at
    // all rather than an empty string.
    Document null_jwt("", Metadata{{"jwt", nullptr}});
    EXPECT_TRUE(null_jwt.doz());
    EXPECT_EQ(null_jwt.auth(), std::nullopt);
}

TEST(Document, TokenRecordSendsBearer) {
    // With a jwt the record is not DOZ and auth() builds the Bearer value from it; dav_params()
    // copies the url and that value, with no lock token until one is set.
    Document doc("", token_doc());
    EXPECT_FALSE(doc.doz());
    EXPECT_TRUE(doc.is_checkout_action());
    EXPECT_EQ(doc.auth(), "Bearer tok");
    WebDAVParams params = doc.dav_params();
    EXPECT_EQ(params.url, "http://srv/docs/d1");
    EXPECT_EQ(params.auth_header, "Bearer tok");
    EXPECT_EQ(params.lock_token, std::nullopt);
}

TEST(Document, LockTokenPresenceIsTheLockState) {
    // The lock state is the presence of the lock-token key alone: null and an empty string both
    // read as locked, just like a real opaque token.
    for (Json value : {Json(nullptr), Json(""), Json("opaquelocktoken:x")}) {
        Document doc("", token_doc(Metadata{{"lock-token", value}}));
        EXPECT_TRUE(doc.is_locked()) << value.dump();
    }
    Document doc("", token_doc());
    EXPECT_FALSE(doc.is_locked());
    // lock() stores the token that dav_params() then sends, and unlock() removes it, so the record
    // reads unlocked again.
    doc.lock("t");
    EXPECT_TRUE(doc.is_locked());
    EXPECT_EQ(doc.dav_params().lock_token, "t");
    doc.unlock();
    EXPECT_FALSE(doc.is_locked());
}

TEST(Document, DerivedUrls) {
    Document doc("", token_doc());
    // Derived URLs join the base url and a view name with a slash; the checkout view carries
    // csrf-token as _authenticator, and the metadata refresh URL appends mode=external and
    // reauth=1 to that same checkout URL.
    EXPECT_EQ(doc.checkout_url(), "http://srv/docs/d1/co?_authenticator=abc");
    EXPECT_EQ(doc.metadata_refresh_url(), "http://srv/docs/d1/co?_authenticator=abc&mode=external&reauth=1");
    EXPECT_EQ(doc.lock_url(), "http://srv/docs/d1/lk");
    EXPECT_EQ(doc.unlock_url(), "http://srv/docs/d1/ulk");
    EXPECT_EQ(doc.cancel_checkout_url(), "http://srv/docs/d1/cc");
    // Form check-in: only the variant without comment carries the authenticator.
    EXPECT_EQ(doc.checkin_url(true), "http://srv/docs/d1/ciwc");
    EXPECT_EQ(doc.checkin_url(false), "http://srv/docs/d1/ciwoc?_authenticator=abc");

    // Once upload and upload-form entries exist, checkin_url ignores the comment flag and gives
    // the plain checkin view, and the metadata refresh switches to the reauth view.
    Document json_api("", token_doc(Metadata{{"upload", "up"}, {"upload-form", "uf"}, {"reauth", "ra"}}));
    EXPECT_EQ(json_api.checkin_url(true), "http://srv/docs/d1/ci");
    EXPECT_EQ(json_api.checkin_url(false), "http://srv/docs/d1/ci");
    EXPECT_EQ(json_api.upload_api_url(), "http://srv/docs/d1/up");
    EXPECT_EQ(json_api.upload_form_url(), "http://srv/docs/d1/uf");
    EXPECT_EQ(json_api.metadata_refresh_url(), "http://srv/docs/d1/ra");

    // A record holding only a url falls back to the external_edit view for its refresh URL.
    Document doz("", Metadata{{"url", "http://srv/docs/d1"}});
    EXPECT_EQ(doz.metadata_refresh_url(), "http://srv/docs/d1/external_edit");
}

TEST(Document, AttachFlagDecidesAttachActionAndSync) {
    // Only an explicit attach of false makes the request links only; that is still a mail action,
    // and it needs no sync.
    Metadata mail{{"jwt", "tok"}, {"action", "attach"}};
    EXPECT_TRUE(Document("", mail).is_attach_action());  // no flags: attach
    mail["flags"] = Json::object();
    EXPECT_TRUE(Document("", mail).is_attach_action());  // no attach entry: attach
    mail["flags"] = Json{{"attach", false}};
    Document links_only("", mail);
    EXPECT_TRUE(links_only.is_mail_action());
    EXPECT_FALSE(links_only.is_attach_action());
    EXPECT_FALSE(links_only.should_sync());
    // With attach true, should_sync holds even though no editor was ever started.
    mail["flags"] = Json{{"attach", true}};
    EXPECT_TRUE(Document("", mail).should_sync());
}

TEST(Document, ShouldSyncFollowsTheEditor) {
    // For a checkout record should_sync stays false until an editor process exists and has closed;
    // while the editor is open, is_open holds and syncing waits.
    Document doc("", token_doc());
    EXPECT_FALSE(doc.should_sync());
    EXPECT_FALSE(doc.is_open());
    auto editor = std::make_unique<FakeEditor>();
    // The raw pointer stays valid after the move because the document now owns the editor, so the
    // test can still flip its open flag.
    FakeEditor* raw = editor.get();
    doc.editor_process = std::move(editor);
    EXPECT_TRUE(doc.is_open());
    EXPECT_FALSE(doc.should_sync());
    raw->open = false;
    EXPECT_TRUE(doc.should_sync());
}

TEST(Document, ModifiedOnServer) {
    // With no has_pending_changes entry the server copy counts as changed; false clears that,
    // unless uploaded is true, which marks it changed again.
    EXPECT_TRUE(Document("", Metadata::object()).modified_on_server());
    EXPECT_FALSE(Document("", Metadata{{"has_pending_changes", false}}).modified_on_server());
    EXPECT_TRUE(Document("", Metadata{{"has_pending_changes", false}, {"uploaded", true}}).modified_on_server());
}

TEST(Document, ContentTypeFallsBackToTheExtension) {
    // A content_type entry wins; null falls back to a guess from the file extension, and an
    // unknown extension gives no value.
    EXPECT_EQ(Document("/x/a.pdf", Metadata{{"content_type", "text/plain"}}).content_type(), "text/plain");
    EXPECT_EQ(Document("/x/a.pdf", Metadata{{"content_type", nullptr}}).content_type(), "application/pdf");
    EXPECT_EQ(Document("/x/a.unknownext", Metadata::object()).content_type(), std::nullopt);
}

class ModifiedTest : public StoreTest {};

TEST_F(ModifiedTest, ComparesModificationTimeWithSyncedAt) {
    fs::path file = root / "f.txt";
    write_file(file, "x");
    // A fractional mtime shows that the comparison with synced_at is exact: equal values mean
    // unmodified, while a synced_at a quarter second earlier means modified.
    set_mtime(file, 1700000000.25);
    Document doc(file, Metadata::object());
    doc.sleeper = &sleeper;
    EXPECT_DOUBLE_EQ(doc.modified_at(), 1700000000.25);
    EXPECT_TRUE(doc.is_modified(false));  // no synced_at: modified
    doc.metadata["synced_at"] = 1700000000.25;
    EXPECT_FALSE(doc.is_modified(false));
    doc.metadata["synced_at"] = 1700000000.0;
    EXPECT_TRUE(doc.is_modified(false));
}

TEST_F(ModifiedTest, MissingFileReadsAsZeroAfterTheRetries) {
    // Each failed read of the missing file pauses 1.5 times longer than the one before, starting
    // at 0.5: 0.5, 0.75, 1.125, 1.6875, 2.53125. After these five pauses modified_at gives 0,
    // which differs from synced_at 5.0 and so counts as modified.
    Document doc(root / "missing.txt", Metadata{{"synced_at", 5.0}});
    doc.sleeper = &sleeper;
    EXPECT_EQ(doc.modified_at(), 0.0);
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75, 1.125, 1.6875, 2.53125}));
    EXPECT_TRUE(doc.is_modified());
}

TEST_F(ModifiedTest, LogsTheOutcome) {
    fs::path file = root / "f.txt";
    write_file(file, "x");
    set_mtime(file, 1700000000.5);
    Document doc(file, Metadata{{"synced_at", 1700000000.5}});
    doc.sleeper = &sleeper;
    EXPECT_FALSE(doc.is_modified(true));  // no other process holds the file
    // The log line continues past synced_at, so only its prefix is matched.
    bool found = false;
    for (const auto& r : capture->records)
        if (r.message.rfind("Document.is_modified -> [False, synced_at=1700000000.5", 0) == 0) found = true;
    EXPECT_TRUE(found);
}

// Builds an __ac cookie value by base64-encoding 40 filler bytes followed by the user part;
// userid() skips the first 40 decoded bytes and takes the name up to the first '!'.
std::string ac_cookie(const std::string& user_part) {
    return base64::encode(std::string(40, 'h') + user_part);
}

TEST(Document, UserIdFromCookieOrBasicCredential) {
    struct Case {
        Metadata metadata;
        std::string expected;
    };
    // The exact __ac cookie wins over other __ac-prefixed cookies whatever their order. A cookie
    // that decodes, even to an empty name, is used without looking at the credential. A Basic
    // credential's name ends at its first colon. Bearer auth, an undecodable credential or no
    // credentials give <unknown>.
    std::vector<Case> cases = {
        {Metadata{{"cookie", "__ac=\"" + ac_cookie("alice!rest") + "\"; other=1"}}, "alice"},
        {Metadata{{"cookie", "x=1; __ac_plone=" + ac_cookie("bob!zz")}}, "bob"},
        // Without "__ac" itself, the first "__ac..." cookie of the header counts.
        {Metadata{{"cookie", "__ac_z=" + ac_cookie("zed!") + "; __ac_a=" + ac_cookie("ann!")}}, "zed"},
        {Metadata{{"cookie", "__ac_z=" + ac_cookie("zed!") + "; __ac=" + ac_cookie("exact!")}}, "exact"},
        // Fewer than 40 bytes leave nothing after the cut: an empty name.
        {Metadata{{"cookie", "__ac=" + base64::encode("short")}, {"auth", "Basic " + base64::encode("eve:pw")}}, ""},
        {Metadata{{"auth", "Basic " + base64::encode("carol:pw:x")}}, "carol"},
        // A cookie that does not decode falls back to the credential.
        {Metadata{{"cookie", "__ac=%%%"}, {"auth", "Basic " + base64::encode("dave:pw")}}, "dave"},
        {Metadata{{"cookie", "__ac=" + base64::encode(std::string(40, 'h') + "\xff\xfe!x")}}, "<unknown>"},
        {Metadata{{"auth", "Basic !!!"}}, "<unknown>"},
        {Metadata{{"auth", "Bearer abc"}}, "<unknown>"},
        {Metadata::object(), "<unknown>"},
    };
    // Each failure prints the case's metadata, so the failing case can be identified.
    for (const auto& c : cases) EXPECT_EQ(Document("", c.metadata).userid(), c.expected) << c.metadata.dump();
}

}  // namespace
}  // namespace tessark::test
