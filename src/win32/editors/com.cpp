// COMEditorProcess and COMTypesEditorProcess: creating the automation object, opening the
// document through it with retries while the application is busy, the window lookup, and the
// open-documents test with its rules for an application that is busy or gone.
#include "win32/editors/com.h"

#include "tessark/docs/document.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"

namespace tessark::win32::editors::com {

namespace {

// Reinterprets the bits without a range check, so a code such as 0x80000000 is recorded as
// -2147483648.
std::int32_t signed_code(std::uint32_t code) { return static_cast<std::int32_t>(code); }

}  // namespace

// Only E_EXCEPTION carries the server's exception information; any other code gets a null "info"
// beside its "winerror".
Json error_record(const ComError& error, const std::string& app_name, const std::string& member) {
    if (error.is_missing_member()) return Json{{"info", app_name + " has no member " + member}};
    Json info = nullptr;
    if (error.is(E_EXCEPTION)) {
        info = Json{{"source", error.source()},
                    {"description", error.description()},
                    {"scode", signed_code(error.scode())}};
    }
    return Json{{"winerror", signed_code(error.hresult())}, {"info", info}};
}

COMEditorProcess::COMEditorProcess(Document* doc, ::tessark::OSAdapter& os_adapter, std::optional<std::filesystem::path>,
                                   MonitorServices services)
    : doc(doc), os_adapter(os_adapter), services_(services) {
    // With a null doc the filename stays unset.
    if (doc) filename = doc->filename;
}

LaunchResult COMEditorProcess::launch() {
    Sleeper& sleeper = services_.pauses();
    // Creation is repeated only while the application answers that it is busy in an
    // input-synchronous call, up to CREATE_ATTEMPTS times with RETRY_PAUSE after each busy answer.
    // The loop stops as soon as app is set.
    for (int attempt = 1; attempt <= CREATE_ATTEMPTS && !app; ++attempt) {
        try {
            app = Dispatch::create(app_name());
        } catch (const ComError& error) {
            // Any other creation failure leaves launch as a ComError rather than as a launch
            // result.
            if (!error.is(E_CANTCALLOUT_ININPUTSYNCCALL)) throw;
            logger().info("COMEditorProcess#launch() %s is busy (%s)", app_name(), error.what());
            sleeper.sleep(RETRY_PAUSE);
        }
    }
    if (!app) return LaunchResult::error();

    std::string path = unicode::path_to_utf8(filename);
    Json last = Json::object();
    bool opened = false;
    // Unlike creation, every ComError of the open is retried, and the record of the last failure
    // is what the failed launch reports.
    for (int attempt = 1; attempt <= OPEN_ATTEMPTS && !opened; ++attempt) {
        try {
            open_document(path);
            opened = true;
        } catch (const ComError& error) {
            logger().info("COMEditorProcess#launch() open_document failed: %s", error.what());
            last = error_record(error, app_name(), "Open");
            sleeper.sleep(RETRY_PAUSE);
        }
    }
    if (!opened) return LaunchResult::error("open_document_failed", last);
    // Runs only after a successful open, so the window lookup inside it also records the process
    // that owns the window.
    show();
    return LaunchResult::ok();
}

void COMEditorProcess::show() {
    logger().info("Finding %s window.", unicode::narrow(window_classname()));
    if (HWND window = find_window(window_classname())) bring_window_to_top(window);
    // Visible is set even when no window was found.
    app.put("Visible", true);
}

ApplicationWindow find_application_window(Sleeper& sleeper, const std::wstring& window_classname) {
    // Up to WINDOW_ATTEMPTS lookups with WINDOW_PAUSE after each miss. With 10 and 1.0, the search
    // gives up after about ten seconds.
    for (int attempt = 1; attempt <= WINDOW_ATTEMPTS; ++attempt) {
        if (HWND window = FindWindowW(window_classname.c_str(), nullptr)) {
            ApplicationWindow found{window, std::nullopt};
            DWORD process_id = 0;
            // GetWindowThreadProcessId answers 0 when the window's thread cannot be read, and
            // process_id then stays absent.
            if (GetWindowThreadProcessId(window, &process_id) != 0) found.process_id = process_id;
            return found;
        }
        sleeper.sleep(WINDOW_PAUSE);
    }
    logger().warning("Could not find a window.");
    return {};
}

void raise_application_window(HWND window) {
    HWND foreground = GetForegroundWindow();
    if (foreground != nullptr && foreground == window) return;
    // Passing through topmost raises the window above all others, and the final not-topmost drops
    // the flag so the window does not stay pinned there. The size and position arguments are
    // ignored under SWP_NOSIZE | SWP_NOMOVE.
    for (HWND order : {HWND_NOTOPMOST, HWND_TOPMOST, HWND_NOTOPMOST})
        SetWindowPos(window, order, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

HWND COMEditorProcess::find_window(const std::wstring& window_classname) {
    ApplicationWindow found = find_application_window(services_.pauses(), window_classname);
    if (found.process_id) {
        // The pid is taken from the window even when the process cannot be opened below.
        pid = static_cast<long>(*found.process_id);
        // A process that has already gone leaves the watched one as it was.
        if (auto process = services_.processes().open(*found.process_id)) this->process = std::move(process);
    }
    return found.window;
}

void COMEditorProcess::bring_window_to_top(HWND window) { raise_application_window(window); }

bool COMEditorProcess::doc_in_open_files() {
    if (!app) return false;
    std::string path = unicode::path_to_utf8(filename);
    try {
        // The comparison is exact on the UTF-8 text, so a name the application reports in another
        // case or form does not match.
        for (const std::string& open : open_documents_list())
            if (open == path) return true;
        return false;
    } catch (const ComError& error) {
        // The application's server is gone: closed. Busy, an exception inside the
        // application, any other failure or a missing member: still open.
        logger().info("COMEditorProcess#doc_in_open_files() %s", error.what());
        return !error.is_server_gone();
    } catch (const UnexpectedAnswer& error) {
        logger().info("COMEditorProcess#doc_in_open_files() %s", error.what());
        // An answer of the wrong type counts as closed, unlike a ComError.
        return false;
    }
}

bool COMEditorProcess::is_alive() {
    if (!app) return false;
    try {
        // The Visible property is the answer itself, so a running but hidden application counts as
        // not alive.
        return app.get("Visible").to_bool();
    } catch (const ComError& error) {
        // An application whose server has ended is gone; one that fails the question otherwise
        // (busy, an exception inside it) is still running.
        logger().info("COMEditorProcess#is_alive() %s", error.what());
        return !error.is_server_gone();
    }
}

void DocumentsEditorProcess::show() {
    // Unlike the base show, this leaves Visible as the application has it.
    if (HWND window = find_window(window_classname())) bring_window_to_top(window);
}

void DocumentsEditorProcess::open_document(const std::string& filename) { app.call("Open", filename); }

std::vector<std::string> DocumentsEditorProcess::open_documents_list() {
    Dispatch documents(app.get("Documents"));
    std::int64_t count = documents.get("Count").to_int();
    std::vector<std::string> paths;
    // Items are numbered from 1, so a Count of 0 gives an empty list.
    for (std::int64_t i = 1; i <= count; ++i) {
        Dispatch document(documents.call("Item", static_cast<long>(i)));
        Variant name = document.get("FullName");
        // A name of another type ends the whole listing with UnexpectedAnswer, which
        // doc_in_open_files treats as closed.
        if (name.type() != VT_BSTR) throw UnexpectedAnswer("FullName is not a text");
        paths.push_back(name.to_string());
    }
    return paths;
}

COMTypesEditorProcess::COMTypesEditorProcess(Document& doc, ::tessark::OSAdapter& os_adapter,
                                             std::optional<std::filesystem::path> executable, MonitorServices services)
    : pid::PIDEditorProcess(doc, os_adapter, std::move(executable), services) {}

LaunchResult COMTypesEditorProcess::launch() {
    try {
        // A single creation attempt, without the busy retries that COMEditorProcess makes.
        app = Dispatch::create(app_name());
    } catch (const ComError& error) {
        logger().error("Could not create COM object. %s", error.what());
        return LaunchResult::error();
    }
    logger().info("Created COM object %s", app_name());
    try {
        open_document_through_app();
    } catch (const ComError& error) {
        logger().error("Could not open document. %s", error.what());
        // The failure's message travels in the launch result as a JSON text.
        return LaunchResult::error("open_document_failed", Json(std::string(error.what())));
    }
    show();
    logger().info("COMTypesEditorProcess#launch() -> ok");
    return LaunchResult::ok();
}

}  // namespace tessark::win32::editors::com
