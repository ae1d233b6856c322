// The window base: class registration, creation and message dispatch.
#include "win32/window.h"

#include <exception>
#include <stdexcept>
#include <system_error>

#include "tessark/base/log.h"

namespace tessark::win32 {

namespace {
// COLOR_WINDOW as the brush value itself, not COLOR_WINDOW + 1.
constexpr INT_PTR BACKGROUND_BRUSH = 5;
}  // namespace

void raise_last_error(const char* operation, DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category(), operation);
}

Window::Window(Window* parent_window, HINSTANCE instance)
    : parent(parent_window), hinstance(instance ? instance : GetModuleHandleW(nullptr)) {}

Window::~Window() {
    // A window that outlives its object must not reach it any more.
    if (hwnd && IsWindow(hwnd) && own_class()) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
}

void Window::register_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = &Window::_static_proc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hinstance;
    wc.hIcon = nullptr;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(BACKGROUND_BRUSH);
    wc.lpszMenuName = menu_name ? menu_name->c_str() : nullptr;
    wc.lpszClassName = class_name.c_str();
    wc.hIconSm = nullptr;
    if (RegisterClassExW(&wc) != 0) return;
    const DWORD error = GetLastError();
    // The class procedure finds the window object through the window itself, so a class that
    // this base registered earlier in the process serves every later object of the same class.
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (error == ERROR_CLASS_ALREADY_EXISTS && GetClassInfoExW(hinstance, class_name.c_str(), &existing) &&
        existing.lpfnWndProc == &Window::_static_proc)
        return;
    throw std::runtime_error("Could not register window class: " + std::to_string(error));
}

HWND Window::create(DWORD window_style, int x, int y, int width, int height) {
    HWND parent_hwnd = parent ? parent->hwnd : nullptr;
    hwnd = CreateWindowExW(0, class_name.c_str(), window_name ? window_name->c_str() : nullptr, window_style, x, y,
                           width, height, parent_hwnd, hmenu, hinstance, own_class() ? this : nullptr);
    if (!hwnd) logger().error("CreateWindow failed: %d", static_cast<int>(GetLastError()));
    return hwnd;
}

LRESULT CALLBACK Window::_static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Window*>(create->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Messages sent during creation already see the handle.
        if (self) self->hwnd = hwnd;
    }
    auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
    return self->window_proc(hwnd, msg, wparam, lparam);
}

LRESULT Window::window_proc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto handler = message_map_.find(msg);
    if (handler == message_map_.end()) return DefWindowProcW(window, msg, wparam, lparam);
    // A copy: a handler may replace the map's entry (or end the object's window) meanwhile.
    Handler call = handler->second;
    try {
        call(wparam, lparam);
    } catch (...) {
        log::Extra extra;
        extra.stack = true;
        extra.exception = log::describe_exception(std::current_exception());
        logger().error_extra(std::move(extra), "Exception in WindowProc callback function");
    }
    return 0;
}

}  // namespace tessark::win32
