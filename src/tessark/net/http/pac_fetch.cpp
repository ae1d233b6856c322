// Finding the PAC script: the configured URL, or the WPAD addresses of the host's domain.
// The log levels come first: Windows headers pulled in below define ERROR.
#include "tessark/base/log.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tessark/net/http/pac.h"
#include "tessark/base/util/host_network.h"
#include "tessark/net/http/text_decoding.h"
#include "tessark/net/masking.h"

namespace tessark::http {

namespace {

// Covers the whole transfer, redirects included.
constexpr long FETCH_TIMEOUT_MS = 2000;

// Filled by on_body during the transfer; too_large tells a refused oversize body apart from other
// transfer failures.
struct Fetched {
    std::string body;
    std::optional<std::string> content_type;
    bool too_large = false;
};

// Returning fewer bytes than given makes libcurl stop the transfer with a write error: with 1 MiB
// less 10 bytes stored, a 16-byte chunk is refused. The count is of bytes after content decoding.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& fetched = *static_cast<Fetched*>(user);
    std::size_t n = size * count;
    if (fetched.body.size() + n > MAX_PAC_SCRIPT_BYTES) {
        fetched.too_large = true;
        return 0;
    }
    fetched.body.append(data, n);
    return n;
}

}  // namespace

std::optional<std::string> fetch_pac(const std::string& url) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    Fetched fetched;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // An empty proxy string turns off proxy use, the proxy environment variables included, so the
    // script is always fetched direct.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its time-out, which matters when transfers run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, FETCH_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An empty string accepts every encoding libcurl supports and decodes the body before on_body
    // sees it.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched);
    CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    // The string belongs to the handle, so it is copied before curl_easy_cleanup frees it.
    if (type) fetched.content_type = type;
    curl_easy_cleanup(curl);
    std::string shown = masking::mask_url(url);
    // Checked before the result, because an oversize body also ends the transfer with a write
    // error.
    if (fetched.too_large) {
        logger().info("PAC script at %s refused: larger than %d bytes.", shown, MAX_PAC_SCRIPT_BYTES);
        return std::nullopt;
    }
    if (result != CURLE_OK || status != 200) {
        logger().info("No PAC script at %s (%s).", shown,
                      result != CURLE_OK ? curl_easy_strerror(result) : ("status " + std::to_string(status)).c_str());
        return std::nullopt;
    }
    // Parameters and spaces are removed and the type lower-cased before the lookup:
    // "Application/X-NS-Proxy-Autoconfig; charset=utf-8" becomes
    // "application/x-ns-proxy-autoconfig". A missing header gives "" and is refused.
    std::string media = fetched.content_type ? fetched.content_type->substr(0, fetched.content_type->find(';')) : "";
    media.erase(std::remove_if(media.begin(), media.end(), [](unsigned char c) { return std::isspace(c); }), media.end());
    std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(PAC_CONTENT_TYPES.begin(), PAC_CONTENT_TYPES.end(), media) == PAC_CONTENT_TYPES.end()) {
        logger().info("PAC script at %s refused: content type %s.", shown, fetched.content_type.value_or("(none)"));
        return std::nullopt;
    }
    return decode_text(fetched.body, fetched.content_type);
}

// Example: "pc.corp.example.com" gives wpad.corp.example.com, then wpad.example.com; "pc.example"
// and a single label give none. Empty labels are dropped, so "pc..corp.com" counts as
// "pc.corp.com".
std::vector<std::string> wpad_urls(const std::string& fqdn) {
    std::vector<std::string> labels;
    std::istringstream in(fqdn);
    std::string label;
    while (std::getline(in, label, '.'))
        if (!label.empty()) labels.push_back(label);
    std::vector<std::string> urls;
    // Drop the host's own label; every remaining suffix of at least two labels is a domain.
    for (std::size_t i = 1; i + 2 <= labels.size(); ++i) {
        std::string domain;
        for (std::size_t k = i; k < labels.size(); ++k) domain += (domain.empty() ? "" : ".") + labels[k];
        urls.push_back("http://wpad." + domain + "/wpad.dat");
    }
    return urls;
}

// A configured URL is the only candidate, with no WPAD fallback. The first candidate that
// downloads is parsed and its result returned even when parsing fails; later candidates are then
// not tried.
std::unique_ptr<PacScript> get_pac(const std::optional<std::string>& auto_config_url, bool allow_wpad,
                                   const PacFetch& fetch, const PacLimits& limits) {
    std::vector<std::string> candidates;
    if (auto_config_url && !auto_config_url->empty())
        candidates.push_back(*auto_config_url);
    else if (allow_wpad)
        candidates = wpad_urls(local_fqdn());
    for (const auto& url : candidates) {
        auto source = fetch(url);
        if (!source) continue;
        return PacScript::parse(*source, limits);
    }
    return nullptr;
}

}  // namespace tessark::http
