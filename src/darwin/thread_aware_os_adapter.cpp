// Each adapter operation carried to the main thread (see thread_aware_os_adapter.h).
#include "darwin/thread_aware_os_adapter.h"

#include "tessark/docs/document.h"

namespace tessark::darwin {

bool ThreadAwareOSAdapter::is_dangerous_type(const std::filesystem::path& file) {
    return adapter_.is_dangerous_type(file);  // reads the file system only: any thread
}

void ThreadAwareOSAdapter::launch_browser(const std::string& url) {
    // The lambda takes the arguments by reference, which holds because the caller waits until the
    // carried call has run, so they outlive it. Returning the void call keeps the void wrappers in
    // the same form as the ones that return values.
    return _carry([&] { return adapter_.launch_browser(url); });
}

void ThreadAwareOSAdapter::launch_viewer(Document& doc) {
    return _carry([&] { return adapter_.launch_viewer(doc); });
}

LaunchResult ThreadAwareOSAdapter::launch_editor(Document& doc) {
    // On the calling thread: the monitor carries each desktop call and waits here.
    return adapter_.launch_editor(doc);
}

bool ThreadAwareOSAdapter::adopt_editor(Document& doc) {
    // On the calling thread, as launch_editor: the monitor carries each desktop call.
    return adapter_.adopt_editor(doc);
}

// An empty optional, meaning no application for that extension, comes back from the main thread
// unchanged, so the caller sees what the wrapped adapter answered.
std::optional<std::filesystem::path> ThreadAwareOSAdapter::get_associated_application(const std::string& extension) {
    return _carry([&] { return adapter_.get_associated_application(extension); });
}

void ThreadAwareOSAdapter::shell_start(const std::string& file_or_url) {
    return _carry([&] { return adapter_.shell_start(file_or_url); });
}

void ThreadAwareOSAdapter::attach_to_email(Document& doc) {
    return _carry([&] { return adapter_.attach_to_email(doc); });
}

bool ThreadAwareOSAdapter::checkin_dialog(Document& doc) {
    // On the calling thread: the question is carried, the check-in that follows is not.
    return adapter_.checkin_dialog(doc);
}

void ThreadAwareOSAdapter::reveal(const std::filesystem::path& path) {
    return _carry([&] { return adapter_.reveal(path); });
}

void ThreadAwareOSAdapter::reveal_app_data_folder() {
    return _carry([&] { return adapter_.reveal_app_data_folder(); });
}

// The default for `reveal` belongs to the declaration the caller sees, so a call through a base
// OSAdapter reference uses the base's default rather than this header's.
std::filesystem::path ThreadAwareOSAdapter::save_locally(const std::filesystem::path& path, bool reveal) {
    return _carry([&] { return adapter_.save_locally(path, reveal); });
}

bool ThreadAwareOSAdapter::move_to_trash(const std::filesystem::path& path) {
    return _carry([&] { return adapter_.move_to_trash(path); });
}

// `buttons` is passed on as given. An explicitly empty list reaches the wrapped adapter empty; the
// header's default applies only when the argument is left out.
void ThreadAwareOSAdapter::alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
    return _carry([&] { return adapter_.alert(title, message, buttons); });
}

void ThreadAwareOSAdapter::notify(const std::string& title, const std::string& subtitle, const std::string& message, const std::map<std::string, std::string>& data) {
    return _carry([&] { return adapter_.notify(title, subtitle, message, data); });
}

bool ThreadAwareOSAdapter::prompt(const std::string& title, const std::string& message, const std::string& yes, const std::string& no) {
    return _carry([&] { return adapter_.prompt(title, message, yes, no); });
}

std::string ThreadAwareOSAdapter::dialog(const std::string& title, const std::string& message, const std::vector<std::pair<std::string, std::string>>& choices) {
    return _carry([&] { return adapter_.dialog(title, message, choices); });
}

std::optional<Credentials> ThreadAwareOSAdapter::prompt_for_credentials(const std::string& caption, const std::string& message) {
    return _carry([&] { return adapter_.prompt_for_credentials(caption, message); });
}

std::filesystem::path ThreadAwareOSAdapter::documents_store_path() {
    // Even this plain path query is carried, so the wrapped adapter's lookups run on the main
    // thread like every other carried call.
    return _carry([&] { return adapter_.documents_store_path(); });
}

std::filesystem::path ThreadAwareOSAdapter::readonly_documents_store_path() {
    return _carry([&] { return adapter_.readonly_documents_store_path(); });
}

Json ThreadAwareOSAdapter::proxy_settings() {
    return _carry([&] { return adapter_.proxy_settings(); });
}

void ThreadAwareOSAdapter::store_proxy_credentials(const std::string& netloc, const std::string& username, const std::string& password) {
    return _carry([&] { return adapter_.store_proxy_credentials(netloc, username, password); });
}

std::optional<std::pair<std::string, std::string>> ThreadAwareOSAdapter::load_proxy_credentials(const std::string& netloc) {
    return _carry([&] { return adapter_.load_proxy_credentials(netloc); });
}

// The result is a move-only unique_ptr, so carry must move the object made on the main thread back
// to the caller, who then owns it.
std::unique_ptr<UserSystemSettings> ThreadAwareOSAdapter::settings(const std::string& key_path) {
    return _carry([&] { return adapter_.settings(key_path); });
}

}  // namespace tessark::darwin
