#pragma once
// The base of the program's windows: registers a window class whose procedure reaches the
// window object, creates the window, and dispatches each message to the handler the object
// entered for that message id in its message map. No error of a handler escapes into the
// system's message dispatch: it is logged, reported, and the message is answered 0.
#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tessark::win32 {

class Window {
public:
    using Handler = std::function<void(WPARAM, LPARAM)>;

    // hinstance null: the executable's module handle.
    explicit Window(Window* parent = nullptr, HINSTANCE hinstance = nullptr);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Registers the window class unless this base has already registered it in the process
    // (one class serves every object of it); throws std::runtime_error "Could not register
    // window class: <error>" when the system refuses (a name taken by a class of another
    // procedure, for one).
    void register_class();
    // Creates the window; its handle, or null (logged) when the system refuses.
    HWND create(DWORD style = WS_OVERLAPPEDWINDOW, int x = CW_USEDEFAULT, int y = CW_USEDEFAULT,
                int width = CW_USEDEFAULT, int height = CW_USEDEFAULT);
    LRESULT window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

    HWND hwnd = nullptr;
    HMENU hmenu = nullptr;
    Window* parent;
    HINSTANCE hinstance;

    // Per class; subclasses set them in their constructors.
    std::wstring class_name;
    std::optional<std::wstring> menu_name;
    std::optional<std::wstring> window_name;
    UINT style = CS_VREDRAW | CS_HREDRAW;

protected:
    // Enters a handler into this object's message map (a message id may be a registered one).
    void on(UINT msg, Handler handler) { message_map_[msg] = std::move(handler); }
    // Whether the class is the program's own (its procedure is this base's).
    virtual bool own_class() const { return true; }

private:
    static LRESULT CALLBACK _static_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    std::map<UINT, Handler> message_map_;
};

// A Windows error as an exception, with the operation's name.
[[noreturn]] void raise_last_error(const char* operation, DWORD error = GetLastError());

}  // namespace tessark::win32
