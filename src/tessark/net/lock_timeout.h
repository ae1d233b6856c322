#pragma once
// The time a WebDAV server granted a lock for, read from its answer to a LOCK (the lock
// discovery's timeout: "Second-N", or "Infinite").
#include <optional>

#include "tessark/net/client_result.h"

namespace tessark {

// The granted seconds; absent when the lock never times out or the answer does not say.
std::optional<double> granted_lock_timeout(const ClientResult& lock_answer);

}  // namespace tessark
