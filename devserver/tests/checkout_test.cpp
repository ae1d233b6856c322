// Checkout in both variants, the status query, check-in in its three forms and cancel.
#include <functional>

#include "support.h"

namespace tessark::devserver::test {
namespace {

using CheckoutTest = DevServerTest;

TEST_F(CheckoutTest, JsonCheckoutThenStatusTellsWhoHoldsIt) {
    std::string alice = token("checkout", {"report"}, "alice");
    std::string bob = token("checkout", {"report"}, "bob");
    std::vector<std::string> json = {"Accept: application/json"};

    EXPECT_EQ(call("POST", doc_url("report") + "/checkout", alice, json).status, 204);
    // A second checkout is refused; the status query tells the program whose it is.
    EXPECT_EQ(call("POST", doc_url("report") + "/checkout", alice, json).status, 403);
    auto status = call("GET", doc_url("report") + "/status", alice, json);
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.json()["checked_out"], true);
    EXPECT_EQ(status.json()["checked_out_by"], "alice");

    EXPECT_EQ(call("POST", doc_url("report") + "/checkout", bob, json).status, 403);
    EXPECT_EQ(doc_state("report")["checked_out_by"], "alice");
}

TEST_F(CheckoutTest, FormCheckoutRedirectsToTheDocumentUrlExactly) {
    std::string tok = token("checkout", {"budget"});
    std::string csrf_value = csrf("budget", tok);
    auto r = call("GET", doc_url("budget") + "/checkout?_authenticator=" + csrf_value, tok, {"Accept: text/plain"});
    ASSERT_EQ(r.status, 302) << r.body;
    EXPECT_EQ(r.header("Location"), doc_url("budget"));
    EXPECT_EQ(doc_state("budget")["checked_out_by"], server->user);
    // The same user again (a resumed edit): the same answer.
    EXPECT_EQ(call("GET", doc_url("budget") + "/checkout?_authenticator=" + csrf_value, tok).status, 302);
}

TEST_F(CheckoutTest, FormCheckoutChecksAuthenticatorAndOwner) {
    std::string tok = token("checkout", {"budget"});
    EXPECT_EQ(call("GET", doc_url("budget") + "/checkout", tok).status, 403);
    EXPECT_EQ(call("GET", doc_url("budget") + "/checkout?_authenticator=wrong", tok).status, 403);
    EXPECT_TRUE(doc_state("budget")["checked_out_by"].is_null());

    ASSERT_EQ(admin("POST", "documents/budget/state", Json{{"checked_out_by", "bob"}}).status, 200);
    auto r = call("GET", doc_url("budget") + "/checkout?_authenticator=" + csrf("budget", tok), tok);
    EXPECT_EQ(r.status, 403) << "a foreign checkout must not look like success";
}

TEST_F(CheckoutTest, JsonCheckinMakesAVersionWithTheComment) {
    std::string tok = token("checkout", {"report"});
    ASSERT_EQ(call("POST", doc_url("report") + "/checkout", tok).status, 204);
    auto r = call("POST", doc_url("report") + "/checkin", tok, {"Content-Type: application/json", "Accept: application/json"},
                  R"({"comment": "Figures for Q3 \u00e4"})");
    ASSERT_EQ(r.status, 204) << r.body;
    Json state = doc_state("report");
    EXPECT_EQ(state["version"], 1);
    EXPECT_EQ(state["versions"][1]["comment"], "Figures for Q3 \xC3\xA4");
    EXPECT_EQ(state["versions"][1]["user"], server->user);
    EXPECT_TRUE(state["checked_out_by"].is_null());
    // Not checked out any more: a second check-in is refused.
    EXPECT_EQ(call("POST", doc_url("report") + "/checkin", tok, {"Content-Type: application/json"}, R"({"comment": ""})").status, 412);
}

TEST_F(CheckoutTest, FormCheckinWithAndWithoutComment) {
    std::string tok = token("checkout", {"budget"});
    std::string csrf_value = csrf("budget", tok);
    auto checkout = [&] { ASSERT_EQ(call("GET", doc_url("budget") + "/checkout?_authenticator=" + csrf_value, tok).status, 302); };

    checkout();
    Multipart form;
    form.field("form.widgets.comment", "Reviewed");
    form.field("form.buttons.button_checkin", "Checkin");
    form.field("_authenticator", csrf_value);
    form.field("foo", "");
    auto with = call("POST", doc_url("budget") + "/checkin-with-comment", tok, {form.content_type()}, form.finish());
    ASSERT_EQ(with.status, 302) << with.body;
    EXPECT_EQ(with.header("Location"), doc_url("budget"));

    checkout();
    auto without = call("GET", doc_url("budget") + "/checkin-without-comment?_authenticator=" + csrf_value, tok);
    ASSERT_EQ(without.status, 302) << without.body;
    EXPECT_EQ(without.header("Location"), doc_url("budget"));

    Json state = doc_state("budget");
    ASSERT_EQ(state["version"], 2);
    EXPECT_EQ(state["versions"][1]["comment"], "Reviewed");
    EXPECT_EQ(state["versions"][2]["comment"], "");
}

// The form's "foo" is an empty field: sent as a file part, or left out, it is not the form.
TEST_F(CheckoutTest, FormCheckinWantsFooAsAnEmptyField) {
    std::string tok = token("checkout", {"budget"});
    std::string csrf_value = csrf("budget", tok);
    ASSERT_EQ(call("GET", doc_url("budget") + "/checkout?_authenticator=" + csrf_value, tok).status, 302);
    auto checkin = [&](const std::function<void(Multipart&)>& foo) {
        Multipart form;
        form.field("form.widgets.comment", "Reviewed");
        form.field("form.buttons.button_checkin", "Checkin");
        form.field("_authenticator", csrf_value);
        foo(form);
        return call("POST", doc_url("budget") + "/checkin-with-comment", tok, {form.content_type()}, form.finish());
    };
    EXPECT_EQ(checkin([](Multipart& f) { f.file("foo", "foo", "application/octet-stream", ""); }).status, 400);
    EXPECT_EQ(checkin([](Multipart&) {}).status, 400);
    EXPECT_EQ(checkin([](Multipart& f) { f.field("foo", "bar"); }).status, 400);
    EXPECT_EQ(doc_state("budget")["checked_out_by"], server->user);  // nothing was checked in
    EXPECT_EQ(checkin([](Multipart& f) { f.field("foo", ""); }).status, 302);
}

TEST_F(CheckoutTest, FormCheckinRefusesAWrongAuthenticator) {
    std::string tok = token("checkout", {"budget"});
    ASSERT_EQ(call("GET", doc_url("budget") + "/checkout?_authenticator=" + csrf("budget", tok), tok).status, 302);
    Multipart form;
    form.field("form.widgets.comment", "x");
    form.field("_authenticator", "forged");
    EXPECT_EQ(call("POST", doc_url("budget") + "/checkin-with-comment", tok, {form.content_type()}, form.finish()).status, 403);
    EXPECT_EQ(call("GET", doc_url("budget") + "/checkin-without-comment", tok).status, 403);
    EXPECT_EQ(doc_state("budget")["version"], 0);
    EXPECT_EQ(doc_state("budget")["checked_out_by"], server->user);
}

TEST_F(CheckoutTest, CheckinByAnotherUserIsRefused) {
    std::string alice = token("checkout", {"report"}, "alice");
    std::string bob = token("checkout", {"report"}, "bob");
    ASSERT_EQ(call("POST", doc_url("report") + "/checkout", alice).status, 204);
    EXPECT_EQ(call("POST", doc_url("report") + "/checkin", bob, {"Content-Type: application/json"}, "{}").status, 403);
    EXPECT_EQ(call("POST", doc_url("report") + "/cancelcheckout", bob).status, 403);
    EXPECT_EQ(doc_state("report")["checked_out_by"], "alice");
}

TEST_F(CheckoutTest, CancelRevertsTheContentAndAnswersByVariant) {
    std::string tok = token("checkout", {"notes"});
    std::string csrf_value = csrf("notes", tok);
    std::string original = content("notes");
    ASSERT_EQ(call("GET", doc_url("notes") + "/checkout?_authenticator=" + csrf_value, tok).status, 302);
    ASSERT_EQ(call("PUT", doc_url("notes"), tok, {"Content-Type: text/plain"}, "draft that is thrown away\n").status, 204);
    EXPECT_EQ(doc_state("notes")["pending_changes"], true);

    auto form = call("POST", doc_url("notes") + "/cancelcheckout", tok);
    ASSERT_EQ(form.status, 302);
    EXPECT_EQ(form.header("Location"), doc_url("notes"));
    EXPECT_EQ(content("notes"), original);
    Json state = doc_state("notes");
    EXPECT_EQ(state["pending_changes"], false);
    EXPECT_TRUE(state["checked_out_by"].is_null());
    EXPECT_EQ(state["version"], 0);

    std::string rtok = token("checkout", {"report"});
    ASSERT_EQ(call("POST", doc_url("report") + "/checkout", rtok).status, 204);
    auto json = call("POST", doc_url("report") + "/cancelcheckout", rtok, {"Accept: application/json", "Content-Type: application/json"});
    EXPECT_EQ(json.status, 204);
    EXPECT_EQ(call("POST", doc_url("report") + "/cancelcheckout", rtok).status, 412);
}

}  // namespace
}  // namespace tessark::devserver::test
