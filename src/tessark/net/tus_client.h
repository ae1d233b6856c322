#pragma once
// The resumable upload protocol (TUS 1.0.0): a creation announcing the length of one saved
// version of a local file, then that version in chunks of CHUNK_SIZE as PATCH requests. Each
// chunk is sent straight from the local file (upload_chunks.h), so the upload costs about as much
// as sending the file once, and what the server receives is one version of the file:
//  - a file that changes while the chunks go out is caught before the next chunk, or before the
//    last bytes of the version: nothing more is sent and the server never completes that upload
//    (the transfer says `changed`);
//  - a connection lost in the middle keeps the upload's address and a snapshot of the rest of
//    the version (Interrupted); the next send asks the server for the upload's offset (HEAD) and
//    sends only what it lacks, from the snapshot even when the local file has changed since. An
//    upload so completed whose version is no longer the local file's says `changed` too.
// What the outcome means for the document (dialogs, retries) is the caller's.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tessark/base/util/file_version.h"
#include "tessark/net/client_result.h"

namespace tessark {

class Sleeper;
class UploadSnapshot;
class WebDAVClient;

namespace tus {

inline constexpr const char* VERSION = "1.0.0";
// Size of each chunk (5 MiB).
inline constexpr std::uint64_t CHUNK_SIZE = 5242880;

// One upload: where uploads are created, the credentials and lock sent with the requests, the
// local file and the content type it is announced with.
struct Upload {
    std::string service_url;
    std::optional<std::string> auth;        // "Authorization" of every request
    std::optional<std::string> lock_token;  // "Lock-Token" of every PATCH
    std::filesystem::path file;
    std::string content_type;
};

// An upload cut off by a lost connection: its address and what the server may lack of the
// version it was sending.
struct Interrupted {
    Interrupted();
    ~Interrupted();
    std::string location;
    std::unique_ptr<UploadSnapshot> snapshot;
};

// What a transfer ended with: the last answer (of the creation, the offset question or the last
// PATCH), whether an upload exists on the server (created now or earlier), whether the server
// confirmed every byte (or had nothing more to take), the announced size, the last offset the
// server confirmed, a read failure of the local file or snapshot, and whether the version sent is
// not (or no longer) the local file's.
struct Transfer {
    ClientResult resp;
    bool created = false;
    bool complete = true;
    std::uint64_t size = 0;
    std::uint64_t confirmed = 0;
    std::optional<std::string> file_error;
    bool changed = false;
    std::optional<FileVersion> version;  // the version announced

    // The server holds the whole version: the last PATCH completed it, or the creation did for
    // an empty file.
    bool completed() const;
};

class TusClient {
public:
    TusClient(WebDAVClient& client, Sleeper& sleeper);

    // Sends one version of the upload's file. An `interrupted` upload goes on first; when it
    // cannot (gone, or an offset that does not fit) a new one starts. Afterwards `interrupted`
    // holds the upload to go on with next time (the connection was lost, again or now), or null.
    Transfer send(const Upload& upload, std::unique_ptr<Interrupted>& interrupted);

private:
    WebDAVClient& client_;
    Sleeper& sleeper_;
};

}  // namespace tus
}  // namespace tessark
