// The trusted servers: before the first request of any request text, the origin of the server
// it acts for is looked up in the machine's and the user's lists. An origin on neither is
// refused when the administrator allows only listed servers, and otherwise the user is asked
// once; a "Yes" puts the origin on the user's list.
#include <algorithm>
#include <fstream>
#include <variant>

#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/base/util/jwt.h"
#include "tessark/base/util/unicode.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"
#include "tessark/flow/controller.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/net/masking.h"

namespace tessark {

namespace {

std::string _text(const std::optional<SettingValue>& value) {
    if (!value) return "";
    if (auto* text = std::get_if<std::string>(&*value)) return *text;
    return "";
}

// The machine's switch: the number 1 or the text "1".
bool _switch_on(const std::optional<SettingValue>& value) {
    if (!value) return false;
    if (auto* number = std::get_if<std::uint32_t>(&*value)) return *number == 1;
    return _text(value) == "1";
}

std::optional<std::string> _url_claim(const std::string& token) {
    auto claims = jwt::read_claims(token);
    if (!claims || !claims->is_object()) return std::nullopt;
    auto url = claims->find("url");
    if (url == claims->end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
}

// The "url" line of a DOZ file's header; absent when the file or its header cannot be read.
std::optional<std::string> _doz_url(const std::string& data) {
    std::ifstream file(unicode::path_from_utf8(data), std::ios::binary);
    if (!file) return std::nullopt;
    Metadata header = Metadata::object();
    try {
        handlers::read_doz_header(
            [&file](char* buffer, std::size_t size) {
                file.read(buffer, static_cast<std::streamsize>(size));
                return static_cast<std::size_t>(file.gcount());
            },
            header);
    } catch (const DocumentStoreException&) {
        return std::nullopt;
    }
    auto url = header.find("url");
    return url != header.end() && url->is_string() ? std::optional<std::string>(url->get<std::string>())
                                                   : std::nullopt;
}

// How much of a URL that is no web address an alert shows.
constexpr std::size_t SHOWN_URL_LENGTH = 200;

}  // namespace

origins::TrustLists read_trust_lists(SettingsSource& source) {
    auto settings = source.settings();
    origins::TrustLists lists;
    lists.machine = origins::parse_list(_text(settings->get_in(SettingScope::machine, origins::TRUSTED_SERVERS)));
    lists.user = origins::parse_list(_text(settings->get_in(SettingScope::user, origins::TRUSTED_SERVERS)));
    lists.only_trusted = _switch_on(settings->get_in(SettingScope::machine, origins::ONLY_TRUSTED_SERVERS));
    return lists;
}

origins::TrustLists Controller::trust_lists() const { return read_trust_lists(os_adapter); }

std::optional<std::string> Controller::server_url_of(const std::string& data) const {
    if (handlers::is_doz_request(data)) return _doz_url(data);
    const std::string token = handlers::token_of(data);
    if (get_action(data) == "deferred") {
        // The action resumes a token this program stored; its server is that token's.
        auto claims = jwt::read_claims(token);
        if (!claims || !claims->is_object()) return std::nullopt;
        auto key = claims->find("key");
        if (key == claims->end() || !key->is_string()) return std::nullopt;
        auto resumed = store.deferred_actions().token(key->get<std::string>());
        return resumed ? _url_claim(*resumed) : std::nullopt;
    }
    return _url_claim(token);
}

bool Controller::check_server_trust(const std::string& data) {
    auto url = server_url_of(data);
    if (!url) return true;  // the handler refuses the text before any request
    auto origin = origins::origin_of(*url);
    if (!origin) {
        std::string shown = masking::mask_url(*url);
        if (shown.size() > SHOWN_URL_LENGTH) {
            std::size_t cut = SHOWN_URL_LENGTH;
            while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
            shown = shown.substr(0, cut) + "...";
        }
        logger().warning("Controller#check_server_trust() -> [refused, not a web server, url=%s]", shown);
        _alert("Server not trusted", "The request names no web server (\"{url}\"). Tessark did not carry it out.",
               {{"url", shown}});
        return false;
    }
    origins::TrustLists lists = trust_lists();
    switch (origins::decide(*origin, lists)) {
        case origins::Trust::trusted:
            logger().debug("Controller#check_server_trust() -> [trusted, origin=%s]", *origin);
            return true;
        case origins::Trust::refused:
            logger().warning("Controller#check_server_trust() -> [refused, origin=%s]", *origin);
            _alert("Server not trusted",
                   "The server {origin} is not one of the trusted servers set by your administrator. Tessark did "
                   "not carry out its request.",
                   {{"origin", *origin}});
            return false;
        case origins::Trust::ask:
            break;
    }
    bool trusted = os_adapter.prompt(
        _("Unknown server"),
        fill(_("{origin} wants to open a document with Tessark. Do you trust this server?"), {{"origin", *origin}}),
        _("Yes"), _("No"));
    if (!trusted) {
        logger().info("Controller#check_server_trust() -> [not trusted by the user, origin=%s]", *origin);
        return false;
    }
    // Read again: another request may have added an origin while the question was open.
    auto settings = os_adapter.settings();
    auto user = origins::parse_list(_text(settings->get_in(SettingScope::user, origins::TRUSTED_SERVERS)));
    if (std::find(user.begin(), user.end(), *origin) == user.end()) user.push_back(*origin);
    settings->set_user_value(origins::TRUSTED_SERVERS, origins::format_list(user));
    logger().info("Controller#check_server_trust() -> [trusted by the user, origin=%s]", *origin);
    return true;
}

}  // namespace tessark
