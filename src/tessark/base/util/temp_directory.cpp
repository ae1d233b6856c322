// Private temporary folders with random names.
#include "tessark/base/util/temp_directory.h"

#include <system_error>

#include "tessark/base/util/crypto.h"

namespace tessark {

namespace fs = std::filesystem;

fs::path make_temp_directory() {
    fs::path base = fs::temp_directory_path();
    // create_directory returns false when the name already exists, so a collision just tries a
    // fresh random name.
    for (int attempt = 0;; ++attempt) {
        fs::path candidate = base / ("tessark-" + crypto::random_hex(8));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
            return candidate;
        }
        // Attempts run from 0 to 16, so 17 names are tried before the error of the last one is
        // thrown.
        if (attempt >= 16) throw fs::filesystem_error("cannot create a temporary folder", candidate, ec);
    }
}

}  // namespace tessark
