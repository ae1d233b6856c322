#pragma once
// What a payload handler sees of the store it fills: the documents already in work, the
// deleted-documents folder, the store's clock and the pending template-tool actions. The store
// implements it; the handler knows nothing else of the store.
#include <filesystem>
#include <memory>
#include <string>

namespace tessark {

class DeferredActions;
class Document;
class Sleeper;

class StoreLookup {
public:
    // The registered document with this checksum, or null.
    virtual std::shared_ptr<Document> get_document(const std::string& checksum) const = 0;
    // Moves a file to "Deleted Documents"; false when that fails.
    virtual bool move_file_to_deleted_docs_folder(const std::filesystem::path& path) = 0;
    // The store's clock, in seconds.
    virtual double now() const = 0;
    // The sleeper of the store's retried file operations.
    virtual Sleeper& retry_sleeper() = 0;
    virtual DeferredActions& deferred_actions() = 0;

protected:
    ~StoreLookup() = default;
};

}  // namespace tessark
