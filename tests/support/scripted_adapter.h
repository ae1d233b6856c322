#pragma once
// The scripted OS adapter of the tests: answers prompts, dialogs and credential prompts from
// queues, records every alert, prompt, dialog and notification with its exact title and text,
// and keeps its stores and trash in a temporary folder of real files.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessark/flow/os_adapter.h"
#include "tessark/base/settings.h"

namespace tessark::test {

// Settings held in memory: user values first, then machine values, like the real lookup.
class MemorySettings : public UserSystemSettings {
public:
    std::map<std::string, SettingValue> user;
    std::map<std::string, SettingValue> machine;

    // Where user values are written as well (the adapter's own settings, of which this is a
    // copy); none: only this copy.
    MemorySettings* write_through = nullptr;

    std::optional<SettingValue> get(const std::string& name,
                                    std::optional<SettingValue> default_value = std::nullopt) const override;
    std::optional<SettingValue> get_in(SettingScope scope, const std::string& name) const override;
    // The names of one map; there are no subkeys.
    std::vector<std::string> value_names(SettingScope scope) const override;
    std::vector<std::string> subkey_names(SettingScope) const override { return {}; }
    void set_user_value(const std::string& name, const SettingValue& value) override;
};

struct Shown {
    std::string kind;   // "alert", "prompt", "dialog", "notify", "credentials"
    std::string title;
    std::string message;
    std::string answer; // what the script answered ("true"/"false", a dialog value, ...)
    std::map<std::string, std::string> data;  // the data of a notification
};

class ScriptedAdapter : public OSAdapter {
public:
    // root: folder for the stores, the trash and saved copies (created when missing).
    explicit ScriptedAdapter(std::filesystem::path root);

    // Scripted answers. An empty queue answers prompts with `default_prompt_answer`, dialogs
    // with their first (Cancel) value and credential prompts with absent.
    std::deque<bool> prompt_answers;
    // Answers by prompt title, used when `prompt_answers` is empty (before the default).
    std::map<std::string, bool> prompt_answers_by_title;
    std::deque<std::string> dialog_answers;
    std::deque<std::optional<Credentials>> credential_answers;
    bool default_prompt_answer = false;

    // Hooks for the operations that need the document (the core layers above the base).
    std::function<LaunchResult(Document&)> on_launch_editor;
    // adopt_editor: none answers false (nothing is adopted).
    std::function<bool(Document&)> on_adopt_editor;
    std::function<bool(Document&)> on_checkin_dialog;
    std::function<void(Document&)> on_launch_viewer;
    std::function<void(Document&)> on_attach_to_email;
    std::function<bool(const std::filesystem::path&)> on_move_to_trash;  // default: real move
    // Called with every alert, prompt, dialog and notification before it is answered (a test
    // can handle another request while a dialog is open, as a modal loop would).
    std::function<void(const Shown&)> on_show;

    std::optional<std::filesystem::path> associated_application;  // get_associated_application
    Json proxy_settings_value = Json::object();
    MemorySettings settings_values;

    // What happened.
    std::vector<Shown> shown;
    std::vector<std::string> browser_urls;
    std::vector<std::string> shell_started;
    std::vector<std::filesystem::path> trashed;
    std::map<std::string, std::pair<std::string, std::string>> stored_proxy_credentials;
    int adopt_editor_calls = 0;
    int launch_editor_calls = 0, launch_viewer_calls = 0, attach_calls = 0, checkin_dialog_calls = 0;

    std::vector<Shown> of_kind(const std::string& kind) const;
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path trash_dir() const { return root_ / "Trash"; }

    // OSAdapter
    void launch_browser(const std::string& url) override;
    // The Windows list of dangerous_types.h.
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

private:
    std::filesystem::path root_;
};

}  // namespace tessark::test
