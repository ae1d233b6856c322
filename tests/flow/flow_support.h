#pragma once
// The fixture of the flow tests: a Controller over a fresh data folder with the scripted OS
// adapter, a fake clock and a sleeper that does not wait, talking to the development server
// whose address and admin key the "devserver" ctest fixture puts into the environment. Every
// record goes at debug level to a real "debug.log" in that folder, which the credential scan
// reads when the test ends.
//
// Tests may run in parallel against one server, so each test creates documents of its own (ids
// with a random part) and scopes every injected fault and every request-log query to them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/credential_scan.h"
#include "support/devserver_client.h"
#include "support/scripted_adapter.h"
#include "support/test_doubles.h"
#include "tessark/base/clock.h"
#include "tessark/flow/controller.h"
#include "tessark/base/log.h"
#include "tessark/base/log_file.h"
#include "tessark/base/util/json.h"
#include "tessark/net/webdav.h"

namespace tessark::test {

class FakeClock : public Clock {
public:
    double now_value;
    double monotonic_value = 1000.0;
    FakeClock();
    double now() const override { return now_value; }
    double monotonic() const override { return monotonic_value; }
    void advance(double seconds) {
        now_value += seconds;
        monotonic_value += seconds;
    }
};

// An editor monitor the test opens and closes.
class FakeEditor : public EditorProcess {
public:
    explicit FakeEditor(std::shared_ptr<bool> open) : open_(std::move(open)) {}
    bool is_open() override { return *open_; }
    bool is_alive() override { return *open_; }
    std::string class_name() const override { return "FakeEditor"; }

private:
    std::shared_ptr<bool> open_;
};

struct Profiles {
    static Json json_tus() { return Json{{"api", "json"}, {"lock", "service"}, {"upload", "tus"}, {"reauth", true}}; }
    static Json json_webdav_lock_tus() {
        return Json{{"api", "json"}, {"lock", "webdav"}, {"upload", "tus"}, {"reauth", true}};
    }
    static Json form() { return Json{{"api", "form"}, {"lock", "webdav"}, {"upload", "form"}, {"reauth", false}}; }
    static Json webdav() { return Json{{"api", "form"}, {"lock", "webdav"}, {"upload", "webdav"}, {"reauth", false}}; }
};

// The Controller with its failure dialogs opened, so tests can drive each one by itself.
class TestController : public Controller {
public:
    using Controller::Controller;
    using Controller::_handle_lock_conflict;
    using Controller::_log_extra;
    using Controller::_not_checked_out;
    using Controller::_precondition_failed_lock;
    using Controller::_precondition_failed_unlock;
    using Controller::_retry_connection_problem;
    using Controller::_retry_file_access_problem;
    using Controller::_try_refreshing_metadata;
    using Controller::_unexpected_response;
    using Controller::_upload_failed;
};

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new Controller over the same data folder (as after a restart).
    void restart();
    // register_and_handle with an editor that stays open until close_editor().
    DocumentPtr edit(const std::string& link);
    // A new document "original" of `profile` on the server (its id into `id`), checked out and
    // open in its editor, after a first pass.
    DocumentPtr edit_new_document(const Json& profile, const std::string& name, std::string& id);
    // Distinct contents of the given size: `seed` tells versions apart.
    static std::string pattern(std::size_t size, int seed);
    void close_editor(const DocumentPtr& doc);
    // Writes new content into the local copy with a modification time that differs from
    // "synced_at".
    void modify(const DocumentPtr& doc, const std::string& content);
    std::string local_content(const DocumentPtr& doc) const;
    // The checksum folder of the document under the store.
    bool in_store(const DocumentPtr& doc) const;
    // The shown dialogs of a kind, as (title, message).
    std::vector<std::pair<std::string, std::string>> shown(const std::string& kind) const;
    // Every log record (message and extras) as one text, for credential checks.
    std::string log_text() const;
    // Fails when a credential of the document's token shows in any log record.
    void expect_no_credentials_logged(const std::string& link) const;
    // The next call of the operation for the document (after `skip` calls) gets no answer at
    // all: the connection is dropped. The HTTP library sends a request again by itself when a
    // reused connection dies before any answer (not a chunk of a resumable upload, which is never
    // sent twice), so the fault covers two calls; whatever the first failure left over is used up
    // when the connection prompt shows (or by settle_drops).
    void drop(const std::string& id, const std::string& operation, int skip = 0);
    void settle_drops();
    // The default check-in answer: confirm with this comment.
    void confirm_checkins(const std::string& comment);

    std::filesystem::path root;
    std::unique_ptr<DevServer> server;
    std::unique_ptr<ScriptedAdapter> adapter;
    FakeClock clock;
    NoSleeper sleeper;
    std::shared_ptr<CaptureHandler> capture;
    std::shared_ptr<log::RotatingFileHandler> debug_log;
    // Secrets of the test beyond the issued tokens that the final scan of debug.log looks for.
    std::vector<std::string> scanned_secrets;
    std::shared_ptr<WebDAVClient> client;
    std::unique_ptr<TestController> controller;
    // The open state of each editor started, by checksum.
    std::map<std::string, std::shared_ptr<bool>> editors;
    std::vector<std::string> checkin_comments;
    // Called with every dialog the adapter shows (after the fixture's own bookkeeping).
    std::function<void(const Shown&)> on_show;
    struct PendingDrop {
        std::string id;
        std::string operation;
        std::uint64_t after;  // request-log position when the fault was injected
    };
    std::vector<PendingDrop> pending_drops;
};

}  // namespace tessark::test
