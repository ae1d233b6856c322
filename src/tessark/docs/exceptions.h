/*
 * Defines the failures that document handling raises. DocumentStoreException is the base, and it
 * carries the Metadata known when the failure happened. A macro stamps out the subclasses that add
 * nothing but their name. Other subclasses also keep the server's ClientResult, an
 * operating-system error text, the two conflicting versions or a checksum. ActionError derives
 * straight from std::runtime_error, so a catch of DocumentStoreException never catches it.
 */
#pragma once
// The typed failures that payload handling and the stores raise; only the Controller catches
// them and turns them into dialogs.
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "tessark/net/client_result.h"
#include "tessark/base/util/json.h"

namespace tessark {

class DocumentStoreException : public std::runtime_error {
public:
    // An empty `what` falls back to the class name, so what() is never an empty text. Metadata
    // defaults to an empty JSON object.
    explicit DocumentStoreException(Metadata metadata = Metadata::object(), const std::string& what = "")
        : std::runtime_error(what.empty() ? "DocumentStoreException" : what), metadata(std::move(metadata)) {}
    Metadata metadata;  // what was known when the failure happened
};

// Each expansion makes a subclass whose what() defaults to its own name through the # stringizing
// operator. For example, DownloadFailed(metadata) reports "DownloadFailed". The macro is undefined
// right after its last use.
#define TESSARK_SIMPLE_STORE_EXCEPTION(Name)                                                  \
    class Name : public DocumentStoreException {                                             \
    public:                                                                                  \
        explicit Name(Metadata metadata = Metadata::object(), const std::string& what = "")  \
            : DocumentStoreException(std::move(metadata), what.empty() ? #Name : what) {}    \
    };

TESSARK_SIMPLE_STORE_EXCEPTION(InvalidMetadata)
TESSARK_SIMPLE_STORE_EXCEPTION(CheckoutFailed)
TESSARK_SIMPLE_STORE_EXCEPTION(DownloadFailed)
TESSARK_SIMPLE_STORE_EXCEPTION(DeleteIOError)
TESSARK_SIMPLE_STORE_EXCEPTION(OneoffixxXMLDownloadFailed)
TESSARK_SIMPLE_STORE_EXCEPTION(OneoffixxXMLParsingFailed)
TESSARK_SIMPLE_STORE_EXCEPTION(OneoffixxXMLEditingFailed)
#undef TESSARK_SIMPLE_STORE_EXCEPTION

class InvalidResponseError : public DocumentStoreException {
public:
    // Unlike the macro-made classes, an explicitly empty `what` is passed on unchanged, and the
    // base then reports "DocumentStoreException".
    InvalidResponseError(Metadata metadata, ClientResult response, const std::string& what = "InvalidResponseError")
        : DocumentStoreException(std::move(metadata), what), response(std::move(response)) {}
    // The answer that failed the checks, with its status and body, kept for whoever catches the
    // failure.
    ClientResult response;
};

class WebDAVLockFailed : public DocumentStoreException {
public:
    WebDAVLockFailed(Metadata metadata, ClientResult response, const std::string& what = "WebDAVLockFailed")
        : DocumentStoreException(std::move(metadata), what), response(std::move(response)) {}
    ClientResult response;
};

class FileIOError : public DocumentStoreException {
public:
    FileIOError(Metadata metadata, std::string exception, const std::string& what = "FileIOError")
        : DocumentStoreException(std::move(metadata), what), exception(std::move(exception)) {}
    std::string exception;  // description of the operating-system error
};

class VersionConflictError : public DocumentStoreException {
public:
    // Both versions stay raw JSON, because a version may be a number or a text; they are compared
    // as JSON values, not as strings.
    VersionConflictError(Metadata metadata, Json local_version, Json server_version)
        : DocumentStoreException(std::move(metadata), "VersionConflictError"),
          local_version(std::move(local_version)), server_version(std::move(server_version)) {}
    Json local_version;
    Json server_version;
};

class DocumentAlreadyExists : public DocumentStoreException {
public:
    DocumentAlreadyExists(Metadata metadata, std::string checksum)
        : DocumentStoreException(std::move(metadata), "DocumentAlreadyExists"), checksum(std::move(checksum)) {}
    // The checksum names the working folder that already holds the local copy.
    std::string checksum;
};

// An action stops with a ready dialog text (not a store failure).
class ActionError : public std::runtime_error {
public:
    // The message doubles as what(), so a logged ActionError shows the same text as its dialog.
    ActionError(std::string title, std::string message)
        : std::runtime_error(message), title(std::move(title)), message(std::move(message)) {}
    std::string title;
    std::string message;
};

}  // namespace tessark
