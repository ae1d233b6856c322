#pragma once
// The browser's side of the wire format, written independently of the host's own code: a
// 4-byte length in the machine's byte order, then the JSON bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessark::test {

inline std::string frame_bytes(const std::string& body, std::uint32_t declared) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &declared, 4);
    return out + body;
}

inline std::string frame(const std::string& body) {
    return frame_bytes(body, static_cast<std::uint32_t>(body.size()));
}

struct Reply {
    std::uint32_t length;
    std::string text;
    nlohmann::ordered_json json;
};

// Splits the host's output into its framed replies; a trailing incomplete frame is an error.
inline std::vector<Reply> split_replies(const std::string& bytes, std::string* problem = nullptr) {
    std::vector<Reply> replies;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            if (problem) *problem = "incomplete length prefix";
            break;
        }
        std::uint32_t length;
        std::memcpy(&length, bytes.data() + at, 4);
        if (bytes.size() - at - 4 < length) {
            if (problem) *problem = "incomplete reply";
            break;
        }
        Reply r{length, bytes.substr(at + 4, length), {}};
        r.json = nlohmann::ordered_json::parse(r.text);
        replies.push_back(std::move(r));
        at += 4 + length;
    }
    return replies;
}

}  // namespace tessark::test
