#pragma once
// The real desktop of the Linux shell (linux/desktop.h): associations and launches through
// GIO, dialogs through GTK, notifications through the desktop's notification service on the
// session bus, the trash through GIO, the proxy settings through GSettings, and the process
// table from /proc. A thin table of system
// calls: every decision lies above the interface.
//
// Without a display (GTK could not be initialised) the dialogs are not shown: they are logged
// and answered as closed without a button.
#include <functional>
#include <map>
#include <string>

#include "linux/desktop.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _AppIndicator AppIndicator;

namespace tessark::linux::gtk {

class GtkDesktop final : public Desktop {
public:
    // has_display: GTK was initialised.
    explicit GtkDesktop(bool has_display);
    ~GtkDesktop() override;

    // A click on a notification (its default action) hands its data here.
    std::function<void(const std::map<std::string, std::string>&)> on_notification_clicked;
    // A chosen entry of the tray menu hands its command here.
    std::function<void(const std::string&)> on_menu_command;
    // The folder of the tray icon's image "tessark.png".
    std::filesystem::path icon_folder;

    std::optional<DesktopApplication> default_application(const std::filesystem::path& document) override;
    Launched launch(const DesktopApplication& app, const std::filesystem::path& document) override;
    bool open_uri(const std::string& uri) override;
    std::vector<ProcessInfo> processes() override;
    bool is_running(long pid) override;
    std::optional<OpenFiles> open_files(long pid) override;
    long current_uid() override;
    AlertAnswer run_alert(const AlertRequest& alert) override;
    std::optional<Credentials> ask_credentials(const std::string& caption, const std::string& message) override;
    void notify(const std::string& title, const std::string& message,
                const std::map<std::string, std::string>& data) override;
    bool move_to_trash(const std::filesystem::path& path) override;
    // GSettings' org.gnome.system.proxy, through whatever backend GLib uses (dconf on a desktop).
    std::optional<DesktopProxy> proxy() override;
    void show_tray(const std::vector<MenuEntry>& menu) override;

    // Public for the signal handler of the notification service.
    void _notification_action(unsigned id, const std::string& action);
    void _notification_closed(unsigned id);

private:
    bool has_display_;
    GDBusConnection* bus_ = nullptr;
    unsigned action_subscription_ = 0;
    unsigned closed_subscription_ = 0;
    std::map<unsigned, std::map<std::string, std::string>> notifications_;
    AppIndicator* indicator_ = nullptr;
};

}  // namespace tessark::linux::gtk
