// The open-file listing when a name query does not return: the stand-in editor holds its
// document and a pipe with a read pending on it. On Windows the name query of such a pipe waits
// for the read; Wine answers it at once, so these tests give the listing a name query that
// waits on pipe handles until the test lets it go, and is otherwise the system's own. What is
// checked is the listing's side: the queries run on the one worker thread, a listing that
// meets such a handle is cut short and says so, the monitor counts the document as still
// open, and no thread or handle stays behind.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "win32_editors/editor_test_support.h"

#include "win32/editors/device_path.h"
#include "win32/editors/pid.h"
#include "win32/editors/process_inspector.h"

namespace {

namespace fs = std::filesystem;
namespace ed = tessark::win32::editors;
using tessark::test::editors::EditorScene;
using tessark::test::editors::LogCapture;
using tessark::test::editors::RecordingSleeper;
using tessark::test::editors::SettingsAdapter;

// The name query that waits on pipes while `blocking` is set. Shared with the worker, which
// may still hold it after the test has moved on.
struct PipeGate {
    PipeGate() : release(CreateEventW(nullptr, TRUE, FALSE, nullptr)), caller(GetCurrentThreadId()) {}
    ~PipeGate() { CloseHandle(release); }
    HANDLE release;
    DWORD caller;
    std::atomic<bool> blocking{false};
    std::atomic<int> waiting{0};        // queries waiting now
    std::atomic<int> on_caller{0};      // queries that ran on the listing's caller

    static ed::NameQuery query(const std::shared_ptr<PipeGate>& gate) {
        return [gate](HANDLE handle) -> std::optional<std::string> {
            if (GetCurrentThreadId() == gate->caller) ++gate->on_caller;
            if (gate->blocking && GetFileType(handle) == FILE_TYPE_PIPE) {
                ++gate->waiting;
                WaitForSingleObject(gate->release, 30000);  // bounded: a broken run cannot hang
                --gate->waiting;
                return std::nullopt;
            }
            return ed::disk_file_name(handle);
        };
    }
    void let_go() {
        blocking = false;
        SetEvent(release);
    }
};

int thread_count() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

DWORD handle_count() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

// Waits (bounded) until the condition holds; whether it did.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

bool has(const ed::OpenFiles& files, const std::string& name) {
    return std::find(files.names.begin(), files.names.end(), name) != files.names.end();
}

class StuckNameQuery : public ::testing::Test {
public:
    StuckNameQuery()
        : gate(std::make_shared<PipeGate>()),
          inspector(ed::make_process_inspector(PipeGate::query(gate), ed::ListingLimits{0.3, 5.0})),
          doc_path(scene.document()) {}
    ~StuckNameQuery() override {
        gate->let_go();
        eventually([this] { return gate->waiting == 0; });
    }

    EditorScene scene;
    std::shared_ptr<PipeGate> gate;
    std::unique_ptr<ed::ProcessInspector> inspector;
    fs::path doc_path;
};

TEST_F(StuckNameQuery, ListingsAreCutShortOnTheOneWorkerAndLeaveNoThreadOrHandleBehind) {
    DWORD pid = scene.start(scene.editor_copy("Revu.exe"), "mode=hold;pipe=block", doc_path);
    ASSERT_TRUE(scene.opened.wait(10));
    auto process = inspector->open(pid);
    ASSERT_TRUE(process);
    auto device = ed::device_path_of(doc_path, std::nullopt);
    ASSERT_TRUE(device);

    // Nothing blocks: the listing is complete (and the worker has started).
    auto first = process->open_files();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->complete);
    EXPECT_TRUE(has(*first, *device));
    const int threads_before = thread_count();
    const DWORD handles_before = handle_count();

    gate->blocking = true;
    for (int pass = 1; pass <= 20; ++pass) {
        auto files = process->open_files();
        ASSERT_TRUE(files) << pass;
        EXPECT_FALSE(files->complete) << pass;
    }
    EXPECT_EQ(gate->waiting, 1) << "one query holds the worker; the other passes did not start another";
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(gate->on_caller, 0) << "no name query ran on the caller's thread";

    // Once the read ends, the worker lets go of its copy of the handle and waits for work.
    gate->let_go();
    EXPECT_TRUE(eventually([&] { return gate->waiting == 0 && handle_count() <= handles_before; }))
        << handle_count() << " handles, " << handles_before << " before";
    EXPECT_EQ(thread_count(), threads_before);
    EXPECT_EQ(handle_count(), handles_before);

    // The handle that blocked is skipped while the editor keeps it: the listing names the rest
    // and still counts as cut short.
    std::optional<ed::OpenFiles> later;
    ASSERT_TRUE(eventually([&] {
        later = process->open_files();
        return later && has(*later, *device);
    }));
    EXPECT_FALSE(later->complete);
}

TEST_F(StuckNameQuery, AListingCutShortIsNoProofThatTheDocumentWasClosed) {
    LogCapture logs;
    SettingsAdapter adapter(scene.folder() / "adapter");
    auto doc = tessark::test::editors::make_document(doc_path);
    RecordingSleeper sleeper;
    sleeper.on_pause = [this] { scene.opened.wait(10); };
    ed::MonitorServices services{inspector.get(), &sleeper};
    scene.editor_options("mode=hold;pipe=block");
    ed::pid::PIDEditorProcess editor(*doc, adapter, scene.editor_copy("Revu.exe"), services);
    ASSERT_EQ(editor.launch().status, "ok");
    EXPECT_TRUE(editor.is_open());

    scene.close.set();
    ASSERT_TRUE(scene.closed.wait(10));
    gate->blocking = true;
    EXPECT_TRUE(editor.is_open()) << logs.text();
    EXPECT_TRUE(logs.contains("PIDEditorProcess#doc_in_open_files() -> [True, pid=" + std::to_string(*editor.pid) +
                              ", listing cut short]"));
    gate->let_go();
    EXPECT_TRUE(editor.is_open()) << "the handle that blocked is still held";

    // A process that has gone holds nothing: that is proof.
    scene.exit.set();
    ASSERT_TRUE(EditorScene::wait_for_exit(static_cast<DWORD>(*editor.pid), 10));
    EXPECT_FALSE(editor.is_open());
}

}  // namespace
