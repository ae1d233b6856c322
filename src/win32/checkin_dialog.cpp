// The check-in dialog and its in-memory template.
#include "win32/checkin_dialog.h"

#include <cwctype>

#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/util/unicode.h"

namespace tessark::win32 {

namespace {

// These are the predefined class ordinals written after 0xFFFF in a dialog item template, for a
// button, an edit field and a static control.
constexpr WORD ATOM_BUTTON = 0x0080;
constexpr WORD ATOM_EDIT = 0x0081;
constexpr WORD ATOM_STATIC = 0x0082;

// Writes a dialog template: little-endian words, texts as NUL-terminated UTF-16, every item
// starting on a DWORD boundary.
class TemplateWriter {
public:
    std::vector<std::uint8_t> bytes;
    // Values are stored little-endian, so 0x1234 is written as 0x34 then 0x12; dword() writes the
    // low word first.
    void word(WORD value) {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void dword(DWORD value) {
        word(static_cast<WORD>(value & 0xFFFF));
        word(static_cast<WORD>(value >> 16));
    }
    void text(const std::wstring& value) {
        // Each wchar_t, 16 bits on Windows, is written as one WORD, and a zero WORD ends the text.
        for (wchar_t c : value) word(static_cast<WORD>(c));
        word(0);
    }
    void align() {
        while (bytes.size() % 4 != 0) bytes.push_back(0);
    }
    // Writes one dialog item: style, extended style, position and size in dialog units, the id,
    // then 0xFFFF with the class ordinal, the title, and a zero count of creation data.
    void item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, const std::wstring& title) {
        align();
        dword(style);
        dword(0);  // extended style
        word(static_cast<WORD>(x));
        word(static_cast<WORD>(y));
        word(static_cast<WORD>(cx));
        word(static_cast<WORD>(cy));
        word(id);
        word(0xFFFF);
        word(atom);
        text(title);
        word(0);  // no creation data
    }
};

// An empty text counts as blank as well.
bool _blank(const std::wstring& text) {
    for (wchar_t c : text)
        if (!std::iswspace(c)) return false;
    return true;
}

}  // namespace

CheckinDialogBox::CheckinDialogBox(const std::string& document_name) {
    TemplateWriter w;
    w.dword(DS_CENTER | DS_MODALFRAME | DS_SETFONT | WS_CAPTION | WS_POPUP | WS_VISIBLE);
    w.dword(0);  // extended style
    // The item count must equal the five item() calls below, so adding a control means raising it.
    w.word(5);   // items
    w.word(0);
    w.word(0);
    // The dialog is 227 by 116 dialog units; the 0,0 position is replaced by the centring done in
    // WM_INITDIALOG.
    w.word(227);
    w.word(116);
    w.word(0);  // no menu
    w.word(0);  // the standard dialog class
    w.text(unicode::widen(_("Checkin document")));
    // The point size and typeface must follow because the style includes DS_SETFONT.
    w.word(8);
    w.text(L"Ms Shell Dlg");
    const std::wstring question = unicode::widen(
        fill(_("Finished editing \"{document}\". Would you like to check in the document?"), {{"document", document_name}}));
    // The id -1 (0xFFFF) is used for static controls that are never looked up.
    w.item(WS_CHILD | WS_VISIBLE, 10, 5, 205, 36, static_cast<WORD>(-1), ATOM_STATIC, question);
    w.item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 115, 98, 45, 14, IDOK, ATOM_BUTTON,
           unicode::widen(_("Yes")));
    w.item(WS_CHILD | WS_VISIBLE, 170, 98, 45, 14, IDCANCEL, ATOM_BUTTON, unicode::widen(_("No")));
    w.item(WS_CHILD | WS_VISIBLE, 10, 43, 38, 9, static_cast<WORD>(-1), ATOM_STATIC, unicode::widen(_("Comment:")));
    // ES_WANTRETURN makes Enter in the comment field start a new line instead of pressing the
    // default Yes button.
    w.item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN, 10, 53, 205, 31, IDC_COMMENT, ATOM_EDIT,
           L"");
    template_ = std::move(w.bytes);
}

INT_PTR CheckinDialogBox::do_modal() {
    // template_ belongs to this object and stays alive through the modal call, and this is passed
    // as the init parameter. The result is the id given to EndDialog (IDOK, IDCANCEL, or 0 on
    // close), or -1 on failure.
    const INT_PTR result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(template_.data()),
                                                   nullptr, &CheckinDialogBox::_dialog_proc,
                                                   reinterpret_cast<LPARAM>(this));
    if (result == -1) logger().error("CheckinDialogBox#do_modal() -> failed: %d", static_cast<int>(GetLastError()));
    return result;
}

INT_PTR CALLBACK CheckinDialogBox::_dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // The pointer arrives with WM_INITDIALOG. Messages sent before it find 0 in DWLP_USER and get
    // FALSE, which leaves them to the default handling.
    if (msg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
    auto* self = reinterpret_cast<CheckinDialogBox*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!self) return FALSE;
    return self->_handle(hwnd, msg, wparam);
}

INT_PTR CheckinDialogBox::_handle(HWND dialog, UINT msg, WPARAM wparam) {
    switch (msg) {
    case WM_INITDIALOG: {
        hwnd = dialog;
        RECT desktop{};
        GetWindowRect(GetDesktopWindow(), &desktop);
        RECT own{};
        GetWindowRect(dialog, &own);
        const int width = own.right - own.left;
        const int height = own.bottom - own.top;
        // Example: a 1920x1080 desktop and a 400x250 dialog give x = 960 - 200 = 760 and y = 540 -
        // 125 = 415.
        const int x = (desktop.left + desktop.right) / 2 - width / 2;
        const int y = (desktop.top + desktop.bottom) / 2 - height / 2;
        MoveWindow(dialog, x, y, width, height, FALSE);
        SetWindowPos(dialog, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        // Returning FALSE from WM_INITDIALOG tells the system not to set the default keyboard
        // focus.
        return FALSE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        if (id == IDOK || id == IDCANCEL) {
            HWND field = GetDlgItem(dialog, IDC_COMMENT);
            // The buffer has room for the NUL; GetWindowTextW returns the count without it, which
            // the resize keeps.
            std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(field)) + 1, L'\0');
            text.resize(static_cast<std::size_t>(GetWindowTextW(field, text.data(), static_cast<int>(text.size()))));
            // The comment is read for both Yes and No, and a blank text leaves comment as it was.
            if (!_blank(text)) comment = unicode::narrow(text);
            EndDialog(dialog, id);
        }
        return FALSE;
    }
    case WM_CLOSE:
        // Closing the window ends the dialog with 0 without reading the comment.
        EndDialog(dialog, 0);
        return FALSE;
    case WM_DESTROY:
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace tessark::win32
