// Reading an "attach" request's payloads and flags into a MailRequest.
#include "tessark/docs/mail/mail_request.h"

#include <algorithm>

#include "tessark/base/util/unicode.h"

namespace tessark::mail {

namespace {

// Gives a value only when the key exists and holds a JSON string; a number, null or map under the
// key reads as absent, like a missing key.
std::optional<std::string> _text(const Json& payload, const char* key) {
    auto it = payload.find(key);
    if (it == payload.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// Missing map or entry means on. A boolean counts as itself, null is off, a number is on unless
// zero, a text is on unless empty, and an array or map is on unless empty; so {"flags":{"bcc":0}}
// turns the blind copy off.
bool mail_flag(const Json& metadata, const char* name) {
    auto flags = metadata.find("flags");
    if (flags == metadata.end() || !flags->is_object()) return true;
    auto it = flags->find(name);
    if (it == flags->end()) return true;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_null()) return false;
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return !it->empty();
}

bool MailRequest::has_links() const {
    return std::any_of(payloads.begin(), payloads.end(), [](const MailPayload& p) { return p.link.has_value(); });
}

// `shared` is set by the first payload and compared with each later one. With ["a@x", "a@x", no
// bcc], the third differs (present against absent) and the result is absent. Entries that are not
// maps count as having no address.
std::optional<std::string> common_bcc(const Json& payloads, bool bcc_flag) {
    if (!bcc_flag || !payloads.is_array() || payloads.empty()) return std::nullopt;
    std::optional<std::optional<std::string>> shared;  // outer: seen a payload; inner: its address
    for (const auto& payload : payloads) {
        std::optional<std::string> address = payload.is_object() ? _text(payload, "bcc") : std::nullopt;
        if (!shared) {
            shared = address;
        } else if (*shared != address) {
            return std::nullopt;
        }
    }
    // `shared` is set here because the array is not empty. An agreed empty text gives no blind
    // copy.
    if (!*shared || (*shared)->empty()) return std::nullopt;
    return **shared;
}

MailRequest read_mail_request(const Json& metadata) {
    MailRequest request;
    auto payloads = metadata.find("payloads");
    if (payloads == metadata.end() || !payloads->is_array()) return request;
    const bool links = mail_flag(metadata, "links");
    for (const auto& payload : *payloads) {
        if (!payload.is_object()) continue;
        MailPayload item;
        if (auto tempfile = _text(payload, "tempfile"); tempfile && !tempfile->empty())
            item.tempfile = unicode::path_from_utf8(*tempfile);
        if (auto title = _text(payload, "title"); links && title && !title->empty())
            item.link = Link{*title, _text(payload, "document-url").value_or("")};
        request.payloads.push_back(std::move(item));
    }
    // This reads the raw array, so entries skipped above still take part in the blind-copy
    // agreement.
    request.bcc = common_bcc(*payloads, mail_flag(metadata, "bcc"));
    return request;
}

}  // namespace tessark::mail
