// Construction, the intake of a request text, the choice between viewing and editing, the
// edit flow after the registration of a document, the start of its editor and the erasing of
// its local copy.
#include "tessark/flow/controller.h"

#include <exception>

#include "tessark/base/clock.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/os_adapter.h"
#include "tessark/base/util/dangerous_types.h"
#include "tessark/base/util/jwt.h"
#include "tessark/net/masking.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/webdav.h"

namespace tessark {

namespace {

// The masked request text as the in-progress guard logs it: at most LOGGED_REQUEST_LENGTH
// bytes, cut where no UTF-8 sequence is split.
std::string _logged_request(const std::string& data) {
    std::string masked = masking::mask_request_text(data);
    std::size_t cut = Controller::LOGGED_REQUEST_LENGTH;
    if (masked.size() <= cut) return masked;
    while (cut > 0 && (static_cast<unsigned char>(masked[cut]) & 0xC0) == 0x80) --cut;
    return masked.substr(0, cut);
}

// Removes a viewed copy that may not be opened, and its folder when that is left empty.
void _remove_viewed_copy(const std::filesystem::path& file) {
    std::error_code error;
    // A viewed copy is read-only, which Windows' delete refuses.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, error);
    std::filesystem::remove(file, error);
    if (error) logger().warning("Controller#view_document() -> could not remove %s: %s", unicode::path_to_utf8(file),
                                error.message());
    std::filesystem::remove(file.parent_path(), error);  // only when empty
}

// A text value of a launch result's data, empty when absent.
std::string _data_text(const Json& data, const char* key) {
    if (!data.is_object()) return "";
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? it->get<std::string>() : "";
}

// Releases what a registration that ended with the disk alert had taken on the server: the
// lock (when the registration got as far as taking it) and, for a checkout, the checkout. A
// document the store still holds is in work and keeps both.
void _release_unregistered(Controller& controller, const Metadata& metadata) {
    auto checksum = metadata.find("checksum");
    if (checksum == metadata.end() || !checksum->is_string()) return;
    if (controller.store.get_document(checksum->get<std::string>())) return;
    if (!metadata.contains("lock-token")) return;
    std::string basename;
    if (auto it = metadata.find("basename"); it != metadata.end() && it->is_string()) basename = it->get<std::string>();
    Document doc(controller.store.directory / unicode::path_from_utf8(checksum->get<std::string>()) /
                     unicode::path_from_utf8(basename),
                 metadata);
    logger().info("Controller#edit_document() -> [document=%s] not registered, releasing it on the server", basename);
    controller.unlock(doc, /*handle_errors=*/false);
    if (doc.is_checkout_action()) controller.cancel_checkout(doc);
}

}  // namespace

Controller::Controller(std::filesystem::path documents_dir, OSAdapter& os_adapter_, Clock& clock_, Sleeper& sleeper_,
                       std::shared_ptr<WebDAVClient> dav_client_)
    : os_adapter(os_adapter_),
      clock(clock_),
      sleeper(sleeper_),
      store(std::move(documents_dir), os_adapter_, clock_, sleeper_),
      view_store(os_adapter_, clock_, sleeper_),
      dav_client(std::move(dav_client_)) {}

void Controller::start() {
    store.load();
    view_store.load();
    if (!dav_client)
        dav_client = std::make_shared<WebDAVClient>(os_adapter, WebDAVClientOptions{&sleeper, std::nullopt, &clock});
    // A redirect leads only to the same server or to another trusted one.
    OSAdapter& adapter = os_adapter;
    dav_client->set_redirect_check([&adapter](const std::string& from, const std::string& to) {
        return origins::redirect_allowed(from, to, read_trust_lists(adapter));
    });
}

std::size_t Controller::adopt_editors() {
    std::size_t adopted = 0;
    for (const auto& doc : store.documents()) {
        // Left-over mail attachments are erased by the first pass; a document with a monitor
        // is being edited already.
        if (doc->editor_process || doc->is_attach_action()) continue;
        const Json record = doc->entry(EDITOR_RECORD_KEY);
        if (!record.is_object()) {
            logger().info("Controller#adopt_editors() -> [document=%s] resting: no editor recorded", _name(*doc));
            _forget_editor(*doc);  // an entry no launch wrote
            continue;
        }
        const auto name = record.find("name");
        const std::string editor = name != record.end() && name->is_string() ? name->get<std::string>() : "";
        std::error_code error;
        if (!std::filesystem::exists(doc->filename, error)) {
            logger().info("Controller#adopt_editors() -> [document=%s, editor=%s] resting: the local file is missing",
                          _name(*doc), editor);
            _forget_editor(*doc);
            continue;
        }
        bool attached = false;
        try {
            attached = os_adapter.adopt_editor(*doc) && doc->editor_process;
        } catch (const std::exception& e) {
            logger().warning("Controller#adopt_editors() -> [document=%s, editor=%s] failed: %s", _name(*doc), editor,
                             e.what());
        }
        if (!attached) {
            doc->editor_process.reset();
            logger().info("Controller#adopt_editors() -> [document=%s, editor=%s] resting: the editor does not hold it",
                          _name(*doc), editor);
            _forget_editor(*doc);
            continue;
        }
        ++adopted;
        logger().info("Controller#adopt_editors() -> [document=%s, editor=%s, pid=%s] adopted", _name(*doc), editor,
                      doc->editor_process->pid ? std::to_string(*doc->editor_process->pid) : std::string("None"));
        // What the monitor follows now (another process of the same editor, say) is what counts.
        _note_editor(*doc);
    }
    return adopted;
}

std::size_t Controller::announce_checked_out() {
    std::vector<std::string> names;
    for (const auto& doc : store.documents())
        if (is_resting(*doc)) names.push_back("\"" + _name(*doc) + "\"");
    if (names.empty()) return 0;
    logger().info("Controller#announce_checked_out() -> [documents=%d]", static_cast<int>(names.size()));
    // Three names at most; the rest as a number.
    std::string listed;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) listed += (i ? ", " : "") + names[i];
    if (names.size() > 3) listed += fill(_(", and {count} more"), {{"count", std::to_string(names.size() - 3)}});
    os_adapter.notify(checked_out_title(names.size()), "",
                      listed + "\n" + _("Open a document again from the server's page to go on editing it or to check it in."),
                      {});
    return names.size();
}

Controller::~Controller() = default;

std::vector<DocumentPtr> Controller::documents() const { return store.documents(); }

std::optional<std::string> Controller::get_action(const std::string& data) {
    auto claims = jwt::read_claims(handlers::token_of(data));
    if (!claims || !claims->is_object()) return std::nullopt;
    auto it = claims->find("action");
    if (it == claims->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

DocumentPtr Controller::register_and_handle(const std::string& data) {
    logger().info("Controller#register_and_handle() -> %s", masking::mask_request_text(data));
    if (data_beeing_handled.count(data)) {
        logger().warning("Already handling data '%s'.", _logged_request(data));
        return nullptr;
    }
    logger().debug("Start handling '%s'.", _logged_request(data));
    data_beeing_handled.insert(data);
    DocumentPtr result;
    try {
        result = do_register_and_handle(data);
    } catch (...) {
        data_beeing_handled.erase(data);
        logger().debug("End handling '%s'.", _logged_request(data));
        throw;
    }
    data_beeing_handled.erase(data);
    logger().debug("End handling '%s'.", _logged_request(data));
    return result;
}

DocumentPtr Controller::do_register_and_handle(const std::string& data) {
    if (!check_server_trust(data)) return nullptr;
    if (get_action(data) == "view") return view_document(data);
    return edit_document(data);
}

DocumentPtr Controller::view_document(const std::string& data) {
    DocumentPtr doc;
    try {
        doc = view_store.register_document(data, *dav_client);
    } catch (const DocumentStoreException&) {
        log::Extra extra;
        extra.stack = true;
        extra.exception = log::describe_exception(std::current_exception());
        logger().log(log::Level::ERROR, "View document failed.", std::move(extra));
        _alert("Unexpected error", "Broken document metadata.");
        return nullptr;
    }
    if (_refuse_dangerous_type(*doc, [&] { _remove_viewed_copy(doc->filename); })) return nullptr;
    os_adapter.launch_viewer(*doc);
    return doc;
}

// The user's side of a registration that failed with the exception in flight: the alert or
// prompt for its kind. What the server has done by then (checkout, lock) stays, except after a
// failed write to disk, where it is released.
DocumentPtr Controller::_registration_failed(const std::string& data) {
    try {
        throw;
    } catch (const ActionError& error) {
        os_adapter.alert(error.title, error.message);
        return nullptr;
    } catch (const InvalidResponseError& error) {
        // Without an HTTP response there is no status code: the failure's own text stands there.
        const ClientResult& resp = error.response;
        _alert("Invalid response", "Status: {status}\nDetails: {reason}",
               {{"status", resp.status ? std::to_string(*resp.status) : resp.reason}, {"reason", resp.reason}});
        return nullptr;
    } catch (const InvalidMetadata&) {
        _alert("Unexpected error", "Broken document metadata.");
        return nullptr;
    } catch (const DownloadFailed&) {
        _alert("Unexpected error", "Document download failed.");
        return nullptr;
    } catch (const CheckoutFailed&) {
        _alert("Unexpected error", "Document checkout failed.");
        return nullptr;
    } catch (const WebDAVLockFailed& error) {
        const auto& status = error.response.status;
        if (!status) return _retry_connection_problem(data);
        if (*status == 200 || *status == 423) {
            std::string filename;
            if (auto it = error.metadata.find("filename"); it != error.metadata.end() && it->is_string())
                filename = it->get<std::string>();
            _alert("Document locked", "The document \"{document}\" is currently in use by someone else.",
                   {{"document", filename}});
        } else if (*status == 401 || *status == 500) {
            _alert("Unexpected error", "Could not access the document on the server.\n\nStatus: {status}\nReason: {reason}",
                   {{"status", std::to_string(*status)}, {"reason", error.response.reason}});
        }
        return nullptr;
    } catch (const FileIOError& error) {
        _alert("Unexpected error", "The document could not be saved to disk.");
        _release_unregistered(*this, error.metadata);
        return nullptr;
    } catch (const DeleteIOError&) {
        _alert("Cannot save document",
               "A local copy of the document already exists and cannot be overridden. Close all applications or "
               "restart your system and try again.");
        return nullptr;
    } catch (const VersionConflictError&) {
        return nullptr;  // the registration has told the user already
    }
    return nullptr;
}

DocumentPtr Controller::edit_document(const std::string& data) {
    DocumentPtr doc;
    try {
        doc = store.register_document(data, *dav_client);
    } catch (const DocumentStoreException&) {
        return _registration_failed(data);
    } catch (const ActionError&) {
        return _registration_failed(data);
    }

    auto action = doc->action();
    if (action == "docugate" || action == "oneoffixx") return nullptr;  // the template tool takes over

    if ((doc->doz() || doc->is_checkout_action()) && _refuse_dangerous_type(*doc, [&] {
            // Nothing of it is opened: the checkout ends and the copy goes, unless it holds
            // changes from before that the server lacks.
            if (doc->is_modified(false)) return;
            if (doc->is_checkout_action()) cancel_checkout(*doc);
            erase(*doc, /*trash=*/false);
        }))
        return nullptr;

    bool locked = false;
    if (doc->doz() || doc->is_checkout_action()) {
        locked = lock(*doc, /*with_modifications=*/false, /*handle_errors=*/true);
        if (locked) {
            if (open(*doc)) return doc;
            // Changes that never reached the server stay in work, resting with their lock; the
            // user resumes by opening the document again.
            if (doc->is_modified(false)) {
                logger().warning("Controller#edit_document() -> [document=%s] kept in work: local changes not uploaded",
                                 _name(*doc));
                doc->editor_process.reset();
                return nullptr;
            }
            if (unlock(*doc, true).value_or(false)) erase(*doc, /*trash=*/false, /*keep=*/true);
            return nullptr;
        }
    }
    if (doc->is_mail_action()) {
        attach_to_email(*doc);
        if (!doc->is_attach_action()) return nullptr;
    }
    // A copy whose lock failed holds nothing the server lacks, unless it was in work already
    // with changes not yet uploaded: those stay in work.
    if (!locked && (doc->doz() || doc->is_checkout_action()) && doc->is_modified(false)) {
        logger().warning("Controller#edit_document() -> [document=%s] kept in work: local changes not uploaded",
                         _name(*doc));
        return nullptr;
    }
    erase(*doc, /*trash=*/false);
    return nullptr;
}

void Controller::attach_to_email(Document& doc) {
    logger().info("Controller#attach_to_email() -> %s", _name(doc));
    os_adapter.attach_to_email(doc);
}

bool Controller::open(Document& doc) {
    if (_refuse_dangerous_type(doc)) return false;
    LaunchResult launched = os_adapter.launch_editor(doc);
    if (launched.is_ok()) {
        _note_editor(doc);
        return true;
    }
    std::string details = launched.details.value_or("");
    std::string document = _name(doc);
    if (launched.status == "error" && details == "missing_editor") {
        logger().warning_extra(_log_extra(&doc, {"Controller#open", details}), "Controller#open -> [missing_editor]");
        _alert("Unsupported document type",
               "No application found for opening the document \"{document}\". Editing aborted.",
               {{"document", document}});
    } else if (launched.status == "error" && details == "unsupported_editor") {
        std::string editor = _data_text(launched.data, "editor_name");
        logger().warning_extra(_log_extra(&doc, {"Controller#open", details}),
                               "Controller#open -> [unsupported_editor, %s]", editor);
        _alert("Application not supported",
               "The application \"{application}\" associated with the document \"{document}\" is currently not "
               "supported by Tessark. Editing aborted.",
               {{"application", editor.substr(0, editor.find('.'))}, {"document", document}});
    } else if (launched.status == "error" && details == "custom_error") {
        logger().warning_extra(_log_extra(&doc, {"Controller#open", details}), "Controller#open -> [custom_error]");
        os_adapter.alert(_data_text(launched.data, "title"), _data_text(launched.data, "message"));
    } else {
        std::string shown = launched.details ? details : "None";
        logger().error_extra(_log_extra(&doc, {"Controller#open", "error", shown}), "Controller#open -> [error, %s]",
                             shown);
        _alert("Failed to open document", "The document \"{document}\" could not be opened successfully.",
               {{"document", document}});
    }
    return false;
}

void Controller::_note_editor(Document& doc) {
    Json record = doc.editor_process ? doc.editor_process->editor_record() : Json(nullptr);
    if (record.is_null()) {
        _forget_editor(doc);
        return;
    }
    if (doc.entry(EDITOR_RECORD_KEY) == record) return;
    doc.metadata[EDITOR_RECORD_KEY] = std::move(record);
    if (_held_by_store(_shared(doc))) store.save(doc);
}

void Controller::_forget_editor(Document& doc) {
    if (!doc.metadata.contains(EDITOR_RECORD_KEY)) return;
    doc.metadata.erase(EDITOR_RECORD_KEY);
    if (_held_by_store(_shared(doc))) store.save(doc);
}

void Controller::erase(Document& doc, bool trash, bool keep) {
    logger().info("Controller#erase() -> %s", _name(doc));
    DocumentPtr hold = _shared(doc);  // the unlock below may show a dialog
    // The copy goes where the caller says: a lock service that still reports the document locked
    // after this unlock makes it forget its token and tells the user ("Could not unlock"), but
    // does not erase it a second time, which would delete a copy the user chose to keep in the
    // recycle bin.
    if (doc.is_locked())
        _unlock(doc, /*handle_errors=*/false, /*retry_later=*/false, /*erase_when_still_locked=*/false);
    _tus_resumes.erase(&doc);
    store.delete_document(doc, trash, keep);
}

// ---- small shared helpers ---------------------------------------------------------------------

bool Controller::_refuse_dangerous_type(const Document& doc, const std::function<void()>& drop_copy) {
    if (!os_adapter.is_dangerous_type(doc.filename)) return false;
    std::string type = dangerous_types::extension_of(doc.filename);
    logger().warning("Controller#_refuse_dangerous_type() -> [refused, document=%s, type=%s]", _name(doc), type);
    // The copy goes before the alert, which waits for the user: nothing is left to start meanwhile.
    if (drop_copy) drop_copy();
    _alert("Document not opened",
           "The document \"{document}\" is of the type \"{type}\", which can run programs on this computer. "
           "Tessark does not open it.",
           {{"document", unicode::path_to_utf8(doc.filename.filename())}, {"type", type}});
    return true;
}

std::string Controller::_name(const Document& doc) { return doc.basename().value_or(""); }

DocumentPtr Controller::_shared(const Document& doc) const {
    for (auto& candidate : store.documents())
        if (candidate.get() == &doc) return candidate;
    return nullptr;
}

bool Controller::_held_by_store(const DocumentPtr& doc) const {
    if (!doc) return false;
    auto checksum = doc->checksum();
    return checksum && store.get_document(*checksum) == doc;
}

void Controller::_queue_retry(Document& doc) {
    if (DocumentPtr shared = _shared(doc)) {
        retry_sync_docs.push_back(std::move(shared));
    } else {
        logger().info("Controller#_queue_retry() -> [document=%s] not in work, not queued", _name(doc));
    }
}

void Controller::_alert(const std::string& title, const std::string& message,
                        const std::map<std::string, std::string>& values) {
    os_adapter.alert(_(title), fill(_(message), values));
}

bool Controller::_prompt(const std::string& title, const std::string& message,
                         const std::map<std::string, std::string>& values) {
    return os_adapter.prompt(_(title), fill(_(message), values));
}

void Controller::_notify(Document& doc, const std::string& title, const std::string& message) {
    std::map<std::string, std::string> data;
    if (auto url = doc.url()) data["url"] = *url;
    os_adapter.notify(_(title), "", fill(_(message), {{"document", _name(doc)}}), data);
}

}  // namespace tessark
