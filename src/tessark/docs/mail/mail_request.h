#pragma once
// What an "attach" request asks of the mail program, read from the document's metadata: per
// payload, in the server's order, the downloaded file to attach and the link to list, and
// for the whole mail the one blind-copy address, if the payloads agree on one. The mail
// program's own automation (Outlook on Windows) carries it out.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/util/json.h"

namespace tessark::mail {

struct Link {
    std::string title;  // link text (plain text, escaped when written into HTML)
    std::string url;    // link target
};

struct MailPayload {
    std::optional<std::filesystem::path> tempfile;  // the download, when the payload names one
    std::optional<Link> link;                       // absent without a title or with links off
};

struct MailRequest {
    std::vector<MailPayload> payloads;
    std::optional<std::string> bcc;
    bool has_links() const;
};

// A switch of the request's "flags" map ("links", "bcc"): on when the map or the entry is
// missing; otherwise the value's truth (false, null, 0 and the empty text are off).
bool mail_flag(const Json& metadata, const char* name);

// Reads "payloads" and "flags" ("links" and "bcc", both on unless set to a false value).
// Entries that are not maps are skipped; texts are taken only from JSON strings.
MailRequest read_mail_request(const Json& metadata);

// The blind-copy rule: the one address all payloads share ("bcc", a payload without one
// counting as absent), when the flag is on and the address is not empty; absent otherwise.
std::optional<std::string> common_bcc(const Json& payloads, bool bcc_flag);

}  // namespace tessark::mail
