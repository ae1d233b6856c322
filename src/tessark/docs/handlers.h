#pragma once
// Payload handlers: they turn one request string into the local file stored for it and the
// document's metadata. `File` serves the Zope external-editor file (DOZ) and the token actions
// "checkout", "attach", "oneoffixx", "docugate" (and "deferred", which resolves to one of them);
// `ViewDocumentHandler` serves "view". A handler lives for one request.
//
// The handlers live in tessark::handlers because tessark::File is the open-file type of the
// retrying file operations.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tessark/base/util/json.h"
#include "tessark/base/retrying.h"

namespace tessark {

class DocumentDesktop;
class Sleeper;
class StoreLookup;
class WebDAVClient;

namespace handlers {


// What a handler hands to its store.
struct ExtractResult {
    std::filesystem::path filename;  // empty when nothing was stored
    Metadata metadata;
};

// The token of a request string: the text after its last ":" (the whole text without one).
std::string token_of(const std::string& data);
// True for the DOZ form: the string ends with ".doz" (case-sensitive).
bool is_doz_request(const std::string& data);
// Longest DOZ header line accepted, in bytes.
inline constexpr std::size_t MAX_DOZ_HEADER_LINE = 1024 * 1024;

class File {
public:
    // `store` is the store the document goes into; null for the temporary copies of an e-mail.
    File(std::string data, WebDAVClient& client, DocumentDesktop& os_adapter, StoreLookup* store);

    ExtractResult extract_to(const std::filesystem::path& store_directory);
    // {"attach", "links", "bcc"}: each false exactly when the token's "flags" claim holds
    // "-" followed by its name.
    Json get_attach_flags() const;

    // Intake and metadata.
    void handle_deferred_data();
    void _fetch_metadata();
    void _read_metadata(RetryingFile& stream);
    void _augment_metadata(const std::filesystem::path& store_directory);
    std::string _normalized_basename() const;
    std::optional<std::string> _extract_extension(const std::string& name) const;

    // Checkout, lock and download.
    void check_pending_deletion();
    void check_for_old_local_version();
    void _checkout();
    void _lock();
    std::filesystem::path create_working_directory();
    void fetch_document();
    void _fetch_files(const std::filesystem::path& store_directory);
    void copy_tempfiles_to_store(const std::filesystem::path& store_directory);
    void _save_file(RetryingFile& stream, const std::filesystem::path& store_directory);
    void _copy_file(RetryingFile& stream, const std::filesystem::path& store_directory);

    // OneOffixx.
    void _fetch_oneoffixx_xml(const std::filesystem::path& store_directory);
    void _create_oneoffixx_document();

    // "Bearer <token>".
    std::string bearer() const;
    // Texts of the metadata (empty when absent or not a text).
    std::string meta_text(const std::string& key) const;
    // A new deferred-action entry: stores the record under a fresh key and answers the token
    // that resumes it.
    std::string add_deferred_action(std::string jwt, Metadata metadata);

    std::string data;                       // the request string
    std::optional<std::filesystem::path> doz_path;
    std::string jwt;                        // the token (token form); may change once
    std::filesystem::path filename;         // the stored file, empty until one is stored
    Metadata metadata;
    WebDAVClient& client;
    DocumentDesktop& os_adapter;
    StoreLookup* store;
    Sleeper& sleeper;
    std::filesystem::path store_directory;  // set by extract_to

private:
    std::filesystem::path _working_folder() const;
    std::filesystem::path _write_stream(RetryingFile& stream, const std::filesystem::path& target);
};

class ViewDocumentHandler {
public:
    // `directory` is the read-only store's folder.
    ViewDocumentHandler(std::filesystem::path directory, Sleeper& sleeper, WebDAVClient& client, std::string token);

    ExtractResult extract();
    void fetch_metadata();
    void fetch_document();
    std::filesystem::path create_working_directory();
    std::string normalized_basename() const;

    std::filesystem::path directory;
    Sleeper& sleeper;
    WebDAVClient& client;
    std::string jwt;
    std::filesystem::path filename;
    Metadata metadata;
};

// The metadata request shared by both handlers: POST to the token's "url" claim, checks of the
// answer, and the entries copied from the first payload ("tempfiles" added when asked).
// Raises InvalidMetadata or InvalidResponseError.
void request_metadata(WebDAVClient& client, const std::string& token, Metadata& metadata, bool add_tempfiles);

// The header of a DOZ file: "key:value" lines up to the first empty line (or the end), each
// stored as a text entry of `metadata`; `read` hands out the file's bytes (0 at its end) and is
// left just after the empty line, at the document's bytes. Raises InvalidMetadata for a line
// longer than MAX_DOZ_HEADER_LINE, one that is not UTF-8 or has no ":", and for a header
// without a non-empty "url".
void read_doz_header(const std::function<std::size_t(char*, std::size_t)>& read, Metadata& metadata);

// The checks and entries of request_metadata for the server's answer, `payloads` being its
// body parsed as JSON (discarded when it is not JSON) and `claims` those of `token`.
void take_metadata_answer(const Json& claims, const std::string& token, Json payloads, Metadata& metadata,
                          bool add_tempfiles);

// The local base name of a document: its "filename" entry, else its title with the extension
// of extension_for added when missing; made safe (payload_names.h).
std::string normalized_basename(const Metadata& metadata);
// The extension of `name` when its content type knows it, else that of the "meta_type" entry,
// else that of the "content_type" entry; absent when none applies.
std::optional<std::string> extension_for(const std::string& name, const Metadata& metadata);

}  // namespace handlers

}  // namespace tessark
