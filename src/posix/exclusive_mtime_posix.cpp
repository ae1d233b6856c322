// POSIX systems have no exclusive open that other processes must respect, so the second
// reading of the modification time is not offered here.
#include "tessark/base/util/exclusive_mtime.h"

namespace tessark {

std::optional<double> exclusive_mtime(const std::filesystem::path&) { return std::nullopt; }

}  // namespace tessark
