#pragma once
// WebDAV pieces that the handlers and the tests share: the If header and lockinfo parsers and
// the lockdiscovery answer.
#include <optional>
#include <string>
#include <vector>

#include "documents.h"

namespace tessark::devserver {

// The state tokens (without angle brackets) of an If header's non-negated conditions, in
// order; resource tags and entity tags are skipped. Nothing when the header is malformed.
std::optional<std::vector<std::string>> parse_if_header(const std::string& header);

struct LockRequest {
    bool exclusive = true;
    bool write = true;
    std::string owner_href;  // text of the owner element (its href when it has one)
};

// Reads a LOCK body (a DAV: lockinfo element). Nothing and an error text when it is not one.
std::optional<LockRequest> parse_lockinfo(const std::string& body, std::string& error);

std::string lockdiscovery_xml(const LockInfo& lock, const std::string& lockroot, double now);

}  // namespace tessark::devserver
