/*
 * Starts Apache httpd and squid for the interop tests, each on a free loopback port with its own
 * configuration in a folder the test gives. Each constructor picks the port, writes the
 * configuration, runs the server in the foreground through a ShellProcess held by the object, and
 * waits for the port to open. ready() reports whether it did. The log accessors read the server's
 * files back from the folder so that failed assertions can show them.
 */
#pragma once
// Servers written by others, started by the tests on loopback ports with their own
// configuration in a temporary folder: Apache httpd with mod_dav/mod_dav_fs (WebDAV locking and
// PUT) and squid with Basic authentication through basic_ncsa_auth.
#include <filesystem>
#include <memory>
#include <string>

#include "unit/net/http_test_server.h"

namespace tessark::test {

// Serves the folder's htdocs over WebDAV with locking, storing locks in lock/DavLock. It loads no
// authentication module, so every request is granted.
class ApacheDav {
public:
    explicit ApacheDav(const std::filesystem::path& dir) : dir_(dir), port_(unused_port()) {
        std::filesystem::create_directories(dir_ / "htdocs");
        std::filesystem::create_directories(dir_ / "lock");
        const std::string d = dir_.string();
        // The modules are loaded from this fixed folder, so the machine running the tests must
        // have them there.
        const std::string modules = "/usr/lib/apache2/modules/";
        write_text(dir_ / "httpd.conf",
                   "ServerRoot \"" + d + "\"\n"
                   "ServerName localhost\n"
                   "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
                   "PidFile \"" + d + "/httpd.pid\"\n"
                   "ErrorLog \"" + d + "/error.log\"\n"
                   "LogLevel warn\n"
                   "LoadModule mpm_event_module " + modules + "mod_mpm_event.so\n"
                   "LoadModule authz_core_module " + modules + "mod_authz_core.so\n"
                   "LoadModule dav_module " + modules + "mod_dav.so\n"
                   "LoadModule dav_fs_module " + modules + "mod_dav_fs.so\n"
                   "DocumentRoot \"" + d + "/htdocs\"\n"
                   "DavLockDB \"" + d + "/lock/DavLock\"\n"
                   "<Directory \"" + d + "/htdocs\">\n"
                   "  Dav On\n"
                   "  Require all granted\n"
                   "</Directory>\n");
        // Opens the folder to every user so that the server can write its pid, logs and lock
        // database there.
        run("chmod -R 777 '" + d + "'");
        // -X keeps httpd in one foreground process, and exec makes the shell become that process.
        // Its output goes to stdout.log, which error_log reads.
        process_ = std::make_unique<ShellProcess>("exec /usr/sbin/apache2 -X -f '" + d + "/httpd.conf' >'" + d +
                                                  "/stdout.log' 2>&1");
        // ready_ stays false when the port never opens; the tests assert on ready() before using
        // the server.
        ready_ = wait_for_port(port_);
    }
    bool ready() const { return ready_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::filesystem::path docroot() const { return dir_ / "htdocs"; }
    int port() const { return port_; }
    std::string error_log() const { return read_text(dir_ / "error.log") + read_text(dir_ / "stdout.log"); }

private:
    std::filesystem::path dir_;
    int port_;
    std::unique_ptr<ShellProcess> process_;
    bool ready_ = false;
};

// Admits only requests that authenticate by Basic as the given user and denies all others, so a
// request without credentials gets a 407. Access is logged to access.log and diagnostics to
// cache.log.
class SquidProxy {
public:
    SquidProxy(const std::filesystem::path& dir, const std::string& user, const std::string& password)
        : dir_(dir), port_(unused_port()) {
        std::filesystem::create_directories(dir_);
        const std::string d = dir_.string();
        // -c creates the password file and -B stores the password as a bcrypt hash, which
        // basic_ncsa_auth checks.
        run("htpasswd -b -c -B '" + d + "/passwd' '" + user + "' '" + password + "' >/dev/null 2>&1");
        // The origins of the tests listen on 127.0.0.1 only, and "localhost" must reach them
        // however the machine's /etc/hosts orders it (Debian's lists ::1 as well): squid reads
        // a hosts file of its own.
        write_text(dir_ / "hosts", "127.0.0.1 localhost\n");
        write_text(dir_ / "squid.conf",
                   "http_port 127.0.0.1:" + std::to_string(port_) + "\n"
                   "hosts_file " + d + "/hosts\n"
                   "pid_filename " + d + "/squid.pid\n"
                   "cache_log " + d + "/cache.log\n"
                   "access_log " + d + "/access.log\n"
                   "cache_store_log none\n"
                   "coredump_dir " + d + "\n"
                   "cache deny all\n"
                   "pinger_enable off\n"
                   "netdb_filename none\n"
                   "shutdown_lifetime 0 seconds\n"
                   "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + d + "/passwd\n"
                   "auth_param basic realm tessark-test\n"
                   "acl authed proxy_auth REQUIRED\n"
                   "http_access allow authed\n"
                   "http_access deny all\n");
        // squid drops to its own user, which must reach the folder.
        run("chmod -R 777 '" + d + "' && chmod o+x '" + dir_.parent_path().string() + "'");
        // -N keeps squid in the foreground, so the ShellProcess holds squid itself.
        process_ = std::make_unique<ShellProcess>("exec /usr/sbin/squid -N -f '" + d + "/squid.conf' >'" + d +
                                                  "/stdout.log' 2>&1");
        ready_ = wait_for_port(port_, 30);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }
    // The proxy's URL with the http scheme, as the tests put it into proxy settings.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return read_text(dir_ / "cache.log") + read_text(dir_ / "stdout.log"); }
    // Read by the tests to see which CONNECT requests went through the proxy.
    std::string access_log() const { return read_text(dir_ / "access.log"); }

private:
    std::filesystem::path dir_;
    int port_;
    std::unique_ptr<ShellProcess> process_;
    bool ready_ = false;
};

}  // namespace tessark::test
