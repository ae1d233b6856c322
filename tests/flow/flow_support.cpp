#include "flow/flow_support.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tessark/i18n.h"
#include "tessark/util/base64.h"
#include "tessark/util/unicode.h"

namespace tessark::test {

namespace fs = std::filesystem;

namespace {

std::string _env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string _random_hex(std::size_t n) {
    static std::mt19937_64 rng(std::random_device{}() ^
                               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += hex[rng() % 16];
    return out;
}

std::string _dump(const Json& value) { return value.dump(); }

}  // namespace

FakeClock::FakeClock()
    : now_value(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

// ---- development server -------------------------------------------------------------------------

bool DevServer::available() { return !_env("TESSARK_DEVSERVER_URL").empty() && !_env("TESSARK_DEVSERVER_ADMIN_KEY").empty(); }

DevServer::DevServer()
    : url_(_env("TESSARK_DEVSERVER_URL")),
      admin_key_(_env("TESSARK_DEVSERVER_ADMIN_KEY")),
      adapter_(fs::temp_directory_path() / ("tk-flow-admin-" + _random_hex(8))) {
    while (!url_.empty() && url_.back() == '/') url_.pop_back();
    client_ = std::make_unique<WebDAVClient>(adapter_, WebDAVClientOptions{&sleeper_, std::nullopt});
    Json config = admin("GET", "config");
    user_ = config.value("user", std::string("devuser"));
    // Requests of earlier tests are of no interest; reading only the newer ones keeps every
    // request-log query small however many tests ran before.
    log_start_ = admin("GET", "requests?since=9999999999999999999").value("last", std::uint64_t{0});
}

Json DevServer::admin(const std::string& method, const std::string& path, const Json& body) {
    HeaderMap headers{{"X-Tessark-Admin-Key", admin_key_}, {"Accept", "application/json"}};
    WebDAVParams params;
    params.url = url_ + "/_admin/" + path;
    std::optional<Json> json;
    if (!body.is_null()) json = body;
    ClientResult result = client_->request(method, params, json, {}, headers);
    if (!result.status || *result.status / 100 != 2) {
        ADD_FAILURE() << "admin " << method << " " << path << " -> "
                      << (result.status ? std::to_string(*result.status) : "no response") << " " << result.reason << " "
                      << result.text.value_or("");
        return Json();
    }
    if (!result.response || result.response->body.empty()) return Json::object();
    Json parsed = result.response->json();
    return parsed.is_discarded() ? Json::object() : parsed;
}

std::string DevServer::create_document(const Json& profile, const std::string& content, const std::string& filename,
                                       const std::string& content_type) {
    std::string id = "flow-" + _random_hex(12);
    admin("POST", "documents",
          Json{{"id", id},
               {"filename", filename},
               {"title", filename},
               {"content_type", content_type},
               {"profile", profile},
               {"content_base64", base64::encode(content)}});
    return id;
}

std::string DevServer::link(const std::string& action, const Json& documents, const Json& extra) {
    Json body{{"action", action}, {"documents", documents}};
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    Json answer = admin("POST", "token", body);
    return answer.value("link", std::string());
}

void DevServer::fault(const std::string& document, Json fault) {
    if (!fault.contains("document") && !document.empty()) fault["document"] = document;
    admin("POST", "faults", fault);
}

Json DevServer::document(const std::string& id) { return admin("GET", "documents/" + id); }

std::string DevServer::content(const std::string& id, std::optional<int> version) {
    HeaderMap headers{{"X-Tessark-Admin-Key", admin_key_}};
    std::string url = url_ + "/_admin/documents/" + id + "/content";
    if (version) url += "?version=" + std::to_string(*version);
    ClientResult result = client_->get(url, headers);
    if (result.status != 200 || !result.response) {
        ADD_FAILURE() << "content of " << id << " -> " << (result.status ? *result.status : 0);
        return "";
    }
    return result.response->body;
}

Json DevServer::requests(const std::string& id) {
    Json all = admin("GET", "requests?since=" + std::to_string(log_start_));
    Json out = Json::array();
    for (const auto& entry : all.value("requests", Json::array())) {
        if (entry.value("document", std::string()) != id) continue;
        if (entry.contains("headers") && entry["headers"].contains("x-flow-drain")) continue;
        out.push_back(entry);
    }
    return out;
}

Json DevServer::requests(const std::string& id, const std::string& operation) {
    Json out = Json::array();
    for (const auto& entry : requests(id))
        if (entry.value("operation", std::string()) == operation) out.push_back(entry);
    return out;
}

void DevServer::consume_fault(const std::string& id, const std::string& operation) {
    static const std::map<std::string, std::pair<std::string, std::string>> routes = {
        {"lock", {"POST", "/lock"}},         {"refresh", {"LOCK", ""}},
        {"unlock", {"POST", "/unlock"}},     {"put", {"PUT", ""}},
        {"tus_create", {"POST", "/upload"}}, {"tus_patch", {"PATCH", "/upload/drain"}},
        {"upload_form", {"POST", "/upload-form"}}, {"checkin", {"POST", "/checkin"}},
        {"cancel", {"POST", "/cancelcheckout"}},   {"download", {"GET", "/download"}},
        {"checkout", {"POST", "/checkout"}},
    };
    auto route = routes.find(operation);
    if (route == routes.end()) {
        ADD_FAILURE() << "no route known to use up a fault of " << operation;
        return;
    }
    // A client of its own: its first request opens a new connection, which the HTTP library
    // never sends again by itself.
    WebDAVClient fresh(adapter_, WebDAVClientOptions{&sleeper_, std::nullopt});
    WebDAVParams params;
    params.url = url_ + "/docs/" + id + route->second.second;
    fresh.request(route->second.first, params, std::nullopt, {}, HeaderMap{{"X-Flow-Drain", "1"}});
}

void DevServer::set_state(const std::string& id, const Json& state) { admin("POST", "documents/" + id + "/state", state); }

// ---- fixture ------------------------------------------------------------------------------------

void FlowTest::SetUp() {
    if (!DevServer::available())
        GTEST_FAIL() << "The flow tests need the development server: run them through ctest (fixture \"devserver\") "
                        "or set TESSARK_DEVSERVER_URL and TESSARK_DEVSERVER_ADMIN_KEY.";
    i18n::load("en");
    root = fs::temp_directory_path() / ("tk-flow-" + _random_hex(12));
    fs::create_directories(root);
    server = std::make_unique<DevServer>();
    capture = std::make_shared<CaptureHandler>();
    log::add_handler(capture);
    log::set_root_level(log::Level::DEBUG);
    adapter = std::make_unique<ScriptedAdapter>(root);
    adapter->on_show = [this](const Shown& s) {
        if (s.kind == "prompt" && s.title == "Could not connect") settle_drops();
        if (on_show) on_show(s);
    };
    adapter->on_launch_editor = [this](Document& doc) {
        auto open = std::make_shared<bool>(true);
        editors[doc.checksum().value_or("")] = open;
        doc.editor_process = std::make_unique<FakeEditor>(open);
        return LaunchResult::ok();
    };
    confirm_checkins("");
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
            std::string value = text.substr(at + 15, 3);
            EXPECT_TRUE(value.empty() || value == "***" || !std::isxdigit(static_cast<unsigned char>(value[0])))
                << "an _authenticator value appears in the log: " << text.substr(at, 60);
        }
    }
    controller.reset();
    if (capture) log::remove_handler(capture);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
}

void FlowTest::restart() {
    controller.reset();
    controller = std::make_unique<TestController>(adapter->documents_store_path(), *adapter, clock, sleeper, client);
    controller->start();
}

void FlowTest::drop(const std::string& id, const std::string& operation, int skip) {
    auto after = server->admin("GET", "requests?since=9999999999999999999").value("last", std::uint64_t{0});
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
        if (!struck) {
            still.push_back(p);
            continue;
        }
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
    auto it = editors.find(doc->checksum().value_or(""));
    ASSERT_NE(it, editors.end()) << "no editor was started for the document";
    *it->second = false;
}

void FlowTest::modify(const DocumentPtr& doc, const std::string& content) {
    auto before = fs::last_write_time(doc->filename);
    {
        std::ofstream out(doc->filename, std::ios::binary | std::ios::trunc);
        out << content;
    }
    fs::last_write_time(doc->filename, before + std::chrono::seconds(2));
}

std::string FlowTest::local_content(const DocumentPtr& doc) const {
    std::ifstream in(doc->filename, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FlowTest::in_store(const DocumentPtr& doc) const {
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
    std::string token = link.substr(link.rfind(':') + 1);
    ASSERT_GT(token.size(), 20u);
    std::string text = log_text();
    EXPECT_EQ(text.find(token), std::string::npos) << "the request token appears in the log";
    // The token's signature alone is secret enough to look for.
    std::string signature = token.substr(token.rfind('.') + 1);
    EXPECT_EQ(text.find(signature), std::string::npos) << "the token's signature appears in the log";
}

}  // namespace tessark::test
