// The tray flyout and its document list.
#include "win32/flyout_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"
#include "win32/main_window.h"
#include "win32/messages.h"
#include "win32/system_library.h"

namespace tessark::win32 {

namespace {

// NM_DBLCLK compared as the unsigned 32-bit value the notification carries.
constexpr UINT NM_DBLCLK_CODE = static_cast<UINT>(NM_DBLCLK);

// Both are missing from some systems (Wine exports no CalculatePopupWindowPosition and answers
// E_NOTIMPL for the icon rectangle): looked up at run time so the program still starts.
using GetRectFunction = HRESULT(WINAPI*)(const NOTIFYICONIDENTIFIER*, RECT*);
using PopupPositionFunction = BOOL(WINAPI*)(const POINT*, const SIZE*, UINT, RECT*, RECT*);

RECT _work_area(POINT at) {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoW(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &info)) return info.rcWork;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

}  // namespace

// ---- ListView -----------------------------------------------------------------------------------

ListView::ListView(Window* parent_window, HINSTANCE instance) : Window(parent_window, instance) {
    class_name = WC_LISTVIEWW;
    hmenu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LISTBOX));
}

void ListView::setup() {
    init_common_controls();
    RECT client{};
    GetClientRect(parent->hwnd, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_HSCROLL | WS_VSCROLL | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
               LVS_REPORT,
           0, 0, width, height);
    if (!hwnd) return;
    const LRESULT ex_style = SendMessageW(hwnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ex_style | LVS_EX_FULLROWSELECT);
    std::wstring heading = unicode::widen(_("Documents"));
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    column.cx = width;
    column.pszText = heading.data();
    SendMessageW(hwnd, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    UpdateWindow(parent->hwnd);
}

void ListView::update_documents(const std::vector<DocumentPtr>& docs) {
    if (!hwnd) return;
    SendMessageW(hwnd, LVM_DELETEALLITEMS, 0, 0);
    int index = static_cast<int>(SendMessageW(hwnd, LVM_GETITEMCOUNT, 0, 0));
    for (const auto& doc : docs) {
        std::wstring text = doc->filename.filename().wstring();
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index++;
        item.iSubItem = 0;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        SendMessageW(hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    UpdateWindow(parent->hwnd);
}

// ---- FlyoutWindow -------------------------------------------------------------------------------

FlyoutWindow::FlyoutWindow(MainWindow* parent_window, HINSTANCE instance)
    : Window(parent_window, instance), list_view(this, instance), main_(*parent_window) {
    class_name = L"NotificationFlyout";
    window_name = L"NotificationFlyout";
    on(WM_ACTIVATE, [this](WPARAM w, LPARAM l) { on_activate(w, l); });
    on(WM_NOTIFY, [this](WPARAM w, LPARAM l) { on_notify(w, l); });
}

FlyoutWindow::~FlyoutWindow() {
    if (hwnd && IsWindow(hwnd)) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        DestroyWindow(hwnd);
    }
    hwnd = nullptr;
}

NOTIFYICONIDENTIFIER FlyoutWindow::icon_identifier() {
    NOTIFYICONIDENTIFIER identifier{};
    identifier.cbSize = sizeof(identifier);
    // The icon was added with its GUID, so it is addressed by that alone.
    identifier.guidItem = MainWindow::icon_guid();
    return identifier;
}

std::optional<RECT> FlyoutWindow::_icon_rect() const {
    static const auto get_rect = system_function<GetRectFunction>(L"shell32.dll", "Shell_NotifyIconGetRect");
    if (!get_rect) return std::nullopt;
    NOTIFYICONIDENTIFIER identifier = icon_identifier();
    RECT rect{};
    if (FAILED(get_rect(&identifier, &rect))) return std::nullopt;
    return rect;
}

POINT FlyoutWindow::place(const RECT& anchor_rect, SIZE size, const RECT& work_area) {
    static const auto popup_position =
        system_function<PopupPositionFunction>(L"user32.dll", "CalculatePopupWindowPosition");
    const POINT anchor{(anchor_rect.left + anchor_rect.right) / 2, (anchor_rect.top + anchor_rect.bottom) / 2};
    RECT exclude = anchor_rect;
    RECT out{};
    if (popup_position &&
        popup_position(&anchor, &size, TPM_VERTICAL | TPM_VCENTERALIGN | TPM_CENTERALIGN | TPM_WORKAREA, &exclude,
                       &out))
        return POINT{out.left, out.top};
    // Centred on the anchor, then kept inside the work area.
    LONG left = anchor.x - size.cx / 2;
    LONG top = anchor.y - size.cy / 2;
    left = std::max(work_area.left, std::min(left, work_area.right - size.cx));
    top = std::max(work_area.top, std::min(top, work_area.bottom - size.cy));
    return POINT{left, top};
}

void FlyoutWindow::show() {
    if (!can_show) return;
    create(WS_POPUP | WS_THICKFRAME, 0, 0, FLYOUT_WIDTH, FLYOUT_HEIGHT);
    if (!hwnd) return;
    logger().info("Flyout created.");
    std::optional<RECT> icon = _icon_rect();
    if (!icon) {
        // Without the icon's rectangle the flyout opens where the user clicked.
        logger().warning("Shell_NotifyIconGetRect failed.");
        POINT cursor{};
        GetCursorPos(&cursor);
        icon = RECT{cursor.x, cursor.y, cursor.x + 1, cursor.y + 1};
    }
    RECT window_rect{};
    GetWindowRect(hwnd, &window_rect);
    const SIZE size{window_rect.right - window_rect.left, window_rect.bottom - window_rect.top};
    const POINT anchor{(icon->left + icon->right) / 2, (icon->top + icon->bottom) / 2};
    const POINT at = place(*icon, size, _work_area(anchor));
    SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    if (!SetForegroundWindow(hwnd)) {
        const DWORD error = GetLastError();
        if (error != 0 && error != ERROR_ACCESS_DENIED) raise_last_error("SetForegroundWindow", error);
    }
    list_view.setup();
    if (main_.tk_controller) list_view.update_documents(main_.tk_controller->documents());
}

void FlyoutWindow::hide() {
    if (hwnd && !DestroyWindow(hwnd)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_WINDOW_HANDLE) raise_last_error("DestroyWindow", error);
    }
    hwnd = nullptr;
    list_view.hwnd = nullptr;
    can_show = false;
    SetTimer(main_.hwnd, HIDEFLYOUT_TIMER_ID, GetDoubleClickTime(), nullptr);
}

void FlyoutWindow::on_activate(WPARAM wparam, LPARAM) {
    if (LOWORD(wparam) == WA_INACTIVE) post_message(main_.hwnd, WMAPP_HIDEFLYOUT, 0, 0);
}

void FlyoutWindow::on_notify(WPARAM, LPARAM lparam) {
    const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
    if (static_cast<UINT>(activate->hdr.code) != NM_DBLCLK_CODE) return;
    logger().info("Double click on %d", activate->iItem);
    if (!main_.tk_controller) return;
    const auto docs = main_.tk_controller->documents();
    if (activate->iItem < 0 || static_cast<std::size_t>(activate->iItem) >= docs.size()) return;
    DocumentPtr doc = docs[static_cast<std::size_t>(activate->iItem)];
    main_.tk_controller->open(*doc);
}

}  // namespace tessark::win32
