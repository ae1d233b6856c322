// Intake of a request: the two request forms, token reading, the metadata request, the DOZ
// header and the local completion of the metadata (checksum, base name, extension, merge with
// a stored record).
#include <algorithm>
#include <set>
#include <system_error>

#include "tessark/docs/docugate.h"
#include "tessark/docs/deferred_actions.h"
#include "tessark/docs/metadata_file.h"
#include "tessark/docs/store_lookup.h"
#include "tessark/docs/exceptions.h"
#include "tessark/docs/handlers.h"
#include "tessark/base/i18n.h"
#include "tessark/base/log.h"
#include "tessark/docs/desktop_for_documents.h"
#include "tessark/docs/payload_names.h"
#include "tessark/base/util/crypto.h"
#include "tessark/base/util/jwt.h"
#include "tessark/base/util/mime.h"
#include "tessark/base/util/unicode.h"
#include "tessark/net/origins.h"
#include "tessark/net/webdav.h"

namespace tessark::handlers {

namespace fs = std::filesystem;

// For example, "x:abc:tok" gives "tok", "tok" gives "tok", and "x:" gives "".
std::string token_of(const std::string& data) {
    auto colon = data.rfind(':');
    return colon == std::string::npos ? data : data.substr(colon + 1);
}

// For example, "C:/in/a.doz" is a DOZ request and "a.DOZ" is not.
bool is_doz_request(const std::string& data) {
    return data.size() >= 4 && data.compare(data.size() - 4, 4, ".doz") == 0;
}

// The three entries start as empty texts, so normalized_basename and extension_for find strings
// before any metadata arrives. Without a store the system sleeper drives the retries.
File::File(std::string data_, WebDAVClient& client_, DocumentDesktop& os_adapter_, StoreLookup* store_)
    : data(std::move(data_)),
      metadata({{"title", ""}, {"content_type", ""}, {"meta_type", ""}}),
      client(client_),
      os_adapter(os_adapter_),
      store(store_),
      sleeper(store_ ? store_->retry_sleeper() : system_sleeper()) {
    // A DOZ request leaves `jwt` empty; a token request leaves doz_path unset.
    if (is_doz_request(data))
        doz_path = unicode::path_from_utf8(data);
    else
        jwt = token_of(data);
}

std::string File::bearer() const { return "Bearer " + jwt; }

std::string File::meta_text(const std::string& key) const {
    auto it = metadata.find(key);
    return it != metadata.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ExtractResult File::extract_to(const fs::path& directory) {
    store_directory = directory;
    if (!doz_path) {
        // Must run before _fetch_metadata, because a deferred token is replaced by the stored one.
        handle_deferred_data();
        _fetch_metadata();
        _augment_metadata(directory);
        std::string action = meta_text("action");
        if (action == "checkout") {
            check_pending_deletion();
            check_for_old_local_version();
            _checkout();
            _lock();
            // Temporary copies prepared earlier are taken into the store instead of downloading
            // the document again.
            auto tempfiles = metadata.find("tempfiles");
            if (tempfiles != metadata.end() && tempfiles->is_array() && !tempfiles->empty())
                copy_tempfiles_to_store(directory);
            else
                fetch_document();
        } else if (action == "attach") {
            Json flags = get_attach_flags();
            // The flags are kept in the metadata. When "attach" is false nothing is fetched and
            // `filename` stays empty.
            metadata["flags"] = flags;
            if (flags["attach"].get<bool>()) {
                _fetch_files(directory);
                copy_tempfiles_to_store(directory);
            }
        } else if (action == "oneoffixx") {
            _fetch_oneoffixx_xml(directory);
            _create_oneoffixx_document();
        } else if (action == "docugate") {
            // An action not named here stores nothing and returns an empty filename with the
            // metadata.
            DocugateAction(*this, directory, os_adapter)();
        }
    } else {
        try {
            // One stream serves both steps: _read_metadata consumes the header, and _save_file
            // copies the rest as the document.
            RetryingFile stream = retrying_open(*doz_path, "rb", sleeper);
            _read_metadata(stream);
            _augment_metadata(directory);
            _save_file(stream, directory);
        } catch (const std::system_error& error) {
            log::Extra extra;
            extra.exception = error.what();
            logger().log(log::Level::ERROR, "FileIOError while processing DOZ metadata.", std::move(extra));
            throw FileIOError(metadata, error.what());
        }
    }
    return {filename, metadata};
}

namespace {
// Keys that name local files or decide what is uploaded; take_metadata_answer never copies them
// from a payload.
const std::set<std::string> LOCAL_ONLY_KEYS = {"tempfiles", "dirname", "is_new"};
}  // namespace

void request_metadata(WebDAVClient& client, const std::string& token, Metadata& metadata, bool add_tempfiles) {
    auto claims = jwt::read_claims(token);
    if (!claims) throw InvalidMetadata(Metadata{{"jwt", token}}, "The token cannot be read");
    auto url = claims->find("url");
    auto action = claims->find("action");
    if (url == claims->end() || !url->is_string() || action == claims->end() || !action->is_string())
        throw InvalidMetadata(*claims, "The token lacks \"url\" or \"action\"");

    HeaderMap headers{{"Accept", "application/json"},
                      {"Content-Type", "application/json"},
                      {"Authorization", "Bearer " + token}};
    // The "documents" claim becomes the request body; without it an empty JSON array is sent.
    Json documents = claims->contains("documents") ? (*claims)["documents"] : Json::array();
    ClientResult result = client.post(url->get<std::string>(), headers, documents);
    // A missing status (no answer) and any status but 200 both raise InvalidResponseError carrying
    // the claims.
    if (!result.status || *result.status != 200) throw InvalidResponseError(*claims, result);
    // With no response object, null is passed in and fails the array check in
    // take_metadata_answer.
    take_metadata_answer(*claims, token, result.response ? result.response->json() : Json(nullptr), metadata,
                         add_tempfiles);
}

void take_metadata_answer(const Json& claims, const std::string& token, Json payloads, Metadata& metadata,
                          bool add_tempfiles) {
    auto action = claims.find("action");
    if (payloads.is_discarded() || !payloads.is_array() || payloads.empty() ||
        !std::all_of(payloads.begin(), payloads.end(), [](const Json& p) { return p.is_object(); }))
        throw InvalidMetadata(claims, "The metadata answer is not a list of payload objects");

    // Entries that only this program writes (the temporary copies to take into the store or to
    // attach, the folder of a template tool, the "new document" mark) name local files or
    // decide what is uploaded; a payload never sets them.
    for (auto& payload : payloads) payload.erase("tempfile");
    const Json& first = payloads.front();
    // Only the first payload's entries reach the top level, while all payloads stay under
    // "payloads"; top-level entries of the same name are overwritten.
    for (auto it = first.begin(); it != first.end(); ++it)
        if (!LOCAL_ONLY_KEYS.count(it.key())) metadata[it.key()] = it.value();
    metadata["jwt"] = token;
    metadata["user"] = claims.contains("sub") ? claims["sub"] : Json();
    metadata["action"] = action != claims.end() ? *action : Json();
    // The hyphenated names are renamed, with a missing one becoming null. For example,
    // {"content-type":"text/plain"} ends up as content_type "text/plain".
    Json content_type = metadata.contains("content-type") ? metadata["content-type"] : Json();
    metadata.erase("content-type");
    metadata["content_type"] = content_type;
    Json document_url = metadata.contains("document-url") ? metadata["document-url"] : Json();
    metadata.erase("document-url");
    metadata["url"] = document_url;
    metadata["payloads"] = payloads;
    // An existing "tempfiles" entry, for instance from a deferred record, is kept.
    if (add_tempfiles && !metadata.contains("tempfiles")) metadata["tempfiles"] = Json::array();

    if (!document_url.is_string() || document_url.get<std::string>().empty())
        throw InvalidMetadata(metadata, "The payload has no \"document-url\"");
    // Every address of the document is built on it, and it reaches the browser: only a web
    // address will do (never a file, a UNC path or a script).
    if (!origins::is_web_url(document_url.get<std::string>()))
        throw InvalidMetadata(metadata, "The payload's \"document-url\" is no web address");
}

void File::_fetch_metadata() { request_metadata(client, jwt, metadata, /*add_tempfiles=*/true); }

void File::_read_metadata(RetryingFile& stream) {
    read_doz_header([&stream](char* buffer, std::size_t size) { return stream.read(buffer, size); }, metadata);
}

void read_doz_header(const std::function<std::size_t(char*, std::size_t)>& read, Metadata& metadata) {
    std::string line;
    char c = 0;
    bool at_end = false;
    while (!at_end) {
        line.clear();
        for (;;) {
            if (read(&c, 1) == 0) {
                at_end = true;
                break;
            }
            if (c == '\n') break;
            line += c;
            // Checked while reading, so a header without newlines cannot grow past the limit
            // before being rejected.
            if (line.size() > MAX_DOZ_HEADER_LINE) throw InvalidMetadata(metadata, "DOZ header line too long");
        }
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        if (line.empty()) break;
        if (!unicode::is_valid_utf8(line)) throw InvalidMetadata(metadata, "DOZ header line is not UTF-8");
        auto colon = line.find(':');
        if (colon == std::string::npos) throw InvalidMetadata(metadata, "DOZ header line without \":\"");
        metadata[line.substr(0, colon)] = line.substr(colon + 1);
    }
    auto url = metadata.find("url");
    if (url == metadata.end() || !url->is_string() || url->get<std::string>().empty())
        throw InvalidMetadata(metadata, "DOZ header without \"url\"");
}

// Fills in the title from the URL and derives the checksum and base name. For token requests it
// merges an existing record, the fresh entries winning over stored ones. It then adds the
// "opaquelocktoken:" prefix to a bare lock token.
void File::_augment_metadata(const fs::path& directory) {
    std::string url = meta_text("url");
    auto title = metadata.find("title");
    if (title == metadata.end() || !title->is_string() || title->get<std::string>().empty())
        metadata["title"] = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);

    if (meta_text("action") == "attach")
        metadata["checksum"] = crypto::md5_hex(crypto::random_hex(8) + url);
    else
        metadata["checksum"] = crypto::md5_hex(url);
    metadata["basename"] = _normalized_basename();

    if (!doz_path) {
        // Only token requests merge; a DOZ header is taken on its own. Stored-only entries such as
        // an earlier "lock-token" or "synced_at" survive the merge.
        fs::path stored_path = directory / meta_text("checksum") / METADATA_FILENAME;
        std::error_code ec;
        if (fs::is_regular_file(stored_path, ec)) {
            Metadata merged = Metadata::object();
            try {
                if (auto stored = metadata_file::read(stored_path, sleeper); stored && stored->is_object())
                    merged = *stored;
            } catch (const std::system_error& error) {
                // An unreadable record is only logged, and the merge then starts from an empty
                // object.
                logger().warning("File#_augment_metadata() -> cannot read %s: %s",
                                 unicode::path_to_utf8(stored_path), error.what());
            }
            for (auto it = metadata.begin(); it != metadata.end(); ++it) merged[it.key()] = it.value();
            metadata = std::move(merged);
        }
    }

    auto token = metadata.find("lock-token");
    if (token != metadata.end() && token->is_string()) {
        const std::string& value = token->get_ref<const std::string&>();
        static const std::string PREFIX = "opaquelocktoken:";
        // "abc" becomes "opaquelocktoken:abc"; an already prefixed token or an empty one is left
        // alone.
        if (!value.empty() && value.rfind(PREFIX, 0) != 0) *token = PREFIX + value;
    }
}

std::string File::_normalized_basename() const { return normalized_basename(metadata); }

std::optional<std::string> File::_extract_extension(const std::string& name) const {
    return extension_for(name, metadata);
}

std::string normalized_basename(const Metadata& metadata) {
    auto meta_text = [&metadata](const char* key) {
        auto it = metadata.find(key);
        return it != metadata.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string name;
    auto given = metadata.find("filename");
    // A "filename" entry is used as given, even when empty, before being made safe; only without
    // one is the title used.
    if (given != metadata.end() && given->is_string()) {
        name = given->get<std::string>();
    } else {
        name = meta_text("title");
        auto ext = extension_for(name, metadata);
        // The suffix test is case-sensitive. For example, with extension ".x", "Report" becomes
        // "Report.x" and "Report.x" stays as it is.
        if (ext && !(name.size() >= ext->size() && name.compare(name.size() - ext->size(), ext->size(), *ext) == 0))
            name += *ext;
    }
    return names::make_safe(names::normalize(names::replace_invalid_chars(name)));
}

std::optional<std::string> extension_for(const std::string& name, const Metadata& metadata) {
    std::optional<std::string> content_type;
    if (auto it = metadata.find("content_type"); it != metadata.end() && it->is_string())
        content_type = it->get<std::string>();

    auto ext = names::extension(name);
    if (ext) {
        // Without a content type the known list is empty, so any extension the name has is
        // discarded and the lookups below decide.
        auto known = content_type ? mime::guess_all_extensions(*content_type) : std::vector<std::string>{};
        if (std::find(known.begin(), known.end(), *ext) == known.end()) ext.reset();
    }
    auto meta_type_entry = metadata.find("meta_type");
    std::string meta_type = meta_type_entry != metadata.end() && meta_type_entry->is_string()
                                ? meta_type_entry->get<std::string>()
                                : std::string();
    if (!ext && !meta_type.empty()) {
        // A name's own extension that passed the content-type check takes precedence; the
        // meta-type table is asked only when none remains.
        if (auto it = META_TYPE_EXTENSIONS.find(meta_type); it != META_TYPE_EXTENSIONS.end()) ext = it->second;
    }
    if (!ext && content_type && !content_type->empty()) {
        if (auto it = CONTENT_TYPE_EXTENSIONS.find(*content_type); it != CONTENT_TYPE_EXTENSIONS.end())
            ext = it->second;
        else
            ext = mime::guess_extension(*content_type);
    }
    return ext;
}

Json File::get_attach_flags() const {
    auto claims = jwt::read_claims(jwt);
    if (!claims) throw InvalidMetadata(Metadata{{"jwt", jwt}}, "The token cannot be read");
    Json flags = {{"attach", true}, {"links", true}, {"bcc", true}};
    auto claim = claims->find("flags");
    // A claim that is not an array, entries that are not strings, and unknown names are all
    // ignored, so every flag defaults to true.
    if (claim != claims->end() && claim->is_array()) {
        for (const auto& flag : *claim) {
            if (!flag.is_string()) continue;
            const std::string& text = flag.get_ref<const std::string&>();
            for (const char* name : {"attach", "links", "bcc"})
                if (text == std::string("-") + name) flags[name] = false;
        }
    }
    return flags;
}

// Resolves a "deferred" token: the stored record's token replaces `jwt`, its entries overwrite the
// metadata, and "is_new" is set. Other actions return untouched. A missing store, missing key or
// unknown record raises ActionError.
void File::handle_deferred_data() {
    auto claims = jwt::read_claims(jwt);
    if (!claims) throw InvalidMetadata(Metadata{{"jwt", jwt}}, "The token cannot be read");
    auto action = claims->find("action");
    if (action == claims->end() || *action != "deferred") return;
    auto key = claims->find("key");
    if (store && key != claims->end() && key->is_string()) {
        if (auto record = store->deferred_actions().take(key->get<std::string>())) {
            jwt = record->jwt;
            for (auto entry = record->metadata.begin(); entry != record->metadata.end(); ++entry)
                metadata[entry.key()] = entry.value();
            metadata["is_new"] = true;
            return;
        }
    }
    throw ActionError(_("Unknown deferred action"),
                      _("Cannot continue with unknown deferred action. The action has been canceled."));
}

std::string File::add_deferred_action(std::string token, Metadata entries) {
    // Without a store there is nowhere to keep the action: the user learns it was not carried out.
    if (!store)
        throw ActionError(_("Unknown deferred action"),
                          _("Cannot continue with unknown deferred action. The action has been canceled."));
    // The returned token is the one the deferred-actions list answers for the new record.
    return store->deferred_actions().add(std::move(token), std::move(entries));
}

// View handler.

ViewDocumentHandler::ViewDocumentHandler(fs::path directory_, Sleeper& sleeper_, WebDAVClient& client_,
                                         std::string token)
    : directory(std::move(directory_)), sleeper(sleeper_), client(client_), jwt(std::move(token)),
      metadata({{"title", ""}, {"content_type", ""}, {"meta_type", ""}}) {}

// The metadata is fetched first because fetch_document builds its folder and name from it.
ExtractResult ViewDocumentHandler::extract() {
    fetch_metadata();
    fetch_document();
    return {filename, metadata};
}

void ViewDocumentHandler::fetch_metadata() {
    request_metadata(client, jwt, metadata, /*add_tempfiles=*/false);
    // Safe to read as text, since take_metadata_answer raises unless "url" is a non-empty string.
    metadata["checksum"] = crypto::md5_hex(metadata["url"].get<std::string>());
    auto given = metadata.find("filename");
    if (given == metadata.end() || !given->is_string() || given->get<std::string>().empty())
        throw InvalidMetadata(metadata, "The view payload has no \"filename\"");
}

// Only the "filename" entry is used, without a title fallback; fetch_metadata has already rejected
// an empty one.
std::string ViewDocumentHandler::normalized_basename() const {
    auto given = metadata.find("filename");
    std::string name = given != metadata.end() && given->is_string() ? given->get<std::string>() : std::string();
    return names::safe_basename(name);
}

}  // namespace tessark::handlers
