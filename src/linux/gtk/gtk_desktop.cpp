// The real desktop of the Linux shell (see gtk_desktop.h).
#include "linux/gtk/gtk_desktop.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <memory>
#include <tuple>
#include <system_error>

#include "linux/procfs.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/net/masking.h"

namespace tessark::linux::gtk {

namespace {

// GRef takes over one GObject reference and drops it with g_object_unref when it goes out of
// scope; std::unique_ptr never calls the deleter for null, so a failed lookup can be held as an
// empty GRef.
template <typename T> struct GFree {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T> using GRef = std::unique_ptr<T, GFree<T>>;

// Takes ownership of a GLib-allocated string, copies it into a std::string and frees the original;
// a null pointer becomes an empty string, so callers need no null check of their own.
std::string _take(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Logs and frees the GError that a failed GLib call left behind; with a null error it does
// nothing, so it can be called even when the failing call set no error.
void _log_error(const char* where, GError* error) {
    if (!error) return;
    logger().warning("%s -> %s", where, error->message);
    g_error_free(error);
}

// The program of an application: its executable found on the PATH, links resolved (the
// editors table knows programs by their real names).
std::filesystem::path _program(const char* executable) {
    // A null or empty name and a name not found on the PATH both give an empty path; if canonical
    // fails (for example on a dangling link), the unresolved PATH result is kept instead of
    // failing.
    if (!executable || !*executable) return {};
    std::filesystem::path path = _take(g_find_program_in_path(executable));
    if (path.empty()) return {};
    std::error_code error;
    auto real = std::filesystem::canonical(path, error);
    return error ? path : real;
}

// Reaps a started process when it ends, so that it does not linger as a zombie.
void _reap(GPid pid) {
    // The child watch fires on the GLib main loop once the process ends, and only then is the pid
    // released; this pairs with G_SPAWN_DO_NOT_REAP_CHILD in launch, which leaves reaping to the
    // caller.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

// Launch callback of g_desktop_app_info_launch_uris_as_manager: writes the spawned pid into the
// GPid that launch passes as user data.
void _pid_of_launch(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

}  // namespace

// Without a session bus, bus_ stays null and the subscription ids stay 0, so notify only logs and
// the destructor skips unsubscribing.
GtkDesktop::GtkDesktop(bool has_display) : has_display_(has_display) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
        _log_error("GtkDesktop: no session bus", error);
        return;
    }
    // Listens for ActionInvoked from any sender on the notification path; (u&s) is the
    // notification id and the action key, with &s borrowing the string from the variant. The
    // desktop itself is passed as user data with no destroy notifier, which is why the destructor
    // unsubscribes.
    action_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.Notifications", "ActionInvoked", "/org/freedesktop/Notifications", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            static_cast<GtkDesktop*>(self)->_notification_action(id, action ? action : "");
        },
        this, nullptr);
    // NotificationClosed carries (uu), the id and a reason; the reason is read but unused, and the
    // entry is dropped so notifications_ does not keep data for dismissed notifications.
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.Notifications", "NotificationClosed", "/org/freedesktop/Notifications",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer self) {
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            static_cast<GtkDesktop*>(self)->_notification_closed(id);
        },
        this, nullptr);
}

// Unsubscribing happens before the bus reference is dropped, so no signal handler can still reach
// this object afterwards; the indicator is released whether or not a bus was found.
GtkDesktop::~GtkDesktop() {
    if (indicator_) g_object_unref(indicator_);
    if (!bus_) return;
    g_dbus_connection_signal_unsubscribe(bus_, action_subscription_);
    g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
    g_object_unref(bus_);
}

// ---- applications ------------------------------------------------------------------------------

std::optional<DesktopApplication> GtkDesktop::default_application(const std::filesystem::path& document) {
    gboolean uncertain = FALSE;
    // With no data passed (null, size 0), the type is guessed from the file name alone, so
    // "report.pdf" goes by its extension; the uncertain flag is ignored.
    gchar* type = g_content_type_guess(document.c_str(), nullptr, 0, &uncertain);
    // FALSE: the default handler is not required to accept URIs; a missing association yields null
    // and the function answers nullopt.
    GRef<GAppInfo> info(g_app_info_get_default_for_type(type, FALSE));
    logger().debug("GtkDesktop#default_application() -> [type=%s, app=%s]", type ? type : "None",
                   info ? g_app_info_get_id(info.get()) : "None");
    g_free(type);
    if (!info) return std::nullopt;
    DesktopApplication app;
    if (const char* id = g_app_info_get_id(info.get())) app.id = id;
    if (const char* name = g_app_info_get_name(info.get())) app.name = name;
    // Empty when the handler's executable is not on the PATH; the id and name are still filled in.
    app.executable = _program(g_app_info_get_executable(info.get()));
    return app;
}

// Two ways to start: by desktop-entry id with the document as a URI, or, without an id, by the
// executable path with the document as a plain argument; pid stays 0 when no process id comes
// back.
Launched GtkDesktop::launch(const DesktopApplication& app, const std::filesystem::path& document) {
    GError* error = nullptr;
    GPid pid = 0;
    if (!app.id.empty()) {
        GRef<GDesktopAppInfo> info(g_desktop_app_info_new(app.id.c_str()));
        if (!info) {
            logger().warning("GtkDesktop#launch() -> no application %s", app.id);
            return {};
        }
        GRef<GFile> file(g_file_new_for_path(document.c_str()));
        gchar* uri = g_file_get_uri(file.get());
        GList* uris = g_list_append(nullptr, uri);
        // G_SPAWN_DO_NOT_REAP_CHILD keeps the pid valid for the caller to check until _reap's
        // watch releases it.
        const gboolean ok = g_desktop_app_info_launch_uris_as_manager(
            info.get(), uris, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
            _pid_of_launch, &pid, &error);
        // g_list_free frees only the list nodes, so the URI string is freed separately afterwards.
        g_list_free(uris);
        g_free(uri);
        if (!ok) {
            _log_error("GtkDesktop#launch()", error);
            return {};
        }
    } else {
        // A program named by the settings: started with the document as its one argument.
        const std::string program = app.executable.string();
        // argv points into program and document, both alive through the call; without
        // G_SPAWN_SEARCH_PATH, argv[0] is taken as a path and not looked up on the PATH.
        gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(document.c_str()), nullptr};
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error)) {
            _log_error("GtkDesktop#launch()", error);
            return {};
        }
    }
    // Either branch can leave pid at 0, and only a real pid is reaped and reported.
    if (pid > 0) {
        _reap(pid);
        return Launched{true, static_cast<long>(pid)};
    }
    // Activated over D-Bus: started, but by a process we do not know.
    return Launched{true, std::nullopt};
}

bool GtkDesktop::open_uri(const std::string& uri) {
    GError* error = nullptr;
    // Opens the URI with the default handler for its scheme; a failure is logged and answered with
    // false.
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return true;
    _log_error("GtkDesktop#open_uri()", error);
    return false;
}

// ---- processes ---------------------------------------------------------------------------------

std::vector<ProcessInfo> GtkDesktop::processes() { return procfs::processes(); }
// The process queries are passed straight to the /proc readers.
bool GtkDesktop::is_running(long pid) { return procfs::is_running(pid); }
std::optional<OpenFiles> GtkDesktop::open_files(long pid) { return procfs::open_files(pid); }
long GtkDesktop::current_uid() { return static_cast<long>(::getuid()); }

// ---- dialogs -----------------------------------------------------------------------------------

AlertAnswer GtkDesktop::run_alert(const AlertRequest& alert) {
    AlertAnswer answer;
    if (!has_display_) {
        logger().warning("GtkDesktop#run_alert() -> no display; not shown: %s - %s", alert.title, alert.message);
        return answer;
    }
    // The title is both the bold primary text and the window title, and the message is the
    // secondary text; GTK_BUTTONS_NONE leaves every button to the loop below.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL,
                                               alert.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", alert.title.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), alert.title.c_str());
    // Keep-above stops the alert from opening hidden behind other windows, since it has no parent
    // window.
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", alert.message.c_str());
    // Left to right in the order given; each answers with its position.
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), alert.buttons[i].c_str(), int(i));
    // Response 0, the first button, is the default.
    if (!alert.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    GtkTextBuffer* comment = nullptr;
    // The comment field is a word-wrapping text view in a 300x96 scrolled frame, packed into the
    // message area under the texts.
    if (alert.text_field) {
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
        gtk_widget_set_size_request(scroller, 300, 96);
        GtkWidget* text = gtk_text_view_new();
        gtk_widget_set_name(text, "comment");
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
        gtk_container_add(GTK_CONTAINER(scroller), text);
        gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
        comment = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
        // Return makes a new line in the comment; Ctrl+Return answers with the default button.
        g_signal_connect(dialog, "key-press-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                             const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
                             // Any other key returns FALSE, so the text view still receives it and
                             // a plain Return inserts a line break.
                             if (!enter || !(event->state & GDK_CONTROL_MASK)) return FALSE;
                             gtk_dialog_response(GTK_DIALOG(widget), 0);
                             return TRUE;
                         }),
                         nullptr);
        // Only the scroller is shown here; gtk_dialog_run shows the dialog itself, and children
        // added later would otherwise stay hidden.
        gtk_widget_show_all(scroller);
        gtk_widget_grab_focus(text);
    }
    gtk_window_present(GTK_WINDOW(dialog));
    // gtk_dialog_run blocks in a nested main loop until a response arrives.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Closing the window yields a negative GTK response and therefore -1; with buttons
    // {"Yes","No"}, a click on "No" gives 1; Ctrl+Return with no buttons gives 0, which is not
    // below size 0, so also -1.
    answer.button = response >= 0 && response < int(alert.buttons.size()) ? response : -1;
    if (comment) {
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(comment, &start, &end);
        // The text is read before the dialog is destroyed, because the buffer belongs to the text
        // view; FALSE leaves out hidden characters.
        answer.field_text = _take(gtk_text_buffer_get_text(comment, &start, &end, FALSE));
    }
    gtk_widget_destroy(dialog);
    logger().debug("GtkDesktop#run_alert() -> [button=%d]", answer.button);
    return answer;
}

// Answers nullopt on Cancel, on closing the window, or without a display; otherwise the entered
// name and password and the state of the remember box.
std::optional<Credentials> GtkDesktop::ask_credentials(const std::string& caption, const std::string& message) {
    if (!has_display_) {
        logger().warning("GtkDesktop#ask_credentials() -> no display; not shown: %s", caption);
        return std::nullopt;
    }
    GtkWidget* dialog = gtk_dialog_new_with_buttons(caption.c_str(), nullptr, GTK_DIALOG_MODAL, _("Cancel").c_str(),
                                                    GTK_RESPONSE_CANCEL, _("OK").c_str(), GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
    GtkWidget* text = gtk_label_new(message.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    GtkWidget* user = gtk_entry_new();
    gtk_widget_set_name(user, "username");
    GtkWidget* password = gtk_entry_new();
    gtk_widget_set_name(password, "password");
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    // Pressing Enter in the password field activates the default response, OK.
    gtk_entry_set_activates_default(GTK_ENTRY(password), TRUE);
    GtkWidget* save = gtk_check_button_new_with_label(_("Remember my credentials").c_str());
    gtk_widget_set_name(save, "remember");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(save), TRUE);
    // The grid has the message across both columns in row 0, labels in column 0 and entries in
    // column 1 for rows 1 and 2, and the check box in row 3.
    gtk_grid_attach(GTK_GRID(grid), text, 0, 0, 2, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new(_("User name").c_str()), 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), user, 1, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new(_("Password").c_str()), 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), password, 1, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), save, 1, 3, 1, 1);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), grid);
    gtk_widget_show_all(dialog);
    std::optional<Credentials> out;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        // The entries own their text, so it is read into Credentials before the dialog is
        // destroyed.
        out = Credentials{gtk_entry_get_text(GTK_ENTRY(user)), gtk_entry_get_text(GTK_ENTRY(password)),
                          gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(save)) != FALSE};
    }
    gtk_widget_destroy(dialog);
    return out;
}

// ---- notifications -----------------------------------------------------------------------------

void GtkDesktop::notify(const std::string& title, const std::string& message,
                        const std::map<std::string, std::string>& data) {
    if (!bus_) {
        logger().info("GtkDesktop#notify() -> no session bus; not shown: %s", title);
        return;
    }
    // Actions are key/label pairs; the key "default" is the one the service reports when the
    // notification itself is clicked, and only that key is acted on in _notification_action.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GError* error = nullptr;
    // Arguments in order: application name, replaces-id 0 for a new notification, icon name,
    // summary, body, actions, hints, and expire timeout -1 for the server's default; the call
    // blocks for at most 2000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", "Tessark", 0u, "tessark", title.c_str(), message.c_str(), &actions, nullptr,
                      -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (!reply) {
        _log_error("GtkDesktop#notify()", error);
        return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    // The data waits under the service's id until the notification is clicked or closed; a
    // repeated id replaces the older data.
    notifications_[id] = data;
}

// Ids unknown here (for example those of other applications) and actions other than "default" are
// ignored. The data is copied and the entry erased before the callback runs, so one notification
// fires at most once, and the callback may call notify without disturbing this entry.
void GtkDesktop::_notification_action(unsigned id, const std::string& action) {
    auto it = notifications_.find(id);
    if (it == notifications_.end() || action != "default") return;
    const auto data = it->second;
    notifications_.erase(it);
    if (on_notification_clicked) on_notification_clicked(data);
}

// Erasing an unknown id does nothing.
void GtkDesktop::_notification_closed(unsigned id) { notifications_.erase(id); }

// ---- tray icon ---------------------------------------------------------------------------------

void GtkDesktop::show_tray(const std::vector<MenuEntry>& menu) {
    if (!has_display_) return;
    // The indicator is made once and kept for later calls, which only replace its menu; its icon
    // name is looked up in icon_folder when that is set.
    if (!indicator_) {
        indicator_ = app_indicator_new("tessark", "tessark", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!icon_folder.empty()) app_indicator_set_icon_theme_path(indicator_, icon_folder.c_str());
        app_indicator_set_title(indicator_, "Tessark");
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    GtkWidget* items = gtk_menu_new();
    for (const MenuEntry& entry : menu) {
        // An entry with an empty label becomes a separator and is given no command or handler.
        GtkWidget* item = entry.label.empty() ? gtk_separator_menu_item_new()
                                              : gtk_menu_item_new_with_label(entry.label.c_str());
        if (!entry.label.empty()) {
            // The item owns a copy of its command, freed together with the item, so the handler
            // reads it back without this function keeping any per-item storage.
            g_object_set_data_full(G_OBJECT(item), "tessark-command", g_strdup(entry.command.c_str()), g_free);
            // The desktop reaches the handler as user data; an unset on_menu_command makes the
            // click do nothing.
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                                 const char* command =
                                     static_cast<const char*>(g_object_get_data(G_OBJECT(chosen), "tessark-command"));
                                 auto* desktop = static_cast<GtkDesktop*>(self);
                                 if (command && desktop->on_menu_command) desktop->on_menu_command(command);
                             }),
                             this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
    }
    gtk_widget_show_all(items);
    // The indicator takes the new menu and lets the old one go.
    app_indicator_set_menu(indicator_, GTK_MENU(items));
}

// ---- network -----------------------------------------------------------------------------------

std::optional<DesktopProxy> GtkDesktop::proxy() {
    constexpr const char* SCHEMA = "org.gnome.system.proxy";
    // GSettings ends the process for a schema it does not know, so it is looked up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // TRUE searches parent schema sources too; the schema is needed only to test that it exists,
    // so its reference is dropped at once.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, SCHEMA, TRUE) : nullptr;
    if (!schema) {
        logger().debug("GtkDesktop#proxy() -> no %s settings", SCHEMA);
        return std::nullopt;
    }
    g_settings_schema_unref(schema);
    GRef<GSettings> settings(g_settings_new(SCHEMA));
    DesktopProxy proxy;
    proxy.mode = _take(g_settings_get_string(settings.get(), "mode"));
    proxy.autoconfig_url = _take(g_settings_get_string(settings.get(), "autoconfig-url"));
    gchar** hosts = g_settings_get_strv(settings.get(), "ignore-hosts");
    // The returned array is null-terminated; each host is copied, then the whole array is freed.
    for (gchar** host = hosts; host && *host; ++host) proxy.ignore_hosts.emplace_back(*host);
    g_strfreev(hosts);
    // The http and https child settings are read by one loop body, each tuple pairing the child's
    // name with where its host and port go.
    for (auto [child_name, host, port] : {std::tuple{"http", &proxy.http_host, &proxy.http_port},
                                          std::tuple{"https", &proxy.https_host, &proxy.https_port}}) {
        GRef<GSettings> child(g_settings_get_child(settings.get(), child_name));
        *host = _take(g_settings_get_string(child.get(), "host"));
        *port = g_settings_get_int(child.get(), "port");
    }
    logger().debug("GtkDesktop#proxy() -> [mode=%s]", proxy.mode);
    return proxy;
}

// ---- files -------------------------------------------------------------------------------------

bool GtkDesktop::move_to_trash(const std::filesystem::path& path) {
    // Moves the file to the user's trash through GIO; any failure, such as a file system without a
    // trash, is logged and answered with false.
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    if (g_file_trash(file.get(), nullptr, &error)) return true;
    _log_error("GtkDesktop#move_to_trash()", error);
    return false;
}

}  // namespace tessark::linux::gtk
