// The Windows entry: single instance, hand-over, composition, sync poller and message loop.
#include "win32/application.h"

#include <shellapi.h>

#include <exception>
#include <thread>

#include "tessark/flow/controller.h"
#include "tessark/net/error_reports.h"
#include "tessark/base/log.h"
#include "tessark/base/osutils.h"
#include "tessark/base/settings.h"
#include "tessark/base/util/unicode.h"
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
    if (first < args.size()) out.request = args[first];
    return out;
}

std::string handover_text(const std::string& argument) {
    const std::wstring wide = unicode::widen(argument);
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

void send_handover(HWND hwnd, const std::string& text, Sleeper& sleeper) {
    std::wstring wide = unicode::widen(text);
    DWORD zero = 0;
    COPYDATASTRUCT data{};
    data.dwData = reinterpret_cast<ULONG_PTR>(&zero);
    data.cbData = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
    data.lpData = wide.data();
    SendMessageW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    post_message(hwnd, WMAPP_OPENDOCS, 0, 0, RETRY_POST_FIRST_PAUSE, sleeper);
}

HWND find_main_window(Sleeper& sleeper, double timeout) {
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
        if (got == 0) return static_cast<int>(msg.wParam);
        if (got < 0) return -1;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (msg.message != WMAPP_SYNCDOCS || !schedule.due()) continue;
        try {
            sync();
        } catch (...) {
            log::Extra extra;
            extra.stack = true;
            extra.exception = log::describe_exception(std::current_exception());
            logger().error_extra(std::move(extra), "Exception in the synchronisation pass");
        }
        schedule.done();
    }
}

SyncPoller::SyncPoller(HWND hwnd, double interval, Sleeper& sleeper) : interval_(interval), sleeper_(sleeper) {
    // The thread outlives this object (it is not waited for): it holds copies only.
    std::thread([hwnd, interval, &sleeper] { _poll(hwnd, interval, sleeper); }).detach();
}

void SyncPoller::run(HWND hwnd) { _poll(hwnd, interval_, sleeper_); }

void SyncPoller::_poll(HWND hwnd, double interval, Sleeper& sleeper) {
    try {
        for (;;) {
            post_message(hwnd, WMAPP_SYNCDOCS, 0, 0, RETRY_POST_FIRST_PAUSE, sleeper);
            sleeper.sleep(interval);
        }
    } catch (const std::exception& error) {
        logger().warning("SyncPoller#run() -> %s", error.what());
    }
}

// ---- Application --------------------------------------------------------------------------------

Application::Application(std::vector<std::string> args, Clock& clock, Sleeper& sleeper)
    : arguments_(parse_arguments(args)), clock_(clock), sleeper_(sleeper) {
    debug = arguments_.debug;
}

Application::~Application() {
    // The window refers to the controller, the controller to the adapter, the adapter to the
    // window: undone in reverse order.
    if (window) window->tk_controller = nullptr;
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
}

void Application::process_args(HWND hwnd) {
    if (!arguments_.request || !hwnd) return;
    send_handover(hwnd, handover_text(*arguments_.request), sleeper_);
}

int Application::run() {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, MUTEX_NAME);
    const DWORD error = GetLastError();
    if (mutex && error == ERROR_ALREADY_EXISTS) {
        process_args(arguments_.request ? find_main_window(sleeper_) : nullptr);
        CloseHandle(mutex);
        return 0;
    }
    return _run_first_instance(mutex);
}

int Application::_run_first_instance(HANDLE mutex) {
    setup_logging();
    logger().info("Tessark %s - logging initialized.", version());
    if (!mutex) logger().error("CreateMutexW failed: %d; running as the first instance", static_cast<int>(GetLastError()));
    create_user_specific_settings();

    window = std::make_unique<MainWindow>(nullptr, GetModuleHandleW(nullptr));
    window->register_class();
    window->create(WS_OVERLAPPED | WS_SYSMENU, 0, 0);
    if (!window->hwnd) {
        if (mutex) CloseHandle(mutex);
        return 1;
    }
    UpdateWindow(window->hwnd);
    window->do_create_icon();
    init_controller(*window);
    process_args(window->hwnd);
    if (debug) logger().info("Debug mode requested; no interactive debugger is built in.");
    SyncPoller poller(window->hwnd, SYNC_INTERVAL, sleeper_);
    SyncSchedule schedule(clock_);
    const int code = run_message_loop([this] { tk_controller->sync_all(); }, schedule);
    logger().info("Message loop ended.");
    if (mutex) CloseHandle(mutex);
    return code;
}

int run_application(int, char**) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) args.push_back(unicode::narrow(wide[i]));
    if (wide) LocalFree(wide);
    Application application(std::move(args));
    return application.run();
}

}  // namespace tessark::win32
