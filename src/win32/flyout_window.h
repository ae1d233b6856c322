#pragma once
// The flyout of the tray icon: a small popup beside the icon listing the documents in work. A
// document that no editor holds is marked in a second column. A double click on a row opens
// that document in its editor again; a right click (or the context-menu key) offers the row's
// entries (Open, Check in..., Discard changes and release), which the main window runs once the
// flyout has closed. Losing activation closes the flyout. The window exists only while it is shown; after each hide it refuses to show for the
// system's double-click time, so the click on the icon that closed it does not reopen it.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessark/flow/controller.h"
#include "win32/window.h"

namespace tessark::win32 {

class MainWindow;

inline constexpr UINT_PTR HIDEFLYOUT_TIMER_ID = 0x7E51;
inline constexpr int IDC_LISTBOX = 1027;
inline constexpr int FLYOUT_WIDTH = 300;
inline constexpr int FLYOUT_HEIGHT = 400;
// The width of the mark column (the name column takes the rest).
inline constexpr int MARK_COLUMN_WIDTH = 150;
// The command id of a row menu's first entry; the others follow.
inline constexpr UINT IDM_DOCUMENT_FIRST = 2000;

// The document list: the system list-view control in report view with one column.
class ListView : public Window {
public:
    ListView(Window* parent, HINSTANCE hinstance = nullptr);
    // Creates the control over the parent's whole client area.
    void setup();
    // Replaces every row with the file names of the documents' local paths, in order, each
    // with its mark (none where `marks` has no text for it).
    void update_documents(const std::vector<DocumentPtr>& docs, const std::vector<std::string>& marks = {});

protected:
    bool own_class() const override { return false; }
};

class FlyoutWindow : public Window {
public:
    FlyoutWindow(MainWindow* parent, HINSTANCE hinstance = nullptr);
    ~FlyoutWindow() override;

    void show();
    void hide();
    bool can_show = true;
    ListView list_view;

    // Where the flyout goes: the popup position beside the icon rectangle when the system
    // computes one, else the anchor kept inside the work area. Exposed for tests.
    static POINT place(const RECT& anchor_rect, SIZE size, const RECT& work_area);
    // How the icon's rectangle is asked for: by the GUID the icon was added with.
    static NOTIFYICONIDENTIFIER icon_identifier();

    // The row a context menu is for: the row under the screen point, or for the keyboard
    // (the point -1, -1) the selected row; -1 when none.
    int context_row(LPARAM lparam) const;

private:
    void on_activate(WPARAM wparam, LPARAM lparam);
    void on_notify(WPARAM wparam, LPARAM lparam);
    void on_context_menu(WPARAM wparam, LPARAM lparam);
    std::optional<RECT> _icon_rect() const;
    MainWindow& main_;
};

}  // namespace tessark::win32
