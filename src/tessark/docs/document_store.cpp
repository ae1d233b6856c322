/*
 * Implements both stores of local copies. DocumentStore keeps an ordered registry of (checksum,
 * document) pairs that _reload_documents rebuilds from the per-checksum folders under `directory`,
 * so `load` must run before lookups find anything. register_document runs the File payload
 * handler, puts checkout, DOZ and attach documents into the registry and saves their metadata,
 * undoing the registration when that save fails. delete_document first drops the entry, then
 * removes the file and its folder. When the file cannot be removed, it leaves a pending-deletion
 * marker beside the file. ReadOnlyDocumentStore tracks nothing and only ages out viewed copies by
 * their modification time.
 */
#include "tessark/docs/document_store.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "tessark/base/clock.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/docs/desktop_for_documents.h"
#include "tessark/base/file_primitives.h"
#include "tessark/base/osutils.h"
#include "tessark/docs/payload_names.h"
#include "tessark/base/retrying.h"
#include "tessark/base/util/unicode.h"

namespace tessark {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) { return unicode::path_to_utf8(path); }

// A name that stands for exactly one entry inside its folder.
bool is_plain_component(const std::string& name) {
    // Rejects empty names, "." and "..", and anything with a separator or NUL, so that `directory
    // / name` stays directly inside `directory`; for example "../x" and "a\b" both fail.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool is_metadata_temp_file(const std::string& name) {
    // Matches the metadata file name, then ".", at least one more character and ".tmp"; the size
    // test rejects the bare prefix followed directly by ".tmp".
    const std::string prefix = std::string(METADATA_FILENAME) + ".";
    return name.size() > prefix.size() + 4 && name.rfind(prefix, 0) == 0 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

}  // namespace

// An existing directory is left untouched; create_directory throws on failure and does not create
// parents; a failure to restrict the permissions to the owner is ignored.
void create_private_directory(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    fs::create_directory(path);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
}

DocumentStore::DocumentStore(fs::path directory_, DocumentDesktop& os_adapter_, Clock& clock_, Sleeper& sleeper_,
                             DocumentFactory doc_class_)
    : directory(std::move(directory_)),
      os_adapter(os_adapter_),
      doc_class(std::move(doc_class_)),
      clock(clock_),
      sleeper(sleeper_),
      deferred_actions_([this] { return deferred_token_key(); }) {}

double DocumentStore::now() const { return clock.now(); }

// The directory must exist before the reload iterates it; the deleted-documents folder is purged
// only after the registry is rebuilt.
void DocumentStore::load() {
    fs::create_directories(directory);
    _reload_documents();
    cleanup_deleted_docs();
}

std::shared_ptr<Document> DocumentStore::_make_document(fs::path filename, Metadata metadata) const {
    // Uses the injected factory when one is set, else a plain Document.
    std::shared_ptr<Document> document = doc_class ? doc_class(std::move(filename), std::move(metadata))
                                                   : std::make_shared<Document>(std::move(filename), std::move(metadata));
    // A sleeper the factory already set is kept; only a null one gets the store's sleeper.
    if (document && !document->sleeper) document->sleeper = &sleeper;
    return document;
}

bool DocumentStore::_is_registered_kind(const Document& document) {
    // Only these kinds enter the registry and get a saved record; any other document is returned
    // to the caller untracked.
    return document.is_checkout_action() || document.doz() || document.is_attach_action();
}

// Replacing in place keeps the entry's position, so the registry holds at most one document per
// checksum and keeps its first-insertion order.
void DocumentStore::_put(const std::string& checksum, std::shared_ptr<Document> document) {
    for (auto& entry : registry_) {
        if (entry.first == checksum) {
            entry.second = std::move(document);
            return;
        }
    }
    registry_.emplace_back(checksum, std::move(document));
}

std::shared_ptr<Document> DocumentStore::get_document(const std::string& checksum) const {
    for (const auto& entry : registry_)
        if (entry.first == checksum) return entry.second;
    return nullptr;
}

std::vector<std::shared_ptr<Document>> DocumentStore::documents() const {
    std::vector<std::shared_ptr<Document>> out;
    out.reserve(registry_.size());
    for (const auto& entry : registry_) out.push_back(entry.second);
    return out;
}

fs::path DocumentStore::deleted_documents_dir() const { return directory.parent_path() / DELETED_DOCUMENTS_FOLDER; }

std::string DocumentStore::deferred_token_key() const {
    return os_adapter.settings()->get_text("DeferredTokenKey", DEFAULT_DEFERRED_TOKEN_KEY);
}

std::shared_ptr<Document> DocumentStore::register_document(const std::string& data, WebDAVClient& client) {
    handlers::File handler(data, client, os_adapter, this);
    std::shared_ptr<Document> document;
    // What the registry held under the checksum before, so a failed save can put it back.
    std::shared_ptr<Document> previous;
    std::optional<Metadata> previous_metadata;
    try {
        auto result = handler.extract_to(directory);
        document = _make_document(std::move(result.filename), std::move(result.metadata));
        if (_is_registered_kind(*document)) {
            // Null when nothing was registered under that checksum, which makes the rollback
            // delete the new copy.
            previous = get_document(document->checksum().value_or(""));
            _put(document->checksum().value_or(""), document);
        }
    } catch (const DocumentAlreadyExists& exists) {
        document = get_document(exists.checksum);
        // The handler reports the document as already in work, but the registry does not know it.
        if (!document) throw InvalidMetadata(exists.metadata);
        Metadata metadata = exists.metadata;
        if (document->metadata.contains("synced_at")) metadata["synced_at"] = document->metadata["synced_at"];
        if (document->metadata.contains("synced_version"))
            metadata["synced_version"] = document->metadata["synced_version"];
        if (document->is_locked() && document->doz()) metadata["lock-token"] = document->metadata["lock-token"];
        previous = document;
        previous_metadata = document->metadata;
        document->metadata = std::move(metadata);
    }

    // Rollback trace: an in-place update restores the old metadata. A replaced entry puts the
    // earlier object back under the checksum. Otherwise the new document is unregistered and its
    // file removed outright, with neither trash nor keep.
    if (_is_registered_kind(*document) && !save(*document)) {
        // A document whose record cannot be written is not in work: a new one leaves the store
        // with its downloaded copy, one that was in work already stays as it was.
        Metadata failed = document->metadata;
        if (previous_metadata) {
            document->metadata = std::move(*previous_metadata);
        } else if (previous) {
            _put(previous->checksum().value_or(""), previous);
        } else {
            delete_document(*document, /*trash=*/false, /*keep=*/false);
        }
        // The exception carries the metadata that failed to save, copied before the rollback
        // overwrote it.
        throw FileIOError(std::move(failed), "metadata.json could not be written");
    }

    // A DOZ file is handed over once: remove it now that its content is in the store.
    std::error_code ec;
    // The suffix test is case-sensitive: a name ending in ".DOZ" is not removed.
    if (data.size() >= 4 && data.compare(data.size() - 4, 4, ".doz") == 0) {
        fs::path doz = unicode::path_from_utf8(data);
        if (fs::is_regular_file(doz, ec)) {
            try {
                auto perms = fs::status(doz).permissions();
                // Adds owner write permission first, since a read-only file may refuse deletion on
                // some platforms.
                if ((perms & fs::perms::owner_write) == fs::perms::none)
                    fs::permissions(doz, fs::perms::owner_write, fs::perm_options::add);
                retrying_remove(doz, sleeper);
            } catch (const std::system_error& error) {
                log::Extra extra;
                extra.stack = true;
                extra.fingerprint = {"DocumentStore#register"};
                extra.data = {{"tessark", {{"osinfo", osinfo()}}}};
                extra.exception = error.what();
                logger().error_extra(std::move(extra), "Failed to cleanup %s", data);
            }
        }
    }
    return document;
}

void DocumentStore::delete_document(Document& document, bool trash, bool keep) {
    std::string checksum = document.checksum().value_or("");
    auto it = std::find_if(registry_.begin(), registry_.end(), [&](const auto& e) { return e.first == checksum; });
    // A document that is not registered is left entirely alone, including its file.
    if (it == registry_.end()) return;
    registry_.erase(it);

    // Read on each call, so a change to the setting applies to the next deletion.
    bool always_trash = os_adapter.settings()->get_text("AlwaysMoveToTrash", "0") == "1";
    bool removed = false;
    if (keep) {
        removed = move_file_to_deleted_docs_folder(document.filename);
    } else if (trash || always_trash) {
        removed = os_adapter.move_to_trash(document.filename);
    } else {
        try {
            retrying_remove(document.filename, sleeper);
            removed = true;
        } catch (const std::system_error& error) {
            logger().warning("DocumentStore#delete() -> could not remove %s: %s", utf8(document.filename),
                             error.what());
        }
    }
    // The entry is already gone from the registry; only the marker beside the file records that
    // the deletion is still owed, and the folder stays.
    if (!removed) {
        mark_deleted(document);
        return;
    }

    // The working folder is the checksum's folder; never anything above it.
    if (!is_plain_component(checksum)) return;
    fs::path folder = directory / unicode::path_from_utf8(checksum);
    // Both removals ignore errors, because the document is already unregistered and its file is
    // gone.
    try {
        retrying_remove(folder / METADATA_FILENAME, sleeper);
    } catch (const std::system_error&) {
    }
    try {
        retrying_rmtree(folder, sleeper);
    } catch (const std::system_error&) {
    }
}

// Returns false instead of throwing, which lets cleanup_local_data stop at the first failure.
bool DocumentStore::move_file_to_deleted_docs_folder(const fs::path& path) {
    try {
        fs::path folder = deleted_documents_dir();
        create_private_directory(folder);
        std::string name = utf8(path.filename());
        fs::path target = folder / path.filename();
        auto [stem, ext] = names::split_extension(name);
        std::error_code ec;
        // With the stem and extension from names::split_extension, the target tries stem(1)ext,
        // stem(2)ext and so on until a name is free; symlink_status also counts a dangling link as
        // taken.
        for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n)
            target = folder / unicode::path_from_utf8(stem + "(" + std::to_string(n) + ")" + ext);
        retrying_move(path, target, sleeper);
        return true;
    } catch (const std::system_error& error) {
        logger().warning("DocumentStore#move_file_to_deleted_docs_folder() -> %s: %s", utf8(path), error.what());
        return false;
    }
}

// Removes only plain files whose modification time is older than DELETED_DOCUMENTS_MAX_AGE. With
// now = 3,000,000, the limit is 408,000, so a file stamped 400,000 goes. Subfolders and errors are
// skipped.
void DocumentStore::cleanup_deleted_docs() {
    fs::path folder = deleted_documents_dir();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    double limit = clock.now() - DELETED_DOCUMENTS_MAX_AGE;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec)) continue;
        try {
            if (osutils::file_mtime(it->path()) < limit) fs::remove(it->path(), entry_ec);
        } catch (const std::system_error&) {
        }
    }
}

void DocumentStore::mark_deleted(const Document& document) {
    if (document.filename.empty()) return;  // a record without a local file leaves nothing behind
    fs::path marker = document.filename;
    marker += PENDING_DELETION_SUFFIX;
    // Truncating makes a repeated mark idempotent: the marker always holds just "1".
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << "1";
    out.close();
    // A failed write is only logged, so the caller cannot tell that no marker exists.
    if (!out) logger().error("DocumentStore#mark_deleted() -> could not write %s", utf8(marker));
}

bool DocumentStore::save(const Document& document) {
    logger().debug("DocumentStore#save() -> %s", document.basename().value_or(""));
    // Without a local file, the record goes to the checksum's folder directly under `directory`.
    fs::path folder = document.filename.empty() ? directory / unicode::path_from_utf8(document.checksum().value_or(""))
                                                : document.filename.parent_path();
    try {
        metadata_file::write(folder / METADATA_FILENAME, document.metadata, sleeper);
        return true;
    } catch (const std::exception& error) {
        logger().error("DocumentStore#save() -> could not write metadata of %s: %s",
                       document.basename().value_or(""), error.what());
        return false;
    }
}

void DocumentStore::_reload_documents() {
    // Clearing first means a reload forgets in-memory state: any unsaved metadata changes and
    // editor monitors go with the old objects.
    registry_.clear();
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec)) folders.push_back(it->path());
    }
    // Sorting fixes the registry order. If two folders' records share a checksum, _put lets the
    // later folder's document replace the earlier one.
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        // Temporary files of a save that was cut short are never the record itself.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (is_metadata_temp_file(utf8(it->path().filename()))) {
                std::error_code rm_ec;
                fs::remove(it->path(), rm_ec);
            }
        }
        fs::path metadata_path = folder / METADATA_FILENAME;
        std::error_code file_ec;
        if (!fs::is_regular_file(metadata_path, file_ec)) continue;
        // The registry key comes from the record's "checksum" entry, not from the folder's name.
        if (auto document = _load_document(metadata_path)) _put(document->checksum().value_or(""), document);
    }
}

std::shared_ptr<Document> DocumentStore::_load_document(const fs::path& path) {
    std::optional<Metadata> metadata;
    try {
        metadata = metadata_file::read(path, sleeper);
    } catch (const std::system_error& error) {
        logger().error("DocumentStore#_load_document() -> cannot read %s: %s", utf8(path), error.what());
        return nullptr;
    }
    // A record that reads but is not a JSON object is treated as damaged and deleted.
    if (!metadata || !metadata->is_object()) {
        logger().warning("DocumentStore#_load_document() -> removing unreadable %s", utf8(path));
        try {
            retrying_remove(path, sleeper);
        } catch (const std::system_error&) {
        }
        return nullptr;
    }
    auto text_entry = [&](const char* key) {
        auto it = metadata->find(key);
        return it != metadata->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string checksum = text_entry("checksum");
    std::string basename = text_entry("basename");
    if (!is_plain_component(checksum) || !is_plain_component(basename)) {
        logger().warning("DocumentStore#_load_document() -> %s names no file inside the store; skipped", utf8(path));
        return nullptr;
    }
    // The path is rebuilt from the validated checksum and basename, so a record can never point
    // the document at a file outside `directory`.
    fs::path filename = directory / unicode::path_from_utf8(checksum) / unicode::path_from_utf8(basename);
    return _make_document(std::move(filename), std::move(*metadata));
}

void DocumentStore::cleanup_local_data() {
    for (const auto& entry : registry_) {
        // Stops before asking anything when any registered document is still open.
        if (entry.second->is_open()) {
            os_adapter.alert(_("Cannot clean up local documents"),
                             fill(_("The document \"{document}\" is still in use. Please first close it and try again."),
                                  {{"document", entry.second->basename().value_or("")}}));
            return;
        }
    }
    if (!os_adapter.prompt(
            _("Clean up local documents"),
            _("Do you really want to remove all local document copies managed by Tessark? If you continue, these "
              "documents will be moved to the \"Deleted Documents\" folder in the data directory.")))
        return;

    auto fail = [&] {
        os_adapter.alert(_("Clean up of local documents failed"),
                         _("Some documents could not be cleaned up. Please close all applications or restart your "
                           "computer and try again."));
    };
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec)) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    for (const auto& folder : folders) {
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            std::string name = utf8(entry.filename());
            // The record, files starting with "~$" and pending-deletion markers are deleted; every
            // other entry is moved to "Deleted Documents".
            bool remove = name == METADATA_FILENAME || name.rfind("~$", 0) == 0 ||
                          (name.size() >= 9 && name.compare(name.size() - 9, 9, PENDING_DELETION_SUFFIX) == 0);
            if (remove) {
                try {
                    retrying_remove(entry, sleeper);
                } catch (const std::system_error&) {
                    // The first failure alerts and stops; folders already processed stay changed,
                    // and the registry is not reloaded on this path.
                    fail();
                    return;
                }
                logger().info("Cleanup: removed file %s", utf8(entry));
            } else {
                if (!move_file_to_deleted_docs_folder(entry)) {
                    fail();
                    return;
                }
                logger().info("Cleanup: moved file %s to \"Deleted Documents\".", utf8(entry));
            }
        }
        std::error_code rm_ec;
        // A folder is removed only once it is empty.
        if (fs::is_empty(folder, rm_ec) && fs::remove(folder, rm_ec))
            logger().info("Cleanup: removed directory %s", utf8(folder));
    }
    // Rebuilds the registry from whatever records remain after the cleanup.
    _reload_documents();
}

// Read-only store.

ReadOnlyDocumentStore::ReadOnlyDocumentStore(DocumentDesktop& os_adapter_, Clock& clock_, Sleeper& sleeper_)
    : os_adapter(os_adapter_), clock(clock_), sleeper(sleeper_) {}

void ReadOnlyDocumentStore::load() {
    // The path is asked of the adapter here, not in the constructor, so `directory` stays empty
    // until `load` runs.
    directory = os_adapter.readonly_documents_store_path();
    fs::create_directories(directory);
    cleanup_local_data();
}

std::shared_ptr<Document> ReadOnlyDocumentStore::register_document(const std::string& data, WebDAVClient& client) {
    // An empty directory means `load` has not run yet. `load` already cleans up, and the next line
    // cleans up once more.
    if (directory.empty()) load();
    cleanup_local_data();
    handlers::ViewDocumentHandler handler(directory, sleeper, client, handlers::token_of(data));
    auto result = handler.extract();
    // Built as a plain Document regardless of any factory, and never put into a registry.
    auto document = std::make_shared<Document>(std::move(result.filename), std::move(result.metadata));
    document->sleeper = &sleeper;
    return document;
}

void ReadOnlyDocumentStore::cleanup_local_data(double max_age) {
    // Days turn into seconds: with max_age 7 the limit lies 604,800 seconds before now.
    double limit = clock.now() - max_age * 86400.0;
    std::error_code ec;
    for (fs::directory_iterator dir(directory, ec), end; !ec && dir != end; dir.increment(ec)) {
        std::error_code entry_ec;
        // Skips plain files at the top level and folders whose names start with ".".
        if (!dir->is_directory(entry_ec) || utf8(dir->path().filename()).rfind('.', 0) == 0) continue;
        std::vector<fs::path> files;
        std::error_code list_ec;
        for (fs::directory_iterator it(dir->path(), list_ec), e; !list_ec && it != e; it.increment(list_ec))
            if (utf8(it->path().filename()).rfind('.', 0) != 0) files.push_back(it->path());
        for (const auto& file : files) {
            try {
                if (osutils::file_mtime(file) >= limit) continue;
                // Adds owner read and write so that a read-only copy can be removed.
                fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
                fs::remove(file);
                logger().info("Cleanup: removed file %s.", utf8(file));
                // Then tries to remove the now emptier folder of the file.
                fs::remove(file.parent_path());
            } catch (const std::system_error& error) {
                log::Extra extra;
                extra.exception = error.what();
                // Each file's failure is logged separately; the loop goes on with the next file.
                logger().log(log::Level::ERROR, log::Logger::sprintf_safe("Cleanup of %s failed.", utf8(file)),
                             std::move(extra));
            }
        }
    }
}

}  // namespace tessark
