// E-mail composition in Apple Mail and Outlook (see mail.h).
#include "darwin/mail.h"

#include <system_error>

#include "darwin/applescript.h"
#include "darwin/document_list.h"
#include "tessark/docs/mail/mail_request.h"
#include "tessark/base/util/unicode.h"

namespace tessark::darwin {

namespace {

// A missing key or a value that is not a string gives an empty string.
std::string _text(const Json& payload, const char* key) {
    auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The separator goes only between lines: {"a", "b"} with "\n" gives "a\nb", and an empty list
// gives "".
std::string _joined(const std::vector<std::string>& lines, const std::string& separator) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
    return out;
}

}  // namespace

MailContent mail_content(const Json& metadata) {
    MailContent content;
    auto payloads_it = metadata.find("payloads");
    // Without a "payloads" array the content stays empty, with no bcc.
    if (payloads_it == metadata.end() || !payloads_it->is_array()) return content;
    const Json& payloads = *payloads_it;
    const bool links = mail::mail_flag(metadata, "links");
    for (const auto& payload : payloads) {
        if (!payload.is_object()) continue;
        const std::string tempfile = _text(payload, "tempfile");
        std::error_code error;
        // A temp file is attached only when it exists as a regular file. The error_code form turns
        // a filesystem error into false instead of throwing.
        if (!tempfile.empty() && std::filesystem::is_regular_file(unicode::path_from_utf8(tempfile), error))
            content.attachments.push_back(tempfile);
        if (links) {
            const std::string title = _text(payload, "title");
            // Each titled payload adds three lines: the title, its "document-url" (empty when
            // absent), and an empty line.
            if (!title.empty()) {
                content.lines.push_back(title);
                content.lines.push_back(_text(payload, "document-url"));
                content.lines.push_back("");
            }
        }
    }
    // Two more empty lines close the body after the links.
    if (links) {
        content.lines.push_back("");
        content.lines.push_back("");
    }
    content.bcc = mail::common_bcc(payloads, mail::mail_flag(metadata, "bcc"));
    return content;
}

// Any client other than the two named gives no script.
std::optional<std::string> compose_mail_script(const std::string& client, const MailContent& content) {
    if (client == APPLE_MAIL) {
        // The Apple Mail body is plain text joined by "\n". Each attachment is placed after the
        // message's last paragraph, and every value reaches the script as a quoted literal.
        std::string script = "tell " + applescript_application(APPLE_MAIL) +
                             "\nset theMessage to make new outgoing message with properties {content:" +
                             applescript_string(_joined(content.lines, "\n")) + ", visible:true}\ntell theMessage\n";
        for (const auto& file : content.attachments) {
            script += "tell content to make new attachment with properties {file name:" +
                      applescript_posix_file(file) + "} at after the last paragraph\n";
        }
        if (content.bcc)
            script += "make new bcc recipient at end of bcc recipients with properties {address:" +
                      applescript_string(*content.bcc) + "}\n";
        script += "end tell\nactivate\nend tell";
        return script;
    }
    if (client == OUTLOOK) {
        std::vector<std::string> html_lines;
        // Outlook takes HTML content, so each line is escaped and the lines are joined by "<br>".
        // A line such as "a < b" therefore shows as written.
        for (const auto& line : content.lines) html_lines.push_back(html_escape(line));
        std::string script = "tell " + applescript_application(OUTLOOK) +
                             "\nset theMessage to make new outgoing message with properties {content:" +
                             applescript_string(_joined(html_lines, "<br>")) + "}\n";
        for (const auto& file : content.attachments) {
            script += "make new attachment at theMessage with properties {file:" + applescript_posix_file(file) +
                      "}\n";
        }
        if (content.bcc)
            script += "make new bcc recipient at theMessage with properties {email address:{address:" +
                      applescript_string(*content.bcc) + "}}\n";
        // The application is activated and then opens the message window.
        script += "activate\nopen theMessage\nend tell";
        return script;
    }
    return std::nullopt;
}

}  // namespace tessark::darwin
