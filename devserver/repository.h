#pragma once
// The documents on disk and the one mutex that guards their state. Layout of the data folder:
//   documents/<id>/meta.json        the record (state, versions, checkout, lock)
//   documents/<id>/current          the current content (what a download returns)
//   documents/<id>/versions/<n>     the content of each checked-in version
//   tickets.json                    template-tool creations: ticket -> document id
//   tmp/                            uploads in progress (renamed into place when complete)
// Content files are never changed in place: a new content is written beside and renamed over
// the old one, so an open download keeps reading the content it started with.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "documents.h"
#include "samples.h"

namespace tessark::devserver {

double now_seconds();

class Repository {
public:
    explicit Repository(std::filesystem::path data_dir);

    // Reads every stored document (broken records are skipped and logged).
    void load();
    // Adds the sample documents that are missing (with hostile, those of hostile_documents too).
    void seed_samples();
    void set_hostile(bool hostile) { hostile_ = hostile; }
    // Removes every document and creation ticket, then adds the sample documents.
    void reset();

    std::vector<DocumentState> list() const;
    std::optional<DocumentState> find(const std::string& id) const;

    // Content access for a download: an open descriptor of the current content and its size.
    struct OpenContent {
        int fd = -1;
        uint64_t size = 0;
        DocumentState doc;
    };
    std::optional<OpenContent> open_content(const std::string& id) const;

    // A fresh path in the temporary folder (same file system as the documents).
    std::filesystem::path new_temp_path() const;

    // Runs `change` on the record under the mutex (expired locks already dropped) and saves the
    // record when it returns. `files` lets the change move content files. Returns false when
    // there is no such document.
    struct Files;
    bool update(const std::string& id, const std::function<void(DocumentState&, Files&)>& change);

    // Creates a document with the given content as version 0. Throws on a taken id.
    DocumentState create(DocumentState initial, const std::string& content, const std::string& comment);
    // The document that a template-tool creation ticket stands for, created on first use.
    std::optional<std::string> lookup_ticket(const std::string& ticket) const;
    std::optional<std::string> document_for_ticket(const std::string& ticket, const Template& tmpl, const std::string& user);

    // Content operations, valid only inside `update`.
    struct Files {
        std::filesystem::path dir;
        const Repository* repo;
        // Renames `temp` over the current content; updates size and the pending mark.
        void replace_content(DocumentState& doc, const std::filesystem::path& temp) const;
        // Stores the current content as a new version.
        void add_version(DocumentState& doc, const std::string& user, const std::string& comment) const;
        // Puts the content of the last version back as the current content.
        void revert_to_last_version(DocumentState& doc) const;
    };

private:
    bool hostile_ = false;
    std::filesystem::path _doc_dir(const std::string& id) const;
    void _save(const DocumentState& doc) const;
    void _create_locked(const DocumentState& initial, const std::string& content, const std::string& comment);
    void _save_tickets() const;

    std::filesystem::path data_dir_;
    std::filesystem::path docs_dir_;
    std::filesystem::path tmp_dir_;
    mutable std::mutex mutex_;
    std::map<std::string, DocumentState> docs_;
    std::vector<std::string> order_;  // listing order: creation order
    std::map<std::string, std::string> tickets_;
};

}  // namespace tessark::devserver
