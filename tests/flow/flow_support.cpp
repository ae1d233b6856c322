/*
 * Builds and tears down the flow-test fixture. SetUp creates a random temp data folder, a
 * dev-server session, log capture plus a debug log file in that folder, the scripted adapter with
 * fake editors, a WebDAV client and a started controller. TearDown checks the captured records and
 * debug.log for credentials, then removes the folder. drop() records each injected connection-drop
 * fault in pending_drops. settle_drops() later looks in the server's request log to see whether
 * the fault has struck, and clears any uses it has left. The other helpers write, read and inspect
 * local copies and shown dialogs.
 */
#include "flow/flow_support.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tessark/base/i18n.h"
#include "tessark/base/util/base64.h"
#include "tessark/base/util/unicode.h"

namespace tessark::test {

namespace fs = std::filesystem;

namespace {

std::string _dump(const Json& value) { return value.dump(); }

}  // namespace

// Wall time starts at the real current time in seconds since the epoch, while monotonic time
// starts at a fixed 1000.0; advance() moves both by the same amount.
FakeClock::FakeClock()
    : now_value(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

// ---- fixture ------------------------------------------------------------------------------------

void FlowTest::SetUp() {
    if (!DevServer::available())
        GTEST_FAIL() << "The flow tests need the development server: run them through ctest (fixture \"devserver\") "
                        "or set TESSARK_DEVSERVER_URL and TESSARK_DEVSERVER_ADMIN_KEY.";
    i18n::load("en");
    // The random part keeps the data folders of parallel tests apart.
    root = fs::temp_directory_path() / ("tk-flow-" + random_id(12));
    fs::create_directories(root);
    server = std::make_unique<DevServer>("flow-");
    capture = std::make_shared<CaptureHandler>();
    log::add_handler(capture);
    // Records at DEBUG level go to a real file in the data folder so that TearDown's credential
    // scan can read every record.
    debug_log = std::make_shared<log::RotatingFileHandler>(root / log::DEBUG_LOG_NAME, log::FILE_FORMAT);
    debug_log->level = log::Level::DEBUG;
    log::add_handler(debug_log);
    log::set_root_level(log::Level::DEBUG);
    adapter = std::make_unique<ScriptedAdapter>(root);
    // The adapter must exist before the server can trust it, and before the hooks below are set on
    // it.
    server->trust(*adapter);
    adapter->on_show = [this](const Shown& s) {
        // A "Could not connect" prompt means a dropped connection has struck, so leftover fault
        // uses are cleared before the test's own hook runs.
        if (s.kind == "prompt" && s.title == "Could not connect") settle_drops();
        if (on_show) on_show(s);
    };
    // Each launched editor gets a shared open flag keyed by checksum, or by an empty string when
    // there is none. close_editor() clears the flag, and the FakeEditor then reports itself
    // closed.
    adapter->on_launch_editor = [this](Document& doc) {
        auto open = std::make_shared<bool>(true);
        editors[doc.checksum().value_or("")] = open;
        doc.editor_process = std::make_unique<FakeEditor>(open);
        return LaunchResult::ok();
    };
    // The default answer confirms the check-in with an empty comment, which reaches checkin() as
    // nullopt.
    confirm_checkins("");
    // The client uses the fixture's sleeper, so its retries do not wait.
    client = std::make_shared<WebDAVClient>(*adapter, WebDAVClientOptions{&sleeper, std::nullopt});
    controller = std::make_unique<TestController>(adapter->documents_store_path(), *adapter, clock, sleeper, client);
    controller->start();
}

void FlowTest::TearDown() {
    if (capture) {
        // No record of the test may carry a token ("eyJhbGciOi" is the start of every token's
        // header) or an "_authenticator" value in the clear.
        std::string text = log_text();
        EXPECT_EQ(text.find("eyJhbGciOi"), std::string::npos) << "a token appears in the log";
        for (std::size_t at = text.find("_authenticator="); at != std::string::npos;
             at = text.find("_authenticator=", at + 1)) {
            // 15 is the length of "_authenticator=". Example: "_authenticator=ab12" fails because
            // 'a' is a hex digit, while "_authenticator=***" passes.
            std::string value = text.substr(at + 15, 3);
            EXPECT_TRUE(value.empty() || value == "***" || !std::isxdigit(static_cast<unsigned char>(value[0])))
                << "an _authenticator value appears in the log: " << text.substr(at, 60);
        }
    }
    controller.reset();
    if (capture) log::remove_handler(capture);
    if (debug_log) {
        log::remove_handler(debug_log);
        // The handler is released before the scan reads the file it wrote.
        debug_log.reset();
        std::vector<std::string> secrets = scanned_secrets;
        if (server) {
            auto issued = server->issued_secrets();
            secrets.insert(secrets.end(), issued.begin(), issued.end());
        }
        expect_no_credentials_in_debug_log(root, secrets);
    }
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
}

void FlowTest::restart() {
    controller.reset();
    controller = std::make_unique<TestController>(adapter->documents_store_path(), *adapter, clock, sleeper, client);
    controller->start();
}

void FlowTest::drop(const std::string& id, const std::string& operation, int skip) {
    // This is the request-log position before the fault is injected, or 0 when "last" is absent;
    // settle_drops() only examines requests after it.
    auto after = server->admin("GET", "requests?since=9999999999999999999").value("last", std::uint64_t{0});
    // A count of 2 covers the HTTP library's automatic resend of the same request.
    server->fault(id, Json{{"operation", operation}, {"drop", true}, {"count", 2}, {"skip", skip}});
    pending_drops.push_back({id, operation, after});
}

void FlowTest::settle_drops() {
    std::vector<PendingDrop> still;
    for (const auto& p : pending_drops) {
        // Only a fault that has struck: one not reached yet stays for its call.
        bool struck = false;
        Json log = server->admin("GET", "requests?since=" + std::to_string(p.after));
        for (const auto& e : log.value("requests", Json::array()))
            if (e.value("document", std::string()) == p.id && e.value("operation", std::string()) == p.operation &&
                e.value("dropped", false))
                struck = true;
        // A fault that has not struck yet is kept for a later settle.
        if (!struck) {
            still.push_back(p);
            continue;
        }
        // At most four consumptions are made, stopping as soon as no drop fault for this document
        // and operation is left.
        for (int guard = 0; guard < 4; ++guard) {
            bool left = false;
            for (const auto& f : server->admin("GET", "faults").value("faults", Json::array()))
                if (f.value("document", std::string()) == p.id && f.value("operation", std::string()) == p.operation &&
                    f.value("drop", false))
                    left = true;
            if (!left) break;
            server->consume_fault(p.id, p.operation);
        }
    }
    pending_drops = std::move(still);
}

void FlowTest::confirm_checkins(const std::string& comment) {
    adapter->on_checkin_dialog = [this, comment](Document& doc) {
        checkin_comments.push_back(comment);
        return controller->checkin(doc, comment.empty() ? std::nullopt : std::optional<std::string>(comment));
    };
}

DocumentPtr FlowTest::edit(const std::string& link) { return controller->register_and_handle(link); }

void FlowTest::close_editor(const DocumentPtr& doc) {
    // A document with no checksum looks up the empty key, which matches an editor launched under
    // the same condition.
    auto it = editors.find(doc->checksum().value_or(""));
    ASSERT_NE(it, editors.end()) << "no editor was started for the document";
    *it->second = false;
}

DocumentPtr FlowTest::edit_new_document(const Json& profile, const std::string& name, std::string& id) {
    id = server->create_document(profile, "original", name);
    DocumentPtr doc = edit(server->link("checkout", Json::array({id})));
    if (doc) controller->sync_all();  // the first pass works the (empty) retry list
    return doc;
}

std::string FlowTest::pattern(std::size_t size, int seed) {
    std::string s(size, '\0');
    // Example: with seed 0, i=0 gives 'a' and i=1 gives 'h'. The i/4096 term shifts each 4096-byte
    // block so that blocks differ, and the seed shifts every character.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096 + seed) % 26);
    return s;
}

void FlowTest::modify(const DocumentPtr& doc, const std::string& content) {
    auto before = fs::last_write_time(doc->filename);
    {
        std::ofstream out(doc->filename, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // The modification time is set two seconds past its value before the write, so it differs even
    // if the write kept the same timestamp.
    fs::last_write_time(doc->filename, before + std::chrono::seconds(2));
}

std::string FlowTest::local_content(const DocumentPtr& doc) const {
    std::ifstream in(doc->filename, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FlowTest::in_store(const DocumentPtr& doc) const {
    // The match is by pointer identity, not by an equal document.
    for (const auto& d : controller->documents())
        if (d == doc) return true;
    return false;
}

std::vector<std::pair<std::string, std::string>> FlowTest::shown(const std::string& kind) const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : adapter->of_kind(kind)) out.emplace_back(s.title, s.message);
    return out;
}

std::string FlowTest::log_text() const {
    std::string text;
    for (const auto& r : capture->records) {
        text += r.message + "\n";
        text += _dump(r.extra.data) + "\n";
        if (r.extra.request) text += _dump(*r.extra.request) + "\n";
        if (r.extra.exception) text += *r.extra.exception + "\n";
    }
    return text;
}

void FlowTest::expect_no_credentials_logged(const std::string& link) const {
    // The token is the text after the last ':'; a link without ':' gives the whole link, and the
    // size assertion rejects short results.
    std::string token = link.substr(link.rfind(':') + 1);
    ASSERT_GT(token.size(), 20u);
    std::string text = log_text();
    EXPECT_EQ(text.find(token), std::string::npos) << "the request token appears in the log";
    // The token's signature alone is secret enough to look for.
    std::string signature = token.substr(token.rfind('.') + 1);
    EXPECT_EQ(text.find(signature), std::string::npos) << "the token's signature appears in the log";
}

}  // namespace tessark::test
