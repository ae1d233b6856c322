#pragma once
// The locked-file monitor: some editors hold the document open without sharing while they have
// it. The document counts as open while this program cannot open it exclusively itself; three
// exclusive opens in a row (a tenth of a second apart) mean the editor has let go of it. It
// watches no process.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tessark/base/editor.h"
#include "win32/editors/process_inspector.h"

namespace tessark {
class Document;
class OSAdapter;
}  // namespace tessark

namespace tessark::win32::editors::lock {

inline constexpr int LAUNCH_ATTEMPTS = 10;
inline constexpr int FREE_CHECKS = 3;
inline constexpr double FREE_CHECK_PAUSE = 0.1;

class EditorProcess : public tessark::EditorProcess {
public:
    EditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path> executable = std::nullopt,
                  MonitorServices services = {});

    LaunchResult launch() override;
    bool is_open() override;
    bool is_alive() override { return true; }
    std::string class_name() const override { return "lock.EditorProcess"; }
    // After a restart: the record holds the editor's name only (no process is followed); the
    // proof is that another program holds the document open without sharing right now.
    Json editor_record() const override;
    bool adopt(const Json& record) override;

    std::optional<std::filesystem::path> find_executable();
    static std::filesystem::path get_long_executable(const std::filesystem::path& path);
    static std::filesystem::path get_short_executable(const std::filesystem::path& path);
    void open_document();
    // True when this program can open the document for reading and writing without sharing
    // (the handle is closed again at once); any failure, a missing file included, is false.
    bool can_open();
    // True when opening the document fails because another program holds it (a sharing or
    // lock violation); false when it can be opened or fails for another reason.
    bool held_by_another();
    void show();
    HWND find_window(const std::wstring& window_classname);
    void bring_window_to_top(HWND window);
    virtual std::optional<std::wstring> window_classname() const { return std::nullopt; }

    Document& doc;
    ::tessark::OSAdapter& os_adapter;
    std::optional<std::filesystem::path> executable;
    std::filesystem::path short_executable;  // empty when there is none

protected:
    MonitorServices services_;
};

}  // namespace tessark::win32::editors::lock
