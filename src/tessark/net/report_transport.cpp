// The libcurl transport of the error reports. It deliberately ignores the document server's
// TLS and proxy settings: certificates are checked against the system's store, and no proxy
// from the environment is used (the program removes those variables at start anyway).
#include <curl/curl.h>

#include <mutex>

#include "tessark/net/report_transport.h"

namespace tessark::reports {
namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 10;
constexpr long TOTAL_TIMEOUT_SECONDS = 30;

std::size_t _discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

SentryTransport::SentryTransport() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<int> SentryTransport::send(const std::string& url, const HeaderList& headers, const std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
    list = curl_slist_append(list, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, TOTAL_TIMEOUT_SECONDS);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &_discard);

    std::optional<int> status;
    if (curl_easy_perform(curl) == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        status = static_cast<int>(code);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return status;
}

}  // namespace tessark::reports
