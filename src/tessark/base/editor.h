#pragma once
// The editor-monitor contract and the launch result. Monitors live in the platform folders.
#include <filesystem>
#include <optional>
#include <string>

#include "tessark/base/util/json.h"

namespace tessark {

class Document;

struct LaunchResult {
    std::string status = "ok";            // "ok" or "error"
    std::optional<std::string> details;   // absent, or "missing_editor", "unsupported_editor",
                                          // "document_open_timeout", "open_document_failed",
                                          // "custom_error"
    Json data = Json::object();           // diagnostic values (one producer puts a text here)

    static LaunchResult ok() { return {}; }
    static LaunchResult error(std::optional<std::string> details = std::nullopt, Json data = Json::object()) {
        return LaunchResult{"error", std::move(details), std::move(data)};
    }
    bool is_ok() const { return status == "ok"; }
};

class EditorProcess {
public:
    virtual ~EditorProcess() = default;
    virtual LaunchResult launch() { return LaunchResult::ok(); }
    virtual bool is_open() { return true; }
    virtual bool is_alive() { return true; }
    // Name of the monitor class for logs and reports, e.g. "PIDEditorProcess".
    virtual std::string class_name() const { return "EditorProcess"; }

    // ---- adoption after a restart -------------------------------------------------------------
    // What the document's record keeps of this editor after a successful launch, so that a
    // later start of Tessark can find the editor again: an object with at least "name" (the key
    // of the shell's editors table that made this monitor) and, for an editor followed through
    // its process, "pid" and what tells that process from a later one with the same id. Null
    // when nothing could be found again (no editor name, no process followed, or a monitor
    // that cannot adopt, as this base).
    virtual Json editor_record() const { return nullptr; }
    // Attaches this monitor, instead of launching, to the editor that a record of an earlier run
    // names: true only with proof that the editor still holds the document open the way this
    // monitor's is_open tells, and that its process is the recorded one (not another program
    // that got the same id). No process is started. A monitor that cannot prove it answers false.
    virtual bool adopt(const Json& record) {
        (void)record;
        return false;
    }

    std::filesystem::path filename;
    std::optional<long> pid;
    // The editors-table key that chose this monitor ("NOTEPAD.EXE", "com.microsoft.Word").
    std::string editor_name;
};

// The entry of a document's record that holds the editor_record of its monitor.
inline constexpr const char* EDITOR_RECORD_KEY = "editor";

}  // namespace tessark
