#pragma once
// The uploads in progress of the resumable-upload service (TUS 1.0.0, core protocol and the
// creation extension). Each upload is a file in the repository's temporary folder that PATCH
// requests extend at its current offset; when it reaches its announced length it becomes the
// document's new content.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessark::devserver {

constexpr const char* TUS_VERSION = "1.0.0";
constexpr uint64_t TUS_MAX_SIZE = 64ull * 1024 * 1024 * 1024;

struct TusUpload {
    std::string id;
    std::string doc_id;
    std::string user;
    uint64_t length = 0;
    uint64_t offset = 0;
    std::filesystem::path file;
    std::string filename;      // from Upload-Metadata
    std::string content_type;  // from Upload-Metadata
    bool busy = false;         // a PATCH is writing into it
};

class TusUploads {
public:
    void add(const TusUpload& upload);
    std::optional<TusUpload> find(const std::string& id) const;
    // Claims the upload for one PATCH. 0 when claimed; otherwise 404 (unknown), 409 (offset
    // differs or another PATCH is running). `current` gets the upload either way when known.
    int claim(const std::string& id, uint64_t offset, TusUpload& current);
    void advance(const std::string& id, uint64_t bytes);
    void release(const std::string& id);
    void remove(const std::string& id);
    void clear();

private:
    mutable std::mutex mutex_;
    std::map<std::string, TusUpload> uploads_;
};

// Parses "key base64,key base64" (a key may come without value). Nothing for bad Base64 or
// an empty key.
std::optional<std::map<std::string, std::string>> parse_upload_metadata(const std::string& header);

}  // namespace tessark::devserver
