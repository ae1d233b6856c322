// Bearer tokens: every document call needs a valid token of the server's own secret that
// names the document and whose action allows the operation.
#include "crypto.h"
#include "jwt.h"
#include "support.h"

namespace tessark::devserver::test {
namespace {

using AuthTest = DevServerTest;

std::string forged(const Json& claims, const std::string& alg_json, const std::string& signature) {
    return base64url_encode(alg_json) + "." + base64url_encode(claims.dump()) + "." + signature;
}

TEST_F(AuthTest, RefusesMissingOrBrokenCredentialsWith401) {
    std::string good = token("checkout", {"report"});
    Json claims = jwt_claims(good);
    Json expired_claims = claims;
    expired_claims["exp"] = 1000;
    struct Case {
        const char* name;
        std::vector<std::string> headers;
    };
    std::vector<Case> cases = {
        {"no header", {}},
        {"basic scheme", {"Authorization: Basic ZGV2dXNlcjpzZWNyZXQ="}},
        {"not a JWT", {"Authorization: Bearer not-a-token"}},
        {"four parts", {"Authorization: Bearer " + good + ".x"}},
        {"tampered claims", {"Authorization: Bearer " + forged(Json{{"action", "checkout"}, {"documents", {"report", "notes"}}, {"sub", "devuser"}},
                                                            R"({"alg":"HS256","typ":"JWT"})", good.substr(good.rfind('.') + 1))}},
        {"alg none", {"Authorization: Bearer " + forged(claims, R"({"alg":"none"})", "")}},
        {"other secret", {"Authorization: Bearer " + sign_token(claims, "a-completely-different-secret")}},
        {"expired and forged", {"Authorization: Bearer " + sign_token(expired_claims, "wrong")}},
    };
    for (const auto& c : cases) {
        auto r = http("POST", doc_url("report") + "/checkout", c.headers);
        EXPECT_EQ(r.status, 401) << c.name << ": " << r.body;
        ASSERT_TRUE(r.header("WWW-Authenticate").has_value()) << c.name;
        EXPECT_NE(r.header("WWW-Authenticate")->find("Bearer"), std::string::npos) << c.name;
    }
    // Nothing was checked out by any of them.
    EXPECT_TRUE(doc_state("report")["checked_out_by"].is_null());
}

TEST_F(AuthTest, ExpiredTokenOfTheServerIsRefused) {
    // A token the server itself signed, whose lifetime is over: 401 (expired credentials).
    std::string old = token("checkout", {"report"}, "", Json{{"lifetime", -10}});
    auto r = call("POST", doc_url("report") + "/checkout", old);
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_NE(r.body.find("expired"), std::string::npos) << r.body;
}

TEST_F(AuthTest, EveryDocumentOperationNeedsTheToken) {
    struct Route {
        const char* method;
        std::string path;
    };
    std::vector<Route> routes = {
        {"POST", "/tessark/metadata"},          {"POST", "/docs/report/checkout"},
        {"GET", "/docs/report/checkout?_authenticator=x"}, {"GET", "/docs/report/status"},
        {"POST", "/docs/report/lock"},          {"POST", "/docs/report/unlock"},
        {"LOCK", "/docs/report"},               {"UNLOCK", "/docs/report"},
        {"PUT", "/docs/report"},                {"GET", "/docs/report/download"},
        {"POST", "/docs/report/upload-form"},   {"POST", "/docs/report/upload"},
        {"PATCH", "/docs/report/upload/abc"},   {"POST", "/docs/report/checkin"},
        {"POST", "/docs/report/checkin-with-comment"}, {"GET", "/docs/report/checkin-without-comment"},
        {"POST", "/docs/report/cancelcheckout"}, {"GET", "/docs/report/connect-xml"},
        {"GET", "/docs/report/docugate-xml"},   {"GET", "/docs/report/tessark_checkout_url"},
        {"GET", "/tessark_checkout_url"},
    };
    for (const auto& route : routes) {
        auto r = http(route.method, server->url + route.path);
        EXPECT_EQ(r.status, 401) << route.method << " " << route.path << ": " << r.body;
    }
}

TEST_F(AuthTest, TokenIsLimitedToItsDocumentsAndItsAction) {
    std::string edit_report = token("checkout", {"report"});
    auto other_doc = call("POST", doc_url("notes") + "/checkout", edit_report);
    EXPECT_EQ(other_doc.status, 403) << other_doc.body;

    std::string view_report = token("view", {"report"});
    EXPECT_EQ(call("GET", doc_url("report") + "/download", view_report).status, 200);
    for (const auto& [method, suffix] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/checkout"}, {"POST", "/lock"}, {"PUT", ""}, {"POST", "/checkin"}}) {
        auto r = call(method, doc_url("report") + suffix, view_report);
        EXPECT_EQ(r.status, 403) << method << suffix << ": " << r.body;
    }
    EXPECT_TRUE(doc_state("report")["checked_out_by"].is_null());
    EXPECT_TRUE(doc_state("report")["lock"].is_null());
}

TEST_F(AuthTest, MetadataOnlyForDocumentsTheTokenNames) {
    std::string tok = token("checkout", {"report"});
    auto r = call("POST", server->url + "/tessark/metadata", tok, {"Content-Type: application/json"},
                  Json::array({"report", "budget"}).dump());
    EXPECT_EQ(r.status, 403) << r.body;
}

TEST_F(AuthTest, PagesForTheBrowserNeedNoToken) {
    EXPECT_EQ(http("GET", server->url + "/").status, 200);
    EXPECT_EQ(http("GET", doc_url("report")).status, 200);
    EXPECT_EQ(http("GET", doc_url("report") + "/reauth").status, 200);
    EXPECT_EQ(http("GET", doc_url("report") + "/checkout?_authenticator=x&mode=external&reauth=1").status, 200);
}

}  // namespace
}  // namespace tessark::devserver::test
