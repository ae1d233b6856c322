#pragma once
// The destination of the error reports (a Sentry DSN) and the addresses made from it.
#include <optional>
#include <string>
#include <string_view>

namespace tessark::reports {

// "https://<public key>@<host>[:port]/[path/]<project>" (a "http://" destination is accepted
// for tests on the loopback interface).
struct Dsn {
    std::string scheme;
    std::string public_key;
    std::string host;         // with ":port" when given
    std::string path_prefix;  // "" or "/path"
    std::string project_id;
    std::string text;         // the DSN as given

    static std::optional<Dsn> parse(std::string_view text);
    // <scheme>://<host><prefix>/api/<project>/envelope/
    std::string envelope_url() const;
    // "Sentry sentry_key=<key>, sentry_version=7, sentry_client=<client>"
    std::string auth_header(const std::string& client) const;
};

}  // namespace tessark::reports
