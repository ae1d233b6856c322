#include "tessark/net/client_result.h"
#include "tessark/base/util/json_reader.h"

#include <algorithm>
#include <cctype>

namespace tessark {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

std::optional<std::string> Response::header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
}

Json Response::json() const { return parse_json(body); }

}  // namespace tessark
