// The steps of the mail composition: connect, attach, link, blind copy, show, rewrite the
// body, bring the window to the front.
#include "win32/outlook/mail_composer.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "tessark/base/log.h"
#include "tessark/docs/mail/html_body.h"
#include "tessark/docs/mail/mail_request.h"
#include "tessark/base/util/unicode.h"
#include "win32/com/apartment.h"
#include "win32/com/com_error.h"
#include "win32/com/dispatch.h"
#include "win32/editors/com.h"

namespace tessark::win32::outlook {

namespace {

using com::ComError;
using com::Dispatch;

// A new mail item of a running or newly started Outlook; absent (with the error line) when
// Outlook cannot be reached. The one error a caller must see is passed on.
std::optional<Dispatch> _create_mail_item() {
    try {
        Dispatch application = Dispatch::create(PROGID);
        return Dispatch(application.call("CreateItem", OL_MAIL_ITEM));
    } catch (const ComError& error) {
        if (error.is(com::E_CANTCALLOUT_ININPUTSYNCCALL)) throw;
        logger().error("We cannot interact with Outlook, proceeding to cleanup.");
        logger().debug("outlook#compose_mail() -> %s", error.what());
        return std::nullopt;
    }
}

bool _exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void _attach(const Dispatch& mail, const std::filesystem::path& file) {
    Dispatch attachments(mail.get("Attachments"));
    attachments.call("Add", com::named("Source", unicode::path_to_utf8(file)));
}

void _alert_attach_failed(Dialogs& dialogs, const ComError& error) {
    logger().error("outlook#compose_mail() -> attachment failed: %s", error.what());
    const bool too_large = error.is(com::E_EXCEPTION) && error.scode() == com::E_GENERIC_FAIL;
    dialogs.alert(ATTACH_FAILED_TITLE, too_large ? ATTACH_SIZE_LIMIT_MESSAGE : ATTACH_FAILED_MESSAGE);
}

void _rewrite_body(const Dispatch& mail, const std::vector<mail::Link>& links) {
    try {
        const std::string body = mail.get("HTMLBody").to_string();
        mail.put("HTMLBody", mail::add_links_to_body(body, links));
    } catch (const ComError& error) {
        logger().error("Writing to mail body failed. %s", error.what());
    }
}

}  // namespace

void compose_mail(const Json& metadata, Dialogs& dialogs, Sleeper& sleeper) {
    std::optional<com::Apartment> apartment;
    try {
        apartment.emplace();
    } catch (const ComError& error) {
        logger().error("We cannot interact with Outlook, proceeding to cleanup.");
        logger().debug("outlook#compose_mail() -> %s", error.what());
        return;
    }
    std::optional<Dispatch> mail = _create_mail_item();
    if (!mail) return;

    const mail::MailRequest request = mail::read_mail_request(metadata);
    std::vector<mail::Link> links;
    for (const auto& payload : request.payloads) {
        if (payload.tempfile && _exists(*payload.tempfile)) {
            try {
                _attach(*mail, *payload.tempfile);
            } catch (const ComError& error) {
                // The unsent item is let go without being shown or saved.
                mail.reset();
                _alert_attach_failed(dialogs, error);
                return;
            }
        }
        if (payload.link) {
            try {
                mail->put("BodyFormat", OL_FORMAT_HTML);
            } catch (const ComError& error) {
                logger().error("Setting the mail's body format failed. %s", error.what());
            }
            links.push_back(*payload.link);
        }
    }
    if (request.bcc) {
        try {
            mail->put("BCC", *request.bcc);
        } catch (const ComError& error) {
            logger().error("Setting the mail's blind copy failed. %s", error.what());
        }
    }

    logger().info("Opening mail in Outlook.");
    try {
        mail->call("Display", false);
    } catch (const ComError& error) {
        logger().error("Opening mail in Outlook failed. %s", error.what());
    }
    // After Display, so the body rewritten is the one Outlook shows, signature included.
    if (!links.empty()) _rewrite_body(*mail, links);
    mail.reset();

    // Outlook's main window, found and raised as the automation monitors find theirs.
    HWND window = editors::com::find_application_window(sleeper, OUTLOOK_WINDOW_CLASSNAME).window;
    if (window != nullptr) editors::com::raise_application_window(window);
}

}  // namespace tessark::win32::outlook
