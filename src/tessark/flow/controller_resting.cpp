// Documents in work that no editor holds ("resting"): a document whose editing ended with a
// failure the user did not resolve, or one reloaded at start whose editor is gone. It stays
// checked out and locked on the server until the user acts, so the shells mark it in their
// document list and offer three things for it there: open it again, check it in (with the
// check-in dialog's comment), or discard the local changes and release it. A Quit chosen while
// documents are in work first says how many stay checked out.
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/flow/controller.h"
#include "tessark/flow/os_adapter.h"

namespace tessark {

namespace {

// Clears a pointer when the scope ends, however it ends.
class ClearOnExit {
public:
    explicit ClearOnExit(const Document*& target) : target_(target) {}
    ~ClearOnExit() { target_ = nullptr; }
    ClearOnExit(const ClearOnExit&) = delete;
    ClearOnExit& operator=(const ClearOnExit&) = delete;

private:
    const Document*& target_;
};

}  // namespace

std::string Controller::checked_out_title(std::size_t count) {
    if (count == 1) return _("1 document is still checked out to you");
    return fill(_("{count} documents are still checked out to you"), {{"count", std::to_string(count)}});
}

bool Controller::is_resting(const Document& doc) const {
    if (doc.editor_process || doc.is_attach_action()) return false;
    return _held_by_store(_shared(doc));
}

std::string Controller::document_mark(const Document& doc) const {
    return is_resting(doc) ? _("Not open, still checked out") : "";
}

std::vector<DocumentMenuEntry> Controller::document_menu(const Document& doc) const {
    const bool resting = is_resting(doc);
    return {
        {DocumentAction::open, _("Open"), true},
        {DocumentAction::check_in, _("Check in..."), resting && !doc.doz()},
        {DocumentAction::discard, _("Discard changes and release"), resting},
    };
}

bool Controller::do_document_action(Document& doc, DocumentAction action) {
    switch (action) {
    case DocumentAction::open:
        return open(doc);
    case DocumentAction::check_in:
        return checkin_resting(doc);
    case DocumentAction::discard:
        return discard_resting(doc);
    }
    return false;
}

bool Controller::checkin_resting(Document& doc) {
    logger().info("Controller#checkin_resting() -> %s", _name(doc));
    DocumentPtr hold = _shared(doc);
    if (!is_resting(doc) || doc.doz()) {
        logger().warning("Controller#checkin_resting() -> [document=%s] not resting, refused", _name(doc));
        return false;
    }
    // The changes the server lacks go first, as at the end of an editing.
    auto flag = doc.metadata.find("uploaded");
    bool uploaded = flag != doc.metadata.end() && flag->is_boolean() && flag->get<bool>();
    if (doc.is_modified(/*win32api_check=*/true)) {
        if (!put(doc, /*handle_errors=*/true, /*retry_later=*/false)) return false;
        doc.metadata["uploaded"] = true;
        store.save(doc);
        uploaded = true;
    }
    // The dialog checks the document in when the user confirms; `checkin` releases the lock
    // just before, so a "No" leaves the document as it was: checked out and locked.
    const bool was_locked = doc.is_locked();
    _release_before_checkin = &doc;
    bool checked_in = false;
    {
        ClearOnExit clear(_release_before_checkin);
        checked_in = os_adapter.checkin_dialog(doc);
    }
    if (!_held_by_store(hold)) return checked_in;  // erased meanwhile (another request)
    if (!checked_in) {
        // A confirmed check-in that the server refused has released the lock: it is taken
        // again, so the document rests as before and the user may try again.
        if (was_locked && !doc.is_locked()) lock(doc, /*with_modifications=*/false, /*handle_errors=*/false);
        return false;
    }
    if (uploaded)
        _notify(doc, "Document checked in", "\"{document}\" was saved and checked in on the server.");
    else
        _notify(doc, "Document checked in", "\"{document}\" was checked in on the server.");
    erase(doc, /*trash=*/false);
    return true;
}

bool Controller::discard_resting(Document& doc) {
    logger().info("Controller#discard_resting() -> %s", _name(doc));
    DocumentPtr hold = _shared(doc);
    if (!is_resting(doc)) {
        logger().warning("Controller#discard_resting() -> [document=%s] not resting, refused", _name(doc));
        return false;
    }
    if (!_prompt("Discard changes and release?",
                 "The changes to \"{document}\" that were not checked in are discarded: the checkout is "
                 "canceled, the lock released and the server keeps its last version. The local copy is kept "
                 "in the folder \"Deleted Documents\".",
                 {{"document", _name(doc)}}))
        return false;
    // The lock first: should the server refuse it, nothing has changed yet. A lock service that
    // still holds the lock makes the document forget its token and tells the user; the copy
    // then still goes to "Deleted Documents" below, not away.
    if (doc.is_locked() &&
        !_unlock(doc, /*handle_errors=*/true, /*retry_later=*/false, /*erase_when_still_locked=*/false).value_or(false))
        return false;
    if (!_held_by_store(hold)) return false;
    // A refused cancel leaves the document in work without its lock; Discard can be chosen
    // again, and goes on with the cancel.
    if (doc.is_checkout_action() && !cancel_checkout(doc)) return false;
    if (!_held_by_store(hold)) return false;
    _notify(doc, "Checkout canceled", "\"{document}\" was unlocked on the server.");
    erase(doc, /*trash=*/false, /*keep=*/true);
    return true;
}

std::optional<QuitQuestion> Controller::quit_question() const {
    std::size_t count = 0;
    for (const auto& doc : store.documents())
        if (!doc->is_attach_action()) ++count;
    if (count == 0) return std::nullopt;
    return QuitQuestion{count, checked_out_title(count),
                        _("They stay checked out and locked on the server until you check them in or release them "
                          "from Tessark's list of documents. Quit anyway?")};
}

bool Controller::confirm_quit() {
    const auto question = quit_question();
    if (!question) return true;
    logger().info("Controller#confirm_quit() -> [documents=%d]", static_cast<int>(question->count));
    const bool quit = os_adapter.prompt(question->title, question->message);
    logger().info("Controller#confirm_quit() -> %s", quit ? "quit" : "stay");
    return quit;
}

}  // namespace tessark
