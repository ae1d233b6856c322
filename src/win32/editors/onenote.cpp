// OneNote's monitor: version and type-library test before the start, the search for OneNote's
// process, and the open-sections test through the notebook hierarchy.
#include "win32/editors/onenote.h"

#include <oleauto.h>

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/util/unicode.h"
#include "win32/com/bstr.h"
#include "win32/com/com_error.h"
#include "win32/com/dispatch.h"

namespace tessark::win32::editors::onenote {

namespace fs = std::filesystem;
namespace wcom = ::tessark::win32::com;

namespace {

// Builds the debug text of a path list as a bracketed, comma-separated list of quoted paths: {"a",
// "b"} gives "['a', 'b']", and an empty list gives "[]".
std::string path_list(const std::vector<std::string>& paths) {
    std::string text = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? ", '" : "'") + paths[i] + "'";
    return text + "]";
}

// An empty first path never matches. A process whose image path could not be read, or a missing
// executable passed as an empty path, is never taken for OneNote. The native strings are compared
// exactly, with no case folding or normalisation.
bool same_path(const fs::path& a, const fs::path& b) { return !a.empty() && a.native() == b.native(); }

}  // namespace

std::optional<double> file_version(const fs::path& executable) {
    std::wstring path = executable.wstring();
    DWORD ignored = 0;
    // A size of zero means the executable has no version resource or cannot be read. The caller
    // then keeps its default version of 0.0 and the 2013 defaults.
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    // The high word is the major version and the low word the minor, scaled into the fraction.
    // Major 16 and minor 0 give 16.0. Major 14 and minor 1 give 14 + 1/65536, which is below 15
    // and so picks the 2010 class.
    return HIWORD(info->dwFileVersionMS) + LOWORD(info->dwFileVersionMS) / 65536.0;
}

std::string version_text(double version) {
    // Whole numbers keep one decimal, so 16 shows as "16.0" and an unread version as "0.0". Other
    // values use fmt's default shortest form.
    if (version == std::floor(version)) return fmt::format("{:.1f}", version);
    return fmt::format("{}", version);
}

LaunchResult EditorProcess::pre_open_document() {
    if (executable) {
        if (auto read = file_version(*executable)) {
            version = *read;
            // Below 15, both the automation class and the hierarchy namespace switch to the 2010
            // ones. An unreadable version leaves the 2013 defaults in place.
            if (version < 15) {
                app_name = APP_NAME_2010;
                ns = ::tessark::onenote::NAMESPACE_2010;
            }
        }
    }
    // The type library must load before anything is started. Without it the launch ends in an
    // alert and an error, and OneNote is not started by this monitor.
    onenote = get_com_module();
    if (!onenote) {
        os_adapter.alert(_("Unsupported version"),
                         fill(_("This version of OneNote is currently not supported.\nDetected version: {version}"),
                              {{"version", version_text(version)}}));
        return LaunchResult::error();
    }
    // Taken before the start. It tells find_process whether the process the shell starts may be
    // trusted, or whether the section may be handed to an instance that is already running.
    was_running_before = check_if_running();
    return LaunchResult::ok();
}

wcom::ComPtr<ITypeLib> EditorProcess::get_com_module() {
    GUID library{};
    CLSIDFromString(unicode::widen(CLSID).c_str(), &library);
    wcom::ComPtr<ITypeLib> loaded;
    HRESULT hr = LoadRegTypeLib(library, MAJVER, MINVER, 0, loaded.put());
    // A library file that is missing at the first try (being installed or repaired) is
    // looked for once more.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
        hr = LoadRegTypeLib(library, MAJVER, MINVER, 0, loaded.put());
    if (FAILED(hr)) {
        // The failing HRESULT is logged in hex, and a null pointer tells pre_open_document that
        // the library is missing.
        logger().info("Error getting typelib module. %s", wcom::hresult_hex(static_cast<std::uint32_t>(hr)));
        return {};
    }
    return loaded;
}

// A process counts when its image path equals either the long or the short form of the executable.
// Processes of other users, or with an unreadable (empty) user, do not count.
bool EditorProcess::check_if_running() {
    ProcessInspector& inspector = services_.processes();
    std::string user = inspector.current_user();
    for (const ProcessInfo& info : inspector.processes()) {
        if (!(same_path(info.executable, executable.value_or(fs::path())) ||
              same_path(info.executable, short_executable)))
            continue;
        if (!info.user.empty() && info.user == user) return true;
    }
    return false;
}

bool EditorProcess::find_process() {
    // The started process is trusted only when OneNote was not running before and the process
    // still runs. Otherwise the process that owns OneNote's main window is looked for, and it
    // replaces the watched process and id.
    if (!was_running_before && process && process->is_running()) {
        logger().info("onenote.EditorProcess#find_process() -> True [pid=%s].", std::to_string(process->pid()));
        return true;
    }
    logger().info("onenote.EditorProcess#find_process() process %s not running.",
                  pid ? std::to_string(*pid) : std::string("None"));
    HWND window = pid::find_window_retrying(services_.pauses(), L"Framework::CFrame", false);
    if (window == nullptr) return false;
    DWORD process_id = 0;
    // Zero means the window went away between being found and being asked for its owner.
    if (GetWindowThreadProcessId(window, &process_id) == 0) return false;
    auto found = services_.processes().open(process_id);
    if (!found) return false;
    process = std::move(found);
    pid = static_cast<long>(process_id);
    logger().info("onenote.EditorProcess#find_process() -> True [pid=%s].", std::to_string(process_id));
    return true;
}

bool EditorProcess::find_doc_process() {
    // The hierarchy is read only once a process was found. A failed hierarchy question counts as
    // not open here (on_error false), so the launch retries instead of succeeding on an error.
    bool found = find_process() && doc_in_open_files(false);
    logger().info(found ? "onenote.EditorProcess#find_doc_process() -> True"
                        : "onenote.EditorProcess#find_doc_process() -> False");
    return found;
}

std::vector<std::string> EditorProcess::open_documents_list() {
    // Each reading of the hierarchy waits HIERARCHY_PAUSE seconds first, through the monitor's
    // pause service.
    services_.pauses().sleep(HIERARCHY_PAUSE);
    wcom::Bstr xml;
    {
        // A fresh object for every question, let go of at once.
        wcom::Dispatch app = wcom::Dispatch::create(app_name);
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_BYREF | VT_BSTR;
        // The argument is a by-reference BSTR that points into xml. GetHierarchy therefore writes
        // the XML straight into xml, which outlives the Dispatch block below.
        out.pbstrVal = xml.put();
        app.call("GetHierarchy", "", HIERARCHY_SCOPE, wcom::Variant(out));
    }
    // section_paths answers absent for XML it cannot parse. That becomes a runtime_error, which
    // doc_in_open_files catches along with automation failures.
    auto paths = ::tessark::onenote::section_paths(xml.str(), ns);
    if (!paths) throw std::runtime_error("OneNote's hierarchy is not readable XML");
    return *paths;
}

bool EditorProcess::doc_in_open_files(bool on_error) {
    try {
        std::vector<std::string> docs = open_documents_list();
        logger().debug("onenote.EditorProcess->doc_in_open_files() docs=%s", path_list(docs));
        // The path is compared with each listed section as an exact UTF-8 string, so a difference
        // in case or form counts as not listed.
        std::string path = unicode::path_to_utf8(filename);
        for (const std::string& doc : docs)
            if (doc == path) return true;
        return false;
    } catch (const std::exception& error) {
        // Automation and system failures, and a hierarchy that cannot be read.
        logger().info("onenote.EditorProcess->doc_in_open_files() COMError=%s", error.what());
        // From is_open this is the default true, so a failed question keeps the section open. From
        // find_doc_process it is false.
        return on_error;
    }
}

bool EditorProcess::is_open() {
    // A process that no longer runs answers closed without asking OneNote.
    if (!is_alive()) return false;
    return doc_in_open_files();
}

}  // namespace tessark::win32::editors::onenote
