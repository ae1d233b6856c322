#pragma once
// The machine's settings as a 32-bit program sees them. A 32-bit installer on 64-bit Windows
// writes its machine-wide keys into the 32-bit view (below WOW6432Node), which the ordinary
// SystemSettings (native 64-bit view) does not show.
#include <memory>
#include <string>

#include "tessark/base/settings.h"

namespace tessark {

// The machine's key in the 32-bit view, read-only; on 32-bit Windows the only view.
std::unique_ptr<RegistrySettings> SystemSettings32(const std::string& key_path);

}  // namespace tessark
