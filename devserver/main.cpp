// tessark_devserver: the development document server. Starts both listeners, prints the page
// address and a ready "tk:" link for each action, writes the ready file, and runs until
// SIGINT/SIGTERM (or --max-lifetime).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"
#include "server.h"

using namespace tessark::devserver;

namespace {

// Pads each link name with its colon to 12 columns: the key "view" becomes "view:" plus seven
// spaces, followed by the link.
void _print_start_text(const Server& server, const Json& links) {
    const Config& c = server.config();
    std::string text;
    text += "Tessark development server\n";
    text += "  page:         " + server.base_url() + "/\n";
    if (server.tls_port())
        text += "  page (HTTPS): " + server.tls_base_url() + "/   (certificate: " + server.ca_file().string() + ")\n";
    text += "  admin:        " + server.base_url() + "/_admin/   (key: \"admin_key\" in " + c.config_file.string() + ")\n";
    text += "  data:         " + c.data_dir.string() + "\n";
    text += "\nReady links for the user \"" + c.user + "\":\n";
    for (auto it = links.begin(); it != links.end(); ++it) {
        std::string name = it.key() + ":";
        name.resize(12, ' ');
        text += "  " + name + it.value().get<std::string>() + "\n";
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Writes KEY=value lines for other tools to read. The CA and TLS port lines are still written but
// left empty when no TLS listener runs. Because the file includes the admin key, it is written
// with mode 0600, and it is written atomically so a reader never sees a partial file.
void _write_ready_file(const Server& server) {
    const Config& c = server.config();
    if (c.ready_file.empty()) return;
    std::string t;
    t += "TESSARK_DEVSERVER_URL=" + server.base_url() + "\n";
    t += "TESSARK_DEVSERVER_TLS_URL=" + server.tls_base_url() + "\n";
    t += "TESSARK_DEVSERVER_ADMIN=" + server.base_url() + "/_admin\n";
    t += "TESSARK_DEVSERVER_ADMIN_KEY=" + c.admin_key + "\n";
    t += "TESSARK_DEVSERVER_CA=" + (server.tls_port() ? server.ca_file().string() : std::string()) + "\n";
    t += "TESSARK_DEVSERVER_PORT=" + std::to_string(server.port()) + "\n";
    t += "TESSARK_DEVSERVER_TLS_PORT=" + (server.tls_port() ? std::to_string(*server.tls_port()) : std::string()) + "\n";
    t += "TESSARK_DEVSERVER_USER=" + c.user + "\n";
    t += "TESSARK_DEVSERVER_DATA=" + std::filesystem::absolute(c.data_dir).string() + "\n";
    t += "TESSARK_DEVSERVER_PID=" + std::to_string(::getpid()) + "\n";
    write_file_atomically(c.ready_file, t, 0600);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    ParseOutcome parsed = parse_command_line(args);
    // With no config, the outcome's message is printed to stdout when the exit code is 0 and to
    // stderr otherwise, and the program exits with that code.
    if (!parsed.config) {
        std::fputs(parsed.message.c_str(), parsed.exit_code == 0 ? stdout : stderr);
        return parsed.exit_code;
    }
    Config config = *parsed.config;
    set_quiet(config.quiet);

    // The listener threads inherit this mask, so the signals reach the wait below only.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // With SIGPIPE ignored, writing to a client that has gone away returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);

    try {
        // A settings failure ends the program before the server object is built or any socket is
        // opened.
        load_settings(config);
    } catch (const std::exception& e) {
        log_error("{}", e.what());
        return 1;
    }
    Server server(config);
    try {
        server.start();
        _print_start_text(server, server.action_links(server.base_url()));
        // Any exception from starting, printing the links or writing the ready file ends the
        // program with exit code 1.
        _write_ready_file(server);
    } catch (const std::exception& e) {
        log_error("cannot start: {}", e.what());
        return 1;
    }
    log_info("listening on {}{}", server.base_url(), server.tls_port() ? " and " + server.tls_base_url() : "");

    std::time_t started = std::time(nullptr);
    while (true) {
        timespec wait{1, 0};
        // The wait is one second at most, so the lifetime limit is checked about once a second
        // even when no signal arrives. On a timeout sigtimedwait returns -1, which falls through
        // to that check.
        int sig = sigtimedwait(&stop_signals, nullptr, &wait);
        if (sig > 0) {
            log_info("stopping on signal {}", sig);
            break;
        }
        // A max_lifetime of 0 or less means the server runs until a signal arrives.
        if (config.max_lifetime > 0 && std::difftime(std::time(nullptr), started) >= config.max_lifetime) {
            log_info("stopping: the maximum lifetime of {} s has passed", config.max_lifetime);
            break;
        }
    }
    server.stop();
    // The ready file is removed after the listeners stop, so it does not outlast the server. A
    // failed removal is ignored.
    if (!config.ready_file.empty()) {
        std::error_code ec;
        std::filesystem::remove(config.ready_file, ec);
    }
    return 0;
}
