// Program-wide strings on Linux and macOS.
#include "tessark/base/log_env.h"
#include "tessark/base/macos_version.h"
#include "tessark/base/osutils.h"

namespace tessark::osutils {

OsStrings compute_os_strings() {
#if defined(__APPLE__)
    // The bundle's short version and the system's product release, both from their property
    // lists.
    return read_macos_os_strings(log::executable_path(), MACOS_SYSTEM_VERSION_PLIST);
#else
    OsStrings strings;
    strings.version = build_version();
    strings.osinfo = TESSARK_PLATFORM;
    return strings;
#endif
}

}  // namespace tessark::osutils
