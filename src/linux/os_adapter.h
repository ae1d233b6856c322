#pragma once
// The Linux OS adapter: the operations of the desktop facade by freedesktop means (the
// desktop's associations and launches, GTK dialogs, the notification service, the trash) over
// the narrow desktop interface (desktop.h). Everything runs on the main loop's thread.
#include <filesystem>
#include <functional>

#include "linux/desktop.h"
#include "tessark/flow/os_adapter.h"

namespace tessark {
class Clock;
class Controller;
class Sleeper;
}  // namespace tessark

namespace tessark::linux {

// The client's proxy map ("auto_discovery", "auto_config_url", "proxies") for the desktop's
// proxy settings: "manual" gives the http and https proxies that have a host and a port
// (1 to 65535), and the ignored hosts as "no_proxy"; "auto" gives the PAC script's URL, or
// discovery when it has none; anything else gives a direct connection.
Json proxy_settings_from(const DesktopProxy& proxy);

class OSAdapter final : public tessark::OSAdapter {
public:
    static constexpr int TRASH_ATTEMPTS = 10;
    static constexpr double TRASH_WAIT = 0.5;

    // data_dir: the data directory, where the stores lie.
    OSAdapter(Desktop& desktop, std::filesystem::path data_dir, Clock& clock, Sleeper& sleeper);

    // The controller that the check-in question calls back (the shell's).
    std::function<Controller*()> tk_controller;

    void launch_browser(const std::string& url) override;
    // The Windows and macOS lists of dangerous_types.h, desktop entries, or a plain file with
    // an executable bit.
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
    // Buttons Cancel, No, Yes from left to right, Yes the default; a closed dialog is Cancel.
    std::string dialog(const std::string& title, const std::string& message,
                       const std::vector<std::pair<std::string, std::string>>& choices) override;
    std::optional<Credentials> prompt_for_credentials(const std::string& caption, const std::string& message) override;
    std::filesystem::path documents_store_path() override;
    std::filesystem::path readonly_documents_store_path() override;
    // From the environment (http_proxy, https_proxy and no_proxy, either case) when it names a
    // proxy; otherwise from the desktop's proxy settings (proxy_settings_from).
    Json proxy_settings() override;
    // Protected with the per-user data protection in the user's settings.
    void store_proxy_credentials(const std::string& netloc, const std::string& username,
                                 const std::string& password) override;
    std::optional<std::pair<std::string, std::string>> load_proxy_credentials(const std::string& netloc) override;
    std::unique_ptr<UserSystemSettings> settings(const std::string& key_path = SETTINGS_KEY_PATH) override;

    // The folder of save_locally: "Tessark" in the user's Documents folder.
    std::filesystem::path saved_copies_dir() const;

private:
    Desktop& desktop_;
    std::filesystem::path data_dir_;
    Clock& clock_;
    Sleeper& sleeper_;
};

}  // namespace tessark::linux
