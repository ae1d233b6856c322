#pragma once
// ThreadAwareOSAdapter: the OS adapter as the controller sees it on macOS. Every operation of
// the wrapped adapter is carried to the main thread with its arguments, and the caller waits
// for its result; on the main thread it runs at once. The work thread thus shows its dialogs
// on the main thread, one at a time.
//
// Two operations stay on the calling thread, because they wait by themselves and reach the
// desktop call by call: launch_editor (the monitors' launch waits up to minutes for the
// document) and checkin_dialog (after the question it checks the document in over the
// network). Carried whole, they would hold up the main thread.
#include "darwin/main_thread.h"
#include "tessark/flow/os_adapter.h"

namespace tessark::darwin {

class ThreadAwareOSAdapter final : public tessark::OSAdapter {
public:
    ThreadAwareOSAdapter(tessark::OSAdapter& adapter, MainThread& main) : adapter_(adapter), main_(main) {}

    tessark::OSAdapter& wrapped() { return adapter_; }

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
    void alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons = {"OK"}) override;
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

private:
    template <typename F> auto _carry(F&& fn) { return carry(main_, std::forward<F>(fn)); }
    tessark::OSAdapter& adapter_;
    MainThread& main_;
};

}  // namespace tessark::darwin
