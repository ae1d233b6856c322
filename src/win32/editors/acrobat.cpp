// Acrobat: the choice between Pro and Reader mode, Pro's AVDoc automation, and the Reader
// mode's start through the shell.
#include "win32/editors/acrobat.h"

#include <shellapi.h>

#include <system_error>

#include "tessark/docs/document.h"
#include "tessark/base/log.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"
#include "win32/platform/registry_settings.h"

namespace tessark::win32::editors::acrobat {

namespace fs = std::filesystem;

void ProEditorProcess::open_document_through_app() {
    app.call("Open", unicode::path_to_utf8(filename), "");
    app.call("BringToFront");
}

bool ProEditorProcess::is_open() {
    if (!app) return false;
    for (int attempt = 1; attempt <= IS_VALID_ATTEMPTS; ++attempt) {
        try {
            return app.call("IsValid").to_bool();
        } catch (const com::ComError& error) {
            if (!error.is_missing_member()) {
                // As for the other automation monitors: a server that is gone means closed,
                // any other failure (busy, an exception inside Acrobat) still open.
                logger().info("acrobat.ProEditorProcess#is_open() %s", error.what());
                return !error.is_server_gone();
            }
            services_.pauses().sleep(IS_VALID_PAUSE);
        }
    }
    return false;
}

void ReaderEditorProcess::open_document() {
    HANDLE handle = nullptr;
    pid = pid::shell_open_document(filename, &handle);
    if (handle != nullptr) {
        if (started_handle_ != nullptr) CloseHandle(started_handle_);
        started_handle_ = handle;
    }
    logger().info("acrobat.ReaderEditorProcess#open_document() -> [ok, pid=%d]", pid.value_or(0));
}

bool EditorProcess::is_acrobat_pro() {
    // A 64-bit Acrobat writes its installer key into the native view, a 32-bit one on 64-bit
    // Windows into the 32-bit view; the native view wins when both have one.
    std::string code;
    std::unique_ptr<RegistrySettings> views[] = {SystemSettings(INSTALLER_KEY), SystemSettings32(INSTALLER_KEY)};
    for (const auto& key : views) {
        auto value = key->get("ProductCode");
        if (!value) continue;
        if (const auto* text = std::get_if<std::string>(&*value)) code = *text;
        break;
    }
    if (code == PRO_PRODUCT_CODE) return true;
    if (code != READER_PRODUCT_CODE) logger().warning("Unknown Acrobat product code: %s.", code);
    return false;
}

EditorProcess::EditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter, std::optional<fs::path> executable,
                             MonitorServices services) {
    filename = doc.filename;
    if (is_acrobat_pro())
        editor_process = std::make_unique<ProEditorProcess>(doc, os_adapter, std::move(executable), services);
    else
        editor_process = std::make_unique<ReaderEditorProcess>(doc, os_adapter, std::move(executable), services);
}

}  // namespace tessark::win32::editors::acrobat
