// The pending template-tool actions, kept in memory by their random key.
#include "tessark/docs/deferred_actions.h"

#include <utility>

#include "tessark/base/util/crypto.h"
#include "tessark/base/util/jwt.h"

namespace tessark {

// A token with no signing-key source is signed with DEFAULT_DEFERRED_TOKEN_KEY, as add shows.
DeferredActions::DeferredActions(std::function<std::string()> signing_key) : signing_key_(std::move(signing_key)) {}

std::string DeferredActions::add(std::string jwt, Metadata metadata) {
    // Assigning under the key replaces any action already stored under the same key.
    std::string key = crypto::random_hex(16);
    actions_[key] = DeferredAction{std::move(jwt), std::move(metadata)};
    // The key source is asked on each add, so the setting in force at that moment signs the token.
    const std::string signing_key = signing_key_ ? signing_key_() : std::string(DEFAULT_DEFERRED_TOKEN_KEY);
    return jwt::encode_hs256(Json{{"action", "deferred"}, {"key", key}}, signing_key);
}

std::optional<DeferredAction> DeferredActions::take(const std::string& key) {
    auto it = actions_.find(key);
    if (it == actions_.end()) return std::nullopt;
    // The action is moved out before the entry is erased, so a second take of the same key answers
    // absent.
    DeferredAction action = std::move(it->second);
    actions_.erase(it);
    return action;
}

std::optional<std::string> DeferredActions::token(const std::string& key) const {
    auto it = actions_.find(key);
    return it == actions_.end() ? std::nullopt : std::optional<std::string>(it->second.jwt);
}

}  // namespace tessark
