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

#include "tessark/docs/deferred_actions.h"
#include "tessark/docs/document.h"
#include "tessark/docs/metadata_file.h"
#include "tessark/docs/store_lookup.h"
#include "tessark/base/util/json.h"

namespace tessark {

class Clock;
class DocumentDesktop;
class Sleeper;
class WebDAVClient;

inline constexpr const char* DELETED_DOCUMENTS_FOLDER = "Deleted Documents";
inline constexpr double DELETED_DOCUMENTS_MAX_AGE = 2592000.0;  // 30 days, in seconds

// Builds the document of a store entry (the store's "document type").
using DocumentFactory = std::function<std::shared_ptr<Document>(std::filesystem::path, Metadata)>;

class DocumentStore final : public StoreLookup {
public:
    // Building touches nothing on disk; `load` does the work of the start.
    DocumentStore(std::filesystem::path directory, DocumentDesktop& os_adapter, Clock& clock, Sleeper& sleeper,
                  DocumentFactory doc_class = {});
    // Creates the directory when missing, reloads the documents saved in it and purges the
    // deleted-documents folder.
    void load();
    DocumentStore(const DocumentStore&) = delete;
    DocumentStore& operator=(const DocumentStore&) = delete;

    std::shared_ptr<Document> get_document(const std::string& checksum) const override;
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

    bool move_file_to_deleted_docs_folder(const std::filesystem::path& path) override;
    double now() const override;
    Sleeper& retry_sleeper() override { return sleeper; }
    // The pending template-tool actions; the payload handlers add and take them.
    DeferredActions& deferred_actions() override { return deferred_actions_; }
    const DeferredActions& deferred_actions() const { return deferred_actions_; }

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

private:
    // The pending template-tool actions; never written to disk.
    DeferredActions deferred_actions_;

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

}  // namespace tessark
