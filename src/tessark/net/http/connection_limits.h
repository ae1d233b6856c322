#pragma once
// The program's connection limits: 10 s to connect, 120 s without data, 3 retries of a
// connection that could not be made, and at most 16 MiB of an answer read into memory (JSON,
// XML, lock answers, error pages; downloads stream to disk and know no such bound).
#include <cstddef>

namespace tessark::http {

inline constexpr long CONNECT_TIMEOUT_SECONDS = 10;
inline constexpr long READ_TIMEOUT_SECONDS = 120;
inline constexpr int MAX_RETRIES = 3;
inline constexpr std::size_t MAX_ANSWER_BYTES = 16 * 1024 * 1024;

}  // namespace tessark::http
