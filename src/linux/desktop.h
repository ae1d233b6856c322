#pragma once
// The narrow interface between the Linux shell and the desktop: the few services of the
// freedesktop world (application associations and launches, the process table, dialogs,
// notifications, the trash) that the shell and its editor monitors use, as plain C++ calls.
// The real side is a thin layer over GIO, GTK, D-Bus and /proc (src/linux/gtk, procfs.h) and
// holds no decision; every decision lies above this interface and is tested against a
// scripted stand-in (tests/linux).
//
// Every call runs on the thread of the main loop: the shell has no other thread that touches
// the desktop.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessark/net/network_environment.h"

namespace tessark::linux {

// An application as the desktop's association names it (a .desktop entry).
struct DesktopApplication {
    std::string id;                     // the desktop entry's id ("libreoffice-writer.desktop"); may be empty
    std::string name;                   // its display name
    std::filesystem::path executable;   // the program it runs, symbolic links resolved
};

// The answer of a launch: whether the desktop started it, and the id of the started process
// when the desktop knows it (an application activated over D-Bus gives none).
struct Launched {
    bool started = false;
    std::optional<long> pid;
};

// A line of the process table.
struct ProcessInfo {
    long pid = 0;
    long parent_pid = 0;
    std::filesystem::path executable;  // empty when it cannot be read
    long uid = -1;                     // -1 when it cannot be read
};

// The files one process holds open, as one listing found them.
struct OpenFiles {
    std::vector<std::filesystem::path> paths;
    // False when some entries could not be read (a refused or failing look-up): a document
    // missing from such a listing proves nothing.
    bool complete = true;
};

// A modal dialog. Buttons are laid out in the order given; the first is the default button.
struct AlertRequest {
    std::string title;     // the window title and bold first line
    std::string message;   // the text below it
    std::vector<std::string> buttons;
    bool warning = false;
    // A multi-line text field below the texts (the check-in comment).
    bool text_field = false;
};

struct AlertAnswer {
    // Position of the chosen button in AlertRequest::buttons; -1 when the dialog was closed
    // without a button (window closed, Escape) or could not be shown.
    int button = -1;
    std::string field_text;  // the text field's contents (empty without one)
};

// One entry of the tray icon's menu: a label and the command it gives when chosen; an entry
// without a label is a separator.
struct MenuEntry {
    std::string label;
    std::string command;
    bool operator==(const MenuEntry&) const = default;
};

// The desktop's own proxy settings as the desktop stores them (GNOME's org.gnome.system.proxy,
// which other desktops' settings tools write as well).
struct DesktopProxy {
    std::string mode;            // "none", "manual" or "auto"
    std::string autoconfig_url;  // the PAC script's URL with "auto"; empty: discovery (WPAD)
    std::vector<std::string> ignore_hosts;
    std::string http_host;  // the proxy of http URLs, with "manual"
    int http_port = 0;
    std::string https_host;  // the proxy of https URLs, with "manual"
    int https_port = 0;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // ---- applications --------------------------------------------------------------------------
    // The default application for the type of a document (by its name and contents); absent
    // when the desktop has none.
    virtual std::optional<DesktopApplication> default_application(const std::filesystem::path& document) = 0;
    // Starts an application with one document.
    virtual Launched launch(const DesktopApplication& app, const std::filesystem::path& document) = 0;
    // Opens a URI (http(s), or a file:// URI of a file or folder) with its default handler;
    // false when refused.
    virtual bool open_uri(const std::string& uri) = 0;

    // ---- processes -------------------------------------------------------------------------------
    virtual std::vector<ProcessInfo> processes() = 0;
    // True while the process exists and has not ended (a zombie has ended).
    virtual bool is_running(long pid) = 0;
    // The files the process holds open; absent when the process does not exist (any more).
    virtual std::optional<OpenFiles> open_files(long pid) = 0;
    virtual long current_uid() = 0;

    // ---- dialogs and notifications ---------------------------------------------------------------
    virtual AlertAnswer run_alert(const AlertRequest& alert) = 0;
    // The credential dialog of an authenticating proxy; absent when cancelled.
    virtual std::optional<Credentials> ask_credentials(const std::string& caption, const std::string& message) = 0;
    // A notification of the desktop's notification service; data travels with it and comes
    // back to the shell when the user clicks it.
    virtual void notify(const std::string& title, const std::string& message,
                        const std::map<std::string, std::string>& data) = 0;

    // ---- tray icon -------------------------------------------------------------------------------
    // Shows the tray icon (StatusNotifierItem) with this menu, or replaces its menu. A chosen
    // entry's command reaches the shell's menu handler.
    virtual void show_tray(const std::vector<MenuEntry>& menu) = 0;

    // ---- network ---------------------------------------------------------------------------------
    // The desktop's proxy settings; absent when the desktop keeps none (their schema is not
    // installed).
    virtual std::optional<DesktopProxy> proxy() = 0;

    // ---- files -----------------------------------------------------------------------------------
    // Moves a file or folder to the freedesktop trash; false when refused.
    virtual bool move_to_trash(const std::filesystem::path& path) = 0;
};

// "file://" and the absolute path, percent-encoded except for unreserved characters and "/".
std::string file_uri(const std::filesystem::path& path);

}  // namespace tessark::linux
