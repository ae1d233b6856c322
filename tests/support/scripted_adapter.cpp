/*
 * Implements the in-memory settings and the scripted OS adapter that tests drive. Prompts, dialogs
 * and credential requests take their answer from the front of a queue and otherwise fall back:
 * prompts to the answer by title and then to default_prompt_answer, dialogs to the first choice's
 * value, and credential prompts to absent. Alerts, notifications, prompts and dialogs are appended
 * to `shown` and passed to on_show before they return; credential prompts are only appended. File
 * operations act on real files under root_, and settings() hands out a copy whose user writes also
 * reach the adapter's own settings_values.
 */
#include "support/scripted_adapter.h"

#include <system_error>

#include "tessark/base/util/dangerous_types.h"

namespace tessark::test {

namespace fs = std::filesystem;

// User scope shadows machine scope: a name in both maps answers the user value, and default_value
// comes back only when neither map has the name.
std::optional<SettingValue> MemorySettings::get(const std::string& name,
                                                std::optional<SettingValue> default_value) const {
    if (auto it = user.find(name); it != user.end()) return it->second;
    if (auto it = machine.find(name); it != machine.end()) return it->second;
    return default_value;
}

// Unlike get, this looks in the one named scope only and never falls back to the other scope or to
// a default.
std::optional<SettingValue> MemorySettings::get_in(SettingScope scope, const std::string& name) const {
    const auto& values = scope == SettingScope::user ? user : machine;
    if (auto it = values.find(name); it != values.end()) return it->second;
    return std::nullopt;
}

// Names come out in the map's sorted order, not in the order they were set.
std::vector<std::string> MemorySettings::value_names(SettingScope scope) const {
    std::vector<std::string> names;
    for (const auto& [name, value] : scope == SettingScope::user ? user : machine) names.push_back(name);
    return names;
}

// The write lands in this copy and, when write_through is set, in the adapter's settings_values as
// well, so a later settings() call sees it; machine values are never written here.
void MemorySettings::set_user_value(const std::string& name, const SettingValue& value) {
    user[name] = value;
    if (write_through) write_through->user[name] = value;
}

// create_directories also makes missing parents and leaves an existing folder alone; it throws on
// failure because no error_code is passed.
ScriptedAdapter::ScriptedAdapter(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

std::vector<Shown> ScriptedAdapter::of_kind(const std::string& kind) const {
    std::vector<Shown> out;
    for (const auto& s : shown)
        if (s.kind == kind) out.push_back(s);
    return out;
}

void ScriptedAdapter::launch_browser(const std::string& url) { browser_urls.push_back(url); }

// Uses the Windows list on every host, so tests get the same answer on every platform.
bool ScriptedAdapter::is_dangerous_type(const fs::path& file) {
    return dangerous_types::runs_code_on_windows(dangerous_types::extension_of(file));
}

void ScriptedAdapter::launch_viewer(Document& doc) {
    ++launch_viewer_calls;
    if (on_launch_viewer) on_launch_viewer(doc);
}

LaunchResult ScriptedAdapter::launch_editor(Document& doc) {
    ++launch_editor_calls;
    if (on_launch_editor) return on_launch_editor(doc);
    return LaunchResult::ok();
}

// Without a hook this answers false, so nothing is adopted, but the call is still counted.
bool ScriptedAdapter::adopt_editor(Document& doc) {
    ++adopt_editor_calls;
    return on_adopt_editor && on_adopt_editor(doc);
}

std::optional<fs::path> ScriptedAdapter::get_associated_application(const std::string&) {
    return associated_application;
}

void ScriptedAdapter::shell_start(const std::string& file_or_url) { shell_started.push_back(file_or_url); }

void ScriptedAdapter::attach_to_email(Document& doc) {
    ++attach_calls;
    if (on_attach_to_email) on_attach_to_email(doc);
}

// Without a hook the check-in dialog counts as declined.
bool ScriptedAdapter::checkin_dialog(Document& doc) {
    ++checkin_dialog_calls;
    if (on_checkin_dialog) return on_checkin_dialog(doc);
    return false;
}

void ScriptedAdapter::reveal(const fs::path&) {}
void ScriptedAdapter::reveal_app_data_folder() {}

// Copies into root/Saved under the file's own name and replaces an earlier copy of that name. The
// reveal flag is ignored, and copy_file throws when the source cannot be copied.
fs::path ScriptedAdapter::save_locally(const fs::path& path, bool) {
    fs::path target = root_ / "Saved";
    fs::create_directories(target);
    target /= path.filename();
    fs::copy_file(path, target, fs::copy_options::overwrite_existing);
    return target;
}

bool ScriptedAdapter::move_to_trash(const fs::path& path) {
    // A hook replaces the real move, and only a true answer records the path.
    if (on_move_to_trash) {
        bool moved = on_move_to_trash(path);
        if (moved) trashed.push_back(path);
        return moved;
    }
    std::error_code ec;
    fs::create_directories(trash_dir(), ec);
    // Prefixing the number of paths trashed so far keeps files of the same name apart: with two
    // paths already trashed, "a.txt" becomes "2_a.txt".
    fs::path target = trash_dir() / (std::to_string(trashed.size()) + "_" + path.filename().string());
    fs::rename(path, target, ec);
    // A failed rename answers false and leaves `trashed` unchanged.
    if (ec) return false;
    trashed.push_back(path);
    return true;
}

void ScriptedAdapter::alert(const std::string& title, const std::string& message, const std::vector<std::string>&) {
    // Alerts record no answer, and the button labels are not kept.
    Shown entry{"alert", title, message, "", {}};
    shown.push_back(entry);
    if (on_show) on_show(entry);
}

void ScriptedAdapter::notify(const std::string& title, const std::string&, const std::string& message,
                             const std::map<std::string, std::string>& data) {
    // The subtitle is dropped; only the title, the message and the data are recorded.
    Shown entry{"notify", title, message, "", data};
    shown.push_back(entry);
    if (on_show) on_show(entry);
}

bool ScriptedAdapter::prompt(const std::string& title, const std::string& message, const std::string&,
                             const std::string&) {
    // The queue wins over the title map, and the title map wins over the default. With the queue
    // {true} and the title map {"X": false}, a first prompt titled "X" answers true and a second
    // one answers false.
    bool answer = default_prompt_answer;
    if (!prompt_answers.empty()) {
        answer = prompt_answers.front();
        prompt_answers.pop_front();
    } else if (auto it = prompt_answers_by_title.find(title); it != prompt_answers_by_title.end()) {
        answer = it->second;
    }
    // on_show sees the answer that was already chosen, so a hook can check it but cannot change
    // it.
    Shown entry{"prompt", title, message, answer ? "true" : "false", {}};
    shown.push_back(entry);
    if (on_show) on_show(entry);
    return answer;
}

std::string ScriptedAdapter::dialog(const std::string& title, const std::string& message,
                                    const std::vector<std::pair<std::string, std::string>>& choices) {
    // The fallback is the first choice's value (`.first`), or an empty string when there are no
    // choices.
    std::string answer = choices.empty() ? "" : choices.front().first;
    if (!dialog_answers.empty()) {
        answer = dialog_answers.front();
        dialog_answers.pop_front();
    }
    Shown entry{"dialog", title, message, answer, {}};
    shown.push_back(entry);
    if (on_show) on_show(entry);
    return answer;
}

std::optional<Credentials> ScriptedAdapter::prompt_for_credentials(const std::string& caption,
                                                                   const std::string& message) {
    std::optional<Credentials> answer;
    if (!credential_answers.empty()) {
        answer = credential_answers.front();
        credential_answers.pop_front();
    }
    // The recorded answer is the user name, or empty when the script gave no credentials; on_show
    // is not called here.
    shown.push_back({"credentials", caption, message, answer ? answer->username : "", {}});
    return answer;
}

fs::path ScriptedAdapter::documents_store_path() { return root_ / "Documents"; }
fs::path ScriptedAdapter::readonly_documents_store_path() { return root_ / "Read-only Documents"; }
Json ScriptedAdapter::proxy_settings() { return proxy_settings_value; }

void ScriptedAdapter::store_proxy_credentials(const std::string& netloc, const std::string& username,
                                              const std::string& password) {
    // A later store for the same netloc replaces the earlier pair.
    stored_proxy_credentials[netloc] = {username, password};
}

std::optional<std::pair<std::string, std::string>> ScriptedAdapter::load_proxy_credentials(const std::string& netloc) {
    auto it = stored_proxy_credentials.find(netloc);
    if (it == stored_proxy_credentials.end()) return std::nullopt;
    return it->second;
}

std::unique_ptr<UserSystemSettings> ScriptedAdapter::settings(const std::string&) {
    // The copy starts from the current settings_values, and write_through points back at them, so
    // the adapter must outlive the settings it returns.
    auto copy = std::make_unique<MemorySettings>(settings_values);
    copy->write_through = &settings_values;
    return copy;
}

}  // namespace tessark::test
