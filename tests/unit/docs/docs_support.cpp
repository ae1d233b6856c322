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

#include "tessark/base/i18n.h"
#include "tessark/base/util/base64.h"

namespace tessark::test {

namespace fs = std::filesystem;

SetClock::SetClock()
    : now_value(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()) {}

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
    server = std::make_unique<DevServer>("docs-");
    client = std::make_unique<WebDAVClient>(*adapter, WebDAVClientOptions{&sleeper, std::nullopt});
}

void ServerTest::TearDown() {
    client.reset();
    server.reset();
    StoreTest::TearDown();
}

}  // namespace tessark::test
