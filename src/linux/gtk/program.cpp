// The Linux desktop program (see program.h). A second instance hands its request over and
// ends; the first one sets up logging and settings, registers itself for "tk:" links when no
// handler is chosen yet, builds the desktop, the loop and the Application, hands its own
// request to itself and runs the loop until Quit or a signal.
#include "linux/gtk/program.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <system_error>

#include "linux/application.h"
#include "linux/gtk/glib_loop.h"
#include "linux/gtk/gtk_desktop.h"
#include "linux/instance.h"
#include "linux/registration.h"
#include "tessark/base/app_data.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/osutils.h"
#include "tessark/base/settings.h"
#include "tessark/net/logging_setup.h"

namespace tessark::linux::gtk {

namespace {

// A second instance's word to the user when the running Tessark does not take its request.
void _tell_no_answer(int& argc, char**& argv) {
    // The text is printed to stderr first, so it reaches a terminal even when no dialog can be
    // shown.
    const std::string text = _("The running Tessark does not answer, so it could not take this request. Wait a moment "
                               "and try again; if it still does not answer, end Tessark and start it again.");
    std::fprintf(stderr, "%s\n", text.c_str());
    // Without a display, gtk_init_check fails and the stderr line stays the only notice; otherwise
    // a short-lived desktop is made just for this one alert.
    if (!gtk_init_check(&argc, &argv)) return;
    GtkDesktop desktop(true);
    desktop.run_alert(AlertRequest{"Tessark", text, {_("OK")}, true, false});
}

int _second_instance(const InstancePaths& paths, const Arguments& arguments, int& argc, char**& argv) {
    // A second start without a request has nothing to hand over, ends with 0 and leaves the
    // running instance as it is.
    if (!arguments.request) return 0;
    // The request travels with this process's current folder.
    const std::string text = handover_text(*arguments.request, std::filesystem::current_path());
    // Only a delivered hand-over counts as success; an unreachable socket or a missing "ok" answer
    // both tell the user and end with 1.
    if (send_handover(paths.socket, text) == HandoverResult::delivered) return 0;
    _tell_no_answer(argc, argv);
    return 1;
}

}  // namespace

int run_application(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const Arguments arguments = parse_arguments(args);
    // Registering and unregistering run before the instance lock, so they work while another
    // instance is running, and they end the process without starting the desktop.
    if (arguments.register_handlers || arguments.unregister_handlers) {
        // The host manifests the build wrote lie in nmh/ beside the program.
        const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe");
        try {
            if (arguments.register_handlers) {
                register_handlers(executable, executable.parent_path() / "nmh");
                std::printf("Tessark is registered for \"tk:\" links, DOZ files and the browsers' extension.\n");
            } else {
                unregister_handlers(executable.parent_path() / "nmh");
                std::printf("Tessark's registration is removed.\n");
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "Tessark: %s\n", error.what());
            return 1;
        }
        return 0;
    }
    const auto paths = instance_paths();
    if (!paths) {
        std::fprintf(stderr, "Tessark: no private runtime folder for the single instance (XDG_RUNTIME_DIR).\n");
        return 1;
    }
    // The lock is held for as long as `lock` lives, which is until this function returns after the
    // loop; if another process holds it, this process becomes the second instance.
    auto lock = InstanceLock::acquire(paths->lock);
    if (!lock) return _second_instance(*paths, arguments, argc, argv);

    // The server is made only after the lock is taken; a failure is kept as text and logged once
    // logging is set up, and the program then runs without receiving hand-overs.
    std::unique_ptr<HandoverServer> server;
    std::string socket_failure;
    try {
        server = std::make_unique<HandoverServer>(paths->socket);
    } catch (const std::system_error& error) {
        socket_failure = error.what();
    }
    setup_logging();
    logger().info("Tessark %s - logging initialized.", version());
    if (!server) logger().error("The hand-over socket could not be made: %s", socket_failure);
    create_user_specific_settings();
    try {
        const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe");
        // A failed first-start registration is only logged; the program still starts.
        register_on_first_start(executable, executable.parent_path() / "nmh");
    } catch (const std::exception& error) {
        logger().warning("The registration for \"tk:\" links could not be written: %s", error.what());
    }
    const bool display = gtk_init_check(&argc, &argv);
    if (!display) logger().warning("No display: dialogs cannot be shown.");

    GtkDesktop desktop(display);
    GLibLoop loop;
    loop.quit_on_signals();
    // desktop, loop and app are locals that outlive loop.run, so the callbacks below may capture
    // app by reference.
    Application app(desktop, loop, app_data_dir(), system_clock(), system_sleeper());
    desktop.icon_folder = i18n::locales_dir().parent_path() / "icons";  // bin/tessark/icons
    desktop.on_menu_command = [&app](const std::string& command) { app.on_menu(command); };
    desktop.on_notification_clicked = [&app](const std::map<std::string, std::string>& data) {
        if (auto url = data.find("url"); url != data.end()) app.os_adapter().launch_browser(url->second);
    };
    app.start();
    // Connections that arrived before the loop runs wait in the socket and are taken once the loop
    // reports the descriptor readable.
    if (server) {
        loop.watch(server->fd(), [&] {
            for (const std::string& text : server->take()) app.on_handover(text);
        });
    }
    // This instance's own request goes through the same hand-over path as one from a second
    // instance, after start() and after the socket watch is set up.
    if (arguments.request) app.on_handover(handover_text(*arguments.request, std::filesystem::current_path()));
    if (arguments.debug) logger().info("Debug mode requested; no interactive debugger is built in.");
    logger().info("Main loop running.");
    const int code = loop.run();
    logger().info("Main loop ended.");
    return code;
}

}  // namespace tessark::linux::gtk
