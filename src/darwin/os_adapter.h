#pragma once
// The macOS OS adapter: the operations of the desktop facade by macOS means (the workspace,
// alerts, user notifications, the Finder and the trash, scripting of Apple Mail, Outlook and
// the editors). It expects the main thread, except launch_editor and checkin_dialog, which
// wait by themselves and so run on the work thread and reach the desktop through the
// any-thread desktop; the shell hands the controller a ThreadAwareOSAdapter around it.
#include <filesystem>
#include <functional>

#include "darwin/desktop.h"
#include "darwin/editors/pid.h"
#include "tessark/flow/os_adapter.h"

namespace tessark {
class Clock;
class Controller;
class Sleeper;
}  // namespace tessark

namespace tessark::darwin {

class OSAdapter final : public tessark::OSAdapter {
public:
    static constexpr int TRASH_ATTEMPTS = 10;
    static constexpr double TRASH_WAIT = 0.5;
    static constexpr int CHECKIN_COMMENT_WIDTH = 300;
    static constexpr int CHECKIN_COMMENT_HEIGHT = 96;

    // desktop: for the adapter's own calls (main thread). monitor_desktop: usable from any
    // thread, for the editor monitors (launched and queried on the work thread) and the
    // check-in question. data_dir: the data directory (Application Support/Tessark).
    OSAdapter(Desktop& desktop, Desktop& monitor_desktop, std::filesystem::path data_dir, Clock& clock,
              Sleeper& sleeper);

    // The controller that the check-in question calls back (the application delegate's).
    std::function<Controller*()> tk_controller;

    void launch_browser(const std::string& url) override;
    // The macOS list of dangerous_types.h, or a plain file with an executable bit.
    bool is_dangerous_type(const std::filesystem::path& file) override;
    void launch_viewer(Document& doc) override;
    LaunchResult launch_editor(Document& doc) override;
    bool adopt_editor(Document& doc) override;
    std::optional<std::filesystem::path> get_associated_application(const std::string& extension) override;
    void shell_start(const std::string& file_or_url) override;
    void attach_to_email(Document& doc) override;
    bool checkin_dialog(Document& doc) override;
    void reveal(const std::filesystem::path& path) override;
    void reveal_app_data_folder() override;
    std::filesystem::path save_locally(const std::filesystem::path& path, bool reveal = false) override;
    bool move_to_trash(const std::filesystem::path& path) override;
    void alert(const std::string& title, const std::string& message,
               const std::vector<std::string>& buttons = {"OK"}) override;
    void notify(const std::string& title, const std::string& subtitle, const std::string& message,
                const std::map<std::string, std::string>& data = {}) override;
    // The core's default labels ("Ja", "Abbrechen") stand for the translated "Yes" and "Cancel".
    bool prompt(const std::string& title, const std::string& message, const std::string& yes = "Ja",
                const std::string& no = "Abbrechen") override;
    // The buttons in reverse order of the pairs; the chosen button's value.
    std::string dialog(const std::string& title, const std::string& message,
                       const std::vector<std::pair<std::string, std::string>>& choices) override;
    std::optional<Credentials> prompt_for_credentials(const std::string& caption, const std::string& message) override;
    std::filesystem::path documents_store_path() override;
    std::filesystem::path readonly_documents_store_path() override;
    Json proxy_settings() override;
    void store_proxy_credentials(const std::string& netloc, const std::string& username,
                                 const std::string& password) override;
    std::optional<std::pair<std::string, std::string>> load_proxy_credentials(const std::string& netloc) override;
    std::unique_ptr<UserSystemSettings> settings(const std::string& key_path = SETTINGS_KEY_PATH) override;

    // The folder of save_locally: "Tessark" in the user's Documents folder.
    std::filesystem::path saved_copies_dir() const;

private:
    Desktop& desktop_;
    Desktop& monitor_desktop_;
    std::filesystem::path data_dir_;
    Clock& clock_;
    Sleeper& sleeper_;
};

}  // namespace tessark::darwin
