#pragma once
// The check-in question shown when an edited document was closed: a small modal dialog from
// an in-memory template that names the document, offers "Yes" and "No" and takes a check-in
// comment. It stays above every other window, centred on the screen.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessark::win32 {

inline constexpr int IDC_COMMENT = 1000;

class CheckinDialogBox {
public:
    explicit CheckinDialogBox(const std::string& document_name);
    // 1 for "Yes" (or Enter), 2 for "No" (or Escape), 0 when closed otherwise.
    INT_PTR do_modal();
    // The typed comment, set when the dialog ended with Yes or No and the field held more than
    // white space; kept exactly as typed.
    std::optional<std::string> comment;
    HWND hwnd = nullptr;

    // The template (DLGTEMPLATE and its items, DWORD-aligned). Exposed for tests.
    const std::vector<std::uint8_t>& dialog_template() const { return template_; }

private:
    static INT_PTR CALLBACK _dialog_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    INT_PTR _handle(HWND hwnd, UINT msg, WPARAM wparam);
    std::vector<std::uint8_t> template_;
};

}  // namespace tessark::win32
