#pragma once
// The owner-file monitor: Office applications and MindManager create a small owner file beside
// a document while they have it open ("~$Report.docx"). The launch waits until both the
// editor's process and that file have been seen; afterwards the document counts as open exactly
// as long as the owner file is there. Each application names its owner file its own way; the
// per-application units (word, excel, powerpoint, visio, mindmanager) give the rule.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "win32/editors/pid.h"

namespace tessark::win32::editors::owner {

inline constexpr int OWNER_FILE_ATTEMPTS = 12;
inline constexpr double MAX_PAUSE = 10.0;

// The owner file of a document, from the document's full path.
using OwnerFileRule = std::function<std::filesystem::path(const std::filesystem::path& document)>;

// The rule most applications follow: "~$" + the document's file name, in its folder.
std::filesystem::path tilde_dollar_name(const std::filesystem::path& document);

class OwnerFileEditorProcess : public pid::PIDEditorProcess {
public:
    // The owner-file rule defaults to "~$" + file name.
    OwnerFileEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                           MonitorServices services = {}, OwnerFileRule rule = tilde_dollar_name);

    LaunchResult launch() override;
    bool is_alive() override;
    bool is_open() override { return has_owner_file(); }
    // The editor's process runs and the owner file is there.
    bool holds_document() override { return has_owner_file(); }
    std::string class_name() const override { return "OwnerFileEditorProcess"; }

    std::filesystem::path get_owner_file_name() const;
    bool has_owner_file() const;
    void remove_old_owner_file();
    // Number of launch attempts (Excel takes longer to start).
    virtual int attempts() const { return OWNER_FILE_ATTEMPTS; }

    std::filesystem::path owner_file_name;
    bool owner_file_created = false;
    bool process_found = false;

private:
    OwnerFileRule rule_;
};

}  // namespace tessark::win32::editors::owner
