/*
 * Keeps document records in an in-memory map guarded by one mutex and mirrors every change to the
 * data folder, so load can rebuild the map after a restart. Public methods take the mutex
 * themselves. _create_locked and the Files helpers expect it to be held already, which is why
 * create, seed_samples and update call them inside their own guard. update gives a caller-supplied
 * change a Files object for moving content files and a copy of the record to edit. The copy is
 * saved to meta.json and only then replaces the stored record. Tickets map template-tool creations
 * to document ids and are kept separately in tickets.json.
 */
#include "repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "config.h"
#include "crypto.h"
#include "log.h"

namespace tessark::devserver {

namespace fs = std::filesystem;

// Wall-clock seconds since the epoch, with a fractional part; used for the created, modified and
// version times.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Repository::Repository(fs::path data_dir)
    : data_dir_(std::move(data_dir)), docs_dir_(data_dir_ / "documents"), tmp_dir_(data_dir_ / "tmp") {
    // create_directories does nothing when the folders already exist, so starting over an existing
    // data folder keeps its documents.
    fs::create_directories(docs_dir_);
    fs::create_directories(tmp_dir_);
    // Leftovers of uploads that were in progress when the server stopped.
    for (const auto& entry : fs::directory_iterator(tmp_dir_)) {
        // Errors are ignored per entry, so one leftover that cannot be deleted does not stop
        // construction.
        std::error_code ec;
        fs::remove_all(entry.path(), ec);
    }
}

fs::path Repository::_doc_dir(const std::string& id) const { return docs_dir_ / id; }

// Temporary paths live under tmp_dir_, which the constructor empties, so an upload cut off by a
// restart leaves nothing behind; random_hex(12) gives each upload its own name.
fs::path Repository::new_temp_path() const { return tmp_dir_ / ("upload-" + random_hex(12)); }

void Repository::_save(const DocumentState& doc) const {
    // Expects the mutex to be held; the whole record, version list included, is rewritten on every
    // save.
    write_file_atomically(_doc_dir(doc.id) / "meta.json", doc.to_json(now_seconds()).dump(2) + "\n");
}

void Repository::_save_tickets() const {
    Json j = Json::object();
    // The whole ticket map is rewritten each time; load later drops entries whose document no
    // longer exists.
    for (const auto& [ticket, id] : tickets_) j[ticket] = id;
    write_file_atomically(data_dir_ / "tickets.json", j.dump(2) + "\n");
}

// Rebuilds all three in-memory collections from disk. A record is kept only when meta.json parses
// and its id equals its folder name, so a copied or renamed folder is skipped rather than
// shadowing another document.
void Repository::load() {
    std::lock_guard<std::mutex> guard(mutex_);
    docs_.clear();
    order_.clear();
    tickets_.clear();
    std::vector<DocumentState> found;
    for (const auto& entry : fs::directory_iterator(docs_dir_)) {
        if (!entry.is_directory()) continue;
        auto text = read_file(entry.path() / "meta.json");
        if (!text) continue;
        // Parsing without exceptions: a malformed file yields a discarded value instead of
        // throwing, and is logged as broken below.
        Json j = Json::parse(*text, nullptr, false);
        auto doc = j.is_discarded() ? std::nullopt : DocumentState::from_json(j);
        if (!doc || doc->id != entry.path().filename().string()) {
            log_error("skipping the broken document record in {}", entry.path().string());
            continue;
        }
        found.push_back(*doc);
    }
    // Creation time ascending, with the id breaking ties so the order is stable across restarts;
    // two records both created at 100.0 with ids "b" and "a" list as "a", then "b".
    std::sort(found.begin(), found.end(), [](const DocumentState& a, const DocumentState& b) {
        return a.created == b.created ? a.id < b.id : a.created < b.created;
    });
    // Sample documents first, in their own order; the rest in creation order.
    auto samples = sample_documents();
    // Only entries of sample_documents are pinned to the front; hostile documents fall into the
    // creation-ordered rest, and the find on order_ below keeps pinned ids from appearing twice.
    for (const auto& s : samples)
        for (const auto& d : found)
            if (d.id == s.id) order_.push_back(d.id);
    for (auto& d : found) {
        if (std::find(order_.begin(), order_.end(), d.id) == order_.end()) order_.push_back(d.id);
        docs_[d.id] = std::move(d);
    }
    // Tickets that point to documents not loaded above are dropped, so a ticket never resolves to
    // an id without a record.
    if (auto text = read_file(data_dir_ / "tickets.json")) {
        Json j = Json::parse(*text, nullptr, false);
        if (j.is_object())
            for (auto it = j.begin(); it != j.end(); ++it)
                if (it.value().is_string() && docs_.count(it.value().get<std::string>()))
                    tickets_[it.key()] = it.value().get<std::string>();
    }
}

// Requires mutex_ to be held. Any folder already on disk for this id without a record, such as one
// skipped by load as broken, is wiped first. Version 0 and current are separate files, so later
// replacements of current never touch the stored version. The record is saved to disk before it
// enters docs_, so a failed write leaves memory unchanged.
void Repository::_create_locked(const DocumentState& initial, const std::string& content, const std::string& comment) {
    if (docs_.count(initial.id)) throw std::runtime_error("a document with this id exists: " + initial.id);
    fs::path dir = _doc_dir(initial.id);
    fs::remove_all(dir);
    fs::create_directories(dir / "versions");
    DocumentState doc = initial;
    double now = now_seconds();
    doc.created = now;
    doc.modified = now;
    doc.size = content.size();
    // The first version is credited to "system", and its size is the content length in bytes.
    doc.versions = {VersionInfo{0, comment, "system", now, content.size()}};
    doc.pending_changes = false;
    write_file_atomically(dir / "versions" / "0", content);
    write_file_atomically(dir / "current", content);
    _save(doc);
    docs_[doc.id] = doc;
    order_.push_back(doc.id);
}

DocumentState Repository::create(DocumentState initial, const std::string& content, const std::string& comment) {
    std::lock_guard<std::mutex> guard(mutex_);
    _create_locked(initial, content, comment);
    // Returns the stored record, whose times, size and version list were set by _create_locked.
    return docs_.at(initial.id);
}

void Repository::seed_samples() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<SampleDocument> samples = sample_documents();
    // hostile_ is read here, so set_hostile must be called before seeding for the extra documents
    // to be added.
    if (hostile_) {
        auto hostile = hostile_documents();
        samples.insert(samples.end(), hostile.begin(), hostile.end());
    }
    for (const auto& s : samples) {
        // Existing ids are left as they are, so seeding can be repeated after load without
        // overwriting changes.
        if (docs_.count(s.id)) continue;
        DocumentState d;
        d.id = s.id;
        d.title = s.title;
        d.filename = s.filename;
        d.content_type = s.content_type;
        d.document_url = s.document_url;
        d.redirect_download = s.redirect_download;
        std::string error;
        d.profile = *Profile::from_json(s.profile, error);
        _create_locked(d, s.content, "Initial version");
    }
}

void Repository::reset() {
    {
        // The guard's scope ends before seed_samples because that method locks the same
        // non-recursive mutex; seeding inside this scope would deadlock.
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& entry : fs::directory_iterator(docs_dir_)) {
            std::error_code ec;
            fs::remove_all(entry.path(), ec);
        }
        std::error_code ec;
        fs::remove(data_dir_ / "tickets.json", ec);
        docs_.clear();
        order_.clear();
        tickets_.clear();
    }
    seed_samples();
}

// Returns copies in order_. expire_lock changes only the copies, so an expired lock stays in the
// stored record until the next update of that document.
std::vector<DocumentState> Repository::list() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<DocumentState> out;
    double now = now_seconds();
    for (const auto& id : order_) {
        DocumentState d = docs_.at(id);
        expire_lock(d, now);
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<DocumentState> Repository::find(const std::string& id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = docs_.find(id);
    if (it == docs_.end()) return std::nullopt;
    DocumentState d = it->second;
    expire_lock(d, now_seconds());
    return d;
}

std::optional<Repository::OpenContent> Repository::open_content(const std::string& id) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = docs_.find(id);
    if (it == docs_.end()) return std::nullopt;
    fs::path path = _doc_dir(id) / "current";
    // The file is opened while the mutex is held, so a concurrent rename over current cannot swap
    // it between the lookup and the open; the caller owns fd and must close it. The returned
    // record is the stored one, with no lock expiry applied.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return OpenContent{fd, static_cast<uint64_t>(st.st_size), it->second};
}

// change works on a copy. If it or the save throws, the stored record is left untouched, although
// files it already moved stay moved.
bool Repository::update(const std::string& id, const std::function<void(DocumentState&, Files&)>& change) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = docs_.find(id);
    if (it == docs_.end()) return false;
    DocumentState working = it->second;
    expire_lock(working, now_seconds());
    Files files{_doc_dir(id), this};
    change(working, files);
    _save(working);
    it->second = std::move(working);
    return true;
}

void Repository::Files::replace_content(DocumentState& doc, const fs::path& temp) const {
    std::error_code ec;
    // The size is read before the rename, while temp still exists, and becomes 0 if it cannot be
    // read; fs::rename throws on failure before the record is touched.
    uint64_t size = fs::file_size(temp, ec);
    fs::rename(temp, dir / "current");
    doc.size = ec ? 0 : size;
    doc.pending_changes = true;
    doc.modified = now_seconds();
}

void Repository::Files::add_version(DocumentState& doc, const std::string& user, const std::string& comment) const {
    // The new number is one past doc.version(). Any file already at that path is removed first,
    // because create_hard_link fails when its target exists.
    int number = doc.version() + 1;
    fs::path target = dir / "versions" / std::to_string(number);
    std::error_code ec;
    fs::remove(target, ec);
    // Content files are replaced, never changed in place, so a hard link is a safe copy.
    fs::create_hard_link(dir / "current", target, ec);
    // Falls back to a full copy when linking fails, for example on a file system without hard
    // links.
    if (ec) fs::copy_file(dir / "current", target, fs::copy_options::overwrite_existing);
    doc.versions.push_back(VersionInfo{number, comment, user, now_seconds(), doc.size});
    doc.pending_changes = false;
    doc.modified = now_seconds();
}

// The stored version is copied to a temp file and renamed over current, so current is replaced
// rather than overwritten and an open download keeps its old content.
void Repository::Files::revert_to_last_version(DocumentState& doc) const {
    fs::path source = dir / "versions" / std::to_string(doc.version());
    fs::path temp = repo->new_temp_path();
    fs::copy_file(source, temp);
    fs::rename(temp, dir / "current");
    std::error_code ec;
    uint64_t size = fs::file_size(dir / "current", ec);
    doc.size = ec ? 0 : size;
    doc.pending_changes = false;
    doc.modified = now_seconds();
}

std::optional<std::string> Repository::lookup_ticket(const std::string& ticket) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = tickets_.find(ticket);
    // A ticket whose document has since been removed counts as unknown.
    if (it == tickets_.end() || !docs_.count(it->second)) return std::nullopt;
    return it->second;
}

// Reuses the document a ticket already stands for. A ticket whose document was removed is
// forgotten, and a new empty document is created from the template with a " (new)" title suffix
// and a default Profile. The ticket map is saved after each creation, so the mapping survives a
// restart.
std::optional<std::string> Repository::document_for_ticket(const std::string& ticket, const Template& tmpl,
                                                           const std::string& user) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = tickets_.find(ticket);
    if (it != tickets_.end()) {
        if (docs_.count(it->second)) return it->second;
        tickets_.erase(it);
    }
    DocumentState d;
    d.id = "new-" + random_hex(6);
    d.title = tmpl.title + " (new)";
    d.filename = tmpl.filename;
    d.content_type = tmpl.content_type;
    d.created_from = tmpl.id;
    d.profile = Profile{};
    _create_locked(d, "", "Created from the template \"" + tmpl.title + "\" by " + user);
    tickets_[ticket] = d.id;
    _save_tickets();
    return d.id;
}

}  // namespace tessark::devserver
