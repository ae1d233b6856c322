#pragma once
// Request bodies received the way a poor server receives them, for the faults of the admin
// interface: slowly (a slow-reading server, which keeps the client's request, and whatever the
// client holds open for it, going for as long as the body takes), or only in part (a
// short-storing server, which answers as if all went well but keeps fewer bytes than were sent,
// so that a resumable upload reports a lower offset than the client sent up to).
#include <cstdint>
#include <memory>

#include "http.h"

namespace tessark::devserver {

// Passes the body on to the reply's sink at no more than `bytes_per_second`.
std::unique_ptr<BodySink> slow_reading_sink(Reply inner, uint64_t bytes_per_second);

// Passes at most `keep` bytes of the body on to the reply's sink and drops the rest unseen; the
// reply's sink then answers for what it kept.
std::unique_ptr<BodySink> short_storing_sink(Reply inner, uint64_t keep);

}  // namespace tessark::devserver
