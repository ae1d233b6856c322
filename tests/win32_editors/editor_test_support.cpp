// The shared pieces of the editor-monitor tests (see the header).
#include "win32_editors/editor_test_support.h"

#include <mutex>
#include <random>
#include <fstream>

#include "support/child_process.h"
#include "support/platform.h"
#include "tessark/base/util/unicode.h"
#include "win32/editors/process_inspector.h"

namespace tessark::test::editors {

namespace fs = std::filesystem;

// An unknown key path gets a default-constructed MemorySettings, so tests fill only the keys they
// care about.
std::unique_ptr<UserSystemSettings> SettingsAdapter::settings(const std::string& key_path) {
    auto it = settings_by_key.find(key_path);
    return std::make_unique<MemorySettings>(it == settings_by_key.end() ? MemorySettings() : it->second);
}

namespace {

// Writes the key's default value in the registry's default view, with the size counting the
// terminating null.
void set_default_value(HKEY root, const std::wstring& key, const std::wstring& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot write the association key");
    RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
}

// One generator per process, seeded with the process id mixed in so that parallel test processes
// differ. Each call gives a number below 1000000000, and the event prefix and the folder name draw
// separate ones.
std::string random_name() {
    static std::mt19937_64 rng(std::random_device{}() ^ GetCurrentProcessId());
    return std::to_string(rng() % 1000000000ULL);
}

}  // namespace

// The ProgID is "TkTest" plus the extension without its dot plus ".File", e.g. ".odt" gives
// "TkTestodt.File". The extension must start with a dot, and an empty one throws from substr. Any
// earlier extension key is removed first so no leftover values steer the shell, and the open
// command passes the document as "%1".
Association::Association(const std::string& extension, const fs::path& program)
    : root_(running_under_wine() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER) {
    std::wstring ext = unicode::widen(extension);
    extension_key_ = L"Software\\Classes\\" + ext;
    std::wstring progid = L"TkTest" + ext.substr(1) + L".File";
    progid_key_ = L"Software\\Classes\\" + progid;
    RegDeleteTreeW(root_, extension_key_.c_str());
    set_default_value(root_, extension_key_, progid);
    set_default_value(root_, progid_key_ + L"\\shell\\open\\command", L"\"" + program.wstring() + L"\" \"%1\"");
}

// RegDeleteTreeW given a subkey name removes that key too, so both keys disappear.
Association::~Association() {
    RegDeleteTreeW(root_, extension_key_.c_str());
    RegDeleteTreeW(root_, progid_key_.c_str());
}

// Starts unsignalled. If an event of that name already exists, CreateEventW opens it; a failed
// creation leaves handle_ null, which the destructor checks.
NamedEvent::NamedEvent(const std::string& name, bool manual_reset)
    : handle_(CreateEventW(nullptr, manual_reset, FALSE, unicode::widen(name).c_str())) {}
NamedEvent::~NamedEvent() {
    if (handle_) CloseHandle(handle_);
}
void NamedEvent::set() { SetEvent(handle_); }
void NamedEvent::reset() { ResetEvent(handle_); }
// Seconds are truncated to milliseconds, e.g. 0.5 gives 500. A timeout or failure gives false, and
// a successful wait on an auto-reset event clears it.
bool NamedEvent::wait(double timeout_seconds) {
    return WaitForSingleObject(handle_, static_cast<DWORD>(timeout_seconds * 1000)) == WAIT_OBJECT_0;
}

fs::path fake_editor_program() { return current_executable().parent_path() / "fake_editor.exe"; }

// events_prefix is declared before the events, and folder_ before programs_, so both may be used
// in this list. exit alone is manual-reset, so it stays set for every editor at once.
// editor_options("") puts the events into the environment from the start.
EditorScene::EditorScene()
    : events_prefix("tk-editor-test-" + random_name()),
      opened(events_prefix + "-opened", false),
      closed(events_prefix + "-closed", false),
      close(events_prefix + "-close", false),
      reopen(events_prefix + "-reopen", false),
      exit(events_prefix + "-exit", true),
      folder_(fs::temp_directory_path() / ("tk-editors-" + random_name())),
      programs_(folder_ / "Programs") {
    fs::create_directories(programs_);
    editor_options("");
}

// exit is set first so editors can leave by themselves. Each gets 10 s, then is terminated and
// given 5 more. Errors from removing the folder, such as a file still held, are ignored.
EditorScene::~EditorScene() {
    exit.set();
    for (DWORD pid : running_editors()) {
        if (!wait_for_exit(pid, 10)) {
            HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
            if (process) {
                TerminateProcess(process, 1);
                CloseHandle(process);
            }
            wait_for_exit(pid, 5);
        }
    }
    set_environment_variable("TK_FAKE_EDITOR", "");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// Unlike com_app_copy, this makes no folders, so name must not reach into a missing one.
fs::path EditorScene::editor_copy(const std::string& name) {
    fs::path target = programs_ / unicode::path_from_utf8(name);
    fs::copy_file(fake_editor_program(), target, fs::copy_options::overwrite_existing);
    return target;
}

fs::path EditorScene::document(const std::string& name) {
    fs::path path = folder_ / unicode::path_from_utf8(name);
    std::ofstream(path, std::ios::binary) << "document text";
    return path;
}

// For example, "mode=never" becomes "mode=never;events=tk-editor-test-<number>", and "" becomes
// just the events option.
void EditorScene::editor_options(const std::string& options) {
    // The events option comes last so that no option can drop it.
    set_environment_variable("TK_FAKE_EDITOR", options + (options.empty() ? "" : ";") + "events=" + events_prefix);
}

namespace {

// Starts `program` with the whole command line `command`; its process id.
DWORD _start_process(const fs::path& program, std::wstring command) {
    // No handles are inherited. Both returned handles are closed at once, so only the id is kept.
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, which is why it is taken by value and passed
    // through data().
    if (!CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        throw std::runtime_error("cannot start the stand-in editor");
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

}  // namespace

DWORD EditorScene::start(const fs::path& program, const std::string& options, const std::optional<fs::path>& document) {
    std::wstring all = unicode::widen(options + (options.empty() ? "" : ";") + "events=" + events_prefix);
    std::wstring command = L"\"" + program.wstring() + L"\" --options \"" + all + L"\"";
    if (document) command += L" \"" + document->wstring() + L"\"";
    return _start_process(program, std::move(command));
}

// No options are passed. The child inherits this process's environment, so TK_FAKE_EDITOR from
// editor_options applies.
void EditorScene::start_detached(const fs::path& program, const fs::path& document) {
    _start_process(program, L"\"" + program.wstring() + L"\" \"" + document.wstring() + L"\"");
}

// The trailing backslash keeps a sibling folder such as "Programs2" out, while copies in
// subfolders of Programs match. The comparison ignores case.
std::vector<DWORD> EditorScene::running_editors() const {
    std::vector<DWORD> pids;
    std::wstring prefix = programs_.wstring() + L"\\";
    for (const auto& info : win32::editors::system_process_inspector().processes()) {
        std::wstring image = info.executable.wstring();
        if (_wcsnicmp(image.c_str(), prefix.c_str(), prefix.size()) == 0) pids.push_back(info.pid);
    }
    return pids;
}

// A process that cannot be opened is taken as already ended.
bool EditorScene::wait_for_exit(DWORD pid, double timeout_seconds) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    bool ended = WaitForSingleObject(process, static_cast<DWORD>(timeout_seconds * 1000)) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// emit may run on other threads, so the records are guarded. The mutex is mutable for the const
// readers.
struct LogCapture::Handler : log::Handler {
    mutable std::mutex mutex;
    std::vector<log::Record> records;
    void emit(const log::Record& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
};

// Saves the root level and lowers it to DEBUG so debug records reach the handler. The destructor
// removes the handler and then restores the saved level.
LogCapture::LogCapture() : handler_(std::make_shared<Handler>()), level_(log::root_level()) {
    log::set_root_level(log::Level::DEBUG);
    log::add_handler(handler_);
}

LogCapture::~LogCapture() {
    log::remove_handler(handler_);
    log::set_root_level(level_);
}

// Copies the messages under the lock, so callers iterate without holding it.
std::vector<std::string> LogCapture::messages() const {
    std::lock_guard lock(handler_->mutex);
    std::vector<std::string> result;
    for (const auto& record : handler_->records) result.push_back(record.message);
    return result;
}

bool LogCapture::contains(const std::string& message) const {
    for (const auto& line : messages())
        if (line == message) return true;
    return false;
}

std::string LogCapture::text() const {
    std::string all;
    for (const auto& line : messages()) all += line + "\n";
    return all;
}

// Takes only records exactly at WARNING; records at other levels are left out.
std::vector<std::string> LogCapture::warnings() const {
    std::lock_guard lock(handler_->mutex);
    std::vector<std::string> result;
    for (const auto& record : handler_->records)
        if (record.level == log::Level::WARNING) result.push_back(record.message);
    return result;
}

std::unique_ptr<Document> make_document(const fs::path& path) {
    return std::make_unique<Document>(path, Metadata::object());
}

}  // namespace tessark::test::editors
