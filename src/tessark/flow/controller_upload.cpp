// Two of the three routes that send a local file to the server: the server's upload form and
// WebDAV PUT (the resumable route is in controller_tus.cpp), and the outcomes they share for a
// lost connection and for a save during the transfer. Both send the version of the file that is
// there when the request starts (file_body.h): a save during the body ends the transfer before
// its last bytes go out, the server completes nothing, and the document is sent again (the
// retry list at the close, the background pass after its pause), as the resumable route does. A
// failed route never falls back to another one, and the local file is never touched by a failed
// upload.
#include <system_error>

#include "tessark/flow/controller.h"
#include "tessark/net/http/file_body.h"
#include "tessark/net/http/transport.h"
#include "tessark/base/version_read.h"
#include "tessark/base/log.h"
#include "tessark/base/retrying.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/webdav.h"

namespace tessark {

bool Controller::_upload_connection_failed(Document& doc, bool handle_errors, bool retry_later) {
    if (handle_errors) {
        return _retry_connection_problem(doc, [this, &doc, retry_later] {
            return std::optional<bool>(put(doc, /*handle_errors=*/true, retry_later));
        }, retry_later).value_or(false);
    }
    if (retry_later) _queue_retry(doc);
    return false;
}

namespace {

bool _changed_during_upload(const char* route, const std::string& name) {
    logger().info("Controller#%s() -> %s changed while it was uploaded; it is uploaded again later.", route, name);
    return false;
}

}  // namespace

bool Controller::upload_via_form(Document& doc, bool handle_errors, bool retry_later) {
    DocumentPtr hold = _shared(doc);
    auto file_problem = [&](const std::string& error) {
        logger().info("Controller#upload_via_form() -> cannot read %s: %s", unicode::path_to_utf8(doc.filename), error);
        if (!handle_errors) return false;
        return _retry_file_access_problem(&Controller::upload_via_form, doc).value_or(false);
    };
    HeaderMap headers;
    if (auto auth = doc.auth()) headers["Authorization"] = *auth;
    FormFields fields{{"form.widgets.file.action", "replace"},
                      {"form.buttons.upload", "tk-file-upload"},
                      {"_authenticator", doc.csrf_token().value_or("")}};
    ClientResult resp;
    std::optional<std::string> read_error;
    bool changed = false;
    try {
        // The local file is open only for each read, never while an outcome is acted on.
        VersionBody body = whole_version_body(doc.filename, sleeper);
        Files files{FilePart{"form.widgets.file", _name(doc), std::move(body.body),
                             doc.content_type().value_or("application/octet-stream")}};
        resp = dav_client->post(doc.upload_form_url(), headers, std::nullopt, Body(fields), files,
                                /*allow_redirects=*/true);
    } catch (const FileChanged&) {
        changed = true;
    } catch (const std::system_error& error) {
        read_error = error.what();
    }
    if (read_error) return file_problem(*read_error);
    if (changed) {
        if (retry_later) _queue_retry(doc);
        return _changed_during_upload("upload_via_form", _name(doc));
    }

    if (!resp.status) return _upload_connection_failed(doc, handle_errors, retry_later);
    int status = *resp.status;
    if (status == 204) return true;
    if (status == 401) {
        if (handle_errors) _try_refreshing_metadata(doc, resp);
        return false;
    }
    if (status == 412) {
        // Shown also without dialogs: the user must check the document out again.
        _unlock(doc, /*handle_errors=*/false, /*retry_later=*/false, /*erase_when_still_locked=*/false);
        _not_checked_out(doc, resp);
        return false;
    }
    if (handle_errors) _unexpected_response(doc, resp);
    return false;
}

bool Controller::upload_via_webdav(Document& doc, bool handle_errors, bool retry_later) {
    DocumentPtr hold = _shared(doc);
    std::optional<ClientResult> resp;
    try {
        resp = dav_client->put(doc.dav_params(), doc.filename, doc.content_type());
    } catch (const FileChanged&) {
        if (retry_later) _queue_retry(doc);
        return _changed_during_upload("upload_via_webdav", _name(doc));
    }
    if (!resp) {
        logger().info("Controller#upload_via_webdav() -> cannot read %s", unicode::path_to_utf8(doc.filename));
        if (!handle_errors) return false;
        return _retry_file_access_problem(&Controller::upload_via_webdav, doc).value_or(false);
    }
    if (!resp->status) return _upload_connection_failed(doc, handle_errors, retry_later);
    int status = *resp->status;
    if (status / 100 == 2) {
        _notify(doc, "Document saved", "\"{document}\" was saved on the server.");
        return true;
    }
    if (status == 401) {
        if (handle_errors) _try_refreshing_metadata(doc, *resp);
        return false;
    }
    if (handle_errors) _unexpected_response(doc, *resp);
    return false;
}

}  // namespace tessark
