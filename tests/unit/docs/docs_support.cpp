#include "unit/docs/docs_support.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tessark/i18n.h"
#include "tessark/util/base64.h"

namespace tessark::test {

namespace fs = std::filesystem;

namespace {
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
}  // namespace

std::string random_id(std::size_t n) {
    static std::mt19937_64 rng(std::random_device{}() ^
                               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += hex[rng() % 16];
    return out;
}

SetClock::SetClock()
    : now_value(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

bool CaptureHandler::has(const std::string& message) const {
    for (const auto& r : records)
        if (r.message == message) return true;
    return false;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void set_mtime(const fs::path& path, double seconds) {
    // Whole seconds and nanoseconds apart, so that a time such as 1700000000.25 arrives exactly.
    double whole = std::floor(seconds);
    auto nanos = std::llround((seconds - whole) * 1e9);
#if defined(_WIN32)
    // The standard library sets whole seconds only here; the file times carry 100 ns.
    unsigned long long ticks = (static_cast<unsigned long long>(whole) * 10000000ULL) +
                               static_cast<unsigned long long>(nanos / 100) + 116444736000000000ULL;
    FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    HANDLE handle = CreateFileW(path.wstring().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    EXPECT_TRUE(SetFileTime(handle, nullptr, nullptr, &time));
    CloseHandle(handle);
#else
    auto sys = std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::seconds(static_cast<long long>(whole)) +
                                                              std::chrono::nanoseconds(nanos));
    fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
#endif
}

bool directly_inside(const fs::path& file, const fs::path& folder) {
    fs::path name = file.filename();
    if (name.empty() || name == "." || name == "..") return false;
    return (file.parent_path() / "").lexically_normal() == (folder / "").lexically_normal();
}

// ---- development server ---------------------------------------------------------------------

bool DevServer::available() {
    return !env("TESSARK_DEVSERVER_URL").empty() && !env("TESSARK_DEVSERVER_ADMIN_KEY").empty();
}

DevServer::DevServer()
    : url_(env("TESSARK_DEVSERVER_URL")),
      admin_key_(env("TESSARK_DEVSERVER_ADMIN_KEY")),
      adapter_(fs::temp_directory_path() / ("tk-docs-admin-" + random_id(8))) {
    while (!url_.empty() && url_.back() == '/') url_.pop_back();
    client_ = std::make_unique<WebDAVClient>(adapter_, WebDAVClientOptions{&sleeper_, std::nullopt});
    user_ = admin("GET", "config").value("user", std::string("devuser"));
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
    std::string id = "docs-" + random_id();
    admin("POST", "documents",
          Json{{"id", id},
               {"filename", filename},
               {"title", filename},
               {"content_type", content_type},
               {"profile", profile},
               {"content_base64", base64::encode(content)}});
    return id;
}

std::string DevServer::token(const std::string& action, const Json& documents, const Json& extra) {
    Json body{{"action", action}, {"documents", documents}};
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    return admin("POST", "token", body).value("token", std::string());
}

void DevServer::fault(const std::string& document, Json fault) {
    if (!fault.contains("document") && !document.empty()) fault["document"] = document;
    admin("POST", "faults", fault);
}

Json DevServer::document(const std::string& id) { return admin("GET", "documents/" + id); }

void DevServer::set_state(const std::string& id, const Json& state) { admin("POST", "documents/" + id + "/state", state); }

namespace {
// The server's request log entries whose `key` holds `value`, in order.
Json _log_entries(const Json& log, const char* key, const std::string& value) {
    Json out = Json::array();
    for (const auto& entry : log.value("requests", Json::array()))
        if (entry.value(key, std::string()) == value) out.push_back(entry);
    return out;
}

// "METHOD operation" of each entry.
std::vector<std::string> _call_names(const Json& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.value("method", std::string()) + " " + entry.value("operation", std::string()));
    return out;
}
}  // namespace

Json DevServer::requests(const std::string& id) {
    return _log_entries(admin("GET", "requests?since=0"), "document", id);
}

std::vector<std::string> DevServer::calls(const std::string& id) { return _call_names(requests(id)); }

Json DevServer::user_requests(const std::string& user) {
    return _log_entries(admin("GET", "requests?since=0"), "user", user);
}

std::vector<std::string> DevServer::user_calls(const std::string& user) { return _call_names(user_requests(user)); }

// ---- fixtures ---------------------------------------------------------------------------------

void StoreTest::SetUp() {
    i18n::load("en");
    root = fs::temp_directory_path() / ("tk-docs-" + random_id());
    fs::create_directories(root);
    adapter = std::make_unique<ScriptedAdapter>(root);
    capture = std::make_shared<CaptureHandler>();
    log::add_handler(capture);
    log::set_root_level(log::Level::DEBUG);
}

void StoreTest::expect_no_clear_credentials() {
    std::error_code ec;
    if (!fs::is_directory(store_dir(), ec)) return;
    for (auto it = fs::recursive_directory_iterator(store_dir(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != METADATA_FILENAME) continue;
        Json record = Json::parse(read_file(it->path()), nullptr, false);
        if (!record.is_object()) continue;  // broken records are the reload's business
        for (const auto& key : metadata_file::CREDENTIAL_KEYS) {
            auto entry = record.find(key);
            if (entry == record.end() || entry->is_null()) continue;
            EXPECT_TRUE(entry->is_string() && entry->get<std::string>().rfind("tkprotected:", 0) == 0)
                << it->path() << ": \"" << key << "\" is stored in the clear";
        }
    }
}

void StoreTest::TearDown() {
    if (!plain_credentials_written) expect_no_clear_credentials();
    log::remove_handler(capture);
    std::error_code ec;
    // Read-only copies must be writable again before the folder can go.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
}

std::unique_ptr<DocumentStore> StoreTest::make_store() {
    auto store = std::make_unique<DocumentStore>(store_dir(), *adapter, clock, sleeper);
    store->load();
    return store;
}

std::shared_ptr<Document> StoreTest::add_saved_document(DocumentStore& store, const std::string& basename,
                                                        const std::string& content, Metadata extra) {
    std::string checksum = random_id(32);
    fs::path folder = store_dir() / checksum;
    fs::create_directories(folder);
    write_file(folder / basename, content);
    Metadata metadata{{"url", "http://example.invalid/docs/" + checksum},
                      {"checksum", checksum},
                      {"basename", basename},
                      {"action", "checkout"},
                      {"jwt", "header.claims.signature"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) metadata[it.key()] = it.value();
    Document doc(folder / basename, metadata);
    EXPECT_TRUE(store.save(doc));
    store.load();
    return store.get_document(checksum);
}

void ServerTest::SetUp() {
    StoreTest::SetUp();
    if (!DevServer::available())
        GTEST_FAIL() << "These tests need the development server: run them through ctest (fixture \"devserver\") or "
                        "set TESSARK_DEVSERVER_URL and TESSARK_DEVSERVER_ADMIN_KEY.";
    server = std::make_unique<DevServer>();
    client = std::make_unique<WebDAVClient>(*adapter, WebDAVClientOptions{&sleeper, std::nullopt});
}

void ServerTest::TearDown() {
    client.reset();
    server.reset();
    StoreTest::TearDown();
}

}  // namespace tessark::test
