#pragma once
// The process-based editor monitors of Linux. PIDEditorProcess starts the editor through the
// desktop with the document, keeps hold of the process that holds the document (the started
// one, one of its descendants, or, when the started one handed the document over and ended, a
// process of the same program and user), and counts the document open while that process has
// it among its open files. When no process is ever seen holding the document but the started
// one keeps running (an editor that reads the file and lets it go), the document is open for
// as long as that process lives. SingleDocumentEditorProcess watches the process's life only.
//
// No proof, no close: a listing of open files that could not be read in full never makes the
// document count as closed; only the process's end or a complete listing without it does.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "linux/desktop.h"
#include "tessark/base/editor.h"

namespace tessark {
class Sleeper;
}

namespace tessark::linux::editors {

// What every monitor works with.
struct Environment {
    Desktop& desktop;
    Sleeper& sleeper;
};

inline constexpr int LAUNCH_ATTEMPTS = 10;
inline constexpr double FIRST_PAUSE = 0.5;
inline constexpr double PAUSE_FACTOR = 1.5;
// After this many attempts without a process holding the document, a started process that
// still runs is watched by its life instead (about 4 s of pauses).
inline constexpr int LIFETIME_AFTER_ATTEMPTS = 5;

class PIDEditorProcess : public EditorProcess {
public:
    enum class Watch { open_files, lifetime, unfollowed };

    PIDEditorProcess(Environment env, DesktopApplication app, std::filesystem::path doc_path);

    LaunchResult launch() override;
    bool is_open() override;
    bool is_alive() override;
    std::string class_name() const override { return "PIDEditorProcess"; }

    // After a restart. The record: "name", "pid", and the application ("application": its
    // desktop entry id, "application_name", "executable"). Only a monitor that watches the open
    // files of a process is recorded: a process watched by its life alone cannot be told from a
    // later one with the same id. Adoption needs the recorded process to run the same program
    // for this user and holds_document to answer true.
    Json editor_record() const override;
    bool adopt(const Json& record) override;
    // The proof that the watched process still holds the document: the document among its
    // open files.
    virtual bool holds_document() { return pid && _holds_document(*pid); }

    // True when a process holding the document was found; it becomes the watched one.
    virtual bool find_doc_process();
    bool doc_in_open_files();
    // Whether a started process that never held the document may be watched by its life.
    virtual bool may_watch_lifetime() const { return true; }

    DesktopApplication app;
    std::filesystem::path doc_path;
    Watch watch = Watch::open_files;

protected:
    // Runs `attempt` up to `attempts` times with the growing pauses between failures; true as
    // soon as one attempt succeeds. `between` runs after each failure (before the pause) and
    // may end the waiting by answering false.
    bool _retry(int attempts, const std::function<bool()>& attempt, const std::function<bool(int)>& between = {});
    // The processes of the same program and user.
    std::vector<long> _same_program_processes();
    // Whether a process's executable is this monitor's program.
    virtual bool is_same_program(const std::filesystem::path& executable) const { return executable == app.executable; }
    // The process and all its descendants.
    std::vector<long> _with_descendants(long root);
    bool _holds_document(long candidate);
    LaunchResult _launch_without_process_id();

    Environment env;
};

// The document is open as long as the started process lives.
class SingleDocumentEditorProcess : public PIDEditorProcess {
public:
    using PIDEditorProcess::PIDEditorProcess;
    bool find_doc_process() override { return pid && env.desktop.is_running(*pid); }
    bool is_open() override { return is_alive(); }
    std::string class_name() const override { return "SingleDocumentEditorProcess"; }
};

}  // namespace tessark::linux::editors
