#pragma once
// E-mail composition for attach requests on macOS: a new outgoing message in Apple Mail or
// Outlook, whichever is the default mail client, with the downloaded documents attached, a
// link list of their titles and addresses, and the common blind-copy address. The message is
// never sent.
#include <optional>
#include <string>
#include <vector>

#include "tessark/base/util/json.h"

namespace tessark::darwin {

inline constexpr const char* APPLE_MAIL = "com.apple.mail";
inline constexpr const char* OUTLOOK = "com.microsoft.Outlook";

struct MailContent {
    std::vector<std::string> lines;        // the body, line by line
    std::vector<std::string> attachments;  // paths of existing files
    std::optional<std::string> bcc;        // non-empty when set
};

// What the payloads ask for: each existing "tempfile" as an attachment; with the "links" flag,
// title, "document-url" and an empty line per payload with a title, then two more empty lines;
// the common "bcc" when the "bcc" flag is on and every payload has the same. The flags and the
// blind-copy address follow the same rules as on Windows (tessark/docs/mail/mail_request.h).
MailContent mail_content(const Json& metadata);

// The script that composes the message in the client of that bundle identifier; absent for any
// other client. Outlook's body is HTML: the lines are escaped and joined by "<br>".
std::optional<std::string> compose_mail_script(const std::string& client, const MailContent& content);

}  // namespace tessark::darwin
