#pragma once
// The pending template-tool actions. A template tool (OneOffixx, Docugate) that hands its work
// back to the desktop through a second request leaves the token to continue with and the entries
// to add to that request's metadata here, under a random key; the tool is given a "deferred"
// token that names the key. Each action is taken once, and none is ever written to disk.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "tessark/base/util/json.h"

namespace tessark {

// The key that signs deferred tokens unless the setting "DeferredTokenKey" gives another. Nobody
// verifies these tokens; the key only makes them well-formed HS256 tokens.
inline constexpr const char* DEFAULT_DEFERRED_TOKEN_KEY = "tessark-deferred-action";

// One pending action: the token to continue with and the entries for the continuing request.
struct DeferredAction {
    std::string jwt;
    Metadata metadata = Metadata::object();
};

class DeferredActions {
public:
    // `signing_key` answers the key that signs the deferred tokens when one is made.
    explicit DeferredActions(std::function<std::string()> signing_key);

    // Keeps the action under a fresh key and answers the "deferred" token that resumes it.
    std::string add(std::string jwt, Metadata metadata);
    // The action under `key`, removed: a deferred token works once. Absent for an unknown key.
    std::optional<DeferredAction> take(const std::string& key);
    // The token the action under `key` resumes (its server is the one the action acts for),
    // without taking it; absent for an unknown key.
    std::optional<std::string> token(const std::string& key) const;

    std::size_t size() const { return actions_.size(); }
    bool empty() const { return actions_.empty(); }

private:
    std::function<std::string()> signing_key_;
    std::map<std::string, DeferredAction> actions_;
};

}  // namespace tessark
