#pragma once
// The promise of every local base name made from server data: one non-empty, bounded UTF-8
// name that stays inside its folder on every platform.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "tessark/docs/payload_names.h"
#include "tessark/base/util/unicode.h"

namespace tessark::fuzz {

inline void check_basename(const std::string& name) {
    check(!name.empty() && name != "." && name != "..", "base name is a name");
    check(name.size() <= MAX_BASENAME_BYTES, "base name is bounded");
    check(unicode::is_valid_utf8(name), "base name is UTF-8");
    check(name.find_first_of(INVALID_FILENAME_CHARS) == std::string::npos, "no separator or reserved character");
    check(std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
          "no control character");
    check(name.back() != '.' && name.back() != ' ', "no trailing dot or blank");
    // A reserved device name or the folder's own record name left over would show here.
    check(names::make_safe(name) == name, "a safe name is its own safe form");
}

}  // namespace tessark::fuzz
