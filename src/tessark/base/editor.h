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

    std::filesystem::path filename;
    std::optional<long> pid;
};

}  // namespace tessark
