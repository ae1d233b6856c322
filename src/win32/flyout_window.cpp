// The tray flyout and its document list.
#include "win32/flyout_window.h"

#include <commctrl.h>
#include <windowsx.h>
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

// Gives the work area of the monitor nearest the point. If GetMonitorInfoW fails, it starts from
// the primary screen's full size and narrows that to SPI_GETWORKAREA's answer when that call
// succeeds.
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
    // Uses the system list-view class, so own_class() is false and nothing is registered. For a
    // child window the menu slot carries its control id, here IDC_LISTBOX.
    class_name = WC_LISTVIEWW;
    hmenu = reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LISTBOX));
}

void ListView::setup() {
    // The common controls must be initialised before a WC_LISTVIEWW window can be created.
    init_common_controls();
    RECT client{};
    GetClientRect(parent->hwnd, &client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_HSCROLL | WS_VSCROLL | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
               LVS_REPORT,
           0, 0, width, height);
    // When creation fails, hwnd stays null and update_documents also does nothing.
    if (!hwnd) return;
    const LRESULT ex_style = SendMessageW(hwnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
    // Adds full-row selection and keeps the control's existing extended styles. A click anywhere
    // on a row then selects it, not only a click on its name.
    SendMessageW(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, ex_style | LVS_EX_FULLROWSELECT);
    // The name, and beside it the mark of a document that no editor holds; together as wide
    // as the list's own client area (inside its border), so no scroll bar shows for them.
    RECT inside{};
    GetClientRect(hwnd, &inside);
    // Falls back to the parent's width when the list reports an empty client area.
    const int columns_width = inside.right > inside.left ? inside.right - inside.left : width;
    std::wstring heading = unicode::widen(_("Documents"));
    std::wstring no_heading;
    LVCOLUMNW column{};
    column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    column.fmt = LVCFMT_LEFT;
    // The name column is never narrower than half the width. For example, at 400 it is max(250,
    // 200) = 250; at 296 it is max(146, 148) = 148.
    column.cx = std::max(columns_width - MARK_COLUMN_WIDTH, columns_width / 2);
    column.pszText = heading.data();
    SendMessageW(hwnd, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    // The mark column takes the remainder, so the two columns sum exactly to columns_width.
    column.cx = columns_width - column.cx;
    column.pszText = no_heading.data();
    SendMessageW(hwnd, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&column));
    UpdateWindow(parent->hwnd);
}

void ListView::update_documents(const std::vector<DocumentPtr>& docs, const std::vector<std::string>& marks) {
    if (!hwnd) return;
    // Rows are rebuilt from scratch, so row i always stands for docs[i]. on_notify and
    // on_context_menu rely on that when they index the controller's list again.
    SendMessageW(hwnd, LVM_DELETEALLITEMS, 0, 0);
    int index = static_cast<int>(SendMessageW(hwnd, LVM_GETITEMCOUNT, 0, 0));
    for (std::size_t i = 0; i < docs.size(); ++i) {
        std::wstring text = docs[i]->filename.filename().wstring();
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index++;
        item.iSubItem = 0;
        item.pszText = text.data();
        item.cchTextMax = static_cast<int>(text.size());
        const int row = static_cast<int>(SendMessageW(hwnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // LVM_INSERTITEMW answers -1 on failure. The mark is skipped for such a row, for a
        // document past the end of marks, and for an empty mark.
        if (row < 0 || i >= marks.size() || marks[i].empty()) continue;
        std::wstring mark = unicode::widen(marks[i]);
        LVITEMW cell{};
        cell.iSubItem = 1;
        cell.pszText = mark.data();
        // LVM_SETITEMTEXTW takes the row from wParam and reads only iSubItem and pszText from the
        // item.
        SendMessageW(hwnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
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
    on(WM_CONTEXTMENU, [this](WPARAM w, LPARAM l) { on_context_menu(w, l); });
}

// GWLP_USERDATA is zeroed before DestroyWindow, while this object is being torn down. IsWindow
// guards against a handle that is already gone.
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
    // Looked up once, on the first call, because the function is static. Its absence or a failing
    // HRESULT both give nullopt.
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
    // The anchor is the centre of the rectangle. The system placement puts the popup beside the
    // rectangle without covering it, and keeps it within the work area.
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
    // In the fallback, work_area wins over the centring. For example, anchor (1900, 1060), size
    // 300x400 and work area (0, 0, 1920, 1040) give left min(1750, 1620) = 1620 and top min(860,
    // 640) = 640. A window wider than the area sticks to its left edge.
    left = std::max(work_area.left, std::min(left, work_area.right - size.cx));
    top = std::max(work_area.top, std::min(top, work_area.bottom - size.cy));
    return POINT{left, top};
}

void FlyoutWindow::show() {
    if (!can_show) return;
    // A fresh window is created at 0,0 on each show and moved beside the icon afterwards.
    create(WS_POPUP | WS_THICKFRAME, 0, 0, FLYOUT_WIDTH, FLYOUT_HEIGHT);
    if (!hwnd) return;
    logger().info("Flyout created.");
    std::optional<RECT> icon = _icon_rect();
    if (!icon) {
        // Without the icon's rectangle the flyout opens where the user clicked.
        logger().warning("Shell_NotifyIconGetRect failed.");
        POINT cursor{};
        GetCursorPos(&cursor);
        // A 1x1 rectangle at the cursor serves as the icon's place.
        icon = RECT{cursor.x, cursor.y, cursor.x + 1, cursor.y + 1};
    }
    RECT window_rect{};
    GetWindowRect(hwnd, &window_rect);
    // Uses the created window's real outer size, thick frame included, rather than the requested
    // constants.
    const SIZE size{window_rect.right - window_rect.left, window_rect.bottom - window_rect.top};
    const POINT anchor{(icon->left + icon->right) / 2, (icon->top + icon->bottom) / 2};
    const POINT at = place(*icon, size, _work_area(anchor));
    SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
    // A refused foreground change that reports no error or access denied is tolerated. Any other
    // error is raised.
    if (!SetForegroundWindow(hwnd)) {
        const DWORD error = GetLastError();
        if (error != 0 && error != ERROR_ACCESS_DENIED) raise_last_error("SetForegroundWindow", error);
    }
    // The list is created only after the window has its place, and it stays empty when there is no
    // controller.
    list_view.setup();
    if (!main_.tk_controller) return;
    const auto docs = main_.tk_controller->documents();
    std::vector<std::string> marks;
    // Marks are collected in the same order as docs, so marks[i] belongs to row i.
    for (const auto& doc : docs) marks.push_back(main_.tk_controller->document_mark(*doc));
    list_view.update_documents(docs, marks);
}

void FlyoutWindow::hide() {
    // A handle that is already invalid is tolerated; other failures are raised.
    if (hwnd && !DestroyWindow(hwnd)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INVALID_WINDOW_HANDLE) raise_last_error("DestroyWindow", error);
    }
    hwnd = nullptr;
    // Destroying the flyout also destroyed its child list, so that handle is cleared too.
    list_view.hwnd = nullptr;
    can_show = false;
    // can_show stays false until the main window's HIDEFLYOUT_TIMER_ID timer fires after the
    // double-click time.
    SetTimer(main_.hwnd, HIDEFLYOUT_TIMER_ID, GetDoubleClickTime(), nullptr);
}

void FlyoutWindow::on_activate(WPARAM wparam, LPARAM) {
    // The hide is posted to the main window, so the flyout is not destroyed inside its own
    // WM_ACTIVATE handler.
    if (LOWORD(wparam) == WA_INACTIVE) post_message(main_.hwnd, WMAPP_HIDEFLYOUT, 0, 0);
}

void FlyoutWindow::on_notify(WPARAM, LPARAM lparam) {
    const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(lparam);
    // Only double clicks are handled; the item fields are read only after the code has matched.
    if (static_cast<UINT>(activate->hdr.code) != NM_DBLCLK_CODE) return;
    logger().info("Double click on %d", activate->iItem);
    if (!main_.tk_controller) return;
    const auto docs = main_.tk_controller->documents();
    // The documents are fetched again and the row is bounds-checked, because the list may have
    // changed since the rows were filled.
    if (activate->iItem < 0 || static_cast<std::size_t>(activate->iItem) >= docs.size()) return;
    DocumentPtr doc = docs[static_cast<std::size_t>(activate->iItem)];
    main_.tk_controller->open(*doc);
}

namespace {

// A context menu asked for with the keyboard carries the point (-1, -1).
bool _from_keyboard(LPARAM lparam) { return GET_X_LPARAM(lparam) == -1 && GET_Y_LPARAM(lparam) == -1; }

}  // namespace

int FlyoutWindow::context_row(LPARAM lparam) const {
    if (!list_view.hwnd) return -1;
    if (_from_keyboard(lparam))
        return static_cast<int>(SendMessageW(list_view.hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    LVHITTESTINFO hit{};
    hit.pt = POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // The hit test needs list-client coordinates. Only a hit on an item counts, so empty space
    // gives -1.
    ScreenToClient(list_view.hwnd, &hit.pt);
    SendMessageW(list_view.hwnd, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    return (hit.flags & LVHT_ONITEM) ? hit.iItem : -1;
}

void FlyoutWindow::on_context_menu(WPARAM wparam, LPARAM lparam) {
    // Only menus asked for on the list itself are handled; wparam names the window that was
    // clicked.
    if (!main_.tk_controller || reinterpret_cast<HWND>(wparam) != list_view.hwnd) return;
    const int row = context_row(lparam);
    logger().info("Context menu on %d", row);
    const auto docs = main_.tk_controller->documents();
    if (row < 0 || static_cast<std::size_t>(row) >= docs.size()) return;
    DocumentPtr doc = docs[static_cast<std::size_t>(row)];
    // The menu opens at the pointer, or for the keyboard below the row's name.
    POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    if (_from_keyboard(lparam)) {
        RECT bounds{};
        // LVM_GETITEMRECT reads which part to measure from bounds.left on input; LVIR_LABEL asks
        // for the name's rectangle.
        bounds.left = LVIR_LABEL;
        SendMessageW(list_view.hwnd, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&bounds));
        at = POINT{bounds.left, bounds.bottom};
        ClientToScreen(list_view.hwnd, &at);
    }
    const auto entries = main_.tk_controller->document_menu(*doc);
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < entries.size(); ++i)
        AppendMenuW(menu, MF_STRING | (entries[i].enabled ? 0 : MF_GRAYED), IDM_DOCUMENT_FIRST + i,
                    unicode::widen(entries[i].label).c_str());
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr));
    DestroyMenu(menu);
    if (chosen < IDM_DOCUMENT_FIRST || chosen >= IDM_DOCUMENT_FIRST + entries.size()) return;
    // The entry runs from the main window, once this window (whose handler this is) has gone:
    // its dialogs take the activation, which closes the flyout.
    main_.pending_document_action = {doc, entries[chosen - IDM_DOCUMENT_FIRST].action};
    post_message(main_.hwnd, WMAPP_DOCUMENTACTION, 0, 0);
}

}  // namespace tessark::win32
