#pragma once
// The Windows desktop facade, bound to the hidden main window: data folder and stores,
// browser, viewer and file manager, system-modal message boxes, tray balloons, the recycle
// bin, the credential prompt, stored proxy credentials, settings, the check-in dialog that
// calls back into the main window's Controller, and e-mails composed in Outlook
// (win32/outlook).
#include <windows.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessark/base/clock.h"
#include "tessark/flow/os_adapter.h"

namespace tessark::win32 {

class MainWindow;

// The base of the folder for copies saved with save_locally, and of the data directory, when
// a known folder cannot be resolved.
inline constexpr const char* FALLBACK_FOLDER = "C:\\WINDOWS\\Temp";
inline constexpr const char* FOLDERID_DOCUMENTS_TEXT = "{FDD39AD0-238F-46AF-ADB4-6C85480369C7}";

class OSAdapter : public tessark::OSAdapter {
public:
    explicit OSAdapter(MainWindow& window, Sleeper& sleeper = system_sleeper());

    void launch_browser(const std::string& url) override;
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
    bool prompt(const std::string& title, const std::string& message, const std::string& yes = "Ja",
                const std::string& no = "Abbrechen") override;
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

    MainWindow& window;
    HWND hwnd;

private:
    Sleeper& sleeper_;
};

// The value chosen by the pressed button of `dialog`: Cancel (and Escape) the first pair's,
// No the second's, Yes the third's.
std::string dialog_choice(int button, const std::vector<std::pair<std::string, std::string>>& choices);

// The name save_locally gives a copy: local time "%Y%m%d_%H%M%S" with six digits of
// microseconds, "_", the source's base name.
std::string save_locally_name(const std::filesystem::path& source, const SYSTEMTIME& local_time, int microseconds);

// Unpacks the buffer of the credential prompt: user name and password of at most 63
// characters each; absent when the buffer cannot be unpacked.
std::optional<Credentials> unpack_credentials(void* buffer, ULONG size, bool save);

// The registry value name of stored proxy credentials: MD5 of the network location, in hex.
std::string proxy_credentials_name(const std::string& netloc);

}  // namespace tessark::win32
