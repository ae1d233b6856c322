#pragma once
// The program's connection limits: 10 s to connect, 120 s without data, 3 retries of a
// connection that could not be made.
namespace tessark::http {

inline constexpr long CONNECT_TIMEOUT_SECONDS = 10;
inline constexpr long READ_TIMEOUT_SECONDS = 120;
inline constexpr int MAX_RETRIES = 3;

}  // namespace tessark::http
