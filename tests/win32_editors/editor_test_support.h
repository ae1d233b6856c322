#pragma once
// What the editor-monitor tests share: a folder of real files on the Wine drive, copies of the
// stand-in editor under the executable names of real applications, the named events that steer
// it, file associations written to the registry, a sleeper that records the monitors' pauses
// instead of sleeping, and an adapter with per-key settings.
#include <windows.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_adapter.h"
#include "tessark/base/clock.h"
#include "tessark/docs/document.h"
#include "tessark/base/log.h"

namespace tessark::test::editors {

// Records every pause; runs `on_pause` (if any) in its place, which may wait for the stand-in
// editor to get somewhere (bounded), so a launch sees the next state at its next attempt.
class RecordingSleeper : public Sleeper {
public:
    std::vector<double> pauses;
    std::function<void()> on_pause;
    void sleep(double seconds) override {
        pauses.push_back(seconds);
        if (on_pause) on_pause();
    }
};

// The scripted adapter with settings kept per key path (the editor settings of each extension
// live under a key of their own).
class SettingsAdapter : public ScriptedAdapter {
public:
    using ScriptedAdapter::ScriptedAdapter;
    std::map<std::string, MemorySettings> settings_by_key;
    std::unique_ptr<UserSystemSettings> settings(const std::string& key_path) override;
};

// A file association of an extension (with its dot) with a program, written where this
// system's shell reads it (HKLM\Software\Classes under Wine, whose shell does not read the
// user's classes; HKCU\Software\Classes on Windows). Removed again by the destructor.
class Association {
public:
    Association(const std::string& extension, const std::filesystem::path& program);
    ~Association();
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;

private:
    HKEY root_;
    std::wstring extension_key_, progid_key_;
};

// A named event of this test run (auto-reset unless manual).
class NamedEvent {
public:
    NamedEvent(const std::string& name, bool manual_reset);
    ~NamedEvent();
    void set();
    void reset();
    // True when the event was set within the time.
    bool wait(double timeout_seconds);

private:
    HANDLE handle_;
};

// One stand-in editor scene: a fresh folder on the Wine drive with a document, the events of
// the editor, and the copies of the editor program started from there. The destructor ends
// every editor started from the folder and removes it.
class EditorScene {
public:
    EditorScene();
    ~EditorScene();

    // A copy of the stand-in editor under `name` in the scene's program folder.
    std::filesystem::path editor_copy(const std::string& name);
    // A text document in the scene folder.
    std::filesystem::path document(const std::string& name = "Report 2024.txt");
    // Sets the options of every editor started from now on (TK_FAKE_EDITOR); the events of
    // the scene are added.
    void editor_options(const std::string& options);
    // Starts an editor copy directly (not through a monitor) with options; its process id.
    DWORD start(const std::filesystem::path& program, const std::string& options,
                const std::optional<std::filesystem::path>& document = std::nullopt);

    // Starts a program with the document as the shell would start it, with the options set by
    // editor_options, and lets go of the process at once (its id is not kept).
    static void start_detached(const std::filesystem::path& program, const std::filesystem::path& document);
    // Ids of the running processes of programs in the scene's program folder.
    std::vector<DWORD> running_editors() const;
    // Waits until the process has ended; true when it did within the time.
    static bool wait_for_exit(DWORD pid, double timeout_seconds);

    const std::filesystem::path& folder() const { return folder_; }
    std::string events_prefix;
    NamedEvent opened, closed, close, reopen, exit;

private:
    std::filesystem::path folder_;
    std::filesystem::path programs_;
};

// The stand-in editor built beside the test program.
std::filesystem::path fake_editor_program();

// Logged messages captured while an object lives (debug level and above).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> messages() const;
    bool contains(const std::string& message) const;
    std::vector<std::string> warnings() const;
    // Every message, one a line (for failure output).
    std::string text() const;

private:
    struct Handler;
    std::shared_ptr<Handler> handler_;
    log::Level level_;
};

// A document record for a local path.
std::unique_ptr<Document> make_document(const std::filesystem::path& path);

// The pauses of a process monitor's launch when the document never shows as open: each half
// as long again as the one before, from 0.5 s, nine in all.
inline const std::vector<double> ALL_LAUNCH_PAUSES{0.5,      0.75,      1.125,      1.6875,      2.53125,
                                                   3.796875, 5.6953125, 8.54296875, 12.814453125};

}  // namespace tessark::test::editors
