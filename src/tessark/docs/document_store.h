#pragma once
// The stores of local copies: DocumentStore keeps the documents in work (one working folder per
// document, named by its checksum, with the document's file and its "metadata.json"), reloads
// them at start and removes them in one of three ways; ReadOnlyDocumentStore keeps the copies
// downloaded for viewing and removes them after some days.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessark/docs/document.h"
#include "tessark/base/util/json.h"

namespace tessark {

class Clock;
class DocumentDesktop;
class Sleeper;
class WebDAVClient;
namespace handlers {
class File;
}  // namespace handlers

inline constexpr const char* METADATA_FILENAME = "metadata.json";
inline constexpr const char* PENDING_DELETION_SUFFIX = ".tkdelete";
inline constexpr const char* DELETED_DOCUMENTS_FOLDER = "Deleted Documents";
inline constexpr double DELETED_DOCUMENTS_MAX_AGE = 2592000.0;  // 30 days, in seconds
// The key that signs deferred tokens unless the setting "DeferredTokenKey" gives another. Nobody
// verifies these tokens; the key only makes them well-formed HS256 tokens.
inline constexpr const char* DEFAULT_DEFERRED_TOKEN_KEY = "tessark-deferred-action";

// Builds the document of a store entry (the store's "document type").
using DocumentFactory = std::function<std::shared_ptr<Document>(std::filesystem::path, Metadata)>;

// One pending template-tool action: the token to continue with and the entries to add to the
// continuing request's metadata.
struct DeferredAction {
    std::string jwt;
    Metadata metadata = Metadata::object();
};

class DocumentStore {
public:
    // Building touches nothing on disk; `load` does the work of the start.
    DocumentStore(std::filesystem::path directory, DocumentDesktop& os_adapter, Clock& clock, Sleeper& sleeper,
                  DocumentFactory doc_class = {});
    // Creates the directory when missing, reloads the documents saved in it and purges the
    // deleted-documents folder.
    void load();
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;

    std::shared_ptr<Document> get_document(const std::string& checksum) const;
    // Registered documents in registry order.
    std::vector<std::shared_ptr<Document>> documents() const;

    // Runs the payload handler for the request and returns its document (the registered one
    // when the document is already in work). Raises the handlers' failures except
    // DocumentAlreadyExists, which it handles. (`register` is a reserved word in C++.)
    std::shared_ptr<Document> register_document(const std::string& data, WebDAVClient& client);

    // Removes the document: keep moves its file to "Deleted Documents", trash (or the setting
    // "AlwaysMoveToTrash" = "1") to the operating system's trash, otherwise it is deleted. A
    // failed move or deletion leaves the pending-deletion marker. (`delete` is reserved.)
    void delete_document(Document& document, bool trash = true, bool keep = false);

    bool move_file_to_deleted_docs_folder(const std::filesystem::path& path);
    void cleanup_deleted_docs();
    void cleanup_local_data();
    void mark_deleted(const Document& document);
    // Writes "metadata.json" into the folder of the document's file. An operating-system error
    // (after the retries) is logged and answers false; the old file then stays as it was.
    bool save(const Document& document);

    std::filesystem::path deleted_documents_dir() const;
    // The key that signs deferred tokens: the setting "DeferredTokenKey", else the built-in
    // default.
    std::string deferred_token_key() const;

    std::filesystem::path directory;
    DocumentDesktop& os_adapter;
    DocumentFactory doc_class;
    Clock& clock;
    Sleeper& sleeper;

    // The token a pending deferred action resumes (its server is the one the action acts for);
    // absent for an unknown key.
    std::optional<std::string> deferred_token(const std::string& key) const {
        auto it = _deferred_data.find(key);
        return it == _deferred_data.end() ? std::nullopt : std::optional<std::string>(it->second.jwt);
    }

private:
    // The payload handler of a request reads and fills the deferred-action table.
    friend class handlers::File;
    friend struct DocumentStoreTestAccess;

    // The pending template-tool actions by their random key; never written to disk.
    std::map<std::string, DeferredAction> _deferred_data;

    void _reload_documents();
    std::shared_ptr<Document> _load_document(const std::filesystem::path& path);
    std::shared_ptr<Document> _make_document(std::filesystem::path filename, Metadata metadata) const;
    static bool _is_registered_kind(const Document& document);
    void _put(const std::string& checksum, std::shared_ptr<Document> document);

    std::vector<std::pair<std::string, std::shared_ptr<Document>>> registry_;
};

class ReadOnlyDocumentStore {
public:
    // Building asks the desktop nothing; the directory is known after `load`.
    ReadOnlyDocumentStore(DocumentDesktop& os_adapter, Clock& clock, Sleeper& sleeper);
    // Takes the directory (readonly_documents_store_path of the adapter), creates it when
    // missing and removes copies older than the default age.
    void load();

    // Downloads the document for viewing; nothing is tracked. Loads the store first when that
    // has not happened yet.
    std::shared_ptr<Document> register_document(const std::string& data, WebDAVClient& client);
    // Removes every viewed file older than max_age days (0 removes every file).
    void cleanup_local_data(double max_age = 7);

    std::filesystem::path directory;
    DocumentDesktop& os_adapter;
    Clock& clock;
    Sleeper& sleeper;
};

// The "metadata.json" file. The credential entries ("jwt", "auth", "cookie") are written
// protected with the per-user data protection; loading accepts protected and plain entries.
namespace metadata_file {
// Entries whose values are stored protected.
extern const std::vector<std::string> CREDENTIAL_KEYS;
// The metadata with its credential entries protected / turned back into plain values. A
// protected entry that cannot be read back (another user or machine) becomes null.
Metadata protect(const Metadata& metadata);
Metadata unprotect(const Metadata& metadata);
// The exact file text of the metadata (credentials protected).
std::string text(const Metadata& metadata);
// Replaces the file at `path` with the metadata as one step: the text goes to a temporary file
// in the same folder, is flushed to the disk and renamed over the old file, so a crash leaves
// the old or the new file, never a partial one. Retried on operating-system errors.
void write(const std::filesystem::path& path, const Metadata& metadata, Sleeper& sleeper);
// The parsed and unprotected metadata; absent when the file does not parse or holds null.
// Operating-system errors (after the retries) reach the caller as std::filesystem_error.
std::optional<Metadata> read(const std::filesystem::path& path, Sleeper& sleeper);
// The same for the file's text.
std::optional<Metadata> parse(std::string_view content);
}  // namespace metadata_file

// Creates one folder with owner-only permissions when it is missing (parents must exist).
void create_private_directory(const std::filesystem::path& path);

}  // namespace tessark
