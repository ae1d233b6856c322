// Reading a report destination and the addresses and header made from it.
#include "tessark/net/report_dsn.h"

namespace tessark::reports {

std::optional<Dsn> Dsn::parse(std::string_view text) {
    Dsn dsn;
    dsn.text = std::string(text);
    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http") return std::nullopt;
    auto rest = text.substr(scheme_end + 3);
    auto at = rest.find('@');
    auto slash = rest.find('/');
    // The '@' must come before the first '/', so an '@' that appears only in the path is never
    // read as the end of the key.
    if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
    auto userinfo = rest.substr(0, at);
    dsn.public_key = std::string(userinfo.substr(0, userinfo.find(':')));  // an old-style secret is dropped
    dsn.host = std::string(rest.substr(at + 1, slash - at - 1));
    auto path = rest.substr(slash);  // "/[prefix/]project"
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are already trimmed, so "/42/" yields project "42". A path that was only
    // "/" is left empty, which gives an empty project that is rejected below.
    auto last = path.rfind('/');
    dsn.project_id = std::string(path.substr(last + 1));
    dsn.path_prefix = std::string(path.substr(0, last));
    if (dsn.public_key.empty() || dsn.host.empty() || dsn.project_id.empty()) return std::nullopt;
    return dsn;
}

std::string Dsn::envelope_url() const {
    return scheme + "://" + host + path_prefix + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header(const std::string& client) const {
    return "Sentry sentry_key=" + public_key + ", sentry_version=7, sentry_client=" + client;
}

}  // namespace tessark::reports
