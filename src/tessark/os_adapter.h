#pragma once
// The desktop facade through which the core reaches the platform. Windows implements it on
// the tray's main window (src/win32), macOS in src/darwin; tests use a scripted adapter.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessark/editor.h"
#include "tessark/settings.h"
#include "tessark/util/json.h"

namespace tessark {

class Document;

struct Credentials {
    std::string username;
    std::string password;
    bool save = false;
};

class OSAdapter {
public:
    virtual ~OSAdapter() = default;

    // Desktop launching.
    virtual void launch_browser(const std::string& url) = 0;
    virtual void launch_viewer(Document& doc) = 0;
    virtual LaunchResult launch_editor(Document& doc) = 0;
    // Full path of the program associated with the extension (with its dot), or absent.
    virtual std::optional<std::filesystem::path> get_associated_application(const std::string& extension) = 0;
    // Open a file or URL with its registered handler and return at once (template tools).
    virtual void shell_start(const std::string& file_or_url) = 0;
    virtual void attach_to_email(Document& doc) = 0;
    virtual bool checkin_dialog(Document& doc) = 0;
    virtual void reveal(const std::filesystem::path& path) = 0;
    virtual void reveal_app_data_folder() = 0;
    virtual std::filesystem::path save_locally(const std::filesystem::path& path, bool reveal = false) = 0;
    virtual bool move_to_trash(const std::filesystem::path& path) = 0;

    // Dialogs and notifications. Titles and messages arrive already translated and filled.
    virtual void alert(const std::string& title, const std::string& message,
                       const std::vector<std::string>& buttons = {"OK"}) = 0;
    virtual void notify(const std::string& title, const std::string& subtitle, const std::string& message,
                        const std::map<std::string, std::string>& data = {}) = 0;
    virtual bool prompt(const std::string& title, const std::string& message,
                        const std::string& yes = "Ja", const std::string& no = "Abbrechen") = 0;
    // Three (value, label) pairs: Cancel gives the first value, No the second, Yes the third.
    virtual std::string dialog(const std::string& title, const std::string& message,
                               const std::vector<std::pair<std::string, std::string>>& choices) = 0;
    virtual std::optional<Credentials> prompt_for_credentials(const std::string& caption,
                                                              const std::string& message) = 0;

    // Local data.
    virtual std::filesystem::path documents_store_path() = 0;
    virtual std::filesystem::path readonly_documents_store_path() = 0;

    // Proxies and configuration. proxy_settings answers the map of get_proxy_settings:
    // "auto_config_url", "auto_discovery", "proxies" ({"http","https","no_proxy"}).
    virtual Json proxy_settings() = 0;
    virtual void store_proxy_credentials(const std::string& netloc, const std::string& username,
                                         const std::string& password) = 0;
    virtual std::optional<std::pair<std::string, std::string>> load_proxy_credentials(const std::string& netloc) = 0;
    virtual std::unique_ptr<UserSystemSettings> settings(const std::string& key_path = SETTINGS_KEY_PATH) = 0;
};

// The data directory ("Tessark" below the platform's application-data folder); exists on return.
std::filesystem::path app_data_dir();

// The path of a known folder given by its braced identifier, e.g. the documents folder
// "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}"; absent when malformed or not resolvable.
std::optional<std::filesystem::path> get_known_folder_path(const std::string& folder_id);

}  // namespace tessark
