// The Windows entry: single instance, hand-over, composition, sync poller and message loop.
#include "win32/application.h"

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "tessark/base/app_data.h"
#include "tessark/base/crash.h"
#include "tessark/base/i18n.h"
#include "tessark/flow/controller.h"
#include "tessark/flow/diagnostic_report.h"
#include "tessark/net/logging_setup.h"
#include "tessark/base/log.h"
#include "tessark/base/osutils.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"
#include "win32/com/apartment.h"
#include "win32/com/com_error.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/os_adapter.h"

namespace tessark::win32 {

Arguments parse_arguments(const std::vector<std::string>& args) {
    Arguments out;
    std::size_t first = 0;
    if (!args.empty() && args[0] == "-d") {
        out.debug = true;
        first = 1;
    }
    // The diagnose branch returns at once, so a request is never set alongside it.
    if (first < args.size() && args[first] == DIAGNOSE_OPTION) {
        out.diagnose = true;
        if (first + 1 < args.size()) out.diagnose_url = args[first + 1];
        return out;
    }
    if (first < args.size()) out.request = args[first];
    return out;
}

bool print_to_console(const std::string& text) {
    // Windows consoles take UTF-16; pipes and files get the UTF-8 bytes with CRLF line ends.
    std::string crlf;
    // Each "\n" gets a "\r" in front, so "a\nb" becomes "a\r\nb".
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out && out != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(out);
        // Redirected output (a file or a pipe) takes the raw UTF-8 bytes; a console handle, or no
        // handle at all, falls through to the parent's console.
        if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
            DWORD written = 0;
            return WriteFile(out, crlf.data(), static_cast<DWORD>(crlf.size()), &written, nullptr) != FALSE;
        }
    }
    // ERROR_ACCESS_DENIED means the process is already attached to a console, which is then used
    // as it is.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return false;
    // CONOUT$ opens the attached console's screen buffer even when the process's standard output
    // handle does not point to it.
    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return false;
    const std::wstring wide = unicode::widen(crlf);
    DWORD written = 0;
    const BOOL ok = WriteConsoleW(console, wide.c_str(), static_cast<DWORD>(wide.size()), &written, nullptr);
    CloseHandle(console);
    return ok != FALSE;
}

std::string handover_text(const std::string& argument) {
    const std::wstring wide = unicode::widen(argument);
    // With a zero-length buffer GetFullPathNameW returns the size needed including the NUL; the
    // second call returns the length without it, so the resize drops the terminator. When the
    // first call fails (0), the argument is used unchanged.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    if (size > 0) {
        size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
        full.resize(size);
    } else {
        full = wide;
    }
    return std::string(HANDOVER_PREFIX) + unicode::narrow(full);
}

bool send_handover(HWND hwnd, const std::string& text, Sleeper& sleeper, double timeout) {
    std::wstring wide = unicode::widen(text);
    DWORD zero = 0;
    COPYDATASTRUCT data{};
    data.dwData = reinterpret_cast<ULONG_PTR>(&zero);
    // The byte count includes the NUL that std::wstring keeps after its data: "tk-open:a" is 9
    // characters, so 20 bytes.
    data.cbData = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    data.lpData = wide.data();
    DWORD_PTR answer = 0;
    // 30.0 seconds becomes 30000 ms; SendMessageTimeoutW returns zero on a failure or when the
    // receiver does not answer within that time.
    const auto milliseconds = static_cast<UINT>(timeout * 1000);
    if (!SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, milliseconds,
                             &answer)) {
        logger().warning("The running Tessark did not take the hand-over: %d", static_cast<int>(GetLastError()));
        return false;
    }
    try {
        // WM_COPYDATA returns only after the receiver has processed it, so the text is already
        // there when WMAPP_OPENDOCS arrives.
        post_message(hwnd, WMAPP_OPENDOCS, 0, 0, RETRY_POST_FIRST_PAUSE, sleeper);
    } catch (const std::system_error& error) {
        logger().warning("The hand-over could not be announced: %s", error.what());
        return false;
    }
    return true;
}

HWND find_main_window(Sleeper& sleeper, double timeout) {
    // The lookup runs before the timeout test, so there is one more lookup at the limit: with 10 s
    // and 0.25 s pauses that is 41 lookups and 40 pauses. Only the pauses count as waited time.
    for (double waited = 0;; waited += FIND_WINDOW_PAUSE) {
        if (HWND hwnd = FindWindowW(L"Tessark", L"Tessark")) return hwnd;
        if (waited >= timeout) return nullptr;
        sleeper.sleep(FIND_WINDOW_PAUSE);
    }
}

int run_message_loop(const std::function<void()>& sync, SyncSchedule& schedule) {
    MSG msg{};
    for (;;) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW returns 0 for WM_QUIT, whose wParam holds the code given to PostQuitMessage,
        // and -1 on error.
        if (got == 0) return static_cast<int>(msg.wParam);
        if (got < 0) return -1;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        // The pass runs after the tick's own dispatch and is started only from this loop; ticks
        // that other message loops dispatch, such as a dialog's, do not start one.
        if (msg.message != WMAPP_SYNCDOCS || !schedule.due()) continue;
        try {
            sync();
        } catch (...) {
            log::Extra extra;
            extra.stack = true;
            extra.exception = log::describe_exception(std::current_exception());
            logger().error_extra(std::move(extra), "Exception in the synchronisation pass");
        }
        // done() runs even after an exception, so the next pass waits a full interval from the end
        // of this one.
        schedule.done();
    }
}

void PollerRest::set(std::optional<double> seconds) {
    {
        // A negative value is clamped to 0, which makes work due now. set(2.5) puts the due time
        // 2.5 s from now, and nullopt removes it.
        std::lock_guard lock(mutex_);
        if (seconds)
            due_ = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(std::max(0.0, *seconds)));
        else
            due_.reset();
    }
    // Notifying after the lock is released lets the woken poller take the mutex at once.
    changed_.notify_all();
}

void PollerRest::wait() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The due time is not cleared once reached, so later waits return at once until set()
        // moves it. The initial due_ is the clock's epoch, already past, so the first wait returns
        // at once.
        if (due_ && std::chrono::steady_clock::now() >= *due_) break;
        resting_ = true;
        // The loop re-checks after every wake-up, which covers spurious wake-ups and a set() that
        // moved the due time later or cleared it.
        if (due_)
            changed_.wait_until(lock, *due_);
        else
            changed_.wait(lock);
    }
    resting_ = false;
}

bool PollerRest::resting() const {
    // mutex_ is mutable so that this const reader can lock it.
    std::lock_guard lock(mutex_);
    return resting_;
}

// The shared_ptr copied into the thread keeps the PollerRest alive for as long as the thread runs,
// whatever its other owners do.
SyncPoller::SyncPoller(HWND hwnd, double interval, Sleeper& sleeper, Notice on_failing, PostFunction post,
                       std::shared_ptr<PollerRest> rest) {
    // The thread outlives this object (it is not waited for): it holds copies only.
    std::thread([hwnd, interval, &sleeper, on_failing = std::move(on_failing), post = std::move(post),
                 rest = std::move(rest)] { run(hwnd, interval, sleeper, on_failing, post, rest.get()); })
        .detach();
}

void SyncPoller::run(HWND hwnd, double interval, Sleeper& sleeper, const Notice& on_failing, const PostFunction& post,
                     PollerRest* rest) {
    int failures = 0;
    for (;;) {
        try {
            // A successful post resets the failure count; the thread then sleeps for the interval
            // and, when it has a rest, waits until work is due.
            post_message(hwnd, WMAPP_SYNCDOCS, 0, 0, RETRY_POST_FIRST_PAUSE, sleeper, post);
            failures = 0;
            sleeper.sleep(interval);
            if (rest) rest->wait();
            continue;
        } catch (const std::system_error& error) {
            // ERROR_INVALID_WINDOW_HANDLE means the window was destroyed, and it is the only error
            // that ends the thread.
            if (error.code().value() == ERROR_INVALID_WINDOW_HANDLE) {
                logger().info("SyncPoller#run() -> the window has gone");
                return;
            }
            ++failures;
            logger().warning("SyncPoller#run() -> %s (failure %d in a row)", error.what(), failures);
        }
        // The test is for equality, so the notice runs on the fifth failure in a row only.
        // Failures 6, 7 and later do not repeat it, and after a successful post the count restarts
        // from 0.
        if (failures == POLL_FAILURES_BEFORE_NOTICE && on_failing) {
            try {
                on_failing();
            } catch (const std::exception& error) {
                logger().warning("SyncPoller#run() notice failed: %s", error.what());
            }
        }
        // Failed posts are retried after POLL_RETRY_PAUSE instead of the tick interval.
        sleeper.sleep(POLL_RETRY_PAUSE);
    }
}

namespace {

template <std::size_t N>
void _copy(wchar_t (&target)[N], const std::string& text) {
    const std::wstring wide = unicode::widen(text);
    // wcsncpy copies at most N-1 characters and zero-fills the rest. The last element is set
    // explicitly because a text of N-1 or more characters leaves no terminator. szInfo holds 256
    // characters, so a longer message keeps its first 255.
    std::wcsncpy(target, wide.c_str(), N - 1);
    target[N - 1] = L'\0';
}

// The balloon that tells the user that synchronisation stalls. Shell_NotifyIconW may be called
// from the poller's thread; the window's own thread is the one that does not answer.
SyncPoller::Notice sync_stalled_notice(const MainWindow& window) {
    // The icon data and the notify function are copied into the lambda when it is made, so running
    // it on the poller's thread reads nothing from the window object.
    return [icon = window.icon_data(), notify = window.shell_notify] {
        logger().error("The synchronisation ticks cannot reach the main window.");
        NOTIFYICONDATAW balloon = icon;
        // NIF_INFO makes Shell_NotifyIconW show the szInfo fields as a balloon; NIM_MODIFY changes
        // the icon added earlier instead of adding a new one.
        balloon.uFlags |= NIF_INFO;
        _copy(balloon.szInfoTitle, _("Tessark"));
        _copy(balloon.szInfo, _("Tessark cannot start the synchronisation of your documents right now. It keeps "
                                "trying; if your saved changes do not reach the server, quit Tessark and start "
                                "it again."));
        balloon.dwInfoFlags = NIIF_WARNING;
        notify(NIM_MODIFY, &balloon);
    };
}

// A second instance's word to the user when the running Tessark does not take its request.
void tell_no_answer() {
    const std::string text = _("The running Tessark does not answer, so it could not take this request. Wait a moment "
                               "and try again; if it still does not answer, end Tessark in the Task Manager and start "
                               "it again.");
    // There is no owner window because the second-instance path builds none; MB_SETFOREGROUND
    // brings the box to the front.
    MessageBoxW(nullptr, unicode::widen(text).c_str(), L"Tessark", MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace

// ---- Application --------------------------------------------------------------------------------

Application::Application(std::vector<std::string> args, Clock& clock, Sleeper& sleeper)
    : arguments_(parse_arguments(args)), clock_(clock), sleeper_(sleeper) {
    debug = arguments_.debug;
}

Application::~Application() {
    // The window refers to the controller, the controller to the adapter, the adapter to the
    // window: undone in reverse order.
    if (window) window->tk_controller = nullptr;
    // Resetting these in the body also ends them before apartment_, which would otherwise be
    // destroyed first by member order.
    tk_controller.reset();
    os_adapter.reset();
    window.reset();
}

void Application::init_controller(MainWindow& main_window) {
    os_adapter = std::make_unique<OSAdapter>(main_window, sleeper_);
    tk_controller = std::make_unique<Controller>(os_adapter->documents_store_path(), *os_adapter, clock_, sleeper_);
    main_window.tk_controller = tk_controller.get();
    // The window knows the controller before the start's work, whose dialogs it may own.
    tk_controller->start();
    // Documents an editor still holds go on being edited; only the others are announced.
    tk_controller->adopt_editors();
    tk_controller->announce_checked_out();
}

bool Application::process_args(HWND hwnd, bool tell_user) {
    if (!arguments_.request) return true;
    // A null hwnd skips the hand-over and counts as a failure. In the first instance the window
    // belongs to the calling thread, so its window procedure handles the WM_COPYDATA directly,
    // without a wait.
    if (hwnd && send_handover(hwnd, handover_text(*arguments_.request), sleeper_, handover_timeout)) return true;
    if (tell_user) tell_no_answer();
    return false;
}

int Application::run() {
    // Diagnose mode is chosen before the mutex is touched, so it works beside a running instance.
    if (arguments_.diagnose) return _run_diagnose();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, MUTEX_NAME);
    // The error is read right after CreateMutexW because any later call may overwrite it;
    // ERROR_ALREADY_EXISTS together with a valid handle marks a second instance.
    const DWORD error = GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS) {
        // A failure of the second instance is written where the first one writes its own.
        crash::install_crash_handler(app_data_dir());
        // Without a request there is no window lookup: process_args returns true and the instance
        // exits 0. A request that no window took exits 1.
        const bool handed = process_args(arguments_.request ? find_main_window(sleeper_) : nullptr, true);
        CloseHandle(mutex);
        return handed ? 0 : 1;
    }
    // A failed CreateMutexW (null handle) also takes the first-instance path.
    return _run_first_instance(mutex);
}

int Application::_run_first_instance(HANDLE mutex) {
    setup_logging();
    logger().info("Tessark %s - logging initialized.", version());
    if (!mutex) logger().error("CreateMutexW failed: %d; running as the first instance", static_cast<int>(GetLastError()));
    create_user_specific_settings();
    // COM on the UI thread for the program's whole life: shell launches and the automation of
    // editors need its apartment.
    try {
        // A failure to initialise COM is logged, and startup continues without the apartment.
        apartment_ = std::make_unique<com::Apartment>();
    } catch (const com::ComError& failure) {
        logger().error("COM could not be initialised on the UI thread: %s", failure.what());
    }
    APTTYPE apartment_type{};
    APTTYPEQUALIFIER qualifier{};
    if (SUCCEEDED(CoGetApartmentType(&apartment_type, &qualifier)))
        logger().info("UI thread apartment: %s", apartment_type == APTTYPE_STA || apartment_type == APTTYPE_MAINSTA
                                                      ? "single-threaded"
                                                      : "other");

    window = std::make_unique<MainWindow>(nullptr, GetModuleHandleW(nullptr));
    window->register_class();
    window->create(WS_OVERLAPPED | WS_SYSMENU, 0, 0);
    // If the window cannot be created, the program ends with 1 before any controller is built.
    if (!window->hwnd) {
        if (mutex) CloseHandle(mutex);
        return 1;
    }
    UpdateWindow(window->hwnd);
    window->do_create_icon();
    init_controller(*window);
    // The first instance hands its own argument to its own window, the same way a second instance
    // would; the result is ignored and no message box is shown.
    process_args(window->hwnd);
    if (debug) logger().info("Debug mode requested; no interactive debugger is built in.");
    // Without documents in work or retries to come, the ticks rest until a request is handled.
    auto rest = std::make_shared<PollerRest>();
    // The callback holds its own copy of the shared rest and reaches the controller through this,
    // so the next due time is also updated after requests are handled.
    window->after_requests = [this, rest] { rest->set(tk_controller->next_pass_in()); };
    // Constructing the poller starts its detached thread, which ticks until the window is
    // destroyed; the local object itself holds nothing.
    SyncPoller poller(window->hwnd, SYNC_INTERVAL, sleeper_, sync_stalled_notice(*window), post_message_raw, rest);
    SyncSchedule schedule(clock_);
    // The pass lambda captures rest by reference, which stays valid because the loop returns
    // before rest goes out of scope.
    const int code = run_message_loop(
        [this, &rest] {
            // A Quit during the pass (from a dialog it shows) waits for its end.
            MainWindow::Busy pass(*window);
            tk_controller->sync_all();
            // After each pass the poller learns when the next pass has work, so it can rest while
            // there is none.
            rest->set(tk_controller->next_pass_in());
        },
        schedule);
    logger().info("Message loop ended.");
    // The mutex is held for the whole loop, so instances started meanwhile take the
    // second-instance path.
    if (mutex) CloseHandle(mutex);
    return code;
}

int Application::_run_diagnose() {
    // No log set-up: the running program owns "debug.log". Nothing here asks the user; the
    // adapter is built on a window object that is never created, for the settings, the proxy
    // configuration and the stored proxy credentials only.
    MainWindow settings_only(nullptr, GetModuleHandleW(nullptr));
    OSAdapter adapter(settings_only, sleeper_);
    try {
        diagnostics::ReportOptions options;
        options.data_dir = app_data_dir();
        options.output_dir = diagnostics::default_output_dir();
        options.url = arguments_.diagnose_url;
        options.clock = &clock_;
        auto documents = diagnostics::read_documents(adapter.documents_store_path(), sleeper_);
        auto result = diagnostics::create_report(adapter, documents, options);
        // The output is the report path, a blank line and the summary; the exit code is 0 on
        // success and 1 when the error text is printed.
        print_to_console(unicode::path_to_utf8(result.path) + "\n\n" + result.summary);
        return 0;
    } catch (const std::exception& error) {
        print_to_console(std::string("The diagnostic report could not be written: ") + error.what() + "\n");
        return 1;
    }
}

int run_application(int, char**) {
    int count = 0;
    // argc and argv are not used: the command line is read again as UTF-16 so that non-ASCII
    // arguments survive, and index 0, the program path, is skipped. LocalFree releases the array
    // that CommandLineToArgvW allocated; if that call fails, the argument list is empty.
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) args.push_back(unicode::narrow(wide[i]));
    if (wide) LocalFree(wide);
    Application application(std::move(args));
    return application.run();
}

}  // namespace tessark::win32
