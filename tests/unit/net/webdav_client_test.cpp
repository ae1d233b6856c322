// The client against loopback servers whose answers the tests write byte for byte: what goes
// on the wire for every operation, how answers become results, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>

#include "support/test_doubles.h"
#include "support/scripted_adapter.h"
#include "tessark/base/clock.h"
#include "tessark/net/http/tk_http_adapter.h"
#include "tessark/net/http/transport.h"
#include "tessark/base/log.h"
#include "tessark/base/osutils.h"
#include "tessark/base/retrying.h"
#include "tessark/net/lock_timeout.h"
#include "tessark/net/webdav.h"
#include "unit/net/http_test_server.h"

namespace tessark {
namespace {

using test::http_response;
using test::LoopbackServer;
using test::ReceivedRequest;

using RecordingSleeper = test::NoSleeper;

// Log handler that keeps a copy of every record emitted while it is registered, so tests can ask
// afterwards what was logged, by level or by a piece of the message text.
class CaptureHandler : public log::Handler {
public:
    // Records in the order they were emitted; nothing is ever removed, so a test sees everything
    // logged since its SetUp.
    std::vector<log::Record> records;
    void emit(const log::Record& record) override { records.push_back(record); }
    // Collects the messages whose level equals the given one exactly, keeping their order; higher
    // or lower levels are not included.
    std::vector<std::string> messages(log::Level level) const {
        std::vector<std::string> out;
        for (const auto& r : records)
            if (r.level == level) out.push_back(r.message);
        return out;
    }
    // Substring search over the messages of every record, whatever its level; returns true at the
    // first match and false when nothing has been captured.
    bool contains(const std::string& part) const {
        for (const auto& r : records)
            if (r.message.find(part) != std::string::npos) return true;
        return false;
    }
};

// Gives each test a fresh temporary directory, a scripted adapter inside it, a sleeper that
// records pauses instead of waiting, and log capture at DEBUG level.
class WebDAVClientTest : public ::testing::Test {
protected:
    // The handler is added and the root level lowered before any client exists, so messages logged
    // while the client is being built are captured too.
    void SetUp() override {
        capture = std::make_shared<CaptureHandler>();
        log::add_handler(capture);
        log::set_root_level(log::Level::DEBUG);
    }
    // Removing the handler stops it from collecting records of later tests; the root level stays
    // at DEBUG.
    void TearDown() override { log::remove_handler(capture); }

    // The client is built on first use, so a test can first write adapter fields such as
    // proxy_settings_value, and those values are in place when the client is built.
    WebDAVClient& client() {
        // The recording sleeper takes every pause the client makes; the second option is empty,
        // whereas the HTTPS devserver test passes a certificate file there.
        if (!client_) client_ = std::make_unique<WebDAVClient>(adapter, WebDAVClientOptions{&sleeper, std::nullopt});
        return *client_;
    }

    // Members are built in declaration order, so dir exists before adapter uses a path inside it.
    // client_ is declared last, so it is destroyed before the adapter and sleeper it was given.
    test::TempDir dir;
    test::ScriptedAdapter adapter{dir / "adapter"};
    RecordingSleeper sleeper;
    std::shared_ptr<CaptureHandler> capture;
    std::unique_ptr<WebDAVClient> client_;
};

// Builds a loopback handler that gives the same answer to every request, whatever the request was.
LoopbackServer::Handler answer(int status, const std::string& reason, const std::string& body = "",
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Captures by value, so the handler keeps its own copies of the status, reason, headers and
    // body after answer() returns.
    return [=](const ReceivedRequest&) { return http_response(status, reason, headers, body); };
}

// A status outside the usual codes and a made-up reason phrase must pass through unchanged, and
// the charset is read even when it is quoted in the Content-Type parameter.
TEST_F(WebDAVClientTest, ResultCarriesRealReasonPhraseDecodedTextAndCaseInsensitiveHeaders) {
    // "caf\xE9" in ISO-8859-1 must arrive as UTF-8 text.
    LoopbackServer server(answer(299, "Quite Fine Indeed", "caf\xE9",
                                 {{"Content-Type", "text/plain; charset=\"iso-8859-1\""}, {"X-Thing", "1"}}));
    ClientResult r = client().get(server.url("/x"));
    ASSERT_EQ(r.status, 299);
    EXPECT_EQ(r.reason, "Quite Fine Indeed");
    // Two UTF-8 bytes stand for the single byte that was sent, so the text has been decoded rather
    // than copied.
    EXPECT_EQ(r.text, "caf\xC3\xA9");
    ASSERT_TRUE(r.response);
    // The header was sent as "X-Thing"; looking it up in lower case still finds it.
    EXPECT_EQ(r.response->header("x-thing"), "1");
    // The raw body keeps the bytes as sent, while the text field above holds the decoded form.
    EXPECT_EQ(r.response->body, "caf\xE9");
}

TEST_F(WebDAVClientTest, JsonBodyOfTheAnswerIsReadable) {
    LoopbackServer server(answer(200, "OK", "{\"a\": [1, 2]}", {{"Content-Type", "application/json"}}));
    ClientResult r = client().get(server.url());
    ASSERT_TRUE(r.response);
    // json() parses the stored body; element 1 of the array [1, 2] is 2.
    EXPECT_EQ(r.response->json()["a"][1], 2);
}

TEST_F(WebDAVClientTest, RefusedConnectionGivesNullStatusAndNoResponse) {
    // A port with no listener, so the connection is refused at once instead of timing out.
    int port = test::unused_port();
    ClientResult r = client().get("http://127.0.0.1:" + std::to_string(port) + "/doc");
    EXPECT_FALSE(r.status.has_value());
    EXPECT_FALSE(r.text.has_value());
    EXPECT_FALSE(r.response.has_value());
    // The failure reason names the port it tried, which shows that the reason comes from the
    // failed connection.
    EXPECT_NE(r.reason.find(std::to_string(port)), std::string::npos) << r.reason;
    // The failure is logged like a non-2xx answer.
    EXPECT_TRUE(capture->contains("Request with non-20x status. Method=GET"));
}

// Neither a string without a scheme nor a file: URL reaches any server; both end as a result with
// no status rather than as an exception.
TEST_F(WebDAVClientTest, MalformedUrlIsATransportFailure) {
    ClientResult r = client().get("notaurl");
    EXPECT_FALSE(r.status.has_value());
    EXPECT_FALSE(r.reason.empty());
    ClientResult other = client().get("file:///etc/passwd");
    EXPECT_FALSE(other.status.has_value());
}

TEST_F(WebDAVClientTest, ConnectionNotMadeWithinTheConnectTimeOutIsTriedFourTimes) {
    // A listener that never answers: TCP connects, but the TLS handshake never completes, so
    // the connection is not made within the connect time-out (shortened here).
    int port = 0;
    // port goes in as 0 and comes back as the port that was actually bound, which the request URL
    // below then uses.
    auto listener = test::detail::listen_loopback(port);
    client();  // the TLS settings of the program
    // A separate adapter with the client's retry count and a roots file that is never created in
    // dir, so no certificate can be trusted and every handshake would fail anyway.
    http::TKHTTPAdapter https(WebDAVClient::MAX_RETRIES, adapter, dir / "no-roots.pem");
    http::TransportSettings settings;
    // A short connect time-out keeps the four stalled attempts to a little over a second.
    settings.connect_timeout_seconds = 0.3;
    http::Transport transport(https, settings);
    http::HttpRequest request;
    request.method = "GET";
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/doc";
    // The transport reports a failure by throwing after its last retry; it does not return a
    // response.
    EXPECT_THROW(transport.perform(request), http::TransportException);
    // One attempt and three retries, each on a new connection.
    int accepted = 0;
    // The client never got its attempts accepted, but the kernel completed each TCP connection
    // into the backlog. Each poll waits up to 200 ms, and the loop ends once no further connection
    // is waiting.
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        if (test::detail::poll_sockets(&p, 1, 200) <= 0) break;
        auto connection = ::accept(listener, nullptr, nullptr);
        // A failed accept also ends the count, so the loop cannot spin forever.
        if (connection == static_cast<test::detail::socket_t>(-1)) break;
        ++accepted;
        test::detail::close_socket(connection);
    }
    test::detail::close_socket(listener);
    // For example, a MAX_RETRIES of 3 must give exactly 4 queued connections, one for each
    // attempt.
    EXPECT_EQ(accepted, 1 + WebDAVClient::MAX_RETRIES);
}

TEST_F(WebDAVClientTest, ConnectionDroppedWithoutAnswerIsATransportFailure) {
    // The handler returns an empty string, so the server closes the connection without sending a
    // single byte.
    LoopbackServer server([](const ReceivedRequest&) { return std::string(); });
    ClientResult r = client().get(server.url());
    EXPECT_FALSE(r.status.has_value());
    EXPECT_FALSE(r.response.has_value());
}

TEST_F(WebDAVClientTest, UserAgentAndDefaultHeaders) {
    LoopbackServer server(answer(204, "No Content"));
    client().get(server.url());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The agent string is built from the program version and the OS description, in the form
    // name/version (os).
    EXPECT_EQ(requests[0].headers.at("User-Agent"), "Tessark/" + version() + " (" + osinfo() + ")");
    // No Expect header is sent, so the client never waits for an interim 100 answer before sending
    // the body.
    EXPECT_EQ(requests[0].count("Expect"), 0);
}

TEST_F(WebDAVClientTest, AuthorizationInHeaderMapIsSentExactlyOnce) {
    LoopbackServer server(answer(200, "OK"));
    // The lower-case name must replace the client's own Authorization header, not add a second one
    // beside it.
    client().get(server.url(), {{"authorization", "Bearer t"}, {"Accept", "application/json"}});
    client().post(server.url(), {{"Authorization", "Bearer p"}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].count("Authorization"), 1);
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer t");
    EXPECT_EQ(requests[0].headers.at("Accept"), "application/json");
    EXPECT_EQ(requests[1].count("Authorization"), 1);
    EXPECT_EQ(requests[1].headers.at("Authorization"), "Bearer p");
}

TEST_F(WebDAVClientTest, ParamsCredentialsWinAndCookiesAreSent) {
    LoopbackServer server(answer(200, "OK"));
    // Fields in order: URL, lock token, authorization, cookie. The quoted cookie value keeps its
    // %0A as written, while the unquoted one is percent-decoded: John%20Doe becomes John Doe.
    WebDAVParams params{server.url("/doc"), std::nullopt, std::string("Bearer mine"),
                        std::string("__ac=\"abc%0Adef\"; name=John%20Doe")};
    // The same header is also passed in the header map; the credential from params is the one that
    // must be sent.
    client().request("GET", params, std::nullopt, {}, {{"Authorization", "Bearer other"}});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer mine");
    EXPECT_EQ(requests[0].headers.at("Cookie"), "__ac=abc%0Adef; name=John Doe");
}

TEST_F(WebDAVClientTest, LockSendsExactHeadersAndBodyAndReadsToken) {
    const std::string answer_body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:prop xmlns:d=\"DAV:\"><d:lockdiscovery><d:activelock>"
        "<d:locktoken><D:href>opaquelocktoken:42</D:href></d:locktoken></d:activelock></d:lockdiscovery></d:prop>";
    // The answer is sent with status 200; only a 200 answer yields a token entry, as the 423 test
    // further down shows.
    LoopbackServer server(answer(200, "OK", answer_body, {{"Content-Type", "text/xml; charset=utf-8"}}));
    WebDAVParams params{server.url("/doc"), std::nullopt, std::string("Bearer x"), std::nullopt};
    ClientResult r = client().lock(params);
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.has_lock_token_entry);
    EXPECT_EQ(r.lock_token, "opaquelocktoken:42");
    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "LOCK");
    EXPECT_EQ(req.target, "/doc");
    EXPECT_EQ(req.headers.at("Content-Type"), "text/xml; charset=\"utf-8\"");
    // Asks for an unlimited lock, with a length in seconds offered as a fallback.
    EXPECT_EQ(req.headers.at("Timeout"), "Infinite, Second-4100000000");
    // Depth 0 locks only the resource named by the URL.
    EXPECT_EQ(req.headers.at("Depth"), "0");
    // Compared byte for byte, indentation and line breaks included, so any change to the template
    // breaks this test.
    EXPECT_EQ(req.body,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<D:lockinfo xmlns:D=\"DAV:\">\n"
              "  <D:lockscope><D:exclusive/></D:lockscope>\n"
              "  <D:locktype><D:write/></D:locktype>\n"
              "  <D:owner>\n"
              "  <D:href>Tessark</D:href>\n"
              "  </D:owner>\n"
              "</D:lockinfo>");
}

TEST_F(WebDAVClientTest, LockAnswerWithADocumentTypeGivesNoToken) {
    // A lock answer is read by the strict XML reader: a document type declaration (the door to
    // entities) makes it unreadable, so no token comes out of it, even an entity's.
    const std::string body =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE d:prop [<!ENTITY t \"opaquelocktoken:evil\">]>"
        "<d:prop xmlns:d=\"DAV:\"><d:lockdiscovery><d:activelock><d:locktoken><d:href>&t;</d:href>"
        "</d:locktoken></d:activelock></d:lockdiscovery></d:prop>";
    // Built by hand without a server: the static extractor reads only the result's text.
    ClientResult answer;
    answer.status = 200;
    answer.text = body;
    EXPECT_FALSE(WebDAVClient::_extract_lock_token(answer));
    std::string plain = body;
    // Cuts out the text from "<!DOCTYPE" up to "<d:prop"; the length is the difference of the two
    // positions, so the whole declaration goes and the rest is left as it was.
    plain.erase(plain.find("<!DOCTYPE"), plain.find("<d:prop") - plain.find("<!DOCTYPE"));
    answer.text = plain;  // the same answer without the declaration: its entity is undefined
    EXPECT_FALSE(WebDAVClient::_extract_lock_token(answer));
}

// The time a server granted a lock for, from the lock discovery of its answer.
TEST(GrantedLockTimeout, ComesFromTheLockDiscovery) {
    // Puts the given timeout element inside the active lock, just before the lock token, in an
    // otherwise valid answer.
    const auto answer_with = [](const std::string& timeout) {
        ClientResult answer;
        answer.status = 200;
        answer.text = "<?xml version=\"1.0\"?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>" + timeout +
                      "<D:locktoken><D:href>opaquelocktoken:1</D:href></D:locktoken></D:activelock></D:lockdiscovery>"
                      "</D:prop>";
        return answer;
    };
    // Only a DAV: timeout element whose value is "Second-" followed by digits gives a number;
    // spaces around the value are trimmed, so " Second-3600 " gives 3600.
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"<D:timeout>Second-120</D:timeout>", 120.0},
        {"<D:timeout> Second-3600 </D:timeout>", 3600.0},
        {"<D:timeout>Infinite</D:timeout>", std::nullopt},
        {"", std::nullopt},                                      // not said
        {"<D:timeout>Second-</D:timeout>", std::nullopt},
        {"<D:timeout>Second-12x</D:timeout>", std::nullopt},
        {"<D:timeout>Second-99999999999</D:timeout>", std::nullopt},  // beyond any real grant
        {"<timeout>Second-120</timeout>", std::nullopt},         // not of the DAV: namespace
    };
    for (const auto& [timeout, expected] : cases) {
        SCOPED_TRACE(timeout);
        // The result is an optional number of seconds; nullopt means the server did not state a
        // finite time the client can use.
        EXPECT_EQ(granted_lock_timeout(answer_with(timeout)), expected);
    }
    // The status is left unset here; text that is not XML still gives nullopt and does not throw.
    ClientResult unreadable;
    unreadable.text = "<not-xml";
    EXPECT_EQ(granted_lock_timeout(unreadable), std::nullopt);
}

TEST_F(WebDAVClientTest, LockStatusesOtherThan200HaveNoTokenEntry) {
    LoopbackServer server(answer(423, "Locked", "locked"));
    // Only the URL is given, so the request carries no token, credential or cookie.
    ClientResult r = client().lock(WebDAVParams{server.url("/doc")});
    EXPECT_EQ(r.status, 423);
    EXPECT_FALSE(r.has_lock_token_entry);
    EXPECT_FALSE(r.lock_token);
    // The error status is logged with the response excerpt.
    EXPECT_TRUE(capture->contains("Response: status=423, reason=Locked, text=locked"));
}

TEST_F(WebDAVClientTest, RefreshAndUnlockCarryTheToken) {
    // Status 200 with a body that is not XML: the token entry is marked as present, but no token
    // can be read from it.
    LoopbackServer server(answer(200, "OK", "not xml"));
    WebDAVParams params{server.url("/doc"), std::string("opaquelocktoken:7"), std::nullopt, std::nullopt};
    ClientResult refreshed = client().refresh_lock(params);
    EXPECT_EQ(refreshed.status, 200);
    EXPECT_TRUE(refreshed.has_lock_token_entry);
    EXPECT_FALSE(refreshed.lock_token);
    client().unlock(params);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "LOCK");
    // A refresh is a LOCK that names the existing lock in an If header, written as a Coded-URL
    // inside parentheses.
    EXPECT_EQ(requests[0].headers.at("If"), "(<opaquelocktoken:7>)");
    EXPECT_EQ(requests[0].headers.at("Timeout"), "Infinite, Second-4100000000");
    // A refresh sends no lock body, so it has no Content-Type either.
    EXPECT_EQ(requests[0].count("Content-Type"), 0);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].method, "UNLOCK");
    // The unlock token goes out exactly as it was stored, without angle brackets, and no If header
    // is sent with it.
    EXPECT_EQ(requests[1].headers.at("Lock-Token"), "opaquelocktoken:7");
    EXPECT_EQ(requests[1].count("If"), 0);
}

// UNLOCK sends the token as stored; a server that wants a Coded-URL answers 400, and the
// client then sends it once more in angle brackets, never a third time.
struct UnlockCase {
    // Used to name each test row.
    const char* name;
    const char* stored;                 // the token as the document holds it
    std::vector<int> statuses;          // the server's answers, in order (the last repeats)
    std::vector<std::string> sent;      // the Lock-Token values the server receives
    int status;                         // the status of the result
};

// The same fixture, run once for each UnlockCase row.
class UnlockTokenForm : public WebDAVClientTest, public ::testing::WithParamInterface<UnlockCase> {};

TEST_P(UnlockTokenForm, PlainFirstBracketedOnceAfter400) {
    const UnlockCase& c = GetParam();
    // Atomic because the handler runs on the server's thread while the client waits on this one.
    std::atomic<std::size_t> calls{0};
    LoopbackServer server([&](const ReceivedRequest&) {
        std::size_t n = calls++;
        // The index stops at the last status, so a row listing only {400} answers 400 to every
        // request.
        int status = c.statuses[std::min(n, c.statuses.size() - 1)];
        // The reason phrase is picked to match the status: 400, 412, or anything else treated as
        // No Content.
        return http_response(status, status == 400 ? "Bad Request" : status == 412 ? "Precondition Failed" : "No Content",
                             {}, "");
    });
    ClientResult r = client().unlock(WebDAVParams{server.url("/doc"), std::string(c.stored), std::nullopt, std::nullopt});
    EXPECT_EQ(r.status, c.status);
    auto requests = server.requests();
    // The count of requests is part of the rule: a second try happens only after a 400, and only
    // when the stored token had no brackets.
    ASSERT_EQ(requests.size(), c.sent.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, "UNLOCK");
        EXPECT_EQ(requests[i].headers.at("Lock-Token"), c.sent[i]) << "request " << i;
    }
}

// The last row shows that a token already stored in brackets gets no second try after a 400,
// because a retry would send the same value again.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnlockTokenForm,
    ::testing::Values(UnlockCase{"plain_accepted", "opaquelocktoken:7", {204}, {"opaquelocktoken:7"}, 204},
                      UnlockCase{"plain_refused_bracketed_accepted", "opaquelocktoken:7", {400, 204},
                                 {"opaquelocktoken:7", "<opaquelocktoken:7>"}, 204},
                      UnlockCase{"both_refused", "opaquelocktoken:7", {400, 400},
                                 {"opaquelocktoken:7", "<opaquelocktoken:7>"}, 400},
                      UnlockCase{"other_refusal_not_repeated", "opaquelocktoken:7", {412}, {"opaquelocktoken:7"}, 412},
                      UnlockCase{"stored_bracketed_sent_once", "<opaquelocktoken:7>", {400},
                                 {"<opaquelocktoken:7>"}, 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebDAVClientTest, PutStreamsTheFileWithIfAndContentType) {
    LoopbackServer server(answer(204, "No Content"));
    // 3 MiB plus 17 bytes, that is 3145745 bytes, larger than any single buffer. The pattern i*31
    // mod 251 repeats only every 251 bytes and contains zero bytes; for example, i = 9 gives 279
    // mod 251 = 28.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31 % 251);
    test::write_text(dir / "doc.bin", content);
    WebDAVParams params{server.url("/doc"), std::string("tok"), std::string("Bearer b"), std::nullopt};
    auto r = client().put(params, dir / "doc.bin", std::string("application/octet-stream"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.headers.at("If"), "(<tok>)");
    EXPECT_EQ(req.headers.at("Content-Type"), "application/octet-stream");
    // A Content-Length equal to the file size shows the file is sent with a known length, not in
    // chunks.
    EXPECT_EQ(req.headers.at("Content-Length"), std::to_string(content.size()));
    // EXPECT_TRUE instead of EXPECT_EQ, so that a failure does not print two multi-megabyte
    // strings.
    EXPECT_TRUE(req.body == content);
}

TEST_F(WebDAVClientTest, PutWithoutTokenHasNoIfHeader) {
    LoopbackServer server(answer(201, "Created"));
    test::write_text(dir / "a.txt", "hello");
    // Only the URL is set, so no lock token is given.
    auto r = client().put(WebDAVParams{server.url("/a")}, dir / "a.txt");
    ASSERT_TRUE(r);
    // An empty stored token is no token either.
    ASSERT_TRUE(client().put(WebDAVParams{server.url("/a"), std::string()}, dir / "a.txt"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& req : requests) {
        // Neither a missing token nor an empty one may produce an If header.
        EXPECT_EQ(req.count("If"), 0);
        EXPECT_EQ(req.body, "hello");
    }
}

TEST_F(WebDAVClientTest, PutOfMissingFileIsNullAfterTheRetryingOpen) {
    LoopbackServer server(answer(204, "No Content"));
    // The file is never created, so opening it fails.
    auto r = client().put(WebDAVParams{server.url("/a")}, dir / "missing.txt");
    EXPECT_FALSE(r.has_value());
    // The open is retried five times, each pause 1.5 times the one before, starting at 0.5 s: 0.5,
    // 0.75, 1.125, 1.6875 and 2.53125.
    EXPECT_EQ(sleeper.pauses, (std::vector<double>{0.5, 0.75, 1.125, 1.6875, 2.53125}));
    // When the file cannot be opened, no request is ever sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(WebDAVClientTest, PutToUnreachableServerIsATransportFailureNotNull) {
    test::write_text(dir / "a.txt", "hello");
    auto r = client().put(WebDAVParams{"http://127.0.0.1:" + std::to_string(test::unused_port()) + "/a"}, dir / "a.txt");
    // nullopt is kept for a file that cannot be read; an unreachable server still gives a result,
    // only one without a status.
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->status.has_value());
}

TEST_F(WebDAVClientTest, PostBodies) {
    LoopbackServer server(answer(200, "OK"));
    Json payload = Json::object();
    payload["b"] = "\xC3\xA4";
    payload["a"] = 1;
    client().post(server.url("/json"), {}, payload);
    // Form encoding turns a space into +, & into %26, and the two UTF-8 bytes into %C3%A4.
    client().post(server.url("/form"), {}, std::nullopt, FormFields{{"x y", "1&2"}, {"z", "\xC3\xA4"}});
    // A raw Body is sent unchanged, with the Content-Type the caller puts in the headers.
    client().post(server.url("/raw"), {{"Content-Type", "text/plain"}}, std::nullopt, Body("raw body"));
    client().post(server.url("/empty"));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, "{\"b\": \"\\u00e4\", \"a\": 1}");
    EXPECT_EQ(requests[1].headers.at("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].body, "x+y=1%262&z=%C3%A4");
    EXPECT_EQ(requests[2].headers.at("Content-Type"), "text/plain");
    EXPECT_EQ(requests[2].body, "raw body");
    // An empty POST still states a length of 0 and adds no Content-Type.
    EXPECT_EQ(requests[3].headers.at("Content-Length"), "0");
    EXPECT_EQ(requests[3].count("Content-Type"), 0);
}

TEST_F(WebDAVClientTest, MultipartFormKeepsFieldOrderAndStreamsTheFile) {
    LoopbackServer server(answer(204, "No Content"));
    test::write_text(dir / "report.docx", "FILEDATA");
    // The file is opened with the same retrying open that put uses; the part's content is read
    // from it.
    RetryingFile file = retrying_open(dir / "report.docx", "rb");
    // Each entry gives the field name, the file name, the source of the bytes, and the part's
    // content type.
    Files files{{"form.widgets.file", "report.docx", ByteSource::from_file(file), "application/msword"}};
    FormFields fields{{"form.widgets.file.action", "replace"}, {"form.buttons.upload", "tk-file-upload"}, {"_authenticator", "csrf"}};
    ClientResult r = client().post(server.url("/upload-form"), {{"Authorization", "Bearer u"}}, std::nullopt, fields, files);
    EXPECT_EQ(r.status, 204);
    auto req = server.requests().at(0);
    // An rfind starting at position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(req.headers.at("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    const std::string& body = req.body;
    auto p1 = body.find("name=\"form.widgets.file.action\"\r\n\r\nreplace\r\n");
    auto p2 = body.find("name=\"form.buttons.upload\"\r\n\r\ntk-file-upload\r\n");
    auto p3 = body.find("name=\"_authenticator\"\r\n\r\ncsrf\r\n");
    auto p4 = body.find("name=\"form.widgets.file\"; filename=\"report.docx\"\r\nContent-Type: application/msword\r\n\r\nFILEDATA\r\n");
    ASSERT_NE(p1, std::string::npos) << body;
    ASSERT_NE(p4, std::string::npos) << body;
    // Plain fields keep the order in which they were given, and the file part comes after all of
    // them.
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    EXPECT_LT(p3, p4);
}

TEST_F(WebDAVClientTest, PatchSendsRawBody) {
    LoopbackServer server(answer(204, "No Content", "", {{"Upload-Offset", "5"}}));
    ClientResult r = client().patch(server.url("/tus/1"), {{"Content-Type", "application/offset+octet-stream"}, {"Upload-Offset", "0"}},
                                    Body(std::string("hello")));
    EXPECT_EQ(r.status, 204);
    // Response headers are found whatever the case: "Upload-Offset" was sent and is looked up as
    // "upload-offset".
    EXPECT_EQ(r.response->header("upload-offset"), "5");
    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "PATCH");
    EXPECT_EQ(req.body, "hello");
}

TEST_F(WebDAVClientTest, RedirectOfPostBecomesGetAndKeepsCredentialsOnSameHost) {
    std::unique_ptr<LoopbackServer> server;
    server = std::make_unique<LoopbackServer>([&](const ReceivedRequest& req) {
        // The relative Location is resolved against the URL of the request that got the 302.
        if (req.target == "/checkin") return http_response(302, "Found", {{"Location", "/doc"}}, "");
        return http_response(200, "OK", {}, "the doc");
    });
    ClientResult r = client().post(server->url("/checkin"), {{"Authorization", "Bearer c"}}, std::nullopt,
                                   FormFields{{"comment", "x"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.text, "the doc");
    // The response URL is the final one, after the redirect was followed.
    EXPECT_EQ(r.response->url, server->url("/doc"));
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    // After a 302 the POST is sent again as a GET without a body, and the Authorization header is
    // kept because the host is the same.
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].headers.at("Authorization"), "Bearer c");
    EXPECT_EQ(requests[1].body, "");
}

TEST_F(WebDAVClientTest, RedirectToAnotherHostDropsAuthorizationAndCookie) {
    LoopbackServer target(answer(200, "OK", "elsewhere"));
    // Same port, other host name: "localhost" is not "127.0.0.1".
    std::string other = "http://localhost:" + std::to_string(target.port()) + "/landing";
    LoopbackServer origin(answer(302, "Found", "", {{"Location", other}}));
    WebDAVParams params{origin.url("/a"), std::nullopt, std::string("Bearer secret"), std::string("__ac=s")};
    ClientResult r = client().request("GET", params);
    EXPECT_EQ(r.status, 200);
    auto landed = target.requests().at(0);
    // Both credentials are dropped: the one from the Authorization field of params and the one
    // from its cookie field.
    EXPECT_EQ(landed.count("Authorization"), 0);
    EXPECT_EQ(landed.count("Cookie"), 0);
}

TEST_F(WebDAVClientTest, RedirectsAreNotFollowedWhenTurnedOff) {
    LoopbackServer server(answer(302, "Found", "", {{"Location", "/elsewhere"}}));
    // The third argument turns redirect following off; the 302 is returned just as it came.
    ClientResult r = client().get(server.url("/checkout"), {}, false);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.response->header("Location"), "/elsewhere");
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(WebDAVClientTest, EndlessRedirectsAreATransportFailure) {
    // Every answer points back to the same path, so the chain never ends.
    LoopbackServer server(answer(302, "Found", "", {{"Location", "/loop"}}));
    ClientResult r = client().get(server.url("/loop"));
    EXPECT_FALSE(r.status.has_value());
    // Once the client stops following, the result is a transport failure whose reason mentions
    // redirects.
    EXPECT_NE(r.reason.find("redirects"), std::string::npos);
}

TEST_F(WebDAVClientTest, StreamingDownloadIsReadInChunksAndClosed) {
    std::string content(5 * 1024 * 1024 + 3, 'x');
    // A single different byte far into the body would show any chunk lost, repeated or out of
    // order.
    content[12345] = 'y';
    LoopbackServer server(answer(200, "OK", content, {{"Content-Type", "application/octet-stream"}}));
    // With the STREAM tag, get returns a streamed response instead of a result with the body
    // already read.
    auto response = client().get(server.url("/download"), {{"Authorization", "Bearer d"}}, STREAM);
    ASSERT_EQ(response->status(), 200);
    EXPECT_EQ(response->header("content-type"), "application/octet-stream");
    std::string received;
    std::size_t largest = 0;
    for (;;) {
        // read returns at most the requested size, and an empty string once the body is finished.
        std::string chunk = response->read(StreamedResponse::CHUNK_SIZE);
        if (chunk.empty()) break;
        largest = std::max(largest, chunk.size());
        received += chunk;
    }
    response->close();
    EXPECT_TRUE(response->closed());
    EXPECT_TRUE(received == content);
    EXPECT_LE(largest, StreamedResponse::CHUNK_SIZE);
    EXPECT_EQ(server.requests().at(0).headers.at("Authorization"), "Bearer d");
}

TEST_F(WebDAVClientTest, StreamClosedEarlyLeavesClientUsable) {
    std::string content(8 * 1024 * 1024, 'z');
    // content is declared before server, so the handler's reference to it stays valid until the
    // server is gone.
    LoopbackServer server([&](const ReceivedRequest& req) {
        if (req.target == "/big") return http_response(200, "OK", {}, content);
        return http_response(200, "OK", {}, "small");
    });
    {
        auto response = client().get(server.url("/big"), {}, STREAM);
        // Only 1000 of the 8 MiB are read before the response goes out of scope.
        EXPECT_EQ(response->read(1000).size(), 1000u);
    }  // closed by the destructor with most of the body unread
    // A second request on the same client must succeed after a stream was closed with most of its
    // body unread.
    EXPECT_EQ(client().get(server.url("/small")).text, "small");
}

TEST_F(WebDAVClientTest, StreamingTransportFailureRaises) {
    int port = test::unused_port();
    // A streaming request reports a refused connection by throwing TransportError; it does not
    // return a result without a status.
    EXPECT_THROW(client().get("http://127.0.0.1:" + std::to_string(port) + "/d", {}, STREAM), TransportError);
}

TEST_F(WebDAVClientTest, BodyCutShortMidStreamRaisesOnRead) {
    LoopbackServer server([](const ReceivedRequest&) {
        // Announces 1000 bytes, sends 10 and closes.
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789");
    });
    auto response = client().get(server.url(), {}, STREAM);
    EXPECT_EQ(response->status(), 200);
    // At most 100 reads: if an empty read came back before the exception, the loop would end
    // without one and the test would fail.
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i)
                if (response->read().empty()) break;
        },
        TransportError);
}

TEST_F(WebDAVClientTest, ConnectionsArePooled) {
    LoopbackServer server(answer(200, "OK", "x"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client().get(server.url()).status, 200);
    // Five requests in a row reuse a single TCP connection.
    EXPECT_EQ(server.connections(), 1);
}

// Checks every record, not only the error line, for the secret token and cookie.
TEST_F(WebDAVClientTest, LoggedRequestMasksCredentials) {
    LoopbackServer server(answer(401, "Unauthorized", "no", {{"Set-Cookie", "__ac=secretcookie"}}));
    WebDAVParams params{server.url("/doc"), std::nullopt, std::string("Bearer secrettoken"), std::string("__ac=secretcookie")};
    client().request("GET", params);
    bool logged = false;
    for (const auto& r : capture->records) {
        EXPECT_EQ(r.message.find("secrettoken"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("secretcookie"), std::string::npos) << r.message;
        // The error line must begin with this text, so the URL is logged as given.
        if (r.message.find("Request with non-20x status. Method=GET, URL=" + server.url("/doc")) == 0) logged = true;
    }
    EXPECT_TRUE(logged);
}

TEST_F(WebDAVClientTest, SuccessfulRequestsAreNotLogged) {
    LoopbackServer server(answer(200, "OK"));
    client().get(server.url());
    // A 2xx answer produces no error line.
    EXPECT_FALSE(capture->contains("Request with non-20x status"));
}

// ---- proxy choice in explicit mode ----------------------------------------------------------

TEST_F(WebDAVClientTest, ExplicitProxyMapWithBypassList) {
    // no_proxy lists "<local>", which matches host names without a dot, and ".intern.example",
    // which matches any host ending in that suffix.
    adapter.proxy_settings_value = Json::parse(
        R"({"auto_discovery": false, "auto_config_url": null,
            "proxies": {"http": "http://proxy:3128", "https": "http://proxy:3128", "no_proxy": "<local>,.intern.example"}})");
    auto& c = client();
    EXPECT_FALSE(c.pac_mode());
    // Direct means both schemes map to no proxy.
    const ProxyMap direct{{"http", std::nullopt}, {"https", std::nullopt}};
    EXPECT_EQ(c.proxies_for_url("https://intranet/doc"), direct);          // no dot: <local>
    EXPECT_EQ(c.proxies_for_url("https://a.intern.example/doc"), direct);  // bypass entry
    auto map = c.proxies_for_url("https://server.example.org/doc");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("https"), "http://proxy:3128");
    // Building the client logs its proxy mode, with null and false written as None and False.
    EXPECT_TRUE(capture->contains("Created Session. auto_config_url=None, auto_discovery=False"));
}

TEST_F(WebDAVClientTest, EmptyBypassListUsesTheMapForEveryUrl) {
    // Only an http proxy is set and there is no bypass list, so every URL gets this map.
    adapter.proxy_settings_value = Json::parse(R"({"proxies": {"http": "http://user:pw@proxy:8080"}})");
    auto map = client().proxies_for_url("http://plainhost/doc");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("http"), "http://user:pw@proxy:8080");
    // The password never reaches the log.
    for (const auto& r : capture->records) EXPECT_EQ(r.message.find("pw@"), std::string::npos) << r.message;
}

TEST_F(WebDAVClientTest, PlainHttpGoesThroughTheExplicitProxy) {
    // The loopback server plays the proxy: it receives the absolute URL.
    LoopbackServer proxy(answer(200, "OK", "via proxy"));
    // proxy.url("") gives the loopback server's own address, which is then used as the http proxy.
    adapter.proxy_settings_value = Json{{"proxies", {{"http", proxy.url("")}}}};
    // The .invalid host is never resolved: the request goes to the proxy instead.
    ClientResult r = client().get("http://docs.invalid/file");
    EXPECT_EQ(r.text, "via proxy");
    // A request sent through a proxy names the whole URL, not just the path.
    EXPECT_EQ(proxy.requests().at(0).target, "http://docs.invalid/file");
}

TEST_F(WebDAVClientTest, ProxyVariablesOfTheEnvironmentAreIgnored) {
    LoopbackServer server(answer(200, "OK", "direct"));
    // Both spellings point at port 1 on loopback; if either were honoured, the request would fail.
    test::set_env("http_proxy", "http://127.0.0.1:1");
    test::set_env("HTTP_PROXY", "http://127.0.0.1:1");
    ClientResult r = client().get(server.url());
    // Removed again so that other tests in the same process run with the environment they had
    // before.
    test::unset_env("http_proxy");
    test::unset_env("HTTP_PROXY");
    EXPECT_EQ(r.text, "direct");
}

}  // namespace
}  // namespace tessark
