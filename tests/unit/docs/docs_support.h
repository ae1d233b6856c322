#pragma once
// Fixtures of the document and payload tests: a fresh data folder with the scripted OS adapter,
// a clock the test sets and a sleeper that does not wait, the development server (address and
// admin key from the "devserver" ctest fixture) and a real WebDAVClient talking to it.
//
// Tests may run in parallel against one server, so every test creates documents of its own
// (ids with a random part) and reads the request log only for them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/devserver_client.h"
#include "support/scripted_adapter.h"
#include "support/test_doubles.h"
#include "tessark/base/clock.h"
#include "tessark/docs/document_store.h"
#include "tessark/base/editor.h"
#include "tessark/base/log.h"
#include "tessark/base/util/json.h"
#include "tessark/net/webdav.h"

namespace tessark::test {

class SetClock : public Clock {
public:
    SetClock();
    double now_value;
    double now() const override { return now_value; }
    double monotonic() const override { return now_value; }
};

// An editor monitor whose state the test sets.
class FakeEditor : public EditorProcess {
public:
    bool open = true;
    bool alive = true;
    bool is_open() override { return open; }
    bool is_alive() override { return alive; }
    std::string class_name() const override { return "FakeEditor"; }
};

struct Profiles {
    static Json json_service() { return Json{{"api", "json"}, {"lock", "service"}, {"upload", "tus"}, {"reauth", true}}; }
    static Json json_webdav() { return Json{{"api", "json"}, {"lock", "webdav"}, {"upload", "tus"}, {"reauth", true}}; }
    static Json form_webdav() { return Json{{"api", "form"}, {"lock", "webdav"}, {"upload", "form"}, {"reauth", false}}; }
};

// A data folder with the scripted adapter, no server.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<DocumentStore> make_store();
    std::filesystem::path store_dir() const { return root / "Documents"; }
    // A working folder with a file and its saved metadata; answers the document of a new store.
    std::shared_ptr<Document> add_saved_document(DocumentStore& store, const std::string& basename,
                                                 const std::string& content, Metadata extra = Metadata::object());

    // Every "metadata.json" below the store holds its credential entries ("jwt", "auth",
    // "cookie") protected, never in the clear; checked after every test unless it wrote plain
    // entries on purpose.
    void expect_no_clear_credentials();
    bool plain_credentials_written = false;

    std::filesystem::path root;
    std::unique_ptr<ScriptedAdapter> adapter;
    SetClock clock;
    NoSleeper sleeper;
    std::shared_ptr<CaptureHandler> capture;
};

// StoreTest plus the development server and a client.
class ServerTest : public StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<DevServer> server;
    std::unique_ptr<WebDAVClient> client;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// Sets the modification time (seconds since the epoch).
void set_mtime(const std::filesystem::path& path, double seconds);
// True when `file` names an entry directly inside `folder`, judged on the path text alone (the
// entry need not exist, and no link or short name is resolved): its parent is the folder and
// its own name is neither empty nor "." nor "..".
bool directly_inside(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace tessark::test
